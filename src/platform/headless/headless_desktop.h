#pragma once
// The desktop without a display: windows, evaluations and events are kept in
// memory. Tests drive it as a user and the pages would: load pages, follow
// links, open popups, download, close windows and call commands. Its opener,
// dialogs and shortcuts are twins of their own (headless_opener.h,
// headless_dialogs.h, headless_shortcuts.h).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace varnisk::platform::headless {

struct HeadlessWindow {
  WindowOptions options;
  WindowHandlers handlers;
  std::string url;
  std::string title;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  std::vector<std::string> evaluated;  // scripts, in order
  std::vector<std::string> waiting;    // navigations held for a decision, in order
  std::vector<std::string> frames;     // documents a held frame navigation loaded, in order
  std::optional<std::string> cover;    // the page shown over the window's own
  std::vector<std::string> covers;     // every cover page shown, in order
  std::string pages_language;          // what the program's pages in it read as their language
};

struct EmittedEvent {
  std::string event;
  std::string payload;
  std::string target;
};

class HeadlessDesktop final : public Desktop {
 public:
  // Desktop
  Status create_window(const WindowOptions& options, WindowHandlers handlers) override;
  bool has_window(const std::string& label) const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status close(const std::string& label) override;
  Status destroy(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<bool> is_focused(const std::string& label) const override;
  bool is_in_front(const std::string& label) const override;
  Result<std::string> current_url(const std::string& label) const override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status show_cover_page(const std::string& label, const std::string& url) override;
  Status hide_cover_page(const std::string& label) override;
  Status evaluate_script(const std::string& label, const std::string& script,
                         std::function<void(Result<std::string>)> done = {}) override;
  void emit(const std::string& event, const std::string& payload_json, const std::string& target = "") override;
  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { event_handler_ = std::move(handler); }
  void set_pages_language(const std::string& language) override { pages_language_ = language; }
  std::optional<std::string> downloads_dir() const override { return downloads_dir_; }
  bool supports_content_protection() const override { return content_protection_; }

  // --- what tests drive ---
  // A navigation as a page would start it: asks the navigation handler; when it
  // lets it through, the page starts and finishes loading. True when it loaded.
  // A held navigation waits in `waiting` and loads when its decision allows it.
  bool user_navigate(const std::string& label, const std::string& url);
  // Only the load events of a navigation that already happened.
  void page_started(const std::string& label, const std::string& url);
  void page_finished(const std::string& label, const std::string& url);
  // The window's page fails to load as the engine reports it; true when the program shows its own page.
  bool page_failed(const std::string& label, const PageLoadError& error);
  void request_new_window(const std::string& label, const std::string& url, bool user_gesture = true,
                          const std::string& opener_origin = "");
  // A frame inside the page starts to load `url`; true when the window lets it. A
  // window that holds its navigations holds this one too (in `waiting`, then `frames`).
  bool frame_navigate(const std::string& label, const std::string& url);
  // The page asks for media devices; `answer` hears the decision (refused when the window has no handler).
  void request_media(const std::string& label, const MediaRequest& request, std::function<void(bool)> answer);
  // Returns the destination the download would be saved to ("" when cancelled).
  std::string start_download(const std::string& label, const std::string& source_url,
                             const std::string& proposed_path);
  void finish_download(const std::string& label, const std::string& source_url,
                       const std::optional<std::string>& path, bool ok);
  // The user clicks the close button.
  void user_close(const std::string& label);
  void user_move(const std::string& label, int x, int y, double scale);
  // The user touches the window: a key, a click, a move of the pointer.
  void user_input(const std::string& label);
  // A page in `label` calls a command; the reply is recorded and returned once
  // it came (synchronous handlers answer at once).
  std::optional<Result<std::string>> call_command(const std::string& label, const std::string& frame_url,
                                                  const std::string& command, const std::string& args_json = "{}",
                                                  bool top_frame = true, bool ancestors_same_origin = true);
  // The same call, its reply (maybe later, from another thread) handed to `reply`.
  void start_command(const std::string& label, const std::string& frame_url, const std::string& command,
                     const std::string& args_json, CommandReply reply, bool top_frame = true,
                     bool ancestors_same_origin = true);
  void set_downloads_dir(std::optional<std::string> dir) { downloads_dir_ = std::move(dir); }
  // Makes the next window creation fail (as a real one can).
  void fail_next_create(std::string error) { next_create_error_ = std::move(error); }
  void fail_current_url(bool fail) { fail_current_url_ = fail; }
  // As a desktop that can keep windows out of screen captures would answer.
  void set_content_protection(bool supported) { content_protection_ = supported; }

  const HeadlessWindow* window(const std::string& label) const;
  std::vector<std::string> labels() const;
  const std::vector<EmittedEvent>& events() const { return events_; }
  std::vector<std::string> created() const { return created_; }
  const std::string& pages_language() const { return pages_language_; }

 private:
  HeadlessWindow* find(const std::string& label);
  const HeadlessWindow* find(const std::string& label) const;
  // Asks the window's held-navigation handler; true when it let the navigation through at once.
  bool hold_navigation(const std::string& label, const std::string& url, bool main_frame);
  void fire(const WindowEvent& event, bool* allowed = nullptr);
  // After a window was made, shown, hidden, focused or removed.
  void note_front();

  std::map<std::string, HeadlessWindow> windows_;
  mutable std::mutex front_mutex_;
  std::set<std::string> in_front_;  // shown and focused
  std::vector<std::string> created_;
  CommandHandler command_handler_;
  WindowEventHandler event_handler_;
  std::optional<std::string> downloads_dir_;
  std::optional<std::string> next_create_error_;
  bool fail_current_url_ = false;
  bool content_protection_ = false;
  std::string pages_language_;
  std::vector<EmittedEvent> events_;
};

}  // namespace varnisk::platform::headless
