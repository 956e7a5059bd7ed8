// The record of what remote-control input holds at the display: written privately and whole,
// never through a link, gone when nothing is held; read back by a later start only when its writer
// is gone, bounded, and dropped when it is bad.
#include "platform/linux/held_input_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace varnisk::platform {
namespace {

namespace fs = std::filesystem;

const HeldInput kHeld{":99", {{255, 0x1006f22}, {254, 0x100c5d7}}, {50, 37}, {1}};

class HeldInputRecordTest : public ::testing::Test {
 protected:
  void write(const std::string& text) const { std::ofstream(path_) << text; }
  // A writer that has ended: this process's id with another start time.
  static ProcessStamp gone() { return {this_process().pid, this_process().started + 1}; }

  varnisk::testing::TempFolder folder_;
  std::string path_ = (folder_.path() / std::string(kHeldInputFile)).string();
  varnisk::testing::LogCapture log_;
};

TEST_F(HeldInputRecordTest, IsWrittenPrivatelyWholeAndNeverThroughALinkAndGoesWhenNothingIsHeld) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, path_);
  HeldInputRecord record(path_);
  record.keep(kHeld);
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(std::ifstream(elsewhere).rdbuf()->sgetc(), 'k');
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto file = decode_held_input(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->held, kHeld);
  EXPECT_EQ(file->owner, this_process());
  EXPECT_TRUE(is_running(this_process()));
  EXPECT_FALSE(is_running(gone()));

  record.keep(HeldInput{":99", {}, {}, {}});
  EXPECT_FALSE(fs::exists(path_));
  record.keep(HeldInput{":99", {}, {}, {}});  // nothing to remove: no complaint
  EXPECT_TRUE(log_.records().empty());
}

// A running session's record is its own; a killed writer's is given, once it is read.
TEST_F(HeldInputRecordTest, IsLeftToAWriterThatRunsAndGivenWhenItIsGone) {
  HeldInputRecord(path_).keep(kHeld);
  EXPECT_FALSE(read_left_input(path_));
  EXPECT_TRUE(fs::exists(path_));

  write(encode_held_input(kHeld, gone()));
  std::ofstream(path_ + ".a1b2c3d4.tmp") << "cut short";
  const auto left = read_left_input(path_);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, kHeld);
  remove_held_input_record(path_);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_FALSE(read_left_input(path_));  // nothing there: nothing to do
}

TEST_F(HeldInputRecordTest, ABadOrOversizedRecordIsDroppedUnread) {
  const std::string owner = R"("pid":)" + std::to_string(gone().pid) + R"(,"started":)" + std::to_string(gone().started);
  const std::string ok_rest = R"(,"display":":0","lent":[[255,16777216]],"keys":[50],"buttons":[1]})";
  ASSERT_TRUE(decode_held_input("{" + owner + ok_rest));
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[]",
      "{" + owner + R"(,"display":":0","lent":[[7,1]],"keys":[],"buttons":[]})",          // below the key codes
      "{" + owner + R"(,"display":":0","lent":[[256,1]],"keys":[],"buttons":[]})",        // above them
      "{" + owner + R"(,"display":":0","lent":[[255,536870912]],"keys":[],"buttons":[]})",  // not a key symbol
      "{" + owner + R"(,"display":":0","lent":[[255]],"keys":[],"buttons":[]})",
      "{" + owner + R"(,"display":":0","lent":[],"keys":[-1],"buttons":[]})",
      "{" + owner + R"(,"display":":0","lent":[],"keys":[],"buttons":[4]})",
      "{" + owner + R"(,"display":":0","lent":[],"keys":[50.5],"buttons":[]})",
      "{" + owner + R"(,"display":0,"lent":[],"keys":[],"buttons":[]})",
      "{" + owner + R"(,"display":")" + std::string(256, 'd') + R"(","lent":[],"keys":[],"buttons":[]})",
      R"({"pid":0,"started":1,"display":":0","lent":[],"keys":[],"buttons":[]})",
      R"({"pid":-5,"started":1,"display":":0","lent":[],"keys":[],"buttons":[]})",
      R"({"started":1,"display":":0","lent":[],"keys":[],"buttons":[]})",
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(decode_held_input(bad[i]));
    write(bad[i]);
    EXPECT_FALSE(read_left_input(path_));
    EXPECT_FALSE(fs::exists(path_));
  }
  // More entries than a record can hold, and a file larger than any record.
  std::string many = "{" + owner + R"(,"display":":0","lent":[],"keys":[50)";
  for (int i = 0; i < 256; ++i) many += ",50";
  EXPECT_FALSE(decode_held_input(many + R"(],"buttons":[]})"));
  write("{" + owner + ok_rest + std::string(20000, ' '));
  EXPECT_FALSE(read_left_input(path_));
  EXPECT_FALSE(fs::exists(path_));
  // Not a file of ours: a link (never followed) and a pipe (never waited on).
  const fs::path target = folder_.path() / "target";
  std::ofstream(target) << "{" + owner + ok_rest;
  fs::create_symlink(target, path_);
  EXPECT_FALSE(read_left_input(path_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
  EXPECT_TRUE(fs::exists(target));
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(read_left_input(path_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

// Key codes are lent to characters only: a record's lent entries are of that kind or not at all.
TEST(CharacterKeysyms, AreTheKeySymbolsOfCharactersAlone) {
  const std::pair<std::uint32_t, bool> rows[] = {
      {0x61, true},         // a
      {0x20, true},         // space
      {0xe9, true},         // é, Latin-1
      {0x1006f22, true},    // 漢
      {0x100011e, true},    // Ğ
      {0x100007f, true},    // DEL, a control character typed as text
      {0x1000061, false},   // a in the Unicode form, which the Latin-1 form stands for
      {0x7f, false},        // no Latin-1 character
      {0x0, false},         // none
      {0xff1b, false},      // Escape
      {0xff0d, false},      // Return
      {0xffe3, false},      // Control_L
      {0xffe1, false},      // Shift_L
      {0x1110000, false},   // beyond Unicode
  };
  for (const auto& [keysym, character] : rows) {
    EXPECT_EQ(is_character_keysym(keysym), character) << std::hex << keysym;
  }
  for (const char32_t c : {U'a', U'~', U'\xa0', U'ÿ', U'Ā', U'漢', U'\t', U'\U0010FFFF'}) {
    EXPECT_TRUE(is_character_keysym(character_keysym(c))) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(character_keysym(U'a'), 0x61u);
  EXPECT_EQ(character_keysym(U'漢'), 0x1006f22u);
}

}  // namespace
}  // namespace varnisk::platform
