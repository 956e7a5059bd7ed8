/*
 * Prepares the update request and interprets its answer, without doing the transfer itself. The
 * endpoint template is filled from the platform facts and must come out as an https address, for
 * which a proxy is then chosen. The answer's JSON is reduced to a version, optional notes and the
 * one entry that fits this platform. Whether that version is worth installing is a separate
 * comparison, so a parsed manifest may well name the running version.
 */
#include "update/update_request.h"

#include <array>
#include <boost/url/parse.hpp>

#include "core/json.h"
#include "core/url.h"
#include "net/proxy_rules.h"
#include "pac/pac_resolver.h"
#include "state/texts.h"
#include "core/text.h"
#include "update/version.h"

namespace varnisk::update {
namespace {

using state::UpdateFailure;

// Every "{{name}}", also written "%7B%7Bname%7D%7D" (hex digits in either case), becomes `value`.
std::string fill(std::string text, std::string_view name, std::string_view value) {
  const std::string literal = "{{" + std::string(name) + "}}";
  state::replace_all(text, literal, value);
  // The second pass finds the encoded form. Both sides are lowered whole, so here the name matches
  // in either case too, unlike in the literal pass.
  std::string out;
  const std::string encoded = core::ascii_lower("%7B%7B" + std::string(name) + "%7D%7D");
  for (std::size_t pos = 0; pos < text.size();) {
    // Near the end substr returns a shorter piece, which cannot match and is copied through byte
    // by byte.
    if (core::ascii_lower(std::string_view(text).substr(pos, encoded.size())) == encoded) {
      out += value;
      pos += encoded.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

Unexpected<UpdateError> bad_manifest(const std::string& why) {
  return update_fail(UpdateFailure::Server, "güncelleme bildirimi geçersiz: " + why);
}

UpdateResult<std::optional<state::PendingUpdate>> platform_entry(const core::Json& platforms, const Manifest& base,
                                                                  const PlatformFacts& facts) {
  const std::string plain = facts.target + "-" + facts.arch;
  // For linux, x86_64 and tar.gz the keys are "linux-x86_64-tar.gz", then "linux-x86_64". The
  // first key present decides: if its entry is malformed the check fails and the plain key is not
  // tried.
  for (const std::string& key : {plain + "-" + facts.bundle_type, plain}) {
    const auto found = platforms.find(key);
    if (found == platforms.end()) continue;
    if (!found->is_object()) return bad_manifest(key + " bir nesne değil");
    const auto url = found->find("url");
    const auto signature = found->find("signature");
    if (url == found->end() || !url->is_string()) return bad_manifest(key + ".url yok");
    if (signature == found->end() || !signature->is_string()) return bad_manifest(key + ".signature yok");
    return std::optional<state::PendingUpdate>(
        state::PendingUpdate{base.version, base.notes, url->get<std::string>(), signature->get<std::string>()});
  }
  // No entry is a valid answer, not a failure: the release has nothing for this platform.
  return std::optional<state::PendingUpdate>();
}

}  // namespace

std::string update_endpoint_template(std::string_view server, std::string_view channel) {
  return std::string(server) + "/api/v1/desktop/update/{{target}}/{{arch}}/{{current_version}}?channel=" +
         std::string(channel) + "&bundle={{bundle_type}}";
}

UpdateResult<std::string> fill_update_endpoint(std::string_view endpoint_template, const PlatformFacts& facts) {
  std::string url(endpoint_template);
  // Values are percent-encoded before insertion, because a raw delimiter in one would change the
  // structure of the path or query.
  url = fill(std::move(url), "target", core::percent_encode(facts.target));
  url = fill(std::move(url), "arch", core::percent_encode(facts.arch));
  url = fill(std::move(url), "current_version", core::percent_encode(facts.current_version));
  url = fill(std::move(url), "bundle_type", core::percent_encode(facts.bundle_type));
  // Braces are not allowed in a URI, so a placeholder with an unknown name that was left unfilled
  // fails here.
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return update_fail(UpdateFailure::Server, "güncelleme adresi geçersiz: " + parsed.error().message());
  // Schemes are case-insensitive, so "HTTPS" passes as well.
  if (core::ascii_lower(parsed->scheme()) != "https" || parsed->encoded_host().empty())
    return update_fail(UpdateFailure::Server, "güncelleme adresi https değil");
  return url;
}

std::optional<std::string> choose_update_proxy(const net::NetConfig& net, std::string_view url) {
  const std::string host = net::url_host(url);
  // Without a host there is nothing to match, and the bypass list is skipped.
  if (net.no_proxy && !host.empty() && net::no_proxy_matches(*net.no_proxy, host)) return std::nullopt;
  // A non-empty fixed proxy ends the choice whatever usable_proxy_url makes of it; the PAC script
  // is then not asked. An empty one counts as not set.
  if (net.proxy && !net.proxy->empty()) return net::usable_proxy_url(*net.proxy);
  if (net.pac) {
    if (auto answer = pac::pac_proxy_for_url(*net.pac, url)) return net::usable_proxy_url(*answer);
  }
  return std::nullopt;
}

UpdateResult<Manifest> parse_manifest(std::string_view body, const PlatformFacts& facts) {
  auto json = core::parse_strict_json(body);
  if (!json) return bad_manifest(json.error());
  if (!json->is_object()) return bad_manifest("bir nesne değil");
  Manifest manifest;
  const auto version = json->find("version");
  if (version == json->end() || !version->is_string()) return bad_manifest("sürüm yok");
  // Any text is accepted at this point; is_newer_version() later rejects one that is not a
  // semantic version.
  manifest.version = version->get<std::string>();
  // A null counts as absent, while any other non-text value makes the manifest invalid.
  if (const auto notes = json->find("notes"); notes != json->end() && !notes->is_null()) {
    if (!notes->is_string()) return bad_manifest("notes bir metin değil");
    manifest.notes = notes->get<std::string>();
  }
  const auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object()) return bad_manifest("platforms yok");
  // Called last, because the entry copies the version and notes already stored in `manifest`.
  auto entry = platform_entry(*platforms, manifest, facts);
  if (!entry) return Unexpected<UpdateError>{entry.error()};
  manifest.entry = std::move(*entry);
  return manifest;
}

UpdateResult<bool> is_newer_version(std::string_view candidate, std::string_view running) {
  const auto offered = parse_semver(candidate);
  if (!offered) return update_fail(UpdateFailure::Server, "sürüm metni geçersiz: " + std::string(candidate));
  const auto current = parse_semver(running);
  // The running version comes from this program and not from the server, so the reason differs
  // from the one above.
  if (!current) return update_fail(UpdateFailure::Other, "çalışan sürüm geçersiz: " + std::string(running));
  // Strictly greater: 1.4.0 against 1.4.0 compares as 0 and is not newer, and an older version is
  // not offered either.
  return compare_semver(*offered, *current) > 0;
}

}  // namespace varnisk::update
