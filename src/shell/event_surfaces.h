#pragma once
// The window system as the event stream sees it: whether the main window is in
// front, the incoming-call window and the call answers, and a runtime task beside
// the connection. The shell implements it (`EventShell`); tests fake it.
#include <functional>
#include <map>
#include <string>

#include "core/result.h"

namespace varnisk::shell {

// The incoming-call window's input.
struct CallInfo {
  std::string call_id;
  std::string caller;
  bool video = false;
  bool waiting = false;
  std::map<std::string, std::string> labels;  // "incoming", "answer", "video", "decline"
  std::string lang;
  bool ring = false;
  bool operator==(const CallInfo&) const = default;
};

// The incoming-call window as the shell opens it; the meetings subsystem owns it. Main thread.
class CallWindows {
 public:
  virtual ~CallWindows() = default;
  virtual Status open_call_window(const CallInfo& info) = 0;
};

class EventSurfaces {
 public:
  virtual ~EventSurfaces() = default;
  // The main window exists and is visible, focused and not minimized.
  virtual bool main_window_in_front() = 0;
  virtual void open_call_window(const CallInfo& info) = 0;
  virtual void close_incoming_call_window(const std::string& call_id) = 0;
  // The call is over: it no longer keeps the main page busy.
  virtual void forget_answered_call(const std::string& call_id) = 0;
  // Runs a short task beside the connection task (avatar downloads).
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace varnisk::shell
