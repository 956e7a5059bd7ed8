// Stands for the program killed in the middle of a remote-control session: through the program's
// own injector, keeping its record at argv[1], it holds Shift, Control and the left button and
// types CJK text; once a few characters have key codes lent to them it prints "ready" and waits
// to be killed.
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gtk/xtest_injector.h"

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (argc != 2 || !display) return 2;
  auto injector = varnisk::platform::gtk::open_xtest_injector(display, {.record = argv[1]});
  if (!injector) return 3;
  (void)injector->key(KEY_LEFTSHIFT, true);
  (void)injector->key(KEY_LEFTCTRL, true);
  (void)injector->button(varnisk::platform::MouseButton::Left, true);
  int typed = 0;
  (void)injector->text("漢字仮名交じり文を入力しています。中文输入法测试。한국어 입력 시험", [&typed](auto) {
    if (typed++ < 3) return true;
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
    return false;
  });
  return 4;
}
