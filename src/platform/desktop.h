#pragma once
// Windows with web views, as the program asks for them. The desktop backend
// builds them with GTK and WebKitGTK; the headless backend records them.
// Every operation runs on the main thread; the handlers are called there too.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/secure_view.h"
#include "platform/window_style.h"

namespace varnisk::platform {

struct WindowOptions {
  std::string label;
  std::string url;  // absolute: a local page ("varnisk://localhost/index.html") or a server URL
  std::string title;
  int width = 1280;
  int height = 820;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;  // false: built hidden, never shown even for a moment
  // A secure-browser window: its own data, proxy and scripts, no page commands.
  std::optional<SecureView> secure;
  WindowStyle style;
};

enum class PageLoad { Started, Finished };

// Why the load of a window's page failed, as far as the program tells causes apart.
enum class LoadFailure {
  Tls,           // no secure connection could be set up (an http port given as https, a handshake refused)
  Certificate,   // the engine refused the server's certificate
  Refused,       // nothing listens there
  Reset,         // the connection was cut
  TimedOut,
  NameNotFound,  // the host name does not resolve
  Network,       // any other failure of the network
};

struct PageLoadError {
  std::string url;  // the address whose load failed
  LoadFailure reason = LoadFailure::Network;
  std::string engine_error;  // the engine's own words, for the log
};

// Where a download goes: where the web view proposed, a path we chose, or nowhere.
// A path we chose is an empty file we created to hold the name: the backend brings the
// whole file there once it is complete, never writing anything else in that folder and
// never replacing what took the name meanwhile (then it takes the next free numbered
// name, which the finished handler is told).
struct DownloadTarget {
  enum class Kind { Proposed, Path, Cancel };
  Kind kind = Kind::Proposed;
  std::string path;
};

// A page asked for a new window (window.open, a link to a new window).
struct NewWindowRequest {
  std::string url;
  bool user_gesture = false;
  // The origin of the frame that asked ("scheme://host[:port]"), when the engine tells it.
  std::string opener_origin;
};

// A page asks for the camera, the microphone or the screen.
struct MediaRequest {
  std::string origin;  // the origin of the window's page, which the engine asks for
  bool audio = false;
  bool video = false;
  bool display = false;  // a screen or window share
};

// What a window asks of the program while it lives.
struct WindowHandlers {
  // A top-level navigation; true lets it proceed. `user_gesture` is false for
  // loads no user asked for (scripts, redirects): those never open anything outside.
  std::function<bool(const std::string& url, bool user_gesture)> navigation;
  // When set, asked instead of `navigation`, for the frames' navigations too: the
  // navigation waits until `decide` is called (on the main thread, at most once);
  // a view that goes away first refuses it. `main_frame` is true when the whole
  // page would be replaced; a navigation the backend cannot place counts as a
  // frame's (see the backend), so what belongs to the page alone is never done
  // for a frame.
  std::function<void(const std::string& url, bool user_gesture, bool main_frame,
                     std::function<void(bool allow)> decide)>
      navigation_pending;
  // A frame inside the page loads a document; true lets it. Unset: frames load.
  std::function<bool(const std::string& url)> frame_navigation;
  // A page asked for a new window; the web view's own popup is always refused.
  std::function<void(const NewWindowRequest& request)> new_window;
  // Camera, microphone or screen; `answer` may be called later, once. Unset: refused.
  std::function<void(const MediaRequest& request, std::function<void(bool)> answer)> media_request;
  std::function<void(const std::string& url, PageLoad kind)> page_load;
  // The window's own page (its main frame) could not be loaded; true when the program
  // shows a page of its own in its place (the engine then shows none of its own). A
  // load stopped on purpose (another navigation took its place, an answer refused, a
  // download) is no failure and never comes here.
  std::function<bool(const PageLoadError& error)> page_load_failed;
  // A download asks for its destination.
  std::function<DownloadTarget(const std::string& source_url, const std::string& proposed_path)>
      download_requested;
  std::function<void(const std::string& source_url, const std::optional<std::string>& path, bool ok)>
      download_finished;
  // Real input the window system delivered to the window (a key, a button, pointer
  // motion, scrolling, touch), reported before the page sees it. Events a page
  // makes itself never come here.
  std::function<void()> user_input;
};

enum class WindowEventKind { CloseRequested, Destroyed, Moved };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  int x = 0;  // Moved: the new position in physical pixels
  int y = 0;
  double scale = 1.0;
};

// A page called a command. The label and the origin are what our side knows of
// the calling window and frame; the page cannot choose them.
struct CommandCall {
  std::string label;
  std::string frame_url;  // the calling frame's URL ("" when unknown)
  std::string origin;     // the calling frame's origin as the engine reports it
  bool top_frame = true;
  // Every frame above the caller has the caller's own origin (true for the top frame).
  bool ancestors_same_origin = true;
  std::string command;
  std::string args_json;  // a JSON object text
};

// The answer to a call: a JSON text on success, or the error text the page's
// promise rejects with.
using CommandReply = std::function<void(Result<std::string>)>;
using CommandHandler = std::function<void(const CommandCall&, CommandReply)>;
// Returns false to refuse a close request (only CloseRequested asks).
using WindowEventHandler = std::function<bool(const WindowEvent&)>;

// The one program event a remote page may hear: why remote control of this
// desktop ended, sent to the window whose page (the server's meeting) began it.
inline constexpr std::string_view kRemotePageEvent = "varnisk://control-stop";

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Status create_window(const WindowOptions& options, WindowHandlers handlers) = 0;
  virtual bool has_window(const std::string& label) const = 0;

  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  // Closes as the user would: the close request goes through the event handler.
  virtual Status close(const std::string& label) = 0;
  // Destroys without asking.
  virtual Status destroy(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;

  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<bool> is_focused(const std::string& label) const = 0;
  // The window exists, is shown and has the focus, as the window system last told
  // the main thread. Unlike the other questions, safe from any thread: the event
  // stream asks it for every notice and must not wait for the main loop.
  virtual bool is_in_front(const std::string& label) const = 0;
  virtual Result<std::string> current_url(const std::string& label) const = 0;

  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  // Shows a local page over a secure-browser window's own page, which stays as
  // it is (a navigation it holds keeps waiting), until the cover is taken away:
  // a page that says what the window waits for. A second cover replaces the first.
  virtual Status show_cover_page(const std::string& label, const std::string& url) = 0;
  virtual Status hide_cover_page(const std::string& label) = 0;
  // Runs a script in the window's top page; `done` (optional) gets the
  // script's value as JSON text, or the error.
  virtual Status evaluate_script(const std::string& label, const std::string& script,
                                 std::function<void(Result<std::string>)> done = {}) = 0;
  // Sends a program event to the program's own local pages. An empty target
  // sends to every window. A remote page hears only kRemotePageEvent, and only
  // when its window is the named target.
  virtual void emit(const std::string& event, const std::string& payload_json, const std::string& target = "") = 0;

  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // The language of the program's own local pages ("tr", "en", "de" or "ar"): the
  // program's choice for all its texts, which the engine's own locale may not share.
  // Those pages read it as `window.__varniskLanguage` before their scripts run; no
  // other page gets it. Set once, before the first window is built.
  virtual void set_pages_language(const std::string& language) = 0;

  // The user's Downloads folder, when it can be found.
  virtual std::optional<std::string> downloads_dir() const = 0;

  // Whether windows can be kept out of screen captures. No Linux desktop offers
  // that to applications, so the backends say no.
  virtual bool supports_content_protection() const { return false; }
};

}  // namespace varnisk::platform
