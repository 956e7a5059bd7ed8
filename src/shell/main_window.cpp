/*
 * Posts each window request to the main loop with copies of its arguments, so the caller gets no
 * result and this object must outlive the queue. The brand is the exception and is applied at once
 * on the calling thread.
 */
#include "shell/main_window.h"

#include "shell/app_shell.h"
#include "shell/brand.h"
#include "shell/shell_windows.h"

namespace varnisk::shell {

void MainWindowControl::navigate(const std::string& path) {
  loop_.post([this, path] { shell_.navigate_main_window(path); });
}

void MainWindowControl::load_url(const std::string& url) {
  loop_.post([this, url] {
    const std::string main(kMainLabel);
    // Checked inside the task, since the window can close between the request and its turn.
    if (desktop_.has_window(main)) (void)desktop_.navigate(main, url);
  });
}

void MainWindowControl::show_local_page(const std::string& page) {
  loop_.post([this, page] { show_main_local_page(shell_, desktop_, state_, page); });
}

void MainWindowControl::show() {
  loop_.post([this] { shell_.show_main_window(); });
}

void MainWindowControl::apply_brand() { shell::apply_brand(state_, notices_, indicators_); }

void MainWindowControl::read_location(
    std::function<void(std::optional<std::string> main_url, std::optional<std::string> downloads)> answer) {
  loop_.post([this, answer = std::move(answer)] {
    const std::string main(kMainLabel);
    std::optional<std::string> url;
    if (desktop_.has_window(main)) {
      // A missing window and an unreadable address both leave the URL empty; the answer is called
      // either way.
      if (auto current = desktop_.current_url(main)) url = *current;
    }
    answer(url, desktop_.downloads_dir());
  });
}

}  // namespace varnisk::shell
