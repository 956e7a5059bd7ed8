#pragma once
// The update check's request and the server's answer: the endpoint address with
// its four placeholders, the proxy choice, and the manifest.
#include <optional>
#include <string>
#include <string_view>

#include "net/net_config.h"
#include "state/update_status.h"
#include "update/update_error.h"

namespace varnisk::update {

// What the placeholders of the endpoint become.
struct PlatformFacts {
  std::string target = "linux";
  std::string arch;             // the machine's, e.g. "x86_64"
  std::string current_version;  // the running version
  std::string bundle_type = "unknown";
};

// The server address, then "/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}?channel=",
// the channel verbatim, then "&bundle={{bundle_type}}".
std::string update_endpoint_template(std::string_view server, std::string_view channel);

// The endpoint with its placeholders (written literally or percent-encoded) filled
// in, checked to be an absolute https URL; a server failure otherwise.
UpdateResult<std::string> fill_update_endpoint(std::string_view endpoint_template, const PlatformFacts& facts);

// The proxy of the update request, none for a direct connection: the policy's bypass
// list first, then its fixed proxy, then the PAC answer.
std::optional<std::string> choose_update_proxy(const net::NetConfig& net, std::string_view url);

// The manifest (a JSON object): {"version", "notes" (optional), "platforms": {"linux-x86_64":
// {"url", "signature"}, ...}}. The entry for this platform is "{target}-{arch}-{bundle}",
// else "{target}-{arch}". Malformed answers are server failures.
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<state::PendingUpdate> entry;  // none when no entry fits this platform
};
UpdateResult<Manifest> parse_manifest(std::string_view body, const PlatformFacts& facts);

// True when `candidate` is a newer semantic version than `running`; a version text
// that is not one is a server failure.
UpdateResult<bool> is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace varnisk::update
