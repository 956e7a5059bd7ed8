/*
 * Turns the program's own links and "mailto:" links into page paths, and recognises a link given
 * on the command line. route_for_app_link refuses suspicious text, parse_link escapes and splits
 * the rest, and the scheme picks route_own_link or route_mailto. Ids go into a path only after
 * is_safe_id, which is why they are appended without encoding; free text goes through
 * query_string, which encodes it. No value means the link leads nowhere.
 */
#include "shell/app_links.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "core/url.h"
#include "shell/navigation_rules.h"

namespace varnisk::shell {
namespace {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

bool is_hex(char c) { return core::hex_digit_value(c) >= 0; }

// Links come from command lines and pages as people write them (spaces, "<", a
// lone "%"): such bytes are escaped as a browser would before the strict parser
// sees the text. Nothing is unescaped, so no part gains a meaning it did not have.
std::string escape_for_parse(std::string_view text) {
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|}[]";
  std::string out;
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Two hex digits must follow: "%41" stays, while "50%" becomes "50%25" and a final "%4"
    // becomes "%254".
    const bool lone_percent = c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]));
    // Only the first "#" opens the fragment; "a#b#c" becomes "a#b%23c", since a URI fragment may
    // not hold another.
    const bool second_hash = c == '#' && fragment;
    // Bytes from 0x7f up are escaped one by one, so a two-byte UTF-8 letter becomes two escapes.
    if (c <= 0x20 || c >= 0x7f || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos || lone_percent ||
        second_hash) {
      core::append_percent_escape(out, c);
      continue;
    }
    fragment = fragment || c == '#';
    out += static_cast<char>(c);
  }
  return out;
}

struct LinkParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, as encoded
  std::string path;    // encoded
  std::string query;   // encoded, without "?"
};

std::optional<LinkParts> parse_link(std::string_view link) {
  // Trimmed before escaping: a leading space would otherwise become "%20" in front of the scheme
  // and the parse would fail.
  const std::string escaped = escape_for_parse(core::trim_unicode_white_space(link));
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return std::nullopt;
  return LinkParts{core::ascii_lower(parsed->scheme()), core::ascii_lower(parsed->encoded_host()),
                   std::string(parsed->encoded_path()), std::string(parsed->encoded_query())};
}

// Finds the first pair with this name, ignoring case, and returns its decoded value; later
// duplicates are not looked at, even if the first is empty. Pairs are split before decoding, so
// "%26" inside a value does not end it.
std::string query_value(std::string_view encoded_query, std::string_view key) {
  const std::string wanted = core::ascii_lower(key);
  std::size_t start = 0;
  while (start <= encoded_query.size()) {
    const std::size_t end = std::min(encoded_query.find('&', start), encoded_query.size());
    const std::string_view pair = encoded_query.substr(start, end - start);
    // Steps past the "&". For "to=a&cc=b" (9 characters) start goes 0, 5, 10, and 10 ends the
    // loop.
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Without "=", eq is npos and the whole pair is the name, with an empty value.
    const std::string name = core::form_decode(pair.substr(0, eq));
    if (core::ascii_lower(name) != wanted) continue;
    const std::string value = eq == std::string_view::npos ? std::string() : core::form_decode(pair.substr(eq + 1));
    // The cap counts code points, so it cannot cut a UTF-8 character in half.
    return core::first_code_points(value, kMaxQueryValueChars);
  }
  return {};
}

// "?k=v&..." of the pairs whose value is not empty; "" when none is left.
std::string query_string(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (value.empty()) continue;
    out += out.empty() ? "?" : "&";
    out += key + "=" + core::form_encode(value);
  }
  return out;
}

std::optional<AppLinkRoute> main_window(std::string path) { return AppLinkRoute{std::move(path), false}; }

std::optional<AppLinkRoute> route_mail(const std::vector<std::string>& segments, const std::string& query) {
  if (segments.empty()) return main_window("/mail");
  // Tested before the single-id case below: "compose" also passes is_safe_id and would otherwise
  // open as "/mail?id=compose".
  if (segments.size() == 1 && segments[0] == "compose") {
    const auto q = [&](std::string_view key) { return query_value(query, key); };
    return AppLinkRoute{"/mail" + query_string({{"compose", "1"},
                                                {"to", q("to")},
                                                {"cc", q("cc")},
                                                {"subject", q("subject")},
                                                {"body", q("body")}}),
                        q("window") == "1"};
  }
  if (segments.size() == 1 && is_safe_id(segments[0])) return main_window("/mail?id=" + segments[0]);
  if (segments.size() == 2 && segments[0] == "box" && is_safe_id(segments[1])) {
    return main_window("/mail?box=" + segments[1]);
  }
  return std::nullopt;
}

std::optional<AppLinkRoute> route_calendar(const std::vector<std::string>& segments, const std::string& query) {
  if (segments.empty()) {
    const std::string event = query_value(query, "event");
    // An unusable event id refuses the whole link, while a missing or empty one opens the plain
    // calendar.
    if (!event.empty() && !is_safe_id(event)) return std::nullopt;
    return main_window("/calendar" + query_string({{"event", event}}));
  }
  if (segments.size() == 2 && segments[0] == "event" && is_safe_id(segments[1])) {
    return main_window("/calendar?event=" + segments[1]);
  }
  return std::nullopt;
}

// Maps the host to a page and the path segments to an item on it. The host is compared as encoded,
// so an escaped spelling of "mail" matches nothing, and an unexpected segment refuses the link
// instead of falling back to the page.
std::optional<AppLinkRoute> route_own_link(const LinkParts& link) {
  const auto segments = path_segments(link.path);
  const std::string& host = link.host;
  const bool none = segments.empty();
  const bool one_id = segments.size() == 1 && is_safe_id(segments[0]);
  if (host.empty() || host == "activity") return none ? main_window("/activity") : std::nullopt;
  if (host == "mail") return route_mail(segments, link.query);
  if (host == "chat") {
    if (none) return main_window("/chat");
    return one_id ? main_window("/chat?c=" + segments[0]) : std::nullopt;
  }
  if (host == "planner") {
    if (none) return main_window("/planner");
    if (segments.size() == 2 && segments[0] == "task" && is_safe_id(segments[1])) {
      return main_window("/planner?task=" + segments[1]);
    }
    return std::nullopt;
  }
  if (host == "calendar") return route_calendar(segments, link.query);
  if (host == "settings") {
    if (none) return main_window("/settings/security");
    // Page names are matched exactly against this list, so a link cannot name another settings
    // path.
    static constexpr std::string_view kPages[] = {"mail", "security", "secure-mail"};
    if (segments.size() == 1 && std::find(std::begin(kPages), std::end(kPages), segments[0]) != std::end(kPages)) {
      return main_window("/settings/" + segments[0]);
    }
    return std::nullopt;
  }
  if (host == "meet" || host == "m") return one_id ? main_window("/m/" + segments[0]) : std::nullopt;
  return std::nullopt;
}

// The address part of a "mailto:" link as written: a "%" must start a hex pair
// unless fewer than two characters follow it, and the result must be UTF-8.
std::optional<std::string> decode_mail_address(std::string_view raw) {
  // Written as i + 2 < size because size - 2 would wrap for a text shorter than two. "a%zz" is
  // refused at i = 1; "a%4" passes, as only one character follows its "%".
  for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] == '%' && (!is_hex(raw[i + 1]) || !is_hex(raw[i + 2]))) return std::nullopt;
  }
  const std::string out = core::percent_decode(raw);
  if (!core::is_valid_utf8(out)) return std::nullopt;
  return std::string(core::trim_unicode_white_space(out));
}

// Refuses angle brackets and control characters. It walks code points, not bytes: 0x80 to 0x9f
// also occur as continuation bytes of ordinary UTF-8 letters, which a byte test would refuse.
bool is_bad_recipient(std::string_view to) {
  std::size_t at = 0;
  while (at < to.size()) {
    const char32_t c = core::next_code_point(to, at);
    if (c == '<' || c == '>' || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

// The caller has matched the scheme, so the text starts with "mailto:" in some letter case and a
// cut by length is enough.
std::optional<AppLinkRoute> route_mailto(std::string_view trimmed, const LinkParts& link) {
  // The address is read from the text as given: the parser's escaping must not
  // turn a bad "%" escape into a literal one.
  std::string_view raw = trimmed.substr(std::string_view("mailto:").size());
  raw = raw.substr(0, raw.find_first_of("?#"));
  auto to = decode_mail_address(raw);
  if (!to) return std::nullopt;
  const auto q = [&](std::string_view key) { return query_value(link.query, key); };
  // Recipients from the path and from "to" are joined: "mailto:ann?to=bob" gives "ann,bob", and
  // without a path part just "bob".
  if (const std::string extra = q("to"); !extra.empty()) *to += (to->empty() ? "" : ",") + extra;
  // Checked after decoding and joining, so a line break written as "%0A" is caught in either part.
  if (is_bad_recipient(*to)) return std::nullopt;
  return main_window("/mail" + query_string({{"compose", "1"},
                                             {"to", *to},
                                             {"cc", q("cc")},
                                             {"bcc", q("bcc")},
                                             {"subject", q("subject")},
                                             {"body", q("body")}}));
}

}  // namespace

// ASCII letters, digits, "-" and "_" only, up to and including kMaxIdLength; such text means the
// same in a path or a query without encoding.
bool is_safe_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdLength) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// "" stands for an unparsable link, a missing key and an empty value alike.
std::string query_param_capped(std::string_view link, std::string_view key) {
  auto parts = parse_link(link);
  return parts ? query_value(parts->query, key) : std::string();
}

std::optional<AppLinkRoute> route_for_app_link(std::string_view link) {
  const std::string lower = core::ascii_lower(link);
  // Runs on the text as given, before escape_for_parse would turn a backslash into an escape. The
  // lower-case copy also catches "%2E%2E", and the query is searched as well as the path.
  if (lower.find("/..") != std::string::npos || lower.find("%2e%2e") != std::string::npos ||
      lower.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  const std::string_view trimmed = core::trim_unicode_white_space(link);
  auto parts = parse_link(trimmed);
  if (!parts) return std::nullopt;
  std::optional<AppLinkRoute> route;
  if (parts->scheme == kAppLinkScheme) route = route_own_link(*parts);
  if (parts->scheme == "mailto") route = route_mailto(trimmed, *parts);
  // Measured on the finished route, since form encoding can make three bytes out of one.
  if (route && route->path.size() > kMaxAppLinkRouteBytes) return std::nullopt;
  return route;
}

// Accepts exactly one argument, so a command line with further options is not taken for a link.
// The argument is returned as typed, not in its escaped form, and is not routed here.
std::optional<std::string> launch_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 1) return std::nullopt;
  auto parts = parse_link(args[0]);
  if (!parts) return std::nullopt;
  const bool known = std::any_of(schemes.begin(), schemes.end(),
                                 [&](const std::string& scheme) { return core::ascii_lower(scheme) == parts->scheme; });
  return known ? std::optional<std::string>(args[0]) : std::nullopt;
}

}  // namespace varnisk::shell
