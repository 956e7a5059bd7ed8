#include "shell/reveal.h"

#include <algorithm>

namespace varnisk::shell {

Status reveal_log_folder(platform::FileManager& files, const state::State& state) {
  return files.reveal(state.log_dir);
}

Status reveal_sync_folder(platform::FileManager& files, const state::State& state,
                          const std::optional<std::string>& pair_id) {
  const auto pairs = state.settings.with([](const state::Settings& s) { return s.sync.pairs; });
  const auto server = state::server_base_url(state);
  const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const state::SyncPair& pair) {
    return pair_id ? pair.id == *pair_id : server && pair.server == *server;
  });
  if (found == pairs.end()) return fail("none");
  return files.reveal(found->local);
}

}  // namespace varnisk::shell
