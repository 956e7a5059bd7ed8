#pragma once
// Where two pairs' folders meet: the folders are compared as the disk has them (links
// resolved), so a pair folder that is a link into another pair's folder, or a folder nested in
// another, is told apart from a neighbour. Both a new pair and a pair about to pass are checked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/settings.h"

namespace varnisk::sync {

// The folder with every link resolved; as given (lexically normal) when it cannot be resolved.
// Touches the disk: off the main thread where it may wait.
std::filesystem::path real_folder(const std::filesystem::path& folder);

// `path` equals `root` or lies below it, compared name by name.
bool folder_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);
// One folder equals the other or lies below it.
bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// The pairs of the same server run only while no earlier one (in settings order) runs on an
// overlapping folder. For `pair`: the folder of the earlier running pair it overlaps, or none
// when it may run. An earlier pair held back this way holds back nothing itself.
std::optional<std::string> overlapping_earlier_pair(const std::vector<state::SyncPair>& pairs,
                                                    const state::SyncPair& pair);

}  // namespace varnisk::sync
