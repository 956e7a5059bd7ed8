#pragma once
// How far the account has read the server's event feed, kept across runs in
// "cursor-{}.json" ({"cursor": n, "user": id}) so that catch-up asks only for what
// is new. The file belongs to one user: another user's position is never used.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "session/account_session.h"

namespace varnisk::session {

// Writes are due every this many positions when not forced.
inline constexpr std::int64_t kCursorSaveStep = 20;

// The saved position for `user_id`; 0 for a missing, unreadable or foreign file. Never fails.
std::int64_t load_event_cursor(const std::filesystem::path& path, std::string_view user_id);

// Writes the file now; a failed write is dropped (the next forced update tries again).
void persist_event_cursor(const std::filesystem::path& path, std::string_view user_id, std::int64_t cursor);

// Raises the session's cursor (never lowers it) and writes the file when forced or
// when it moved kCursorSaveStep past the last write.
void update_event_cursor(AccountSession& session, std::int64_t position, bool force);

}  // namespace varnisk::session
