#pragma once
// The small shell commands the web application and the local pages call:
// windows ("open_window", "close_window"), links ("open_external"), the unread
// badge ("set_badge"), a desktop notice ("notify"), the user's idle time
// ("os_idle_seconds"), the log folder ("open_log_folder"), the file dialog
// ("pick_and_open_file"), meetings ("set_meeting_active") and the office
// import folder ("set_office_folder"). All run on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "notify/notification_pipeline.h"
#include "notify/unread_badges.h"
#include "office/file_actions.h"
#include "platform/idle_time.h"
#include "shell/app_windows.h"
#include "shell/program_places.h"
#include "shell/shell_state.h"
#include "state/state.h"

namespace varnisk::commands {

inline constexpr std::size_t kNoticeTitleMax = 200;
inline constexpr std::size_t kNoticeBodyMax = 1000;
inline constexpr std::size_t kNoticeKeyTitle = 40;

struct ShellCommandContext {
  state::State& state;
  notify::NotificationCenter& notices;
  notify::UnreadIndicators& indicators;
  shell::ShellState& records;
  shell::AppWindows& windows;
  shell::ProgramPlaces& places;
  office::FileActions& files;
  platform::IdleTime& idle;
};

Status open_external(ShellCommandContext& context, std::string_view url);
Status close_window(ShellCommandContext& context, const std::string& label);
// Nothing while the stream is connected or the policy turns notices off; "unavailable" without a toast backend.
Status notify_page(ShellCommandContext& context, std::string_view title, std::string_view body);
std::optional<std::uint64_t> os_idle_seconds(ShellCommandContext& context);
Status set_office_folder(ShellCommandContext& context, const std::optional<std::string>& folder_id,
                         const std::optional<std::string>& folder_name);

void register_shell_commands(Dispatcher& dispatcher, std::shared_ptr<ShellCommandContext> context);

}  // namespace varnisk::commands
