/*
 * Keeps avatar pictures as files whose name carries the user id and whose modification time
 * carries the age. A lookup reads only the disk and answers with a picture, a remembered absence
 * or unknown. A fetch asks the hub and stores either the picture or an empty .none marker; storing
 * a picture also removes the marker and trims the folder.
 */
#include "events/avatar_cache.h"

#include <algorithm>
#include <vector>

#include "core/atomic_file.h"

namespace varnisk::events {
namespace fs = std::filesystem;

bool avatar_is_fresh(const fs::path& path, fs::file_time_type now) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return false;
  // A time in the future counts as stale, so a file dated ahead by a clock later set back does not
  // stay fresh until that date. Exactly 24 hours old is stale too.
  return written <= now && now - written < kAvatarMaxAge;
}

AvatarLookup lookup_cached_avatar(const fs::path& folder, const std::string& user_id) {
  const auto now = fs::file_time_type::clock::now();
  // Pictures are tried before the marker, so a marker left beside a fresh picture does not hide
  // it.
  for (const char* ext : {".png", ".jpg"}) {
    const fs::path picture = folder / (user_id + ext);
    if (avatar_is_fresh(picture, now)) return CachedAvatar{picture};
  }
  if (avatar_is_fresh(folder / (user_id + ".none"), now)) return NoPhoto{};
  return UnknownAvatar{};
}

namespace {

// A cache: a picture lost to a power cut is fetched again, so nothing is forced to disk.
core::AtomicWriteOptions avatar_write() {
  core::AtomicWriteOptions options;
  options.mode = 0666;
  options.sync_content = false;
  options.sync_folder = false;
  return options;
}

std::optional<std::string> picture_extension(const std::string& content_type) {
  const bool printable = std::all_of(content_type.begin(), content_type.end(), [](char c) {
    return c == '\t' || (c >= 0x20 && c < 0x7f);
  });
  if (!printable) return std::nullopt;
  // A prefix match, so parameters after the type are accepted: "image/png; charset=binary" gives
  // png.
  if (content_type.starts_with("image/png")) return "png";
  if (content_type.starts_with("image/jpeg")) return "jpg";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> fetch_avatar_file(net::HubPort& hub, const fs::path& folder, const std::string& user_id,
                                          const core::Clock& clock) {
  const auto deadline = clock.steady_now() + kAvatarFetchLimit;
  const auto in_time = [&] { return clock.steady_now() < deadline; };
  auto reply = hub.get_within("/api/v1/directory/users/" + user_id + "/photo?s=128", kAvatarFetchLimit);
  if (!reply || !in_time()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Only a 404 is remembered as an absence. A 500 or an oversized picture leaves no marker, so a
  // passing failure does not hide the person for a day.
  if (reply->status == 404) {
    (void)core::write_file_atomic(folder / (user_id + ".none"), "", avatar_write());
    return std::nullopt;
  }
  if (reply->status < 200 || reply->status > 299) return std::nullopt;
  const auto ext = picture_extension(reply->content_type);
  if (!ext || reply->body.empty() || reply->body.size() > kAvatarMaxBytes) return std::nullopt;
  // Through a temporary file of its own, so two fetches of one person never share a file;
  // past the deadline it is dropped before it replaces anything.
  const fs::path picture = folder / (user_id + "." + *ext);
  const auto write_in_time = [&](const core::ChunkWriter& write) -> Status {
    if (Status written = write(reply->body); !written) return written;
    return in_time() ? Status{} : Status(fail("late"));
  };
  if (!core::write_file_atomic_from(picture, write_in_time, avatar_write())) return std::nullopt;
  fs::remove(folder / (user_id + ".none"), ec);
  prune_avatar_cache(folder);
  return picture;
}

void prune_avatar_cache(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (time_ec) continue;
    entries.emplace_back(written, it->path());
  }
  // Also guards the loop bound below, where the unsigned subtraction would wrap with fewer than
  // 300 entries. With 305, the five oldest go, markers and pictures alike.
  if (entries.size() <= kAvatarCacheEntries) return;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < entries.size() - kAvatarCacheEntries; ++i) fs::remove_all(entries[i].second, ec);
}

}  // namespace varnisk::events
