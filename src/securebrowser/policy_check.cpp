/*
 * Asks the account's server about one URL with a single blocking request. Each step needs the one
 * before it: the server's address finds the token, and both, with the client, make the API handle.
 * The first failure ends the call with its own text.
 */
#include "securebrowser/policy_check.h"

#include "net/hub_api.h"
#include "net/net_config.h"
#include "platform/credential_store.h"

namespace varnisk::securebrowser {

Result<PolicyAnswer> ask_server_policy(const state::State& state, const std::string& url) {
  const auto server = state::server_base_url(state);
  if (!server) return fail("no server");
  // Tokens are looked up by the server's base URL; without a secret store the result is the same
  // as having no token.
  const auto token = state.secrets ? state.secrets->secret_get(*server) : std::nullopt;
  if (!token) return fail("no token");
  if (!state.net) return fail("no network settings");
  auto client = net::build_http_client(*state.net, /*http1_only=*/false);
  if (!client) return fail(client.error());
  const auto api = net::new_hub_api(*server, *token, *client);
  auto request = net::authorized_request(api, "POST", "/api/v1/secure-browser/check");
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::dump_compact(core::Json{{"url", url}});
  auto response = net::send_hub_request(api, request);
  if (!response) return fail(net::format_hub_error(response.error()));
  return read_policy_answer(response->body);
}

}  // namespace varnisk::securebrowser
