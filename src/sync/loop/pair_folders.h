#pragma once
// Where two pairs' folders meet: the folders are compared as the disk has them (links
// resolved), so a pair folder that is a link into another pair's folder, or a folder nested in
// another, is told apart from a neighbour; and by the mark a pair leaves in its folder, which
// also tells one folder reached by two paths (a bind mount). Both a new pair and a pair about
// to pass are checked.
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

// The pair whose mark the folder holds (the pair that synced it); none without a readable mark.
// Touches the disk.
std::optional<std::string> folder_marked_by(const std::filesystem::path& folder);

// A pair runs only while no other pair of the settings, of whatever account, claims its
// folder: the pair that the folder's own mark names, a pair whose own folder overlaps it and
// holds that pair's mark (it has synced there), or an earlier pair (in settings order) that runs
// on an overlapping folder. One organisation's files never reach another's drive through a
// folder both pairs name. For `pair`: the folder of the pair that claims it, or none when it may
// run. Touches the disk (links resolved, marks read).
std::optional<std::string> overlapping_earlier_pair(const std::vector<state::SyncPair>& pairs,
                                                    const state::SyncPair& pair);

}  // namespace varnisk::sync
