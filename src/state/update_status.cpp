/*
 * Turns an update status into one line of JSON text. The serializer visits the variant: every
 * alternative starts as an object holding its phase name, and those that carry data add one
 * member, with failure reasons worded by the shared naming function.
 */
#include "state/update_status.h"

#include <nlohmann/json.hpp>

namespace varnisk::state {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Joins the lambdas into one overload set for the visit; an alternative without a lambda then
// fails to compile.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

OrderedJson phase(std::string_view name) {
  OrderedJson j = OrderedJson::object();
  j["phase"] = name;
  return j;
}

// The ordered object keeps insertion order, so the added key follows the phase:
// {"phase":"failed","reason":"network"}.
OrderedJson with_member(OrderedJson j, const char* key, OrderedJson value) {
  j[key] = std::move(value);
  return j;
}

}  // namespace

std::string_view update_failure_name(UpdateFailure failure) {
  switch (failure) {
    case UpdateFailure::NoServer: return "no_server";
    case UpdateFailure::Network: return "network";
    case UpdateFailure::Server: return "server";
    case UpdateFailure::Signature: return "signature";
    case UpdateFailure::Other: break;
  }
  return "other";
}

bool is_busy(const UpdateStatus& status) {
  return std::holds_alternative<update_phase::Checking>(status) ||
         std::holds_alternative<update_phase::Downloading>(status) ||
         std::holds_alternative<update_phase::Installing>(status);
}

std::string serialize_update_status(const UpdateStatus& status) {
  using namespace update_phase;
  OrderedJson j = std::visit(
      Overloaded{
          [](const Idle&) { return phase("idle"); },
          [](const Checking&) { return phase("checking"); },
          [](const UpToDate&) { return phase("up_to_date"); },
          [](const Available& a) { return with_member(phase("available"), "version", a.version); },
          [](const update_phase::Managed&) { return phase("managed"); },
          [](const Failed& f) { return with_member(phase("failed"), "reason", update_failure_name(f.reason)); },
          [](const Downloading& d) {
            // An unknown percent is written as null, so the key stays present and differs from 0.
            return with_member(phase("downloading"), "percent",
                               d.percent ? OrderedJson(*d.percent) : OrderedJson(nullptr));
          },
          [](const Installing&) { return phase("installing"); },
          [](const InstallFailed& f) {
            return with_member(phase("install_failed"), "reason", update_failure_name(f.reason));
          },
      },
      status);
  // Invalid UTF-8, as a version string might hold, becomes U+FFFD; the default handler would
  // throw.
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace varnisk::state
