/*
 * Asks the server whom a token belongs to and turns the JSON answer into a MeUser. hub_me passes
 * the body to parse_me_response and wraps its plain failure texts as Invalid hub errors, so
 * transport and content failures reach the caller in one format.
 */
#include "session/me_request.h"

#include "core/json.h"

namespace varnisk::session {

Result<MeUser> parse_me_response(std::string_view body) {
  const auto json = core::parse_strict_json(body);
  if (!json) return fail(json.error());
  if (!json->is_object()) return fail("expected an object");
  const auto user = json->find("user");
  if (user == json->end()) return fail("missing field `user`");
  if (!user->is_object()) return fail("`user` is not an object");
  const auto id = user->find("id");
  if (id == user->end()) return fail("missing field `id`");
  if (!id->is_string()) return fail("`id` is not a string");
  MeUser me{id->get<std::string>(), ""};
  // A missing name leaves "", but one that is present and not a string, null included, refuses the
  // whole answer.
  if (const auto name = user->find("display_name"); name != user->end()) {
    if (!name->is_string()) return fail("`display_name` is not a string");
    me.display_name = name->get<std::string>();
  }
  return me;
}

Result<MeUser> hub_me(const net::HubApi& api) {
  auto response = net::send_hub_request(api, net::authorized_request(api, "GET", "/api/v1/me"));
  if (!response) return fail(net::format_hub_error(response.error()));
  auto me = parse_me_response(response->body);
  if (!me) return fail(net::format_hub_error(net::HubError{net::HubError::Kind::Invalid, 0, me.error()}));
  return me;
}

}  // namespace varnisk::session
