#pragma once
// The desktop without a display: windows, evaluations, events, opened URLs,
// dialogs and shortcuts are kept in memory. Tests drive it as a user and the
// pages would: load pages, follow links, open popups, download, close windows
// and call commands.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/global_shortcut.h"
#include "platform/opener.h"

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
};

struct EmittedEvent {
  std::string event;
  std::string payload;
  std::string target;
};

class HeadlessDesktop final : public Desktop, public Opener, public Dialogs, public GlobalShortcuts {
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
  Result<std::string> current_url(const std::string& label) const override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status evaluate_script(const std::string& label, const std::string& script,
                         std::function<void(Result<std::string>)> done = {}) override;
  void emit(const std::string& event, const std::string& payload_json, const std::string& target = "") override;
  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override { event_handler_ = std::move(handler); }
  std::optional<std::string> downloads_dir() const override { return downloads_dir_; }

  // Opener
  Status open_url(const std::string& url) override;
  // Dialogs
  void message(const MessageBox& box, std::function<void(bool)> answer) override;
  // Kept open until a test answers or drops it.
  void choose_files(const FileChooser& request, std::function<void(std::vector<std::string>)> answer) override;
  // GlobalShortcuts
  Status register_shortcut(const std::string& accelerator) override;
  void unregister_shortcut(const std::string& accelerator) override;
  void set_handler(std::function<void(const std::string&, ShortcutState)> handler) override {
    shortcut_handler_ = std::move(handler);
  }

  // --- what tests drive ---
  // A navigation as a page would start it: asks the navigation handler; when it
  // lets it through, the page starts and finishes loading. True when it loaded.
  bool user_navigate(const std::string& label, const std::string& url);
  // Only the load events of a navigation that already happened.
  void page_started(const std::string& label, const std::string& url);
  void page_finished(const std::string& label, const std::string& url);
  void request_new_window(const std::string& label, const std::string& url);
  // Returns the destination the download would be saved to ("" when cancelled).
  std::string start_download(const std::string& label, const std::string& source_url,
                             const std::string& proposed_path);
  void finish_download(const std::string& label, const std::string& source_url,
                       const std::optional<std::string>& path, bool ok);
  // The user clicks the close button.
  void user_close(const std::string& label);
  void user_move(const std::string& label, int x, int y, double scale);
  void press_shortcut(const std::string& accelerator, ShortcutState state = ShortcutState::Pressed);
  // A page in `label` calls a command; the reply is recorded and returned once
  // it came (synchronous handlers answer at once).
  std::optional<Result<std::string>> call_command(const std::string& label, const std::string& frame_url,
                                                  const std::string& command, const std::string& args_json = "{}",
                                                  bool top_frame = true);
  void set_downloads_dir(std::optional<std::string> dir) { downloads_dir_ = std::move(dir); }
  // Makes the next window creation fail (as a real one can).
  void fail_next_create(std::string error) { next_create_error_ = std::move(error); }
  void fail_current_url(bool fail) { fail_current_url_ = fail; }

  const HeadlessWindow* window(const std::string& label) const;
  std::vector<std::string> labels() const;
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  const std::vector<EmittedEvent>& events() const { return events_; }
  const std::vector<MessageBox>& messages() const { return messages_; }
  // Every chooser shown, in order; the open ones are answered or dropped by index.
  const std::vector<FileChooser>& choosers() const { return choosers_; }
  bool answer_chooser(std::size_t index, std::vector<std::string> paths);
  // The chooser goes away without an answer.
  bool drop_chooser(std::size_t index);
  const std::vector<std::string>& shortcuts() const { return shortcuts_; }
  std::vector<std::string> created() const { return created_; }

 private:
  HeadlessWindow* find(const std::string& label);
  const HeadlessWindow* find(const std::string& label) const;
  void fire(const WindowEvent& event, bool* allowed = nullptr);

  std::map<std::string, HeadlessWindow> windows_;
  std::vector<std::string> created_;
  CommandHandler command_handler_;
  WindowEventHandler event_handler_;
  std::function<void(const std::string&, ShortcutState)> shortcut_handler_;
  std::optional<std::string> downloads_dir_;
  std::optional<std::string> next_create_error_;
  bool fail_current_url_ = false;
  std::vector<std::string> opened_urls_;
  std::vector<EmittedEvent> events_;
  std::vector<MessageBox> messages_;
  std::vector<FileChooser> choosers_;
  std::vector<std::function<void(std::vector<std::string>)>> chooser_answers_;
  std::vector<std::string> shortcuts_;
};

}  // namespace varnisk::platform::headless
