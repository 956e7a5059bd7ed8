#pragma once
// Starts tests/peers/hub_server.js on a free loopback port for one test and talks to
// its control endpoints.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "support/peer_http.h"
#include "support/peer_process.h"

namespace varnisk::testing {

class HubPeer {
 public:
  HubPeer() : process_(node_peer("hub_server.js")), port_(process_.port()) {}

  int port() const { return port_; }
  // Two addresses of the same peer count as two servers.
  std::string localhost_url() const { return "http://localhost:" + std::to_string(port_); }
  std::string ip_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void add_token(const std::string& token, const std::string& id, const std::string& display_name) {
    control("POST", "/_peer/tokens",
            core::Json{{"token", token}, {"user", {{"id", id}, {"display_name", display_name}}}}.dump());
  }
  void script(const std::string& path, int status, const std::string& body) {
    control("POST", "/_peer/script", core::Json{{"path", path}, {"status", status}, {"body", body}}.dump());
  }
  // While `on`, every request of `path` has its connection reset unanswered (a server that fails).
  void cut(const std::string& path, bool on) {
    control("POST", "/_peer/cut", core::Json{{"path", path}, {"on", on}}.dump());
  }
  // How "/api/v1/secure-browser/check" answers: {"hosts": {host: decision}, "default": decision, "status": n}.
  void set_secure_browser_policy(const core::Json& policy) { control("POST", "/_peer/secure-browser", policy.dump()); }
  // The chat state behind the feed, conversation and badge endpoints.
  void set_chat(const core::Json& chat) { control("POST", "/_peer/chat", chat.dump()); }
  // Sends a text frame to every open event stream; how many streams got it.
  int push(const std::string& text) {
    auto answer = core::parse_strict_json(control("POST", "/_peer/push", core::Json{{"text", text}}.dump()));
    return answer && answer->contains("sent") ? (*answer)["sent"].get<int>() : 0;
  }
  // Closes every open event stream from the server's side.
  void close_streams() { control("POST", "/_peer/push", R"({"close": true})"); }
  // How the next event-stream upgrade is answered ({"status": 401}, {"closeAfterHandshake": true}).
  void plan_upgrade(const core::Json& plan) { control("POST", "/_peer/ws", plan.dump()); }
  // The drive and office state (tests/peers/hub_office.js), and what the peer recorded of it.
  void set_office(const core::Json& office) { control("POST", "/_peer/office", office.dump()); }
  core::Json office() {
    auto parsed = core::parse_strict_json(control("GET", "/_peer/office", ""));
    return parsed ? *parsed : core::Json::object();
  }
  // Any control request of the fixture ("/_peer/..."); the answer's body.
  std::string call(const char* method, const std::string& path, const std::string& body = {}) {
    return control(method, path, body);
  }
  core::Json requests() {
    auto parsed = core::parse_strict_json(control("GET", "/_peer/requests", ""));
    return parsed ? *parsed : core::Json::array();
  }
  // Requests of one path, as "METHOD path auth" texts.
  std::vector<std::string> requests_to(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : requests()) {
      if (r["path"] != path) continue;
      out.push_back(r["method"].get<std::string>() + " " + path + " " +
                    (r["authorization"].is_string() ? r["authorization"].get<std::string>() : "-") + " " +
                    (r["x_client"].is_string() ? r["x_client"].get<std::string>() : "-"));
    }
    return out;
  }

 private:
  std::string control(const char* method, const std::string& path, const std::string& body) {
    auto answer = peer_request(method, ip_url() + path, body);
    if (!answer) ADD_FAILURE() << "peer control failed: " << path;
    return answer.value_or("");
  }

  PeerProcess process_;
  int port_ = 0;
};

}  // namespace varnisk::testing
