#include "sync/loop/sync_control.h"

#include <filesystem>

#include "sync/engine/pair_folder_mark.h"
#include "sync/loop/sync_manager.h"
#include "sync/store/pair_state_file.h"
#include "sync/store/state_folder.h"

namespace varnisk::sync {
namespace {

std::string active_server(const state::State& state) { return state::server_base_url(state).value_or(""); }

// Runs `change` on the stored pair of the active account with that id; false when there is none.
template <typename F>
bool with_own_pair(state::State& state, const std::string& id, F&& change) {
  const std::string server = active_server(state);
  return state.settings.with([&](state::Settings& s) {
    for (auto& pair : s.sync.pairs) {
      if (pair.id == id && pair.server == server && !server.empty()) {
        change(pair);
        return true;
      }
    }
    return false;
  });
}

}  // namespace

void AccountSync::start(net::HubApi api, const std::string& server) {
  install_sync_account(sync_, server, std::move(api));
  start_sync_manager(state_, sync_);
}

void AccountSync::stop() { stop_account_sync(sync_); }

SyncStatusList AccountSync::statuses() { return sync_pair_statuses(state_, sync_); }

void AccountSync::restart() { start_sync_manager(state_, sync_); }

void AccountSync::add(state::SyncPair pair) {
  state_.settings.with([&](state::Settings& s) { s.sync.pairs.push_back(std::move(pair)); });
  state::save_settings(state_);
  restart();
}

Status AccountSync::update(const std::string& id, std::optional<bool> paused,
                           std::optional<std::vector<std::string>> ignore) {
  const bool found = with_own_pair(state_, id, [&](state::SyncPair& pair) {
    if (paused) pair.paused = *paused;
    if (ignore) pair.ignore = std::move(*ignore);
  });
  if (!found) return fail("unknown");
  state::save_settings(state_);
  restart();
  return {};
}

void AccountSync::remove(const std::string& id) {
  const std::string server = active_server(state_);
  const bool removed = state_.settings.with([&](state::Settings& s) {
    return std::erase_if(s.sync.pairs, [&](const state::SyncPair& p) { return p.id == id && p.server == server; }) > 0;
  });
  if (removed) {
    state::save_settings(state_);
    // The state file and status go only once the loop has ended: a pass may still be
    // writing the one and publishing the other.
    const std::filesystem::path file = pair_state_file_path(pair_state_folder(state_), id);
    remove_pair_loop(sync_, id, [file, id, record = sync_.record, tray = sync_.tray] {
      remove_pair_state(file);
      std::error_code ignored;
      std::filesystem::remove(folder_record_path(file), ignored);
      record->with([&](SyncRecord& r) {
        r.shared.runtime.erase(id);
        r.shared.decisions.erase(id);
      });
      if (tray) tray->inputs_changed();
    });
  }
  restart();
}

void AccountSync::set_paused(bool paused) {
  state_.settings.with([&](state::Settings& s) { s.sync.paused = paused; });
  state::save_settings(state_);
  restart();
}

void AccountSync::sync_now() { sync_.wake->notify_all(); }

void AccountSync::resolve_deletes(const std::string& id, bool apply) {
  const bool own = with_own_pair(state_, id, [](state::SyncPair&) {});
  // A decision is kept only for a pair that waits for one; any other would be taken by a
  // later pass and delete what the user never saw held.
  sync_.record->with([&](SyncRecord& record) {
    const auto runtime = record.shared.runtime.find(id);
    if (own && runtime != record.shared.runtime.end() && runtime->second.state == "waiting_decision") {
      record.shared.decisions[id] = apply;
    }
  });
  sync_now();
}

}  // namespace varnisk::sync
