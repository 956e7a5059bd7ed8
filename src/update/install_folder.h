#pragma once
// Replacing a self-contained install as a whole: the package is unpacked into a
// new folder beside the install folder, checked, and swapped in by one rename
// (an exchange where the file system has it), so the install is always either
// the old tree or the new one. The old tree stays beside it under the staging
// name until the next start has come up from the new one, which removes it.
#include <filesystem>

#include "update/package_archive.h"
#include "update/update_error.h"

namespace varnisk::update {

// The staging folders of `root`: "." + folder name + ".update-" + six random characters.
bool is_staging_name_of(const std::filesystem::path& root, const std::string& name);

// Unpacks the package read from `package_fd` into a new staging folder beside `root`
// (created exclusively, with the install folder's permissions) and checks that it
// holds the program and the bundle marker. The staging folder, or the failure
// (the staging folder is then removed).
UpdateResult<std::filesystem::path> stage_package(const std::filesystem::path& root, int package_fd,
                                                  const ArchiveLimits& limits = {});

// Puts the staged tree at `root`; the old tree is then at `staging`.
UpdateStatusResult swap_install(const std::filesystem::path& root, const std::filesystem::path& staging);

// Removes the staging folders beside `root` that this user made (a staged package
// that never went in, or an old tree after an update); never follows a symlink.
void remove_staging_folders(const std::filesystem::path& root);

}  // namespace varnisk::update
