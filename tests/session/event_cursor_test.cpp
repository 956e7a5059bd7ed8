#include <gtest/gtest.h>

#include "session/account_session.h"
#include "session/event_cursor.h"
#include "support/temp_folder.h"

using namespace varnisk;
namespace fs = std::filesystem;

namespace {

class CursorFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "cursor-0123456789abcdef.json"; }
  void write(std::string_view text) const { varnisk::testing::TempFolder::write(file(), text); }
  std::string read() const { return varnisk::testing::TempFolder::read(file()); }

  varnisk::testing::TempFolder dir_;
};

}  // namespace

TEST_F(CursorFileTest, LoadTakesOnlyThisUsersWholeNumber) {
  struct Case {
    const char* content;  // null: no file
    std::int64_t expected;
  } cases[] = {
      {nullptr, 0},
      {R"({"cursor":42,"user":"u1"})", 42},
      {R"({"user":"u1","cursor":43,"other":[1]})", 43},
      {R"({"cursor":-5,"user":"u1"})", -5},
      {R"({"cursor":9223372036854775807,"user":"u1"})", INT64_MAX},
      {R"({"cursor":9223372036854775808,"user":"u1"})", 0},
      {R"({"cursor":12.0,"user":"u1"})", 0},
      {R"({"cursor":1e2,"user":"u1"})", 0},
      {R"({"cursor":"42","user":"u1"})", 0},
      {R"({"user":"u1"})", 0},
      {R"({"cursor":42,"user":"U1"})", 0},
      {R"({"cursor":42,"user":7})", 0},
      {R"({"cursor":42})", 0},
      {R"({"cursor":42,"user":"u1")", 0},
      {R"([42,"u1"])", 0},
  };
  for (const auto& c : cases) {
    fs::remove(file());
    if (c.content) write(c.content);
    EXPECT_EQ(session::load_event_cursor(file(), "u1"), c.expected) << (c.content ? c.content : "(no file)");
  }
}

TEST_F(CursorFileTest, UpdatesWriteEveryTwentyPositionsOrWhenForced) {
  session::AccountSession s;
  s.user_id = "u1";
  s.cursor_path = file();

  session::update_event_cursor(s, 100, true);
  EXPECT_EQ(read(), R"({"cursor":100,"user":"u1"})");
  for (std::int64_t p : {105, 119}) {
    session::update_event_cursor(s, p, false);
    EXPECT_EQ(read(), R"({"cursor":100,"user":"u1"})") << p;
  }
  session::update_event_cursor(s, 120, false);
  EXPECT_EQ(read(), R"({"cursor":120,"user":"u1"})");
  session::update_event_cursor(s, 110, false);
  EXPECT_EQ(s.ctx.copy().cursor, 120);

  write("tampered");
  session::update_event_cursor(s, 90, true);  // behind: keeps the higher cursor, still writes
  EXPECT_EQ(read(), R"({"cursor":120,"user":"u1"})");
  EXPECT_EQ(session::load_event_cursor(file(), "u1"), 120);
}

TEST_F(CursorFileTest, AFailedWriteKeepsTheSessionGoing) {
  session::AccountSession s;
  s.user_id = "u1";
  write("not a folder");
  s.cursor_path = file() / "cursor.json";  // its parent is a file
  session::update_event_cursor(s, 50, true);
  EXPECT_EQ(s.ctx.copy().cursor, 50);
  EXPECT_EQ(s.ctx.copy().saved_cursor, 50);
}

TEST(SessionClock, JitterIsTheSubSecondPartInHundredsOfNanoseconds) {
  using namespace std::chrono;
  const auto noon = system_clock::time_point(seconds(1'700'000'000)) + nanoseconds(123'456'789);
  EXPECT_EQ(session::clock_jitter_nanos(noon), 123'456'700u);
  EXPECT_EQ(session::clock_jitter_nanos(system_clock::time_point(seconds(-5))), 7u);
}
