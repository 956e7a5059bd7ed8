/*
 * Checks how a download gets its name on disk: a name is picked from a suggested path or the URL,
 * cleaned and cut to length, then claimed in a folder without touching files already there. The
 * naming tests compare plain strings, mostly from tables. The reservation tests share a fixture
 * with a real temporary folder, because their results depend on which names are already taken.
 */
#include "shell/download_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/numbered_name.h"
#include "core/text.h"
#include "support/temp_folder.h"

namespace varnisk::shell {
namespace {

namespace fs = std::filesystem;

// A suggested path wins over the URL and gives its last part. Without one, the URL's last segment
// is used, minus the query and with percent escapes left as they are. An empty last segment or a
// blob URL falls back to "indirme".
TEST(DownloadNames, SourceOfTheName) {
  EXPECT_EQ(download_file_name("/tmp/x/report.pdf", "https://h.example/a/b.bin"), "report.pdf");
  EXPECT_EQ(download_file_name("", "https://h.example/a/b%20c.bin?x=1"), "b%20c.bin");
  EXPECT_EQ(download_file_name("", "https://h.example/a/"), "indirme");
  EXPECT_EQ(download_file_name("", "blob:https://h.example/uuid"), "indirme");
  EXPECT_EQ(download_file_name("", ""), "indirme");
}

// Forbidden characters are dropped, not replaced, while a byte that isn't UTF-8 becomes U+FFFD.
// Dots and white space go from both ends, so ".hidden" loses its dot, and a name with nothing left
// becomes "indirme".
TEST(DownloadNames, Cleaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report: Q3?.pdf", "report Q3.pdf"},
      {" . . ", "indirme"},
      {"...", "indirme"},
      {"a\x01\x7f" "b\xc2\x85.txt", "ab.txt"},
      {"<a>|b*\"c\\d/e", "abcde"},
      {"\xe3\x80\x80 x.txt.\xe2\x80\x83", "x.txt"},  // ideographic and em spaces are white space
      {".hidden", "hidden"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"Özet ünïcode.docx", "Özet ünïcode.docx"},
      // Bidirectional overrides and isolates would let "cod.exe" show as "exe.doc".
      {"invoice\xe2\x80\xae" "cod.exe", "invoicecod.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad" "a\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.txt",
       "a.txt"},
      // Paths become one plain name.
      {"../evil-up.desktop", "evil-up.desktop"},
      {"/home/u/.bashrc", "homeu.bashrc"},
      {"..", "indirme"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.in), c.out) << c.in;
  // 200 characters are kept before trimming, counted as characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 20; ++i) umlauts += "\xc3\xb6";  // "ö", two bytes each
  // 190 + 20 is 210 characters, so ten umlauts survive, which are the first 20 bytes of the
  // string.
  const std::string cleaned = clean_download_name(std::string(190, 'a') + umlauts);
  EXPECT_EQ(cleaned, std::string(190, 'a') + umlauts.substr(0, 20));
  // The cut at 200 leaves 199 letters and a space, and trimming then removes that space. Trimming
  // first would leave it at the end.
  EXPECT_EQ(clean_download_name(std::string(199, 'a') + " b"), std::string(199, 'a'));
}

std::string repeated_text(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A Linux name holds 255 bytes, and the engine's working name adds ".wkdownload" to it, a
// taken one " (999)": names are cut by bytes too, after the last whole character that fits.
TEST(DownloadNames, CutByBytesOnACharacterBoundary) {
  // The suffix takes 17 bytes, which leaves 238 for the name: 119 two-byte characters, 79
  // three-byte ones (237) or 59 four-byte ones (236). The expected lengths below rest on this.
  static_assert(kMaxDownloadNameBytes + std::string_view(" (999).wkdownload").size() == 255);
  const std::string s_cedilla = "\xc5\x9f";          // "ş", two bytes
  const std::string combining = "s\xcc\xa7";         // "s" and U+0327, three bytes, two characters
  const std::string euro = "\xe2\x82\xac";          // three bytes
  const std::string emoji = "\xf0\x9f\x98\x80";     // four bytes
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"119 two-byte characters fit whole", repeated_text(s_cedilla, 119), repeated_text(s_cedilla, 119)},
      {"121 of them lose two", repeated_text(s_cedilla, 121), repeated_text(s_cedilla, 119)},
      {"196 of them, under 200 characters", repeated_text(s_cedilla, 196), repeated_text(s_cedilla, 119)},
      {"with an extension after them", repeated_text(s_cedilla, 150) + ".pdf", repeated_text(s_cedilla, 119)},
      {"255 ASCII bytes: 200 characters come first", std::string(255, 'x'), std::string(200, 'x')},
      {"exactly 255 bytes of three-byte characters", repeated_text(euro, 85), repeated_text(euro, 79)},
      {"three-byte characters", repeated_text(euro, 100), repeated_text(euro, 79)},
      {"four-byte characters", repeated_text(emoji, 100), repeated_text(emoji, 59)},
      {"one ASCII byte before two-byte ones", "a" + repeated_text(s_cedilla, 130), "a" + repeated_text(s_cedilla, 118)},
      {"combining marks count as characters", repeated_text(combining, 90), repeated_text(combining, 79) + "s"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = clean_download_name(c.in);
    EXPECT_EQ(cleaned, c.out) << c.name;
    EXPECT_LE(cleaned.size(), kMaxDownloadNameBytes) << c.name;
    EXPECT_TRUE(core::is_valid_utf8(cleaned)) << c.name;
  }
}

class ReserveTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void touch(const std::string& name, const std::string& content = "keep") {
    // The stream is a temporary, so the file is written and closed before the next statement looks
    // at the folder.
    std::ofstream(dir_ / name) << content;
  }
  varnisk::testing::TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
};

TEST_F(ReserveTest, TakesTheFirstFreeNameAndKeepsExistingFiles) {
  auto first = reserve_download_path(dir_, "report Q3.pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (dir_ / "report Q3.pdf").string());
  touch("report Q3 (1).pdf");
  // The test never creates the plain name itself, so getting "(2)" here means the first call left
  // that name taken on disk.
  auto second = reserve_download_path(dir_, "report Q3.pdf");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (dir_ / "report Q3 (2).pdf").string());
  std::ifstream kept(dir_ / "report Q3 (1).pdf");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(ReserveTest, AllNamesTakenRefusesInsteadOfOverwriting) {
  touch("n");
  // With "n" itself this fills 1000 names. One gap would let the reservation succeed and fail the
  // test.
  for (int i = 1; i <= 999; ++i) touch(core::numbered_name("n", i));
  EXPECT_FALSE(reserve_download_path(dir_, "n"));
  std::ifstream kept(dir_ / "n");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(ReserveTest, MissingFolderGivesNone) { EXPECT_FALSE(reserve_download_path(dir_ / "missing", "a.txt")); }

}  // namespace
}  // namespace varnisk::shell
