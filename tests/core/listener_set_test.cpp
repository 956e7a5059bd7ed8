#include "core/listener_set.h"

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace varnisk::core {
namespace {

// Runs a script of "+x" (subscribe a listener that writes x), "-x" (unsubscribe x) and "!"
// (notify); gives what was heard, the counts notify_all answered and the size left.
struct ScriptResult {
  std::string heard;
  std::string counts;
  std::size_t size = 0;
};

ScriptResult run_script(const std::string& script) {
  ListenerSet set;
  std::map<char, std::uint64_t> ids;
  ScriptResult out;
  std::istringstream ops(script);
  for (std::string op; ops >> op;) {
    if (op == "!") out.counts += std::to_string(set.notify_all());
    else if (op[0] == '+') ids[op[1]] = set.subscribe([&out, name = op[1]] { out.heard += name; });
    else set.unsubscribe(ids[op[1]]);
  }
  out.size = set.size();
  return out;
}

TEST(ListenerSet, NotifiesTheListenersSubscribedAtTheTimeInTheirOrder) {
  struct Case {
    const char* script;
    const char* heard;
    const char* counts;
    std::size_t size;
  } cases[] = {
      {"!", "", "0", 0},
      {"+a +b !", "ab", "2", 2},
      {"+b +a !", "ba", "2", 2},
      {"+a +b -a !", "b", "1", 1},
      {"+a ! ! -a !", "aa", "110", 0},
      {"+a -a -a !", "", "0", 0},
      {"! +a !", "a", "01", 1},
      {"+a +b -b +b !", "ab", "2", 2},
  };
  for (const auto& c : cases) {
    const ScriptResult r = run_script(c.script);
    EXPECT_EQ(r.heard, c.heard) << c.script;
    EXPECT_EQ(r.counts, c.counts) << c.script;
    EXPECT_EQ(r.size, c.size) << c.script;
  }
}

// Listeners run outside the lock: one may change the set while a notice is under way, and
// the notice still reaches exactly those subscribed when it began.
TEST(ListenerSet, ListenersMayChangeTheSetDuringANotice) {
  ListenerSet set;
  std::string heard;
  std::uint64_t b = 0;
  set.subscribe([&] {
    heard += 'a';
    set.unsubscribe(b);
    set.subscribe([&] { heard += 'c'; });
  });
  b = set.subscribe([&] { heard += 'b'; });
  EXPECT_EQ(set.notify_all(), 2u);
  EXPECT_EQ(heard, "ab");
  EXPECT_EQ(set.size(), 2u);
}

TEST(ListenerSet, SnapshotCallsNothing) {
  ListenerSet set;
  int calls = 0;
  set.subscribe([&] { ++calls; });
  const auto listeners = set.snapshot();
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(listeners.size(), 1u);
  listeners[0]();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace varnisk::core
