/*
 * Decides from the executable's path whether the program may replace its own folder. The path
 * passes a chain of tests, and the first one that settles the matter returns with its reason in
 * the result. Path-only tests run before any that touch the disk, and the marker must be readable
 * before ownership counts. The root is filled in only at the end, so a caller finds it empty for
 * every other outcome.
 */
#include "update/install_location.h"

#include <sys/stat.h>

#include <optional>

#include "core/atomic_file.h"
#include "core/json.h"

namespace varnisk::update {
namespace {

constexpr std::size_t kMarkerLimit = 4096;

// The system's own program folders, which only its package manager fills.
bool in_system_folders(const std::filesystem::path& executable) {
  // Normalized first, so "/usr/local/../bin/x" is judged as "/usr/bin/x"; this works on the text
  // alone and resolves no symlinks.
  const std::string path = executable.lexically_normal().string();
  return path.starts_with("/usr/") && !path.starts_with("/usr/local/");
}

}  // namespace

std::string bundle_marker_json() { return core::dump_compact(core::Json{{"bundle", kBundleType}}) + "\n"; }

Result<std::string> read_bundle_marker(std::string_view bytes) {
  auto json = core::parse_strict_json(bytes);
  if (!json) return fail(json.error());
  if (!json->is_object() || !json->contains("bundle") || !(*json)["bundle"].is_string())
    return fail("\"bundle\" metni yok");
  return (*json)["bundle"].get<std::string>();
}

InstallLocation locate_install(const std::filesystem::path& executable) {
  InstallLocation location;
  if (executable.empty()) {
    location.why = "çalışan program bulunamadı";
    return location;
  }
  if (in_system_folders(executable)) {
    location.kind = InstallKind::Managed;
    location.why = "program sistem klasörlerinde; güncellemeler paket yöneticisinden";
    return location;
  }
  const auto root = executable.parent_path().parent_path();
  // "/home/u/app/bin/varnisk-hub" gives the root "/home/u/app"; "/bin/varnisk-hub" would make "/"
  // the install folder and is refused, as is a relative path that leaves no root.
  if (root.empty() || root == executable.root_path() || root / kProgramInBundle != executable) {
    location.why = "program bir paket klasöründe değil";
    return location;
  }
  const auto marker = core::read_whole_file(root / kBundleMarker, kMarkerLimit);
  const auto type = marker ? read_bundle_marker(*marker) : Result<std::string>(fail("yok"));
  if (!type) {
    location.why = "paket klasörü işareti yok";
    return location;
  }
  // Set before the ownership tests, so a managed bundle still reports its type.
  location.bundle_type = *type;
  struct stat st {};
  // lstat, not stat: a symlink in the folder's place is not accepted as the folder.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    location.why = "kurulum klasörü bir klasör değil";
    return location;
  }
  if (st.st_uid != ::geteuid()) {
    location.kind = InstallKind::Managed;
    location.why = "kurulum klasörü başka bir kullanıcıya ait";
    return location;
  }
  // The parent must be writable too, since the new tree is staged beside the root and renamed into
  // place.
  if (::access(root.c_str(), W_OK) != 0 || ::access(root.parent_path().c_str(), W_OK) != 0) {
    location.kind = InstallKind::Managed;
    location.why = "kurulum klasörü yazılamıyor";
    return location;
  }
  if (*type != kBundleType) {
    location.why = "paket türü bilinmiyor";
    return location;
  }
  location.kind = InstallKind::SelfContained;
  location.root = root;
  location.why = "kendi kendini güncelleyen kurulum";
  return location;
}

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace varnisk::update
