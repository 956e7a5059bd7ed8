/*
 * Gives PAC scripts their native functions and does the lookups and matching behind them. A script
 * call enters through a js_ wrapper, which converts its arguments to text, works on plain C++
 * values and returns a JS value or a pending exception. Name lookups and the local address go
 * through the PacHostState that install_pac_host_functions ties to the context, so that must run
 * before a script calls in. The state carries the network, the clock, both caches and the
 * deadline. Matching and name comparison work on bytes when both texts are ASCII and on UTF-16
 * code units otherwise.
 */
#include "pac/pac_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <type_traits>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace varnisk::pac {
namespace {

// Shared by the DNS cache and the cached own address; an entry stops being used once it is 300
// whole seconds old.
constexpr std::chrono::seconds kHostCacheTtl{300};
constexpr std::size_t kDnsCacheLimit = 512;

bool fresh(std::chrono::steady_clock::time_point stored, const core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - stored) < kHostCacheTtl;
}

// Lets a unique_ptr own the list from getaddrinfo, which has to be released as a whole by
// freeaddrinfo, not by delete.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The buffer starts zeroed, so an address of another family gives an empty text, which
// system_resolve drops. INET6_ADDRSTRLEN is long enough for both families.
std::string address_text(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  else if (addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
  return buf;
}

std::vector<std::string> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type given, getaddrinfo may list the same address once for each type; asking
  // for one type avoids those repeats.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return {};
  // Ownership starts only here, after the call has succeeded, since a failed call leaves no list
  // to free.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  std::vector<std::string> out;
  for (auto* ai = list.get(); ai; ai = ai->ai_next) {
    std::string text = address_text(ai->ai_addr);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Connecting a UDP socket sends nothing; it only makes the kernel pick the outgoing address.
std::optional<std::string> system_local_address_towards(const std::string& target) {
  const auto colon = target.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr) != 1) return std::nullopt;
  core::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // Fails when the kernel has no route to the target, which is how a machine without a network
  // ends up with no address.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  // An all-zero address means no particular interface was chosen, so it counts as no answer.
  if (local.sin_addr.s_addr == 0) return std::nullopt;
  return address_text(reinterpret_cast<sockaddr*>(&local));
}

// The standard text of a literal IPv4 or IPv6 address, or none.
std::optional<std::string> literal_address(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char buf[INET_ADDRSTRLEN] = {};
    // Printing the parsed value again gives one spelling for each address; in the IPv6 branch
    // below, "2001:0db8::0001" comes back as "2001:db8::1".
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return std::string(buf);
  }
  return std::nullopt;
}

bool is_ipv4_text(const std::string& text) {
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1;
}

// Valid only after install_pac_host_functions has stored the pointer in the context; the state is
// borrowed, not owned.
PacHostState& host_state(JSContext* ctx) { return *static_cast<PacHostState*>(JS_GetContextOpaque(ctx)); }

JSValue js_pac_resolve(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "__pacResolve: iki argüman gerekli");
  // The types are checked rather than converted, so a wrong argument throws a TypeError instead of
  // looking up a name such as "undefined".
  if (!JS_IsString(argv[0])) return JS_ThrowTypeError(ctx, "__pacResolve: host bir metin olmalı");
  if (!JS_IsBool(argv[1])) return JS_ThrowTypeError(ctx, "__pacResolve: ex bir mantıksal değer olmalı");
  std::size_t len = 0;
  const char* host = JS_ToCStringLen(ctx, &len, argv[0]);
  if (!host) return JS_EXCEPTION;
  // The view points into the engine's string, so JS_FreeCString may come only after the lookup has
  // returned.
  auto answer = pac_resolve(host_state(ctx), std::string_view(host, len), JS_ToBool(ctx, argv[1]) != 0);
  JS_FreeCString(ctx, host);
  // No address becomes null in the script, not an empty text and not an exception.
  return answer ? JS_NewStringLen(ctx, answer->data(), answer->size()) : JS_NULL;
}

JSValue js_pac_my_ip(JSContext* ctx, JSValueConst, int, JSValueConst*) {
  const std::string ip = pac_my_ip(host_state(ctx));
  return JS_NewStringLen(ctx, ip.data(), ip.size());
}

JSValue js_pac_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1) return JS_ThrowTypeError(ctx, "__pacLog: bir argüman gerekli");
  if (!JS_IsString(argv[0])) return JS_ThrowTypeError(ctx, "__pacLog: ileti bir metin olmalı");
  std::size_t len = 0;
  const char* message = JS_ToCStringLen(ctx, &len, argv[0]);
  if (!message) return JS_EXCEPTION;
  // Cut to 300 code points, so a script cannot fill the log with one huge message and no character
  // is split.
  core::log_info("varnisk::net", "PAC: " + core::first_code_points(std::string_view(message, len), 300));
  JS_FreeCString(ctx, message);
  return JS_UNDEFINED;
}

// Reading the clock at each compared unit would cost more than the comparison. A match of fewer
// than 4096 steps never reads it at all.
constexpr std::size_t kStepsBetweenClockReads = 4096;

// The text between stars is matched at the leftmost place it fits, which is always right for
// wildcard patterns, so no choice is ever taken back.
template <typename Unit>
class Wildcard {
 public:
  using View = std::basic_string_view<Unit>;

  // Keeps a view and a reference, so both the text and the callback must outlive the object.
  Wildcard(View text, const std::function<bool()>& out_of_time) : s_(text), out_of_time_(out_of_time) {}

  WildcardResult match(View pattern) {
    const bool matched = run(pattern);
    // Checked before the result, because a stopped run also returns false and would otherwise pass
    // for a real mismatch.
    if (stopped_) return WildcardResult::kOutOfTime;
    return matched ? WildcardResult::kMatch : WildcardResult::kNoMatch;
  }

 private:
  static bool is_break(Unit c) {
    // Goes through the unsigned type first, as a negative char would be sign-extended: byte 0xE9
    // must become 0xE9, not 0xFFFFFFE9.
    const auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(c));
    return unit == U'\n' || unit == U'\r' || unit == U'\u2028' || unit == U'\u2029';
  }

  // False once time is up.
  bool step() {
    // Once set, stopped_ stays set, so the callers unwind without asking the clock again.
    if (++steps_ % kStepsBetweenClockReads == 0 && out_of_time_()) stopped_ = true;
    return !stopped_;
  }

  bool fits_at(std::size_t at, View piece) {
    if (at + piece.size() > s_.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (!step()) return false;
      const Unit c = s_[at + i], p = piece[i];
      // Only the wildcard refuses a line break; a line break written in the pattern itself matches
      // the same one in the text.
      if (p == Unit('?') ? is_break(c) : c != p) return false;
    }
    return true;
  }

  // The first place from `from` where piece fits, skipping no line break; npos when none.
  std::size_t find(std::size_t from, View piece) {
    for (std::size_t at = from; at + piece.size() <= s_.size(); ++at) {
      if (fits_at(at, piece)) return at;
      // Moving on lets the star swallow s_[at], which it may not do with a line break. The fit is
      // tried first, so a piece that itself begins with a line break can still match there.
      if (stopped_ || is_break(s_[at])) return View::npos;
    }
    return View::npos;
  }

  bool no_break(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i)
      if (is_break(s_[i])) return false;
    return true;
  }

  // Pins the parts before the first and after the last star to the two ends, then places the
  // middle pieces from left to right. Pattern "a*b?d*e" on "axxbcdze": "a" fits at 0, "e" at end =
  // 7, "b?d" is found at 3, so at = 6, and the last star takes the "z" between 6 and 7.
  bool run(View p) {
    const auto first_star = p.find(Unit('*'));
    if (first_star == View::npos) return s_.size() == p.size() && fits_at(0, p);
    const auto last_star = p.rfind(Unit('*'));
    const View first = p.substr(0, first_star), last = p.substr(last_star + 1);
    // The length check keeps the two ends from sharing text: "ab*ba" must not match "aba", where 3
    // < 4. It also keeps the subtraction for end from wrapping.
    if (s_.size() < first.size() + last.size() || !fits_at(0, first)) return false;
    const std::size_t end = s_.size() - last.size();
    if (!fits_at(end, last)) return false;
    std::size_t at = first.size();
    // While start <= last_star there is a star at or after start, so next_star is never npos. Two
    // stars in a row give an empty piece, which fits at once.
    for (std::size_t start = first_star + 1; start <= last_star;) {
      const auto next_star = p.find(Unit('*'), start);
      const View piece = p.substr(start, next_star - start);
      const auto found = find(at, piece);
      // A piece that would reach into the part already claimed by the tail is no match; later
      // places lie further right still.
      if (found == View::npos || found + piece.size() > end) return false;
      at = found + piece.size();
      start = next_star + 1;
    }
    // What remains between the last piece and the tail is the last star's share, and the same ban
    // on line breaks applies to it.
    return no_break(at, end);
  }

  View s_;
  const std::function<bool()>& out_of_time_;
  std::size_t steps_ = 0;
  bool stopped_ = false;
};

// String(value), as the helpers written in script convert their arguments.
JSValue string_of(JSContext* ctx, JSValueConst value) {
  // Returns a new reference here as well, so the caller frees the result the same way on both
  // paths.
  if (JS_IsString(value)) return JS_DupValue(ctx, value);
  JSValue global = JS_GetGlobalObject(ctx);
  JSValue convert = JS_GetPropertyStr(ctx, global, "String");
  JS_FreeValue(ctx, global);
  // Converting an object can run script code such as its toString, so this may throw; the
  // exception value is passed on to the caller.
  JSValue text = JS_Call(ctx, convert, JS_UNDEFINED, 1, &value);
  JS_FreeValue(ctx, convert);
  return text;
}

// A script text in the engine's CESU-8 form, where each UTF-16 code unit is one sequence of one to
// three bytes (an ASCII text is not copied).
class ScriptText {
 public:
  // A failed conversion leaves bytes_ null and the exception pending in the context. The object
  // then tests false, and the caller has only to return JS_EXCEPTION.
  ScriptText(JSContext* ctx, JSValueConst value) : ctx_(ctx), text_(string_of(ctx, value)) {
    if (!JS_IsException(text_)) bytes_ = JS_ToCStringLen2(ctx, &size_, text_, 1);
  }
  ~ScriptText() {
    if (bytes_) JS_FreeCString(ctx_, bytes_);
    JS_FreeValue(ctx_, text_);
  }
  // A copy would release the same engine string and value twice.
  ScriptText(const ScriptText&) = delete;
  ScriptText& operator=(const ScriptText&) = delete;

  explicit operator bool() const { return bytes_ != nullptr; }
  // The view is valid only as long as this object lives.
  std::string_view bytes() const { return {bytes_, size_}; }
  bool ascii() const {
    for (char c : bytes())
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  }
  std::u16string code_units() const {
    std::u16string units;
    const std::string_view text = bytes();
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i++]);
      // The lead byte tells the length. For U+015F, bytes C5 9F: one more byte follows, 0xC5 &
      // 0x1F = 5, and 5 * 64 + 0x1F = 0x15F. A character beyond U+FFFF arrives as two three-byte
      // sequences and so gives its two surrogates.
      const std::size_t more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : 2;
      char32_t unit = more == 0 ? lead : lead & (more == 1 ? 0x1F : 0x0F);
      for (std::size_t k = 0; k < more && i < text.size(); ++k) unit = (unit << 6) | (text[i++] & 0x3F);
      units.push_back(static_cast<char16_t>(unit));
    }
    return units;
  }
  // The code units of the text's toLowerCase(), as the script itself would ask for them; none when
  // that threw.
  std::optional<std::u16string> lower_code_units() const {
    JSValue lower_case = JS_GetPropertyStr(ctx_, text_, "toLowerCase");
    if (JS_IsException(lower_case)) return std::nullopt;
    JSValue lowered = JS_Call(ctx_, lower_case, text_, 0, nullptr);
    JS_FreeValue(ctx_, lower_case);
    if (JS_IsException(lowered)) return std::nullopt;
    // Takes its own reference to the string, so lowered can be freed right after, before the text
    // is read.
    const ScriptText text(ctx_, lowered);
    JS_FreeValue(ctx_, lowered);
    if (!text) return std::nullopt;
    return text.code_units();
  }
  // The text as UTF-8, as the host functions take it; none when out of memory.
  std::optional<std::string> utf8() const {
    std::size_t len = 0;
    const char* text = JS_ToCStringLen(ctx_, &len, text_);
    if (!text) return std::nullopt;
    std::string out(text, len);
    JS_FreeCString(ctx_, text);
    return out;
  }

 private:
  JSContext* ctx_;
  JSValue text_;
  const char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// Native for speed (scripts call it dozens of times per query); it answers as the anchored
// expression over UTF-16 code units would, and stops at the engine's deadline like script code.
JSValue js_sh_exp_match(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  // A missing argument is treated as undefined and so becomes the text "undefined", as String()
  // makes it.
  const ScriptText text(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (!text) return JS_EXCEPTION;
  const ScriptText pattern(ctx, argc > 1 ? argv[1] : JS_UNDEFINED);
  if (!pattern) return JS_EXCEPTION;
  const PacHostState& state = host_state(ctx);
  const std::function<bool()> out_of_time = [&state] {
    // Without a deadline the match runs to its end.
    return state.deadline && state.clock->steady_now() > *state.deadline;
  };
  // Bytes stand for code units only when both texts are ASCII; otherwise "?" would match a single
  // byte of a longer character. The temporary u16 texts live until the call has returned, so the
  // views on them hold.
  const WildcardResult result = text.ascii() && pattern.ascii()
                                    ? wildcard_match(text.bytes(), pattern.bytes(), out_of_time)
                                    : wildcard_match(text.code_units(), pattern.code_units(), out_of_time);
  // The engine's own interruption follows at the script's next step, so a catch cannot go on past it.
  if (result == WildcardResult::kOutOfTime) return JS_ThrowInternalError(ctx, "interrupted");
  return JS_NewBool(ctx, result == WildcardResult::kMatch);
}

// The value is borrowed from the call and must not be freed.
JSValueConst argument(int argc, JSValueConst* argv, int index) { return index < argc ? argv[index] : JS_UNDEFINED; }

// A dotted IPv4 text read as the prelude reads it: four parts of one to three ASCII digits, each at
// most 255 (leading zeros allowed), and nothing else.
std::optional<std::uint32_t> ipv4_number(std::string_view text) {
  std::uint32_t number = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    // Reads up to four digits so that "1234" is seen as too long and refused, while the cap keeps
    // value from overflowing on a long run of digits.
    for (; digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
      value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    text.remove_prefix(digits);
    number = number * 256 + value;
  }
  if (!text.empty()) return std::nullopt;
  return number;
}

// isInNet(host, pattern, mask), native like shExpMatch since scripts call it dozens of times per
// query: a host that is no IPv4 text is resolved (IPv4 only, through the engine's cache).
JSValue js_is_in_net(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  const ScriptText host(ctx, argument(argc, argv, 0));
  if (!host) return JS_EXCEPTION;
  // A host that is already an address skips the resolver and its cache.
  std::optional<std::uint32_t> address = ipv4_number(host.bytes());
  if (!address) {
    // ASCII bytes are the same in CESU-8 and UTF-8, so only other names need a second conversion.
    const auto name = host.ascii() ? std::optional<std::string>(host.bytes()) : host.utf8();
    if (!name) return JS_EXCEPTION;
    if (const auto resolved = pac_resolve(host_state(ctx), *name, false)) address = ipv4_number(*resolved);
  }
  const ScriptText pattern(ctx, argument(argc, argv, 1));
  if (!pattern) return JS_EXCEPTION;
  const ScriptText mask(ctx, argument(argc, argv, 2));
  if (!mask) return JS_EXCEPTION;
  const auto network = ipv4_number(pattern.bytes()), bits = ipv4_number(mask.bytes());
  return JS_NewBool(ctx, address && network && bits && (*address & *bits) == (*network & *bits));
}

// Names compare in lower case: ASCII folded in place, anything else already lowered by the script's
// own toLowerCase.
char folded(char c) { return core::ascii_lower(c); }
char16_t folded(char16_t c) { return c; }

template <typename View>
bool same_name(View a, View b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

template <typename View>
bool domain_is(View host, View domain) {
  return domain.size() <= host.size() && same_name(host.substr(host.size() - domain.size()), domain);
}

// The same host, or a plain host name that the fully qualified name begins with.
template <typename View>
bool host_or_domain_is(View host, View hostdom) {
  if (same_name(host, hostdom)) return true;
  using Unit = typename View::value_type;
  return host.find(Unit('.')) == View::npos && hostdom.size() > host.size() && hostdom[host.size()] == Unit('.') &&
         same_name(hostdom.substr(0, host.size()), host);
}

// Two names given to a comparison (String() of each, as script helpers convert them) compared
// case-blind by `compare`.
template <typename Compare>
JSValue compare_names(JSContext* ctx, int argc, JSValueConst* argv, Compare compare) {
  const ScriptText first(ctx, argument(argc, argv, 0));
  if (!first) return JS_EXCEPTION;
  const ScriptText second(ctx, argument(argc, argv, 1));
  if (!second) return JS_EXCEPTION;
  // If either text is not ASCII, both take the slower path, since compare needs two views of one
  // type.
  if (first.ascii() && second.ascii()) return JS_NewBool(ctx, compare(first.bytes(), second.bytes()));
  // Lowering comes before any length is compared, because it can change the length: U+0130 becomes
  // two code units.
  const auto first_units = first.lower_code_units();
  if (!first_units) return JS_EXCEPTION;
  const auto second_units = second.lower_code_units();
  if (!second_units) return JS_EXCEPTION;
  return JS_NewBool(ctx, compare(std::u16string_view(*first_units), std::u16string_view(*second_units)));
}

JSValue js_dns_domain_is(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return compare_names(ctx, argc, argv, [](auto host, auto domain) { return domain_is(host, domain); });
}

JSValue js_local_host_or_domain_is(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  return compare_names(ctx, argc, argv, [](auto host, auto hostdom) { return host_or_domain_is(host, hostdom); });
}

}  // namespace

WildcardResult wildcard_match(std::string_view text, std::string_view pattern, const std::function<bool()>& out_of_time) {
  // A fresh matcher for each call, so the step count and the stop flag start anew.
  return Wildcard<char>(text, out_of_time).match(pattern);
}

WildcardResult wildcard_match(std::u16string_view text, std::u16string_view pattern,
                              const std::function<bool()>& out_of_time) {
  return Wildcard<char16_t>(text, out_of_time).match(pattern);
}

namespace {

class SystemPacNetwork final : public PacNetwork {
 public:
  std::vector<std::string> resolve(const std::string& host) const override { return system_resolve(host); }
  std::optional<std::string> local_address_towards(const std::string& target) const override {
    return system_local_address_towards(target);
  }
};

}  // namespace

std::shared_ptr<const PacNetwork> system_pac_network() { return std::make_shared<SystemPacNetwork>(); }

std::optional<std::string> pac_resolve(PacHostState& state, std::string_view host, bool ex) {
  // The flag is part of the key because the two forms of answer differ for the same name. Trimming
  // and lower case let different spellings share one entry.
  auto key = std::make_pair(core::ascii_lower(core::trim_unicode_white_space(host)), ex);
  const std::string& name = key.first;
  // A DNS name has at most 253 characters in text form; such refusals never reach the network or
  // the cache.
  if (name.empty() || name.size() > 253) return std::nullopt;

  // Literal addresses are answered before the cache and never stored in it, so a name found there
  // is no literal: asking the cache first spares the address parse on the calls that repeat.
  if (auto hit = state.dns_cache.find(key); hit != state.dns_cache.end() && fresh(hit->second.second, *state.clock))
    return hit->second.first;

  // Brackets come off only for the literal test, so "[::1]" is answered as "::1"; the resolver and
  // the cache get the name as it was.
  std::string_view bare = name;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (auto literal = literal_address(std::string(bare))) return literal;

  std::optional<std::string> answer;
  for (const auto& address : state.network->resolve(name)) {
    if (!ex) {
      if (is_ipv4_text(address)) {
        answer = address;
        break;
      }
      continue;
    }
    answer = answer ? *answer + ";" + address : address;
  }
  // Emptying the whole map bounds its size without tracking the age or use of entries; the cost is
  // that live names are looked up again.
  if (state.dns_cache.size() >= kDnsCacheLimit) state.dns_cache.clear();
  // A failed lookup is stored too, so a dead name is not asked for again until the entry expires.
  // The move empties key, and name refers into it, so name must not be used after this line.
  state.dns_cache[std::move(key)] = {answer, state.clock->steady_now()};
  return answer;
}

std::string pac_my_ip(PacHostState& state) {
  if (state.my_ip && fresh(state.my_ip->second, *state.clock)) return state.my_ip->first;
  // The first target is a documentation address, normally reached by the default route. The second
  // helps where only a route to the private 10 network exists.
  auto ip = state.network->local_address_towards("192.0.2.1:9");
  if (!ip) ip = state.network->local_address_towards("10.255.255.255:9");
  const std::string answer = ip.value_or("127.0.0.1");
  // The loopback fallback is cached like a real address, so a network that comes up later is
  // noticed only after the entry expires.
  state.my_ip.emplace(answer, state.clock->steady_now());
  return answer;
}

bool install_pac_host_functions(JSContext* ctx, PacHostState* state) {
  // Set before the functions become reachable, since they read the state through this pointer.
  JS_SetContextOpaque(ctx, state);
  JSValue global = JS_GetGlobalObject(ctx);
  // JS_SetPropertyStr takes over the new function value, so only global is freed here. The chain
  // stops at the first failure, leaving the functions set before it in place.
  const bool ok = JS_SetPropertyStr(ctx, global, "__pacResolve", JS_NewCFunction(ctx, js_pac_resolve, "__pacResolve", 2)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "__pacMyIp", JS_NewCFunction(ctx, js_pac_my_ip, "__pacMyIp", 0)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "__pacLog", JS_NewCFunction(ctx, js_pac_log, "__pacLog", 1)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "shExpMatch", JS_NewCFunction(ctx, js_sh_exp_match, "shExpMatch", 2)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "isInNet", JS_NewCFunction(ctx, js_is_in_net, "isInNet", 3)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "dnsDomainIs",
                                    JS_NewCFunction(ctx, js_dns_domain_is, "dnsDomainIs", 2)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "localHostOrDomainIs",
                                    JS_NewCFunction(ctx, js_local_host_or_domain_is, "localHostOrDomainIs", 2)) >= 0;
  JS_FreeValue(ctx, global);
  return ok;
}

}  // namespace varnisk::pac
