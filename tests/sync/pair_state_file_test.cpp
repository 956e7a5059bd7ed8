// The pair-state file: its exact compact form, the strict reading rules (any fault makes the
// whole file unreadable and the pass starts fresh), and its life on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/blake2b.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "sync/store/pair_state_file.h"

namespace varnisk::sync {
namespace {

constexpr std::string_view kMinimal = R"({"entries":{},"tree":{},"cursor":""})";

PairState sample() {
  PairState state;
  state.entries["b/x.txt"] = Base{"0b", false, std::string(64, 'a'), 12, -5};
  state.entries["a"] = Base{"0a", true, "", 0, 0};
  state.tree["0a"] = RNode{"0a", std::string("0r"), "folder", "a", "", std::nullopt, "", 0};
  state.cursor = "c\"1";
  state.uploads["b/big.bin"] = "/api/v1/drive/uploads/u1";
  state.pending_deletes = {"a", "b"};
  state.trash_purged = 1700000000;
  state.blocked["v.exe"] = BlockedMark{3, 9};
  state.upload_content["b/big.bin"] = UploadContent{9, 8, std::string(64, 'c')};
  return state;
}

// The record in the file's sealed form.
std::string file_text(const PairState& state) {
  std::string text;
  EXPECT_TRUE(encode_pair_state_file(state, [&](std::string_view piece) {
    text.append(piece);
    return true;
  }));
  return text;
}

// A check that lets every write of a save through and counts it.
StateWriteCheck counting(int& writes) {
  return [&writes](std::string_view) {
    ++writes;
    return Status{};
  };
}

TEST(PairStateFile, EncodesCompactlyInDeclarationOrder) {
  EXPECT_EQ(encode_pair_state(sample()),
            R"({"entries":{"a":{"id":"0a","dir":true,"sha":"","size":0,"mtime":0},)"
            R"("b/x.txt":{"id":"0b","dir":false,"sha":")" + std::string(64, 'a') + R"(","size":12,"mtime":-5}},)"
            R"("tree":{"0a":{"id":"0a","parent_id":"0r","kind":"folder","name":"a","size":0,"sha256":"","trashed_at":null,"role":""}},)"
            R"("cursor":"c\"1","uploads":{"b/big.bin":"/api/v1/drive/uploads/u1"},"pending_deletes":["a","b"],)"
            R"("trash_purged":1700000000,"blocked":{"v.exe":[3,9]},)"
            R"("upload_content":{"b/big.bin":{"size":9,"mtime":8,"sha256":")" + std::string(64, 'c') + R"("}}})");
}

TEST(PairStateFile, WhatIsWrittenReadsBackTheSame) {
  auto decoded = decode_pair_state(encode_pair_state(sample()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), sample());
}

// Held local trash moves follow the drive's held deletions, and only when there are some, so a
// file without them is written as before.
TEST(PairStateFile, HeldLocalTrashMovesAreWrittenOnlyWhenThereAreSome) {
  PairState state = sample();
  state.pending_local_deletes = {"c", "d/e"};
  const std::string text = encode_pair_state(state);
  EXPECT_NE(text.find(R"("pending_deletes":["a","b"],"pending_local_deletes":["c","d/e"],"trash_purged")"),
            std::string::npos)
      << text;
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), state);
  EXPECT_EQ(encode_pair_state(sample()).find("pending_local_deletes"), std::string::npos);
}

// A local item's identity is written only where it is known, so an entry without one (of an
// earlier release, or of a file system without lasting inode numbers) reads and writes as before.
TEST(PairStateFile, AnItemsIdentityIsWrittenOnlyWhereKnown) {
  PairState state = sample();
  state.entries.find("a")->second.set_identity(ItemIdentity{0xAB00C0FFEE, 1700000000123456789});
  const std::string text = encode_pair_state(state);
  EXPECT_NE(text.find(R"("a":{"id":"0a","dir":true,"sha":"","size":0,"mtime":0,"inode":734452056046,)"
                      R"("birth":1700000000123456789},"b/x.txt")"),
            std::string::npos)
      << text;
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), state);
  EXPECT_EQ(encode_pair_state(sample()).find("inode"), std::string::npos);
  EXPECT_FALSE(decode_pair_state(R"({"entries":{"p":{"id":"1","dir":true,"inode":1099511627776}},"tree":{},"cursor":""})"))
      << "an inode number past 40 bits is no number this program wrote";
}

// A file recorded within its own time tick is compared by content at the next pass, whichever
// process runs it; the mark is written only where set, so other entries read and write as before.
TEST(PairStateFile, AFileToCompareByContentIsMarkedOnlyWhereSet) {
  PairState state = sample();
  state.entries.find("b/x.txt")->second.recheck = true;
  const std::string text = encode_pair_state(state);
  EXPECT_NE(text.find(R"("size":12,"mtime":-5,"recheck":true}})"), std::string::npos) << text;
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), state);
  EXPECT_TRUE(decoded.value().entries.at("b/x.txt").recheck);
  EXPECT_EQ(encode_pair_state(sample()).find("recheck"), std::string::npos);
  EXPECT_FALSE(decode_pair_state(R"({"entries":{"p":{"id":"1","dir":false,"recheck":1}},"tree":{},"cursor":""})"))
      << "the mark is a boolean";
}

// Deletions held for the user's answer however few they are stay held from one pass to the next.
TEST(PairStateFile, TheHoldOfDeletionsIsWrittenOnlyWhenSet) {
  PairState state = sample();
  state.hold_deletions = true;
  const std::string text = encode_pair_state(state);
  EXPECT_NE(text.find(R"("pending_deletes":["a","b"],"hold_deletions":true,"trash_purged")"), std::string::npos) << text;
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), state);
  EXPECT_EQ(encode_pair_state(sample()).find("hold_deletions"), std::string::npos);
}

// The base keeps its paths in its own key store: a copy, or a state assigned from one, must not
// lean on the original's.
TEST(PairStateFile, ACopyOutlivesTheStateItWasCopiedFrom) {
  auto original = std::make_unique<PairState>(sample());
  PairState copy = *original;
  PairState assigned;
  assigned = *original;
  original.reset();
  EXPECT_EQ(copy, sample());
  EXPECT_EQ(encode_pair_state(assigned), encode_pair_state(sample()));
}

TEST(PairStateFile, ReadingRules) {
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  } rows[] = {
      {"minimal", std::string(kMinimal), true},
      {"white space around", " \n" + std::string(kMinimal) + "\t", true},
      {"empty object", "{}", false},
      {"no cursor", R"({"entries":{},"tree":{}})", false},
      {"unknown keys at any level",
       R"({"x":[1,{"y":2.5e3}],"entries":{"p":{"id":"1","dir":false,"z":null}},"tree":{"1":{"id":"1","kind":"f","name":"p","q":true}},"cursor":""})",
       true},
      {"parent and trash null, role missing",
       R"({"entries":{},"tree":{"1":{"id":"1","parent_id":null,"kind":"f","name":"n","trashed_at":null}},"cursor":""})", true},
      {"negative base size", R"({"entries":{"p":{"id":"1","dir":false,"size":-1}},"tree":{},"cursor":""})", false},
      {"fractional mtime", R"({"entries":{"p":{"id":"1","dir":false,"mtime":1.0}},"tree":{},"cursor":""})", false},
      {"exponent", R"({"entries":{},"tree":{},"cursor":"","trash_purged":1e3})", false},
      {"blocked size a string", R"({"entries":{},"tree":{},"cursor":"","blocked":{"p":["1",2]}})", false},
      {"blocked with three numbers", R"({"entries":{},"tree":{},"cursor":"","blocked":{"p":[1,2,3]}})", false},
      {"repeated record key", R"({"entries":{},"tree":{},"cursor":"","cursor":""})", false},
      {"repeated key inside a base", R"({"entries":{"p":{"id":"1","id":"2","dir":true}},"tree":{},"cursor":""})", false},
      {"cursor null", R"({"entries":{},"tree":{},"cursor":null})", false},
      {"base without dir", R"({"entries":{"p":{"id":"1"}},"tree":{},"cursor":""})", false},
      {"text after the value", std::string(kMinimal) + "x", false},
      {"invalid UTF-8", "{\"entries\":{\"\xFF\":{\"id\":\"1\",\"dir\":true}},\"tree\":{},\"cursor\":\"\"}", false},
      {"size above u64", R"({"entries":{"p":{"id":"1","dir":false,"size":18446744073709551616}},"tree":{},"cursor":""})", false},
      {"escaped key names a field", R"({"entries":{},"tree":{},"\u0063ursor":""})", true},
      {"escaped key repeats a field", R"({"entries":{},"tree":{},"cursor":"","\u0063ursor":""})", false},
      {"escaped id and hash", R"({"entries":{"p":{"id":"\u0031","dir":false,"sha":"\u0061b"}},"tree":{},"cursor":""})", true},
      {"id not a string", R"({"entries":{"p":{"id":1,"dir":false}},"tree":{},"cursor":""})", false},
      {"hash null", R"({"entries":{"p":{"id":"1","dir":false,"sha":null}},"tree":{},"cursor":""})", false},
      {"tree key names another node",
       R"({"entries":{},"tree":{"1":{"id":"2","parent_id":null,"kind":"f","name":"n","trashed_at":null}},"cursor":""})", false},
      {"owner named without a digest", R"({"entries":{},"tree":{},"cursor":"","pair_id":"p","root_id":"r"})", false},
      {"digest of other bytes", R"({"entries":{},"tree":{},"cursor":"","digest":")" + std::string(64, '0') + R"("})", false},
      {"escaped tree key names its node",
       R"({"entries":{},"tree":{"\u0031":{"id":"1","parent_id":null,"kind":"f","name":"n","trashed_at":null}},"cursor":""})",
       true},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_pair_state(row.text).ok(), row.readable) << row.name;
}

// The file names its owner and ends with a digest of what comes before it: one changed byte
// anywhere makes it unreadable.
TEST(PairStateFile, TheFileIsSealedByADigestOfItsContent) {
  PairState owned = sample();
  owned.pair_id = "p1";
  owned.root_id = "0r";
  const std::string text = file_text(owned);
  const std::string body = encode_pair_state(owned);
  ASSERT_TRUE(body.ends_with(R"(,"pair_id":"p1","root_id":"0r"})"));
  EXPECT_EQ(text.substr(0, body.size() - 1) + "}", body);
  EXPECT_TRUE(text.substr(body.size() - 1).starts_with(R"(,"digest":")"));
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), owned);
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string flipped = text;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    EXPECT_FALSE(decode_pair_state(flipped).ok()) << "byte " << at << " of " << text;
  }
}

// Ids of any length and hashes in any spelling (upper case, short, not hex, escaped) are
// written back exactly as they were read.
TEST(PairStateFile, UnusualIdsAndHashesKeepTheirBytes) {
  const std::string hex = "00ff10a9b8c7d6e5f4031229384756afbecd0123456789abcdefabcdef012345";
  const std::string long_id(60, 'L');
  const std::string text =
      R"({"entries":{"a":{"id":")" + long_id + R"(","dir":false,"sha":")" + hex + R"(","size":1,"mtime":2},)"
      R"("b":{"id":"q\"uote","dir":false,"sha":"ABCDEF","size":0,"mtime":0},)"
      R"("c":{"id":"0c","dir":false,"sha":")" + std::string(64, 'F') + R"(","size":0,"mtime":0}},)"
      R"("tree":{")" + long_id + R"(":{"id":")" + long_id + R"(","parent_id":")" + long_id +
      R"(","kind":"file","name":"a","size":1,"sha256":"sha256:)" + hex + R"(","trashed_at":null,"role":""},)"
      R"("q\"uote":{"id":"q\"uote","parent_id":null,"kind":"file","name":"b","size":0,"sha256":"x\ny","trashed_at":"x","role":"r"}},)"
      R"("cursor":"","uploads":{},"pending_deletes":[],"trash_purged":0,"blocked":{},)"
      R"("upload_content":{"a":{"size":1,"mtime":2,"sha256":"short"},"b":{"size":1,"mtime":2,"sha256":")" + hex + R"("}}})";
  auto decoded = decode_pair_state(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->entries.at("a").id, long_id);
  EXPECT_EQ(decoded->entries.at("a").sha, hex);
  EXPECT_EQ(decoded->entries.at("b").sha, "ABCDEF");
  EXPECT_EQ(decoded->tree.at("q\"uote").sha256, "x\ny") << "escapes are decoded";
  EXPECT_EQ(encode_pair_state(*decoded), text);
}

TEST(PairStateFile, OptionalPartsDefaultAndRepeatedPathsKeepTheLast) {
  auto decoded = decode_pair_state(
      R"({"entries":{"b":{"id":"1","dir":true},"a":{"id":"2","dir":false},"b":{"id":"3","dir":true}},"tree":{},"cursor":"x"})");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->entries.size(), 2u);
  EXPECT_EQ(decoded->entries.at("b").id, "3");
  EXPECT_TRUE(decoded->uploads.empty());
  EXPECT_TRUE(decoded->pending_deletes.empty());
  EXPECT_EQ(decoded->trash_purged, 0);
  EXPECT_TRUE(decoded->blocked.empty());
  EXPECT_TRUE(encode_pair_state(*decoded).starts_with(R"({"entries":{"a":)")) << "paths are written in byte order";
}

TEST(PairStateFile, MissingOrUnreadableFilesGiveAFreshRecord) {
  testing::TempFolder dir;
  EXPECT_EQ(load_pair_state(dir / "none.json"), PairState{});
  testing::TempFolder::write(dir / "bad.json", "{}");
  EXPECT_EQ(load_pair_state(dir / "bad.json"), PairState{});
  ASSERT_TRUE(save_pair_state(dir / "sync" / "p1.json", sample()).ok());
  EXPECT_EQ(load_pair_state(dir / "sync" / "p1.json"), sample());
}

// Paths of one-byte names, each its own chain of folders, make a row of the path table per
// name: a file holding as many names as a state may is read, one with a path more is refused.
TEST(PairStateFile, AFileWhosePathsNameMoreNamesThanAnyStateIsRefused) {
  testing::TempFolder dir;
  std::string below;
  for (int i = 0; i < 8000; ++i) below += "/a";
  const std::size_t most = kMaxStatePathNames / 8001;
  for (const std::size_t paths : {most, most + 1}) {
    std::string text = R"({"entries":{)";
    for (std::size_t i = 0; i < paths; ++i)
      text += (i ? R"(,"chain)" : R"("chain)") + std::to_string(i) + below + R"(":{"id":"1","dir":true})";
    testing::TempFolder::write(dir / "p.json", text + R"(},"tree":{},"cursor":""})");
    const auto loaded = load_pair_state(dir / "p.json", PairStateOwner{});
    if (paths == most) {
      EXPECT_EQ(loaded.refused, "");
      EXPECT_EQ(loaded.state.entries.size(), most);
    } else {
      EXPECT_NE(loaded.refused.find("more than 3200000 names in its paths"), std::string::npos) << loaded.refused;
    }
  }
}

// (That a failed write leaves the previous file whole is the atomic writer's own test.)
TEST(PairStateFile, AFailedSaveWarnsAndWritesNothing) {
  testing::TempFolder dir;
  const std::string blocker = "a file where the state folder should be";
  testing::TempFolder::write(dir / "sync", blocker);
  const auto path = dir / "sync" / "p.json";
  testing::LogCapture log;
  EXPECT_FALSE(save_pair_state(path, sample()).ok());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, core::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "varnisk::sync");
  EXPECT_TRUE(records[0].message.starts_with("durum kaydedilemedi: ")) << records[0].message;
  EXPECT_EQ(testing::TempFolder::read(dir / "sync"), blocker);
}

// Changes the sample's node "0a".
template <typename Change>
void node(PairState& state, Change&& change) {
  RNode changed = state.tree.at("0a");
  change(changed);
  state.tree.insert_or_assign(std::move(changed));
}

// The record digest a save tells an unchanged record by: any field changed gives another one.
TEST(PairStateFile, EveryFieldOfTheRecordChangesItsDigest) {
  const std::string same = pair_state_record_digest(sample());
  EXPECT_EQ(pair_state_record_digest(PairState(sample())), same);
  const std::pair<const char*, std::function<void(PairState&)>> changes[] = {
      {"an entry's path", [](PairState& s) { s.entries.erase(s.entries.find("a")), s.entries["A"] = Base{"0a", true, "", 0, 0}; }},
      {"an entry's id", [](PairState& s) { s.entries.at("a").id = NodeId("0c"); }},
      {"an entry's kind", [](PairState& s) { s.entries.at("a").dir = false; }},
      {"an entry's recheck", [](PairState& s) { s.entries.at("b/x.txt").recheck = true; }},
      {"an entry's digest", [](PairState& s) { s.entries.at("b/x.txt").sha = Sha256Text(std::string(64, 'b')); }},
      {"an entry's size", [](PairState& s) { s.entries.at("b/x.txt").size = 13; }},
      {"an entry's time", [](PairState& s) { s.entries.at("b/x.txt").mtime = -4; }},
      {"an entry's identity", [](PairState& s) { s.entries.at("b/x.txt").set_identity(ItemIdentity{7, 8}); }},
      {"a node's parent", [](PairState& s) { node(s, [](RNode& n) { n.parent_id = NodeId("0z"); }); }},
      {"a node's kind", [](PairState& s) { node(s, [](RNode& n) { n.set_kind("file"); }); }},
      {"a node's name", [](PairState& s) { node(s, [](RNode& n) { n.name = ShortText("b"); }); }},
      {"a node's size", [](PairState& s) { node(s, [](RNode& n) { n.size = 1; }); }},
      {"a node's digest", [](PairState& s) { node(s, [](RNode& n) { n.sha256 = Sha256Text("x"); }); }},
      {"a node's trash time", [](PairState& s) { node(s, [](RNode& n) { n.set_trashed_at("now"); }); }},
      {"a node's role", [](PairState& s) { node(s, [](RNode& n) { n.set_role("editor"); }); }},
      {"another node", [](PairState& s) { s.tree["0b"] = RNode{"0b", std::string("0a"), "file", "x", "", std::nullopt, "", 0}; }},
      {"the cursor", [](PairState& s) { s.cursor.clear(); }},
      {"an upload", [](PairState& s) { s.uploads["b/big.bin"] = "/api/v1/drive/uploads/u2"; }},
      {"a held deletion", [](PairState& s) { s.pending_deletes.pop_back(); }},
      {"a held deletion moved", [](PairState& s) { s.pending_local_deletes.push_back(s.pending_deletes.back()), s.pending_deletes.pop_back(); }},
      {"the trash purge", [](PairState& s) { s.trash_purged = 0; }},
      {"a refusal", [](PairState& s) { s.blocked.at("v.exe").mtime = 10; }},
      {"an upload's content", [](PairState& s) { s.upload_content.at("b/big.bin").sent.push_back(SentDigest{1, "d"}); }},
      {"the pair", [](PairState& s) { s.pair_id = "p"; }},
      {"the drive folder", [](PairState& s) { s.root_id = "0r"; }},
      {"the hold", [](PairState& s) { s.hold_deletions = true; }},
  };
  for (const auto& [name, change] : changes) {
    PairState changed = sample();
    change(changed);
    ASSERT_NE(changed, sample()) << name;
    EXPECT_NE(pair_state_record_digest(changed), same) << name;
  }
}

// A save given the seal and the record digest of the file as loaded writes nothing while the
// record is the same, and the changed record once it is not.
TEST(PairStateFile, ASaveOfTheRecordAsLoadedWritesNothing) {
  testing::TempFolder dir;
  const auto path = dir / "sync" / "p1.json";
  PairState state = sample();
  state.pair_id = "p1";
  state.root_id = "0r";
  ASSERT_TRUE(save_pair_state(path, state).ok());
  const auto loaded = load_pair_state(path, PairStateOwner{"p1", "0r"});
  ASSERT_EQ(loaded.refused, "");
  ASSERT_FALSE(loaded.record.empty());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int writes = 0;
  const StateWriteCheck count = counting(writes);
  auto saved = save_pair_state(path, loaded.state, count, loaded.digest, loaded.record);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, loaded.digest);
  EXPECT_EQ(writes, 0);
  PairState changed = loaded.state;
  changed.entries.at("b/x.txt").size = 13;
  saved = save_pair_state(path, changed, count, loaded.digest, loaded.record);
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(*saved, loaded.digest);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(load_pair_state(path, PairStateOwner{"p1", "0r"}).state, changed);
}

// A file of the release before, sealed with SHA-256's 64 digits, is read as sealed; its next save
// seals it with the program's own digest, after which an unchanged record writes nothing.
TEST(PairStateFile, AFileSealedByTheReleaseBeforeIsReadAndSealedAnewByItsNextSave) {
  testing::TempFolder dir;
  const auto path = dir / "sync" / "p1.json";
  PairState owned = sample();
  owned.pair_id = "p1";
  owned.root_id = "0r";
  const std::string text = file_text(owned);
  const std::size_t seal_at = text.rfind(R"(,"digest":")");
  ASSERT_EQ(text.size() - seal_at, 11 + 128 + 2);
  core::Sha256 sha;
  sha.update(std::string_view(text).substr(0, seal_at));
  const std::string earlier = text.substr(0, seal_at) + R"(,"digest":")" + sha.finish_hex() + R"("})";
  for (std::size_t at = 0; at < earlier.size(); ++at) {
    std::string flipped = earlier;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    EXPECT_FALSE(decode_pair_state(flipped).ok()) << "byte " << at;
  }
  testing::TempFolder::write(path, earlier);
  const auto loaded = load_pair_state(path, PairStateOwner{"p1", "0r"});
  ASSERT_EQ(loaded.refused, "");
  EXPECT_EQ(loaded.state, owned);
  EXPECT_EQ(loaded.digest.size(), 64u);
  int writes = 0;
  const StateWriteCheck count = counting(writes);
  auto saved = save_pair_state(path, loaded.state, count, loaded.digest, loaded.record);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(saved->size(), 128u);
  const auto again = load_pair_state(path, PairStateOwner{"p1", "0r"});
  ASSERT_EQ(again.refused, "");
  EXPECT_EQ(again.state, owned);
  EXPECT_EQ(again.digest, *saved);
  ASSERT_TRUE(save_pair_state(path, again.state, count, again.digest, again.record).ok());
  EXPECT_EQ(writes, 1);
}

// `text` (an object) sealed as the program seals its files.
std::string sealed(std::string_view text) {
  const std::string_view body = text.substr(0, text.rfind('}'));
  core::Blake2b512 digest;
  digest.update(body);
  return std::string(body) + R"(,"digest":")" + digest.finish_hex() + R"("})";
}

// Until a file written now counts as settled, and is read by three threads at once.
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// A settled file is read in pieces, its tree on a thread of its own from where the program writes
// it, right after the entries. Whatever the layout, the file reads as its text does: the tree found
// there is taken only where the reading of the file meets it.
TEST(PairStateFile, AFileReadsAsItsTextDoesWhereverItsTreeIs) {
  constexpr std::string_view kNode = R"({"id":"1","parent_id":null,"kind":"f","name":"n","trashed_at":null})";
  const std::string node = std::string(kNode);
  const std::string other = R"({"id":"9","parent_id":null,"kind":"f","name":"m","trashed_at":null})";
  const std::string base = R"({"id":"1","dir":false})";
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"as the program writes it", file_text(sample())},
      {"a top-level path named tree",
       R"({"entries":{"a":)" + base + R"(,"tree":)" + base + R"(},"tree":{"1":)" + node + R"(},"cursor":""})"},
      {"a tree in an unknown field of an entry",
       R"({"entries":{"p":{"id":"1","dir":false,"x":{},"tree":{"9":)" + other + R"(}}},"tree":{"1":)" + node +
           R"(},"cursor":""})"},
      {"white space before the tree", R"({"entries":{"p":)" + base + R"(}, "tree" : {"1":)" + node + R"(},"cursor":""})"},
      {"the tree first", R"({"tree":{"1":)" + node + R"(},"entries":{"p":)" + base + R"(},"cursor":""})"},
      {"an empty tree", R"({"entries":{"p":)" + base + R"(},"tree":{},"cursor":""})"},
      {"a damaged tree", R"({"entries":{"p":)" + base + R"(},"tree":{"1":{"id":"1"}},"cursor":""})"},
      {"a tree that ends the file early", R"({"entries":{"p":)" + base + R"(},"tree":{"1":)" + node + "}"},
      {"two trees", R"({"entries":{"p":)" + base + R"(},"tree":{"1":)" + node + R"(},"tree":{},"cursor":""})"},
      {"a tree in another map",
       R"({"entries":{"p":)" + base + R"(},"blocked":{"q":[1,2]},"tree":{"1":)" + node + R"(},"cursor":""})"},
      {"a node under another's key", R"({"entries":{"p":)" + base + R"(},"tree":{"2":)" + node + R"(},"cursor":""})"},
  };
  testing::TempFolder dir;
  // A pair whose entries and tree each take more than the reader's few mebibytes at hand.
  PairState large = sample();
  for (int i = 0; i < 12000; ++i) {
    const std::string id = "n" + std::to_string(i);
    large.entries["f/" + std::string(200, 'x') + std::to_string(i)] = Base{id, false, std::string(64, 'b'), 1, 2};
    large.tree[id] = RNode{id, std::string("0a"), "file", std::string(200, 'y') + id, std::string(64, 'c'), std::nullopt, "", 1};
  }
  testing::TempFolder::write(dir / "large.json", file_text(large));
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    texts.push_back(row.name == std::string_view("as the program writes it") ? row.text : sealed(row.text));
    testing::TempFolder::write(dir / ("row" + std::to_string(texts.size()) + ".json"), texts.back());
  }
  // Whichever byte of a sealed file that names its owner changes, the file is refused.
  const std::string owned = sealed(rows[2].text.substr(0, rows[2].text.size() - 1) + R"(,"pair_id":"p","root_id":"r"})");
  testing::TempFolder::write(dir / "owned.json", owned);
  for (std::size_t at = 0; at < owned.size(); ++at) {
    std::string flipped = owned;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    testing::TempFolder::write(dir / ("flipped" + std::to_string(at) + ".json"), flipped);
  }
  let_settle();
  EXPECT_EQ(load_pair_state(dir / "large.json", PairStateOwner{}).state, large);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto decoded = decode_pair_state(texts[i]);
    const auto loaded = load_pair_state(dir / ("row" + std::to_string(i + 1) + ".json"), PairStateOwner{});
    EXPECT_EQ(loaded.refused.empty(), decoded.ok()) << rows[i].name << ": " << loaded.refused;
    EXPECT_EQ(loaded.state, decoded.ok() ? decoded.value() : PairState{}) << rows[i].name;
  }
  ASSERT_EQ(load_pair_state(dir / "owned.json", PairStateOwner{"p", "r"}).refused, "");
  for (std::size_t at = 0; at < owned.size(); ++at)
    EXPECT_NE(load_pair_state(dir / ("flipped" + std::to_string(at) + ".json"), PairStateOwner{"p", "r"}).refused, "")
        << "byte " << at;
}

// A sealed file that something else keeps changing in place, one byte of a name back and forth,
// while it loads, settled at first: no load takes a state whose bytes its seal does not cover (the
// file is read by one thread that hashes what it decodes, or refused as changed meanwhile).
TEST(PairStateFile, AFileChangedWhileItLoadsIsNeverTakenWithBytesItsSealDoesNotCover) {
  testing::TempFolder dir;
  const auto path = dir / "sync" / "p.json";
  PairState large = sample();
  for (int i = 0; i < 6000; ++i) {
    const std::string id = "n" + std::to_string(i);
    large.entries["f/" + std::to_string(i)] = Base{id, false, std::string(64, 'b'), 1, 2};
    large.tree[id] = RNode{id, std::string("0a"), "file", std::string(200, 'y') + id, std::string(64, 'c'), std::nullopt, "", 1};
  }
  const std::string text = file_text(large);
  testing::TempFolder::write(path, text);
  const std::size_t name_at = text.find("yyyy", text.find(R"(},"tree":{)"));
  ASSERT_NE(name_at, std::string::npos);
  let_settle();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    const core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    for (char c = 'z'; !done.load(); c = c == 'z' ? 'y' : 'z') (void)!::pwrite(fd.get(), &c, 1, static_cast<off_t>(name_at));
    (void)!::pwrite(fd.get(), "y", 1, static_cast<off_t>(name_at));
  });
  int taken = 0;
  for (int i = 0; i < 40; ++i) {
    const auto loaded = load_pair_state(path, PairStateOwner{});
    if (!loaded.refused.empty()) continue;
    ++taken;
    EXPECT_EQ(loaded.state, large) << "load " << i;
  }
  done = true;
  changer.join();
  EXPECT_EQ(load_pair_state(path, PairStateOwner{}).state, large) << taken << " of 40 taken while it changed";
}

TEST(PairStateFile, FileNamesStayInsideTheFolder) {
  const std::filesystem::path folder = "/data/sync";
  EXPECT_EQ(pair_state_file_path(folder, "pair-1"), folder / "pair-1.json");
  for (const char* id : {"../../escape", "..", ".", "", "a/b"}) {
    const auto path = pair_state_file_path(folder, id);
    EXPECT_EQ(path.parent_path(), folder) << id;
    EXPECT_TRUE(path.filename().string().starts_with("pair-")) << id;
  }
}

}  // namespace
}  // namespace varnisk::sync
