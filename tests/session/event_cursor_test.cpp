/*
 * Checks how the position in the event stream is kept in a small JSON file bound to one user.
 * Loading answers 0 for whatever it cannot use, from a missing file to another user's position, so
 * the caller needs no error path. The store is tested as a round trip through that file, including
 * a place where writing is impossible.
 */
#include <gtest/gtest.h>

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

// The limits sit next to each other in the table: 9223372036854775807 loads as it is, while one
// more gives 0 rather than a wrapped or clamped number. The user is compared with regard to case,
// so "U1" is not "u1".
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
    // Clears the previous row's file, so the null row really meets a missing one. Removing a file
    // that does not exist is no error.
    fs::remove(file());
    if (c.content) write(c.content);
    EXPECT_EQ(session::load_event_cursor(file(), "u1"), c.expected) << (c.content ? c.content : "(no file)");
  }
}

TEST_F(CursorFileTest, TheStoreKeepsOneUsersPositionAndDropsFailedWrites) {
  session::FileCursorStore store(file(), "u1");
  EXPECT_EQ(store.load(), 0);
  store.persist(120);
  EXPECT_EQ(read(), R"({"cursor":120,"user":"u1"})");
  EXPECT_EQ(store.load(), 120);
  EXPECT_EQ(session::FileCursorStore(file(), "u2").load(), 0);  // another user starts from the beginning

  // Nothing can be created below a regular file, so the write must fail; `persist` has to swallow
  // that, and the later load falls back to 0.
  session::FileCursorStore broken(file() / "cursor.json", "u1");  // its parent is a file
  broken.persist(50);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(store.load(), 120);
}
