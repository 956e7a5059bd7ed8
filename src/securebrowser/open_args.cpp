/*
 * Decodes the JSON arguments of the secure-browser commands into plain records. Members first
 * lines the values up by declared position, whether they came as an object or as an array, and the
 * decoders then read them by index, with a null pointer for an absent member. The first error ends
 * the decoding, and its text passes unchanged through the nested decoders to the caller.
 */
#include "securebrowser/open_args.h"

#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "core/json_errors.h"

namespace varnisk::securebrowser {
namespace {

std::string invalid_type(const core::Json& v, std::string_view expected) { return core::json_type_error(v, expected); }

// The members of a record by name, from an object or from an array in declaration order.
class Members {
 public:
  // The order of `names` fixes the index that operator[] takes. The stored pointers refer into
  // `value`, which must therefore outlive the Members object.
  static Result<Members> of(const core::Json& value, std::string_view record,
                            std::vector<std::string_view> names) {
    Members m;
    if (value.is_object()) {
      for (auto name : names) {
        // An absent key becomes a null pointer, while a key set to JSON null becomes a pointer to
        // a null value. The readers treat the two differently: an absent flag is fine, a null one
        // is a type error.
        if (auto it = value.find(std::string(name)); it != value.end()) m.values_.push_back(&*it);
        else m.values_.push_back(nullptr);
      }
      return m;
    }
    if (value.is_array()) {
      if (value.size() > names.size()) {
        return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                    " with " + std::to_string(names.size()) + " elements");
      }
      // A short array leaves its tail absent: for OpenArgs an array with one string sets the url
      // and leaves the other three members out.
      for (std::size_t i = 0; i < names.size(); ++i) m.values_.push_back(i < value.size() ? &value[i] : nullptr);
      return m;
    }
    return fail(invalid_type(value, record));
  }
  const core::Json* operator[](std::size_t i) const { return values_[i]; }

 private:
  std::vector<const core::Json*> values_;
};

Result<std::string> required_text(const core::Json* v, std::string_view name) {
  if (!v) return fail("missing field `" + std::string(name) + "`");
  if (!v->is_string()) return fail(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Status read_flag(const core::Json* v, bool& out) {
  // An absent flag leaves `out` untouched, so the default in the record stands.
  if (!v) return {};
  if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
  out = v->get<bool>();
  return {};
}

}  // namespace

Result<GatewayArgs> decode_gateway_args(const core::Json& value) {
  auto m = Members::of(value, "struct GatewayArgs", {"proxyUrl", "username", "password", "expiresAt"});
  if (!m) return fail(m.error());
  GatewayArgs args;
  // This list, `names` and the names given to Members::of run in the same order. They must change
  // together, or a value lands in the wrong field.
  std::array<std::string*, 4> fields{&args.proxy_url, &args.username, &args.password, &args.expires_at};
  constexpr std::array<std::string_view, 4> names{"proxyUrl", "username", "password", "expiresAt"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto text = required_text((*m)[i], names[i]);
    if (!text) return fail(text.error());
    *fields[i] = std::move(*text);
  }
  return args;
}

Result<Dlp> decode_dlp(const core::Json& value) {
  auto m = Members::of(value, "struct Dlp",
                       {"blockDownloads", "blockUploads", "disableClipboard", "disablePrint", "disableScreenshots",
                        "watermark", "privateMode", "sessionTimeoutMin"});
  if (!m) return fail(m.error());
  Dlp dlp;
  // The seven flags take indexes 0 to 6 and the minutes index 7, so a new member has to be added
  // at the same place in both lists, and the index below adjusted.
  std::array<bool*, 7> flags{&dlp.block_downloads, &dlp.block_uploads, &dlp.disable_clipboard, &dlp.disable_print,
                             &dlp.disable_screenshots, &dlp.watermark, &dlp.private_mode};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (auto read = read_flag((*m)[i], *flags[i]); !read) return fail(read.error());
  }
  if (const core::Json* minutes = (*m)[7]) {
    // Two kinds of error are kept apart: 2.5 or a string has the wrong type, while -1 or
    // 4294967296 is an integer outside the range. The range is tested before the cast, which would
    // otherwise wrap 4294967296 to 0, the value for no lock.
    if (!minutes->is_number_integer()) return fail(invalid_type(*minutes, "u32"));
    if (!minutes->is_number_unsigned() || minutes->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return fail("invalid value: " + core::describe_json_value(*minutes) + ", expected u32");
    }
    dlp.session_timeout_min = static_cast<std::uint32_t>(minutes->get<std::uint64_t>());
  }
  return dlp;
}

Result<OpenArgs> decode_open_args(const core::Json& value) {
  auto m = Members::of(value, "struct OpenArgs", {"url", "gateway", "dlp", "watermarkText"});
  if (!m) return fail(m.error());
  OpenArgs args;
  auto url = required_text((*m)[0], "url");
  if (!url) return fail(url.error());
  args.url = std::move(*url);
  // A null gateway means none, just like a missing one. The members below accept absence but not
  // null.
  if (const core::Json* gateway = (*m)[1]; gateway && !gateway->is_null()) {
    auto decoded = decode_gateway_args(*gateway);
    if (!decoded) return fail(decoded.error());
    args.gateway = std::move(*decoded);
  }
  if (const core::Json* dlp = (*m)[2]) {
    auto decoded = decode_dlp(*dlp);
    if (!decoded) return fail(decoded.error());
    args.dlp = *decoded;
  }
  if (const core::Json* text = (*m)[3]) {
    if (!text->is_string()) return fail(invalid_type(*text, "a string"));
    args.watermark_text = text->get<std::string>();
  }
  return args;
}

std::optional<std::string> first_duplicate_key(std::string_view json_text) {
  // Repeats have to be looked for in the raw text, because a parsed object holds each key once.
  return core::first_repeated_key(json_text);
}

}  // namespace varnisk::securebrowser
