#pragma once
// The GTK main loop as the program's main loop.
#include <thread>

#include "platform/main_loop.h"

namespace varnisk::platform::gtk {

class GtkMainLoop final : public MainLoop {
 public:
  GtkMainLoop();
  int run() override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // GLib's timeouts count on the monotonic clock, as the steady clock does.
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool on_main_thread() const override;

 private:
  std::thread::id main_thread_;
  int exit_code_ = 0;
};

}  // namespace varnisk::platform::gtk
