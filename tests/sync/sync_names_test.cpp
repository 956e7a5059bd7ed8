// Names in sync: the ignore list and its wildcards, the names a desktop can hold, node ids,
// Unicode keys and lower-casing, conflict-copy names and relative paths.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "peers/net_peers.h"
#include "state/device_name.h"
#include "support/temp_folder.h"
#include "sync/engine/conflicts.h"
#include "sync/engine/ignore_list.h"
#include "sync/engine/pair_pass.h"
#include "sync/engine/sync_paths.h"
#include "sync/engine/unicode_names.h"

namespace varnisk::sync {
namespace {

TEST(IgnoreList, DefaultsAndUserLinesDecideWhatIsSkipped) {
  const IgnoreList list = compile_ignore_list(
      {}, std::vector<std::string>{"build/", "/out", "docs/*.pdf", "**/cache", "x?y*Z", "a/**/b", "exact.name"});
  struct Row {
    const char* path;
    bool dir;
    bool ignored;
  } rows[] = {
      {"Thumbs.db", false, true},         {"~$report.docx", false, true},   {"a.TMP", false, true},
      {"sub/.DS_Store", false, true},     {".~lock.a.odt#", false, true},   {"x.crdownload", false, true},
      {"Build", true, true},              {"build", false, false},          {"src/build", true, true},
      {"out", true, true},                {"out", false, true},             {"src/out", true, false},
      {"docs/a.pdf", false, true},        {"x/docs/a.pdf", false, false},   {"a/b/cache", true, true},
      {"mycache", false, true},           {".varnisk-sync", true, true},    {".Varnisk-Sync", true, true},
      {"sub/.varnisk-sync", false, false}, {"$RECYCLE.BIN", true, true},    {".Trash-1000", true, true},
      {".~varnisk-tmp.part", false, true}, {"notes.txt", false, false},
      {"xqyWWz", false, true},            {"xyz", false, false},            {"xqyz", false, true},
      {"xqy", false, false},              {"a/b", false, true},             {"a/q/r/b", false, true},
      {"a/bc", false, false},             {"Exact.Name", false, true},      {"exact.names", false, false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_ignored_path(list, row.path, row.dir), row.ignored) << row.path;
}

TEST(IgnoreList, LinesAreTrimmedFilteredAndCompiled) {
  const std::string longest(200, 'a'), too_long(201, 'b');
  // Five patterns are added to the defaults: one from the first argument, its ideographic space
  // trimmed too, then four from the second. Blank lines, the "#" line and the 201-letter line
  // leave none. "./././a/" loses its leading "./" parts and its closing slash, which lives on as
  // the folder-only flag.
  const IgnoreList list = compile_ignore_list(std::vector<std::string>{"\u3000*.bak \t"},
                                              std::vector<std::string>{"", "   ", "# note", too_long, longest,
                                                                       "./././a/", "/", "**/x/"});
  const std::size_t defaults = default_ignore_lines().size();
  ASSERT_EQ(defaults, 14u);
  ASSERT_EQ(list.patterns.size(), defaults + 5);
  EXPECT_EQ(list.patterns[defaults], (IgnorePattern{"*.bak", false, false}));
  EXPECT_EQ(list.patterns[defaults + 1], (IgnorePattern{longest, false, false}));
  EXPECT_EQ(list.patterns[defaults + 2], (IgnorePattern{"a", true, false}));
  EXPECT_EQ(list.patterns[defaults + 3], (IgnorePattern{"", true, false}));  // "/" matches nothing
  EXPECT_EQ(list.patterns[defaults + 4], (IgnorePattern{"**/x", true, false}));
  // The defaults come first and in a fixed order, so a new default placed ahead of this one shifts
  // index 9.
  EXPECT_EQ(list.patterns[9], (IgnorePattern{".varnisk-sync", true, false}));
  EXPECT_FALSE(is_ignored_path(list, "anything", true));
}

TEST(IgnoreList, PatternsAndPathsAreLowerCasedInFull) {
  // The first line is İSTANBUL/. Its İ becomes two code points, "i" and a combining dot, so plain
  // "istanbul" does not match. Both sides are lower-cased, which is why the path with a capital İ
  // matches as well.
  const IgnoreList list = compile_ignore_list({}, std::vector<std::string>{"\xC4\xB0STANBUL/", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"});
  EXPECT_TRUE(is_ignored_path(list, "i\xCC\x87stanbul", true));   // "i" + combining dot
  EXPECT_TRUE(is_ignored_path(list, "\xC4\xB0stanbul", true));
  EXPECT_FALSE(is_ignored_path(list, "istanbul", true));
  EXPECT_TRUE(is_ignored_path(list, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", false));  // final sigma
}

TEST(FullLower, FollowsTheUnconditionalAndFinalSigmaMappings) {
  EXPECT_EQ(full_lower("ABC-\xC3\x9C"), "abc-\xC3\xBC");
  EXPECT_EQ(full_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(full_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ -> σας
  EXPECT_EQ(full_lower("A\xFF"), "a\xFF");  // a stray byte stays
}

TEST(GlobMatch, StarsAndQuestionMarks) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  } rows[] = {
      {"a?c", "abc", true},        {"a?c", "a/c", false},      {"*.txt", "x/y.txt", false},
      {"**.txt", "x/y.txt", true}, {"**/cache", "cache", true}, {"**/cache", "a/b/cache", true},
      {"**/cache", "mycache", true}, {"logs/**", "logs/x", true}, {"logs/**", "logs/a/b", true},
      {"logs/**", "logs", false},  {"*", "", true},             {"", "", true},
      {"", "a", false},            {"a*b*c", "aXXbYYc", true},  {"a*b", "a/b", false},
  };
  for (const auto& row : rows) EXPECT_EQ(glob_match(row.pattern, row.text), row.match) << row.pattern << " " << row.text;
}

TEST(WindowsNames, RefusedAndAccepted) {
  // A device name is judged by what stands before the first dot, in either case, so Aux.tar.gz and
  // CON.txt fail. COM is reserved with exactly one digit after it: COM0 is refused, while COM,
  // COMX and COM10 pass. The split literals keep the "b" from being read as one more hex digit of
  // the escape.
  for (const char* name : {"COM1", "lpt9.txt", "aux", "name.", "name ", "a:b", "", ".", "..", "CON.txt", "Aux.tar.gz",
                           "COM0", "a\x01" "b", "a\xC2\x85" "b", "x|y", "q?", "s*", "<", ">", "\"", "a\\b", "a/b"})
    EXPECT_FALSE(is_valid_windows_name(name)) << name;
  for (const char* name : {"COM", "COMX", "console", "CON_1", "COM10", ".profile", "r\xC3\xA9sum\xC3\xA9.pdf"})
    EXPECT_TRUE(is_valid_windows_name(name)) << name;
  EXPECT_TRUE(is_valid_windows_name(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_windows_name(std::string(256, 'a')));
  EXPECT_TRUE(is_valid_windows_path("a/b/c.txt"));
  EXPECT_FALSE(is_valid_windows_path("a/../c.txt"));
  EXPECT_FALSE(is_valid_windows_path("ok/bad:name/c.txt"));
}

TEST(NodeIds, OnlyHexDigitsAndDashes) {
  // One rule for the sync records, the sync commands and the office documents.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"0a1B-ff", true},
      {std::string(64, 'f'), true},
      {"0123abcd-0000-4000-8000-00000000beef", true},
      {"AB-12", true},
      {"-", true},
      {"", false},  // "/api/v1/drive/nodes/" is the listing, not a node
      {std::string(65, 'a'), false},
      {std::string(65, 'f'), false},
      {"xyz", false},
      {"abcg", false},
      {"a/b", false},
      {"ab/cd", false},
      {"..", false},
      {"ab_12", false},
      {"ab 12", false},
      {"ab\n", false},
      {"\xC3\xA7", false},
  };
  // Both checks must agree on each id: one answers yes or no, the other returns an error whose
  // text names the field and not the refused value. 64 characters are the most allowed, so 65 fail
  // even when each is a hex digit.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_node_id(c.id), c.valid) << c.id;
    auto checked = validate_node_id(c.id);
    EXPECT_EQ(checked.ok(), c.valid) << c.id;
    if (!checked.ok()) {
      EXPECT_EQ(net::format_hub_error(checked.error()), "invalid: id");
    }
  }
}

// The bytes 65 CC 81 compose to C3 A9, so both spellings of a name meet in one key. Text that is
// not valid UTF-8, such as a lone FF, comes back unchanged instead of failing.
TEST(Nfc, ComposesAndLeavesAsciiAndBadBytesAlone) {
  EXPECT_EQ(nfc("Cafe\xCC\x81/x"), "Caf\xC3\xA9/x");
  EXPECT_EQ(nfc("plain/path"), "plain/path");
  EXPECT_EQ(nfc("bad\xFF"), "bad\xFF");
  EXPECT_TRUE(is_nfc("Caf\xC3\xA9"));
  EXPECT_FALSE(is_nfc("Cafe\xCC\x81"));
}

TEST(ConflictCopyName, StemSuffixDeviceTimeAndExtension) {
  using namespace std::chrono;
  // The 59 seconds show that the minute is cut and not rounded: 09:05:59 gives 09.05. With a null
  // zone the time stays in UTC.
  const auto at = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{5} + seconds{59};
  // The suffix goes in front of the last dot's extension, so archive.tar.gz splits into
  // archive.tar and gz; the leading dot of .profile starts no extension. The device name keeps "-"
  // and letters beyond ASCII, loses blanks and marks such as "!", and is cut at 24 characters. An
  // extension may have 16 characters: the one ending in p has 16 and counts, the one ending in q
  // has 17 and stays in the stem.
  struct Row {
    std::string name, device, expected;
  } rows[] = {
      {"report.docx", "DESK-01", "report (S DESK-01 2026-03-04 09.05).docx"},
      {"archive.tar.gz", "pc", "archive.tar (S pc 2026-03-04 09.05).gz"},
      {".profile", "pc", ".profile (S pc 2026-03-04 09.05)"},
      {"Makefile", "pc", "Makefile (S pc 2026-03-04 09.05)"},
      {"notes.", "pc", "notes (S pc 2026-03-04 09.05)."},
      {"a.txt", "Bob's PC", "a (S BobsPC 2026-03-04 09.05).txt"},
      {"a.txt", std::string(30, 'x'), "a (S " + std::string(24, 'x') + " 2026-03-04 09.05).txt"},
      {"a.txt", "\xD0\x9F\xD0\x9A-7", "a (S \xD0\x9F\xD0\x9A-7 2026-03-04 09.05).txt"},
      {"a.txt", "!!", "a (S  2026-03-04 09.05).txt"},
      // What follows the last dot is an extension only when short and without a blank.
      {"Dr. Smith", "pc", "Dr. Smith (S pc 2026-03-04 09.05)"},
      {"notes.abcdefghijklmnop", "pc", "notes (S pc 2026-03-04 09.05).abcdefghijklmnop"},
      {"notes.abcdefghijklmnopq", "pc", "notes.abcdefghijklmnopq (S pc 2026-03-04 09.05)"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(conflict_copy_name(row.name, "S", row.device, at, nullptr), row.expected) << row.name;
  std::string stem;
  // The limit here counts characters, not bytes: 200 two-byte letters are cut to 150, which still
  // take 300 bytes.
  for (int i = 0; i < 200; ++i) stem += "\xC3\xA9";
  std::string cut;
  for (int i = 0; i < 150; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(conflict_copy_name(stem + ".txt", "S", "d", at, nullptr), cut + " (S d 2026-03-04 09.05).txt");
}

// On disk a name holds 255 bytes: the stem gives way, whole characters at a time, so that the
// copy keeps room for " (999)".
TEST(ConflictCopyName, OnDiskFitsIn255BytesOnACharacterBoundary) {
  using namespace std::chrono;
  const auto at = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{5};
  const auto times = [](std::string_view ch, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += ch;
    return out;
  };
  const std::string tail = " (S d 2026-03-04 09.05).txt";  // 27 bytes: 222 left for the stem
  // Two limits apply and the tighter one decides. 255 less 6 for " (999)" less the tail's 27
  // leaves 222 bytes: 111 two-byte, 74 three-byte or 55 four-byte characters, the last leaving two
  // bytes unused. Plain x meets the 150-character limit first. Without an extension the tail takes
  // 23 and leaves 226: "Dr. " and 146 letters make 150 characters, while "Dr. " and 74 three-byte
  // characters fill the 226 bytes exactly.
  struct Row {
    std::string name, expected;
  } rows[] = {
      {"report.txt", "report" + tail},
      {times("x", 200) + ".txt", times("x", 150) + tail},
      {times("\xC3\xA9", 125) + ".txt", times("\xC3\xA9", 111) + tail},
      {times("\xE6\x97\xA5", 83) + ".txt", times("\xE6\x97\xA5", 74) + tail},
      {times("\xF0\x9F\x98\x80", 62) + ".txt", times("\xF0\x9F\x98\x80", 55) + tail},
      {times("\xC3\xA9", 120) + ".docx", times("\xC3\xA9", 110) + " (S d 2026-03-04 09.05).docx"},
      // A long "extension" after the only dot is part of the name, which then gives way.
      {"Dr. " + times("a", 251), "Dr. " + times("a", 146) + " (S d 2026-03-04 09.05)"},
      {"v2. " + times("b", 224), "v2. " + times("b", 146) + " (S d 2026-03-04 09.05)"},
      {"Dr. " + times("\xE6\x97\xA5", 83), "Dr. " + times("\xE6\x97\xA5", 74) + " (S d 2026-03-04 09.05)"},
      {"x." + times("\xE6\x97\xA5", 84), "x." + times("\xE6\x97\xA5", 74) + " (S d 2026-03-04 09.05)"},
  };
  for (const auto& row : rows) {
    const std::string copy = conflict_copy_name_on_disk(row.name, "S", "d", at, nullptr);
    EXPECT_EQ(copy, row.expected) << row.name;
    EXPECT_LE(copy.size() + 6, 255u) << row.name;
  }
}

TEST(ConflictCopyName, UsesTheGivenTimeZone) {
  using namespace std::chrono;
  const auto at = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{5};
  // Istanbul is three hours ahead of UTC on this date, so 09:05 becomes 12.05. locate_zone throws
  // when the time-zone database has no such name, so the test needs that data present.
  const date::time_zone* istanbul = date::locate_zone("Europe/Istanbul");
  EXPECT_EQ(conflict_copy_name("a.txt", "S", "d", at, istanbul), "a (S d 2026-03-04 12.05).txt");
}

// The process's own zone is the C library's: TZ first (a zone name, ":" and a name, or a
// rule), then the system's zone; this is what a pair's passes name their copies by.
TEST(ConflictCopyName, TheProcessZoneIsTheCLibrarysTzFirst) {
  using namespace std::chrono;
  const auto at = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{5};
  // In a POSIX rule the sign is reversed: "-03:30" lies east of UTC, so 09:05 becomes 12.35. The
  // unset row depends on the machine, so its expected name is worked out with system_time_zone()
  // while the array is built, before the loop touches TZ.
  struct Row {
    std::optional<std::string> tz;
    std::string expected;
  } rows[] = {
      {"Asia/Tokyo", "a (S d 2026-03-04 18.05).txt"},
      {":Europe/Istanbul", "a (S d 2026-03-04 12.05).txt"},
      {"<+0330>-03:30", "a (S d 2026-03-04 12.35).txt"},
      {"", "a (S d 2026-03-04 09.05).txt"},
      {std::nullopt, conflict_copy_name("a.txt", "S", "d", at, core::system_time_zone())},
  };
  for (const auto& row : rows) {
    // TZ has to be set before pair_inputs_for runs, as the zone it returns is the one under test.
    testing::ScopedEnv tz("TZ", row.tz);
    const PairInputs inputs = pair_inputs_for(state::SyncPair{}, state::Managed{}, "d", 0, MassDeleteDecision::None);
    EXPECT_EQ(conflict_copy_name("a.txt", "S", "d", at, inputs.time_zone), row.expected) << row.tz.value_or("(unset)");
  }
}

TEST(DeviceName, TheFirstSourceThatIsSetElseMasaustu) {
  testing::TempFolder dir;
  const auto hostname = dir.add_file("hostname", " \tfrom-file\n");
  const auto missing = dir.path() / "none";
  const auto env = [](std::map<std::string, std::string> vars) -> state::EnvironmentLookup {
    // The lookup owns its map, moved into the closure, so it stays usable after env() has
    // returned.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
      const auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  // The order is COMPUTERNAME, HOSTNAME, the file, then masaustu. A blank COMPUTERNAME ends the
  // search at once, while a value that is not UTF-8 is passed over, so the next source still gets
  // its turn.
  struct Row {
    const char* name;
    std::map<std::string, std::string> vars;
    std::filesystem::path file;
    std::string expected;
  } rows[] = {
      {"COMPUTERNAME trimmed", {{"COMPUTERNAME", "  DESK-01 "}, {"HOSTNAME", "host"}}, hostname, "DESK-01"},
      {"HOSTNAME when COMPUTERNAME is unset", {{"HOSTNAME", "host"}}, hostname, "host"},
      {"a blank COMPUTERNAME gives masaustu, whatever follows", {{"COMPUTERNAME", " \t "}, {"HOSTNAME", "host"}},
       hostname, "masaustu"},
      {"a COMPUTERNAME that is not UTF-8 counts as unset", {{"COMPUTERNAME", "DESK\xFF"}, {"HOSTNAME", "host"}},
       hostname, "host"},
      {"a blank HOSTNAME gives masaustu without the file", {{"HOSTNAME", ""}}, hostname, "masaustu"},
      {"the hostname file when neither variable is set", {}, hostname, "from-file"},
      {"the hostname file after variables that are not UTF-8", {{"COMPUTERNAME", "\xC3"}, {"HOSTNAME", "h\xFF"}},
       hostname, "from-file"},
      {"masaustu at the end", {{"COMPUTERNAME", " "}}, missing, "masaustu"},
      {"masaustu when nothing exists", {}, missing, "masaustu"},
  };
  for (const auto& row : rows) EXPECT_EQ(state::device_name(env(row.vars), row.file), row.expected) << row.name;
}

TEST(RelativePaths, ParentsNamesAndPrefixes) {
  EXPECT_EQ(path_parent("a/b/c"), "a/b");
  EXPECT_EQ(path_parent("c"), "");
  EXPECT_EQ(path_file_name("a/b/c"), "c");
  EXPECT_EQ(join_relative("", "x"), "x");
  EXPECT_EQ(join_relative("a", "x"), "a/x");
  // Being under a path needs a "/" right after the prefix: "a/b" is under "a", while "ab" and "a
  // b" merely begin with the same letter.
  EXPECT_TRUE(path_is_same_or_under("a/b", "a"));
  EXPECT_TRUE(path_is_same_or_under("a", "a"));
  EXPECT_FALSE(path_is_same_or_under("ab", "a"));
  EXPECT_FALSE(path_is_same_or_under("a b", "a"));
  EXPECT_FALSE(path_is_same_or_under("a", ""));
  EXPECT_TRUE(path_is_same_or_under("", ""));
}

}  // namespace
}  // namespace varnisk::sync
