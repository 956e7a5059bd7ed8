#include "pac/pac_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace varnisk::pac {
namespace {

constexpr std::chrono::seconds kHostCacheTtl{300};
constexpr std::size_t kDnsCacheLimit = 512;

bool fresh(std::chrono::steady_clock::time_point stored, const core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - stored) < kHostCacheTtl;
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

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
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return {};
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
  core::UniqueFd fd(socket(AF_INET, SOCK_DGRAM, 0));
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.sin_addr.s_addr == 0) return std::nullopt;
  return address_text(reinterpret_cast<sockaddr*>(&local));
}

// The standard text of a literal IPv4 or IPv6 address, or none.
std::optional<std::string> literal_address(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char buf[INET_ADDRSTRLEN] = {};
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

PacHostState& host_state(JSContext* ctx) { return *static_cast<PacHostState*>(JS_GetContextOpaque(ctx)); }

JSValue js_pac_resolve(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 2) return JS_ThrowTypeError(ctx, "__pacResolve: iki argüman gerekli");
  if (!JS_IsString(argv[0])) return JS_ThrowTypeError(ctx, "__pacResolve: host bir metin olmalı");
  if (!JS_IsBool(argv[1])) return JS_ThrowTypeError(ctx, "__pacResolve: ex bir mantıksal değer olmalı");
  std::size_t len = 0;
  const char* host = JS_ToCStringLen(ctx, &len, argv[0]);
  if (!host) return JS_EXCEPTION;
  std::string text(host, len);
  JS_FreeCString(ctx, host);
  auto answer = pac_resolve(host_state(ctx), text, JS_ToBool(ctx, argv[1]) != 0);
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
  core::log_info("varnisk::net", "PAC: " + core::first_code_points(std::string_view(message, len), 300));
  JS_FreeCString(ctx, message);
  return JS_UNDEFINED;
}

}  // namespace

PacHostHooks system_pac_host_hooks() { return {system_resolve, system_local_address_towards}; }

std::optional<std::string> pac_resolve(PacHostState& state, std::string_view host, bool ex) {
  const std::string name = core::ascii_lower(core::trim_unicode_white_space(host));
  if (name.empty() || name.size() > 253) return std::nullopt;

  std::string_view bare = name;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (auto literal = literal_address(std::string(bare))) return literal;

  const auto key = std::make_pair(name, ex);
  if (auto hit = state.dns_cache.find(key); hit != state.dns_cache.end() && fresh(hit->second.second, *state.clock))
    return hit->second.first;

  std::optional<std::string> answer;
  for (const auto& address : state.hooks.resolve(name)) {
    if (!ex) {
      if (is_ipv4_text(address)) {
        answer = address;
        break;
      }
      continue;
    }
    answer = answer ? *answer + ";" + address : address;
  }
  if (state.dns_cache.size() >= kDnsCacheLimit) state.dns_cache.clear();
  state.dns_cache[key] = {answer, state.clock->steady_now()};
  return answer;
}

std::string pac_my_ip(PacHostState& state) {
  if (state.my_ip && fresh(state.my_ip->second, *state.clock)) return state.my_ip->first;
  auto ip = state.hooks.local_address_towards("192.0.2.1:9");
  if (!ip) ip = state.hooks.local_address_towards("10.255.255.255:9");
  const std::string answer = ip.value_or("127.0.0.1");
  state.my_ip.emplace(answer, state.clock->steady_now());
  return answer;
}

bool install_pac_host_functions(JSContext* ctx, PacHostState* state) {
  JS_SetContextOpaque(ctx, state);
  JSValue global = JS_GetGlobalObject(ctx);
  const bool ok = JS_SetPropertyStr(ctx, global, "__pacResolve", JS_NewCFunction(ctx, js_pac_resolve, "__pacResolve", 2)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "__pacMyIp", JS_NewCFunction(ctx, js_pac_my_ip, "__pacMyIp", 0)) >= 0 &&
                  JS_SetPropertyStr(ctx, global, "__pacLog", JS_NewCFunction(ctx, js_pac_log, "__pacLog", 1)) >= 0;
  JS_FreeValue(ctx, global);
  return ok;
}

}  // namespace varnisk::pac
