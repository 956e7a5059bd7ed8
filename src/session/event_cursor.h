#pragma once
// How far the account has read the server's event feed, kept across runs in
// "cursor-{}.json" ({"cursor": n, "user": id}) so that catch-up asks only for what
// is new. The file belongs to one user: another user's position is never used.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "events/event_connection_host.h"

namespace varnisk::session {

// The saved position for `user_id`; 0 for a missing, unreadable or foreign file. Never fails.
std::int64_t load_event_cursor(const std::filesystem::path& path, std::string_view user_id);

// Writes the file now; false when the write failed (nothing else is said: the next forced
// update tries again).
bool persist_event_cursor(const std::filesystem::path& path, std::string_view user_id, std::int64_t cursor);

// The connection host's cursor store over one session's file. The host keeps the
// position in memory and decides when a write is due.
class FileCursorStore final : public events::CursorStore {
 public:
  FileCursorStore(std::filesystem::path path, std::string user_id)
      : path_(std::move(path)), user_id_(std::move(user_id)) {}
  std::int64_t load() override { return load_event_cursor(path_, user_id_); }
  bool persist(std::int64_t cursor) override { return persist_event_cursor(path_, user_id_, cursor); }

 private:
  std::filesystem::path path_;
  std::string user_id_;
};

}  // namespace varnisk::session
