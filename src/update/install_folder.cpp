#include "update/install_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/unique_fd.h"
#include "update/install_location.h"

namespace varnisk::update {
namespace {

using state::UpdateFailure;

std::string staging_prefix(const std::filesystem::path& root) { return "." + root.filename().string() + ".update-"; }

// A real folder (not a symlink) owned by this user.
bool is_own_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  // remove_all removes a symlink itself, never what it points to.
  if (is_own_folder(path)) std::filesystem::remove_all(path, ignored);
}

UpdateStatusResult check_staged(const std::filesystem::path& staging) {
  struct stat st {};
  const auto program = staging / kProgramInBundle;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return update_fail(UpdateFailure::Server, "pakette program yok: " + std::string(kProgramInBundle));
  core::UniqueFd marker(::open((staging / kBundleMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!marker) return update_fail(UpdateFailure::Server, "pakette " + std::string(kBundleMarker) + " yok");
  return {};
}

}  // namespace

bool is_staging_name_of(const std::filesystem::path& root, const std::string& name) {
  const std::string prefix = staging_prefix(root);
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

UpdateResult<std::filesystem::path> stage_package(const std::filesystem::path& root, int package_fd,
                                                  const ArchiveLimits& limits) {
  struct stat root_stat {};
  if (::lstat(root.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) return disk_error("kurulum klasörü");
  std::string pattern = (root.parent_path() / (staging_prefix(root) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return disk_error("hazırlık klasörü kurulamadı");
  const std::filesystem::path staging(pattern);
  core::UniqueFd into(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!into) {
    auto error = disk_error("hazırlık klasörü açılamadı");
    remove_tree(staging);
    return error;
  }
  auto unpacked = unpack_package(package_fd, into.get(), limits);
  if (unpacked) unpacked = check_staged(staging);
  if (unpacked && ::fchmod(into.get(), root_stat.st_mode & 07777) != 0) unpacked = disk_error("klasör izinleri");
  if (unpacked && ::fsync(into.get()) != 0) unpacked = disk_error("hazırlık klasörü");
  if (!unpacked) {
    remove_tree(staging);
    return Unexpected<UpdateError>{unpacked.error()};
  }
  return staging;
}

UpdateStatusResult swap_install(const std::filesystem::path& root, const std::filesystem::path& staging) {
  const auto parent = root.parent_path();
  core::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return disk_error("üst klasör açılamadı");
  const auto name = root.filename(), staged = staging.filename();
  if (::renameat2(dir.get(), staged.c_str(), dir.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return disk_error("kurulum klasörü değiştirilemedi");
    // No exchange on this file system: two renames, with the old tree parked under a
    // fresh staging name while the new one moves in.
    std::string parked = (parent / (staging_prefix(root) + "XXXXXX")).string();
    if (::mkdtemp(parked.data()) == nullptr) return disk_error("yedek adı alınamadı");
    const auto parked_name = std::filesystem::path(parked).filename();
    if (::renameat(dir.get(), name.c_str(), dir.get(), parked_name.c_str()) != 0)
      return disk_error("eski kurulum kenara alınamadı");
    if (::renameat(dir.get(), staged.c_str(), dir.get(), name.c_str()) != 0) {
      auto error = disk_error("yeni kurulum yerine konamadı");
      (void)::renameat(dir.get(), parked_name.c_str(), dir.get(), name.c_str());
      return error;
    }
    if (::renameat(dir.get(), parked_name.c_str(), dir.get(), staged.c_str()) != 0) {
      // The old tree stays under the parked name, which is a staging name too.
    }
  }
  (void)::fsync(dir.get());
  return {};
}

void remove_staging_folders(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root.parent_path(), ec), end;
  std::vector<std::filesystem::path> found;
  for (; !ec && it != end; it.increment(ec)) {
    if (is_staging_name_of(root, it->path().filename().string())) found.push_back(it->path());
  }
  for (const auto& path : found) remove_tree(path);
}

}  // namespace varnisk::update
