// The journal of moves beside a pair's state file: what is written reads back in order, it
// follows only the sealed state and the pair it names, a line that is not whole and sound ends
// what is taken, and it is made exclusively, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "sync/store/move_journal.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

std::vector<MoveRecord> sample_moves() {
  MoveRecord folder{"old", "new"};
  MoveRecord file{"a.txt", "d/b \"quoted\".txt", MoveRecord::Target::Replaced,
                  Base{"0b", false, std::string(64, 'a'), 12, -5}, NodePlace{"0b", "0d", "b \"quoted\".txt"}};
  MoveRecord vanished{"c.txt", "e.txt", MoveRecord::Target::Dropped, {}, NodePlace{"0c", "0r", "e.txt"}};
  return {folder, file, vanished};
}

class MoveJournal : public ::testing::Test {
 public:
  MoveJournal() {
    PairState state;
    state.pair_id = "p1";
    state.root_id = "0r";
    state.entries["old"] = Base{"0o", true, "", 0, 0};
    auto saved = save_pair_state(state_file(), state);
    EXPECT_TRUE(saved.ok());
    owner = {"p1", "0r", saved.ok() ? saved.value() : std::string()};
  }
  fs::path state_file() const { return dir / "sync" / "p1.json"; }
  fs::path journal() const { return move_journal_path(state_file()); }
  void write(const JournalOwner& as, const std::vector<MoveRecord>& moves) {
    auto writer = MoveJournalWriter::start(journal(), as);
    ASSERT_TRUE(writer.ok()) << writer.error();
    for (const auto& move : moves) ASSERT_TRUE(writer->append(encode_move_record(move)).ok());
  }
  std::string text() const { return testing::TempFolder::read(journal()); }
  // The journal's lines, each with its "\n".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = text();
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      out.push_back(all.substr(at, end - at + 1));
      at = end + 1;
    }
    return out;
  }

  testing::TempFolder dir;
  JournalOwner owner;
};

TEST_F(MoveJournal, WhatIsWrittenReadsBackInOrderAndLoadsWithTheState) {
  write(owner, sample_moves());
  const JournalMoves read = read_move_journal(journal(), owner);
  EXPECT_EQ(read.moves, sample_moves());
  EXPECT_EQ(read.refused, "");
  const LoadedPairState loaded = load_pair_state(state_file(), {"p1", "0r"});
  EXPECT_EQ(loaded.digest, owner.state_digest);
  EXPECT_EQ(loaded.moves, sample_moves());
  struct stat st {};
  ASSERT_EQ(::lstat(journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The next whole save holds every move: it empties the journal.
TEST_F(MoveJournal, AWholeSaveEmptiesIt) {
  write(owner, sample_moves());
  PairState state = load_pair_state(state_file());
  state.cursor = "c2";
  ASSERT_TRUE(save_pair_state(state_file(), state).ok());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_TRUE(load_pair_state(state_file(), {"p1", "0r"}).moves.empty());
}

// A kill during a line's write leaves it cut short: the lines before it are taken, silently.
// Any other fault ends what is taken at that line, with a warning.
TEST_F(MoveJournal, ALineThatIsNotWholeAndSoundEndsWhatIsTaken) {
  struct Row {
    const char* name;
    std::function<void(MoveJournal&)> damage;
    std::size_t taken;
    std::string refused;  // after "taşıma günlüğü reddedildi: "
  } rows[] = {
      {"a last line cut short",
       [](MoveJournal& t) {
         const auto all = t.lines();
         testing::TempFolder::write(t.journal(), all[0] + all[1] + all[2] + all[3].substr(0, all[3].size() / 2));
       },
       2, ""},
      {"a flipped byte in the second move",
       [](MoveJournal& t) {
         std::string all = t.text();
         all[t.lines()[0].size() + t.lines()[1].size() + 80] ^= 1;
         testing::TempFolder::write(t.journal(), all);
       },
       1, "line 3 is damaged"},
      {"two moves swapped",
       [](MoveJournal& t) {
         const auto all = t.lines();
         testing::TempFolder::write(t.journal(), all[0] + all[2] + all[1] + all[3]);
       },
       0, "line 2 is damaged"},
      {"a line of zeros after a power cut",
       [](MoveJournal& t) { testing::TempFolder::write(t.journal(), t.text() + std::string(4096, '\0') + "\n"); }, 3,
       "line 5 is damaged"},
      {"another pair's journal",
       [](MoveJournal& t) { t.write({"p2", "0r", t.owner.state_digest}, sample_moves()); }, 0, "another pair's journal"},
      {"another drive folder's journal",
       [](MoveJournal& t) { t.write({"p1", "0x", t.owner.state_digest}, sample_moves()); }, 0, "another pair's journal"},
      {"a journal of an earlier state", [](MoveJournal& t) { t.write({"p1", "0r", std::string(64, '0')}, sample_moves()); },
       0, ""},
      {"a link to a journal",
       [](MoveJournal& t) {
         fs::rename(t.journal(), t.dir / "elsewhere");
         fs::create_symlink(t.dir / "elsewhere", t.journal());
       },
       0, "a link"},
      {"a file over the size limit",
       [](MoveJournal& t) {
         ASSERT_EQ(::truncate(t.journal().c_str(), static_cast<off_t>(kMaxMoveJournalBytes + kMaxMoveLineBytes + 1)), 0);
       },
       0, "larger than " + std::to_string(kMaxMoveJournalBytes + kMaxMoveLineBytes) + " bytes"},
  };
  const std::vector<MoveRecord> all = sample_moves();
  for (const auto& row : rows) {
    write(owner, all);
    row.damage(*this);
    testing::LogCapture log;
    const JournalMoves read = read_move_journal(journal(), owner);
    EXPECT_EQ(read.moves, std::vector<MoveRecord>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(row.taken)))
        << row.name;
    if (row.refused.empty()) {
      EXPECT_EQ(read.refused, "") << row.name;
      EXPECT_TRUE(log.records().empty()) << row.name << ": " << log.text();
    } else {
      EXPECT_EQ(read.refused, "taşıma günlüğü reddedildi: " + row.refused) << row.name;
      EXPECT_TRUE(log.contains("WARN varnisk::sync: " + read.refused)) << row.name << ": " << log.text();
    }
    std::error_code ignored;
    fs::remove(dir / "elsewhere", ignored);
  }
}

// A journal is made afresh: whatever held its name goes (a link itself, not what it points
// at), and the new file is the program's own.
TEST_F(MoveJournal, StartsAfreshNeverThroughALink) {
  testing::TempFolder::write(dir / "target", "not the journal's");
  fs::create_symlink(dir / "target", journal());
  write(owner, sample_moves());
  EXPECT_EQ(testing::TempFolder::read(dir / "target"), "not the journal's");
  EXPECT_FALSE(fs::is_symlink(journal()));
  EXPECT_EQ(read_move_journal(journal(), owner).moves, sample_moves());
  write(owner, {MoveRecord{"p", "q"}});
  const std::vector<MoveRecord> one{MoveRecord{"p", "q"}};
  EXPECT_EQ(read_move_journal(journal(), owner).moves, one);
}

}  // namespace
}  // namespace varnisk::sync
