/*
 * Stores one user's feed position as a small JSON file and reads it back, with 0 for whatever
 * cannot be used.
 */
#include "session/event_cursor.h"

#include "core/atomic_file.h"
#include "core/json.h"

namespace varnisk::session {

std::int64_t load_event_cursor(const std::filesystem::path& path, std::string_view user_id) {
  const auto bytes = core::read_whole_file(path);
  if (!bytes) return 0;
  const auto json = core::parse_strict_json(*bytes);
  if (!json || !json->is_object()) return 0;
  const auto user = json->find("user");
  if (user == json->end() || !user->is_string() || user->get_ref<const std::string&>() != user_id) return 0;
  const auto cursor = json->find("cursor");
  if (cursor == json->end()) return 0;
  // The parser delivers non-negative numbers as unsigned, hence the range check: 2^63 is one past
  // INT64_MAX and gives 0. A fraction such as 12.0 is no integer and gives 0 too.
  if (cursor->is_number_unsigned()) {
    const auto value = cursor->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
  }
  return cursor->is_number_integer() ? cursor->get<std::int64_t>() : 0;
}

bool persist_event_cursor(const std::filesystem::path& path, std::string_view user_id, std::int64_t cursor) {
  nlohmann::ordered_json doc;
  doc["cursor"] = cursor;
  doc["user"] = std::string(user_id);
  return static_cast<bool>(core::write_file_atomic(path, doc.dump(), /*keep_backup=*/false));
}

}  // namespace varnisk::session
