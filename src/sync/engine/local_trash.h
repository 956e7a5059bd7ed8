#pragma once
// The pair's local trash ".varnisk-sync/trash/{seconds}/{path}": where a pass puts a local
// item instead of deleting it, by way of the staging place ".varnisk-sync/staging"; emptied
// of folders older than 30 days once a day.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

inline constexpr std::int64_t kTrashKeepSeconds = 2592000;
inline constexpr std::int64_t kTrashPurgeEverySeconds = 86400;

enum class TrashMove {
  Moved,    // into the trash (or gone already): a local deletion
  Kept,     // edited since the scan: left where it is for a later pass
  Emptied,  // a folder holding items the scan never takes (ignored names, links): it stays with
            // them, and the caller decides on the other items inside it one by one
};

// Moves the item the scan saw at `key` into the trash ".varnisk-sync/trash/{seconds}/{path}",
// never replacing an earlier item there (the name gets " (2)", " (3)", ... before its
// extension). It looks first: a file whose kind, size or time differs from the scan's, or a
// folder holding an item the scan did not see or one that changed since, is an edit made
// during the pass and is Kept where it is, logged; the caller leaves it for a later pass. A
// folder holding something the scan never takes (an ignored name, a link) is not moved at
// all: that exists nowhere else. The move itself goes through the staging place
// ".varnisk-sync/staging/{path}": the item is renamed there first, and then whatever in it
// differs from the scan (edited or added while the pass ran, up to the rename) goes back to
// its place, or beside it as a conflict copy when the place was taken meanwhile, so nothing
// written into the item ends only in the trash; the item is then Kept. A moved item (or one
// gone already) counts as a local deletion.
Result<TrashMove, SyncError> trash_if_unchanged_since_scan(PassContext& pass, std::string_view key,
                                                           const LocalEntry& seen);

// Renames `from` to `to`, or to the first free numbered variant of `to`'s name, the number
// going before its last `ext_size` characters; never replaces. Given how deep the item's deepest
// item lies below it (`depth_below`), a name that would put it out of reach is not taken
// (ENAMETOOLONG). The name actually used.
Result<std::string, FsError> rename_to_free_name(LocalFs& fs, std::string_view from, std::string_view to,
                                                 std::size_t ext_size, std::optional<std::size_t> below = {});

// Puts back whatever a pass cut short left in the staging place (each item to its place, or
// beside it as a conflict copy); run before the scan. A failure is logged and tried again by
// the next pass.
void put_back_staged_items(PassContext& pass);

// Once a day: removes trash time folders more than 30 days old, then the "tmp" folder.
void purge_local_trash(PassContext& pass);

}  // namespace varnisk::sync
