#pragma once
// Putting a finished file where it belongs without replacing anything there, and the
// private folder it is made in until then.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"

namespace varnisk::core {

// A file as long as it keeps its place: the device and inode of what stands at a name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` itself (a link there is not followed); none for
// anything else or nothing.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// `folder` exists afterwards as a folder of this user that nobody else may enter (0700): made
// so, or an existing one of the user's closed again. A link, anything but a folder or another
// user's folder there fails, and so does a missing parent.
Status prepare_private_folder(const std::filesystem::path& folder);

// The same for the folder `name` inside the open folder `dir` (AT_FDCWD: the working folder),
// opened: the descriptor of the folder that was checked, so nothing put in its place later is
// used. `shown` names it in errors. A setgid bit it took from its parent is cleared too.
Result<UniqueFd> open_private_folder_at(int dir, const std::string& name, const std::string& shown);

// Moves the whole file `from` to `reserved`, a name the caller took by creating the empty file
// `placeholder` there, and never replaces anything: the placeholder, while it is still the one
// the caller made, gives way; when something else stands at the name, the first free numbered
// name beside it ("x (1).pdf" ... "x (999).pdf") is taken. A folder on another file system, or
// one that cannot rename without replacing nor link, gets a copy in a file created there
// exclusively. The name the file has now, or the operating system's error text; `from` is
// gone on success and left as it was on failure.
Result<std::filesystem::path> move_to_reserved_name(const std::filesystem::path& from,
                                                    const std::filesystem::path& reserved,
                                                    std::optional<FileIdentity> placeholder);

// Removes the empty file the caller made at `reserved` for a file that never came, only while
// it is still that file.
void remove_placeholder(const std::filesystem::path& reserved, FileIdentity placeholder);

}  // namespace varnisk::core
