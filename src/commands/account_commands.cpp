/*
 * Connects, links, switches and removes accounts for the page commands and the tray. The bodies
 * check policy, address and caller first and return a short error text; the changes come after. A
 * change of server stops the session and sync, writes the new address to the settings and saves
 * them, then brings brand, page permissions, session, window and tray in line with it. Tokens live
 * in the secret store and the rest of an account in the settings, so linking and removing touch
 * both.
 */
#include "commands/account_commands.h"

#include <algorithm>

#include "commands/server_probe.h"
#include "core/server_url.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/credential_store.h"
#include "session/me_request.h"
#include "shell/brand.h"

namespace varnisk::commands {
namespace {

// Compares the text exactly, so `address` must already be normalised: a form with a trailing slash
// could miss its own account.
bool has_account(state::State& state, const std::string& address) {
  return state.settings.with([&](const state::Settings& s) {
    return std::any_of(s.accounts.begin(), s.accounts.end(), [&](const auto& a) { return a.server == address; });
  });
}

// Removing the active account gets here twice, once directly and once through activate_account, so
// both stops must accept that nothing is running.
void stop_session_and_sync(AccountContext& c) {
  c.sessions.stop_account_session();
  c.sync.stop();
}

// Best effort: the server is asked to end the session of `token`; the outcome is dropped.
void logout_at_server(AccountContext& c, const std::string& server, const std::string& token) {
  // Without a client no request is made, and the caller goes on to delete the token locally all
  // the same.
  auto client = c.sessions.build_client(/*http1_only=*/false);
  if (client) (void)net::hub_logout(net::new_hub_api(server, token, *client));
}

// Accepts 20 to 512 bytes of ASCII letters, digits, '-' and '_'. A space, a line break or '=' is
// refused here, before the token goes into a request or the keyring.
bool valid_token_format(std::string_view token) {
  if (token.size() < 20 || token.size() > 512) return false;
  return std::all_of(token.begin(), token.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

// Covers the C0 controls, DEL with the C1 controls, and the left-to-right and right-to-left marks.
// Tab and newline lie below 0x20, so session_display_title drops them instead of turning them into
// a blank: "a", tab, "b" becomes "ab".
bool is_removed_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || core::is_bidi_override_or_isolate(c);
}

// The steps of an account switch that change something (also run by remove_account).
void activate_account(AccountContext& c, const std::string& address) {
  stop_session_and_sync(c);
  // reset_brand and resume_active_session are given no address, so the settings must name the new
  // server before they run.
  c.state.settings.with([&](state::Settings& s) { s.server = address; });
  state::save_settings(c.state);
  c.server_pages.admit_server_pages(address);
  shell::reset_brand(c.state);
  c.main_window.apply_brand();
  // The token's look-up may wait on the keyring for seconds (or for ever): never on the calling
  // thread, which for a page's switch is the main thread.
  c.sessions.resume_active_session(c.runtime);
  c.main_window.show_local_page("splash.html");
  c.tray.refresh_tray();
}

// The checks of an account switch: the normalised address of a stored account.
Result<std::string> switch_target(AccountContext& c, std::string_view server) {
  // The lock is tested before the address is looked at, so under a locking policy even a malformed
  // address answers "locked".
  if (state::policy_locks_server(c.state.managed)) return fail("locked");
  auto address = core::normalize_server_url(server);
  if (!address) return address;
  // A switch does not add accounts; a server that is not in the list has to come in through
  // set_server.
  if (!has_account(c.state, *address)) return fail("unknown");
  return address;
}

// A check supplied in the context replaces the TCP probe entirely.
Status probe(AccountContext& c, const std::string& address) {
  return c.probe ? c.probe(address) : probe_server(c.runtime, address);
}

// Success carries no data, so the page receives null; a failure keeps its text unchanged.
Answer to_answer(const Status& status) {
  if (!status) return fail(status.error());
  return answer_null();
}

}  // namespace

// With no effective server, or an empty page address, the answer is no, so commands guarded by
// this refuse by default.
bool caller_on_server_origin(const state::State& state, std::string_view page_url) {
  const auto server = state::server_base_url(state);
  return server && !page_url.empty() && core::is_same_origin(*server, page_url);
}

// Walks the text by code point and holds back each run of white space until a kept character
// follows, so blanks at the start or end of the text are not written. For example, "  Acme   Ltd "
// gives "Acme Ltd", 8 characters. The limit of 80 counts code points, so the result may be longer
// than 80 bytes.
std::string session_display_title(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size() && characters < 80;) {
    const std::size_t start = pos;
    // Moves `pos` past the code point; the bytes from `start` to `pos` are what gets copied below.
    const char32_t c = core::next_code_point(text, pos);
    if (is_removed_character(c)) continue;
    if (core::is_unicode_white_space(c)) {
      // White space before the first kept character leaves this false, which drops it.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out += ' ';
      ++characters;
      pending_blank = false;
      // The blank counts too: after 79 characters it is the 80th, and the character that follows
      // must not be added.
      if (characters == 80) break;
    }
    out.append(text.substr(start, pos - start));
    ++characters;
  }
  return out.empty() ? std::string(state::kDefaultBrandTitle) : out;
}

Status switch_to_account(AccountContext& c, std::string_view server) {
  auto address = switch_target(c, server);
  if (!address) return fail(address.error());
  // Picking the account already in use brings the window forward and leaves its session and sync
  // running. The checks have run by then, so a locked or unlisted server still fails.
  if (state::server_base_url(c.state) == *address) {
    c.main_window.show();
    return {};
  }
  activate_account(c, *address);
  return {};
}

Status set_server(AccountContext& c, std::string_view url) {
  if (state::policy_locks_server(c.state.managed)) return fail("locked");
  auto address = core::normalize_server_url(url);
  if (!address) return fail(address.error());
  // With multiple accounts disabled, a new address is accepted only while the list is empty;
  // connecting again to a listed server stays possible.
  if (!has_account(c.state, *address) && c.state.managed.disable_multi_account) {
    const bool any = c.state.settings.with([](const state::Settings& s) { return !s.accounts.empty(); });
    if (any) return fail("locked");
  }
  // Probed before anything is stopped, so an unreachable server leaves the present session and
  // settings as they were.
  if (auto reachable = probe(c, *address); !reachable) return reachable;

  stop_session_and_sync(c);
  c.state.settings.with([&](state::Settings& s) {
    s.server = *address;
    // The returned entry is not needed here; the call is made so that the list holds this server,
    // which has_account looks for later.
    state::account_entry_for_server(s.accounts, *address);
  });
  state::save_settings(c.state);
  shell::reset_brand(c.state);
  c.server_pages.admit_server_pages(*address);
  c.main_window.apply_brand();
  c.sessions.resume_active_session();
  c.main_window.navigate("/activity");
  c.tray.refresh_tray();
  return {};
}

Status open_hub(AccountContext& c) {
  const auto server = state::server_base_url(c.state);
  if (!server) return fail("no-server");
  // An unreachable server answers with the probe's error, and the window keeps the page it shows.
  if (auto reachable = probe(c, *server); !reachable) return reachable;
  const std::string url = *server + "/activity";
  if (core::origin_of(url)) c.main_window.load_url(url);
  return {};
}

Status link_session(AccountContext& c, std::string_view page_url, const std::string& token,
                    const std::string& user_id, const std::optional<std::string>& org_name) {
  // The token will be stored under the effective server, so only a page from that same origin may
  // hand one in.
  if (!caller_on_server_origin(c.state, page_url)) return fail("forbidden");
  const auto server = state::server_base_url(c.state);
  if (!server) return fail("no server");
  if (!valid_token_format(token)) return fail("invalid token");

  // The server vouches for the token before anything is stored or stopped.
  auto client = c.sessions.build_client(/*http1_only=*/false);
  if (!client) return fail(client.error());
  auto me = session::hub_me(net::new_hub_api(*server, token, *client));
  if (!me) return fail(me.error());
  // The id claimed by the page must be the one the server reports for this token; otherwise the
  // account would be recorded under the wrong user.
  if (me->id != user_id) return fail("user mismatch");

  auto& secrets = *c.state.secrets;
  // Linking again with the same token must not log it out, as that would end the session the
  // server has just confirmed.
  if (const auto previous = secrets.secret_get(*server); previous && *previous != token) {
    // The replaced session ends at the server; nobody waits for it or hears of it.
    c.runtime.spawn_blocking([old = net::new_hub_api(*server, *previous, *client)] { (void)net::hub_logout(old); });
  }
  // Stored before the settings change: if the store refuses, the account entry keeps its old user
  // and no session starts.
  if (auto stored = secrets.secret_set(*server, token); !stored) return stored;

  c.state.settings.with([&](state::Settings& s) {
    // The reference points into the settings' own list, so it is used only inside this callback.
    auto& account = state::account_entry_for_server(s.accounts, *server);
    account.user_id = me->id;
    // An empty display name is kept as none, which the views show as null.
    account.user_name = me->display_name.empty() ? std::nullopt : std::optional<std::string>(me->display_name);
    // Without a name from the page the earlier one stays; a name with nothing visible in it
    // becomes the default brand title.
    if (org_name) account.org_name = session_display_title(*org_name);
  });
  state::save_settings(c.state);
  c.sessions.start_account_session(*server, token, me->id);
  auto files = c.office_files.take_pending();
  if (!files.empty()) c.office_files.open(std::move(files));
  return {};
}

Status unlink_session(AccountContext& c, std::string_view page_url) {
  if (!caller_on_server_origin(c.state, page_url)) return fail("forbidden");
  const auto server = state::server_base_url(c.state);
  if (!server) return {};
  c.secure_browser.close_all();
  stop_session_and_sync(c);
  // The token must be read before the deletion below, since the server needs it to end the
  // session. The account's entry stays in the settings, so it can be linked again.
  if (const auto token = c.state.secrets->secret_get(*server)) logout_at_server(c, *server, *token);
  c.state.secrets->secret_delete(*server);
  return {};
}

Status remove_account(AccountContext& c, std::string_view server) {
  // Normalised before the lock check: "https://locked.example/" names the locked server too.
  auto normalised = core::normalize_server_url(server);
  if (!normalised) return fail(normalised.error());
  const std::string address = *normalised;
  // The lock protects only the server the policy names; other stored accounts can still be
  // removed.
  if (state::policy_locks_server(c.state.managed) && c.state.managed.server == address) return fail("locked");

  // Taken before the settings change, because the erasure below may give `s.server` another value.
  const bool active = state::server_base_url(c.state) == address;
  if (active) stop_session_and_sync(c);
  if (const auto token = c.state.secrets->secret_get(address)) logout_at_server(c, address, *token);
  c.state.secrets->secret_delete(address);
  c.state.settings.with([&](state::Settings& s) {
    std::erase_if(s.accounts, [&](const state::Account& a) { return a.server == address; });
    // Sync pairs go with their account, so none is left pointing at a server that is no longer
    // listed.
    std::erase_if(s.sync.pairs, [&](const state::SyncPair& p) { return p.server == address; });
    // With accounts A, B and C and A active, removing A makes B the server; removing B leaves A.
    // When the last one goes, no server remains.
    if (active) s.server = s.accounts.empty() ? std::nullopt : std::optional<std::string>(s.accounts.front().server);
  });
  state::save_settings(c.state);

  if (active) {
    if (const auto next = state::server_base_url(c.state)) {
      // Run in full although the settings already name it: its checks apply too.
      auto target = switch_target(c, *next);
      // The removal is already saved here: an error tells of the switch that follows it, not of
      // the removal.
      if (!target) return fail(target.error());
      activate_account(c, *target);
    } else {
      c.main_window.load_url(core::local_page_url("/index.html"));
    }
  }
  // activate_account has refreshed the tray already; this call serves the removal of an inactive
  // or the last account.
  c.tray.refresh_tray();
  return {};
}

// Stores nothing: the account is created when set_server runs with an address.
Status add_account(AccountContext& c) {
  if (state::policy_locks_server(c.state.managed) || c.state.managed.disable_multi_account) return fail("locked");
  c.main_window.show_local_page("index.html?add=1");
  return {};
}

void register_account_commands(Dispatcher& d, std::shared_ptr<AccountContext> context) {
  // `d` is used only while registering, so a reference is enough. Each handler keeps its own
  // shared pointer, so the context lives as long as the commands do.
  auto on = [&d, context](std::string_view name, std::function<Answer(AccountContext&, const CommandCall&)> body) {
    d.register_command(name, [context, body](const CommandCall& call) { return body(*context, call); });
  };
  on("set_server", [](AccountContext& c, const CommandCall& call) -> Answer {
    auto url = call.args.text("url");
    if (!url) return fail(url.error());
    return to_answer(set_server(c, *url));
  });
  on("open_hub", [](AccountContext& c, const CommandCall&) { return to_answer(open_hub(c)); });
  on("link_session", [](AccountContext& c, const CommandCall& call) -> Answer {
    auto token = call.args.text("token");
    if (!token) return fail(token.error());
    auto user_id = call.args.text("userId");
    if (!user_id) return fail(user_id.error());
    // Two layers: the outer result fails on a bad argument, while the inner optional is empty when
    // no name was given, and link_session then keeps the old one.
    auto org_name = call.args.optional_text("orgName");
    if (!org_name) return fail(org_name.error());
    // The page address comes from the invocation and not from the arguments, so a page cannot
    // claim another origin.
    return to_answer(link_session(c, call.invocation.page_url, *token, *user_id, *org_name));
  });
  on("unlink_session", [](AccountContext& c, const CommandCall& call) {
    return to_answer(unlink_session(c, call.invocation.page_url));
  });
  on("remove_account", [](AccountContext& c, const CommandCall& call) -> Answer {
    auto server = call.args.text("server");
    if (!server) return fail(server.error());
    return to_answer(remove_account(c, *server));
  });
  on("switch_account", [](AccountContext& c, const CommandCall& call) -> Answer {
    auto server = call.args.text("server");
    if (!server) return fail(server.error());
    return to_answer(switch_to_account(c, *server));
  });
  on("add_account", [](AccountContext& c, const CommandCall&) { return to_answer(add_account(c)); });
  on("get_settings", [](AccountContext& c, const CommandCall&) -> Answer { return settings_view(c); });
  on("get_about", [](AccountContext& c, const CommandCall&) -> Answer { return about_view(c); });
  on("get_brand", [](AccountContext& c, const CommandCall&) -> Answer { return brand_view(c); });
}

}  // namespace varnisk::commands
