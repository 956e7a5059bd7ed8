#pragma once
// Pictures of people named in toasts, kept per account for one day, with a
// no-photo marker so people without a picture are not asked for again.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.h"
#include "net/hub_port.h"

namespace varnisk::events {

inline constexpr auto kAvatarMaxAge = std::chrono::hours{24};
inline constexpr std::size_t kAvatarMaxBytes = 512 * 1024;
inline constexpr std::size_t kAvatarCacheEntries = 300;
// A whole fetch, from the request to the pruning; a toast never waits longer for its picture.
inline constexpr std::chrono::milliseconds kAvatarFetchLimit{2000};

struct CachedAvatar {
  std::filesystem::path path;
};
struct NoPhoto {};
struct UnknownAvatar {};
using AvatarLookup = std::variant<CachedAvatar, NoPhoto, UnknownAvatar>;

// Written less than a day ago and not in the future.
bool avatar_is_fresh(const std::filesystem::path& path, std::filesystem::file_time_type now);
AvatarLookup lookup_cached_avatar(const std::filesystem::path& folder, const std::string& user_id);
// Downloads the picture (or records that there is none); the stored picture's path.
// Within kAvatarFetchLimit of the clock's start: past it, the fetch is abandoned
// where it stands and stores nothing more.
std::optional<std::filesystem::path> fetch_avatar_file(net::HubPort& hub, const std::filesystem::path& folder,
                                                       const std::string& user_id,
                                                       const core::Clock& clock = core::system_clock());
// Keeps the newest 300 entries.
void prune_avatar_cache(const std::filesystem::path& folder);

}  // namespace varnisk::events
