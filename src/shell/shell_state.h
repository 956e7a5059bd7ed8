#pragma once
// The shell's own records of its windows, owned by `AppShell`: mostly touched on
// the main thread, but call answers also come from the connection task, so each
// part has its own lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace varnisk::shell {

struct ShellState {
  // Calls answered from a notice or the call window; the main page is busy while any is open.
  core::Guarded<std::set<std::string>> answered_calls;
  core::Guarded<std::set<std::string>> meeting_windows;
  // The last page of the server's web application each window showed, by label.
  core::Guarded<std::map<std::string, std::string>> last_app_urls;
  // Windows opened on a server file; they are never sent back to the application.
  core::Guarded<std::set<std::string>> file_windows;
  // Office files from the command line waiting for a sign-in.
  core::Guarded<std::vector<std::filesystem::path>> pending_office_files;
  std::atomic<std::uint32_t> window_counter{0};  // last number used in "w{}"
  std::atomic<bool> close_notice_shown{false};

  // A fresh numbered window label, "w1", "w2", ...; never reused.
  std::string next_window_label() { return "w" + std::to_string(window_counter.fetch_add(1) + 1); }
};

}  // namespace varnisk::shell
