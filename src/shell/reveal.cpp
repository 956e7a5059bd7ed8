/*
 * Shows the log folder or a sync pair's local folder through the file manager and hands back its
 * status. The free functions do the work, and DesktopPlaces calls them with the references it
 * holds.
 */
#include "shell/reveal.h"

#include <algorithm>

#include "shell/program_places.h"
#include "shell/shell_windows.h"

namespace varnisk::shell {

Status reveal_log_folder(platform::FileManager& files, const state::State& state) {
  return files.reveal(state.log_dir);
}

Status reveal_sync_folder(platform::FileManager& files, const state::State& state,
                          const std::optional<std::string>& pair_id) {
  // The pairs are copied out, so the search and the file manager call run after `with` has
  // returned.
  const auto pairs = state.settings.with([](const state::Settings& s) { return s.sync.pairs; });
  const auto server = state::server_base_url(state);
  // Only the active account's pairs: a page of one server never shows another account's folder.
  const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const state::SyncPair& pair) {
    return server && pair.server == *server && (!pair_id || pair.id == *pair_id);
  });
  if (found == pairs.end()) return fail("none");
  return files.reveal(found->local);
}

// Without `shell::` the name would find this member, which takes no arguments.
Status DesktopPlaces::reveal_log_folder() { return shell::reveal_log_folder(files_, state_); }

Status DesktopPlaces::reveal_sync_folder() { return shell::reveal_sync_folder(files_, state_, std::nullopt); }

void DesktopPlaces::open_about() { open_about_window(desktop_, state_); }

}  // namespace varnisk::shell
