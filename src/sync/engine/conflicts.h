#pragma once
// When one path changed on both sides: the local item moves aside to a conflict copy named
// after the device and the time, the copy goes to the drive as a new item, and the drive's
// version comes down to the path. Neither side is overwritten.
#include <chrono>
#include <string>
#include <string_view>

#include "core/local_time.h"
#include "core/result.h"
#include "sync/engine/local_scan.h"
#include "sync/engine/pass_context.h"
#include "sync/engine/sync_error.h"

namespace varnisk::sync {

// The size of the extension a copy keeps after its time: from the name's last dot (not its
// first character), when that is at most 16 bytes after the dot and holds no blank; else 0.
std::size_t copy_extension_size(std::string_view file_name);

// "{stem} ({suffix} {device} {yyyy-mm-dd hh.mm}){ext}": the extension as `copy_extension_size`
// says, the stem cut to 150 characters, the device reduced to its letters, digits and "-" (at
// most 24), the time in `zone`.
std::string conflict_copy_name(std::string_view file_name, std::string_view suffix, std::string_view device,
                               std::chrono::system_clock::time_point time, const core::LocalZone& zone);
// The same name for an item on disk: the stem is cut further, on a character boundary, so
// that the name fits in 255 bytes even with the " (999)" a taken name may get.
std::string conflict_copy_name_on_disk(std::string_view file_name, std::string_view suffix, std::string_view device,
                                       std::chrono::system_clock::time_point time, const core::LocalZone& zone);

// Resolves the conflict at `key`. The copy is never written over an earlier item of the
// same name: it takes the first free numbered name. Inside a folder, the items that still
// match the base go to the trash first: the drive dropped them with the folder.
Result<void, SyncError> apply_conflict_resolution(PassContext& pass, std::string_view key, LocalEntry local,
                                                  const RNode& remote, bool copy_local_only);

// Copies of the (key, entry) pairs strictly under `key`, in key order.
std::vector<std::pair<std::string, LocalEntry>> local_entries_under(const LocalTree& local, std::string_view key);

}  // namespace varnisk::sync
