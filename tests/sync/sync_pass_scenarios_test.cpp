// The sync pass as scenarios: a local folder, the fake drive and a base are described, one
// pass runs, and the local tree, the drive's tree, the base and the outcome are checked.
// Cases that mend a fault of the plain algorithm say so in their name ("mend_").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>

#include "core/json.h"
#include "support/bounded_wait.h"
#include "support/log_capture.h"
#include "support/peak_memory.h"
#include "sync/engine/content_hash.h"
#include "sync/engine/sync_paths.h"
#include "sync/store/pair_state_file.h"
#include "sync/sync_scenario.h"

namespace varnisk::sync_testing {
namespace {

using Files = std::map<std::string, std::string>;
using PassResult = Result<sync::PassOutcome, sync::SyncError>;

// Writes the files ("/" for a folder) locally and syncs them up, so they form the base.
void synced(SyncScenario& s, const Files& files) {
  // The map is ordered by path, so a folder comes before what lies in it: "d" is made before
  // "d/a.txt" is written. Folders have to be listed as entries of their own, although writing a
  // file also makes the folders above it, because the whole map is compared with the drive's tree
  // below. With {"d/a.txt", "A"} but no {"d", "/"} the comparison fails and the set-up stops.
  for (const auto& [path, content] : files) {
    // The one-character content "/" is the mark of a folder, and the tree readers give the same
    // mark back. A file whose bytes are a single slash can therefore not be described in these
    // maps.
    if (content == "/") s.make_local_folder(path);
    else s.write_local(path, content);
  }
  s.clean_pass();
  // A fatal assertion in a helper returns from the helper only, and the case's `given` goes on
  // after it. The runner of the table looks for a fatal failure once `given` has returned and
  // leaves before the tested pass, so a broken base is reported here and not as a row of
  // misleading differences later.
  ASSERT_EQ(s.drive.tree(), files) << "the base could not be set up";
  // The upload requests of the set-up are forgotten, so that a count taken later sees just what
  // followed. The table's runner clears the list again after `given`, but the stand-alone tests
  // that call this helper have no such second clearing.
  s.drive.requests.clear();
}

// Adding 1000 gives four digits to every index below 9000, so the order of the names as text is
// the order of the indexes. Without it "f10" would sort before "f2", and the cases that expect the
// first held path to be "f1000", or "f1081" once the first 81 are gone, would not hold.
std::string numbered(int i) { return "f" + std::to_string(1000 + i); }

// `total` synced files "f1000", "f1001", ..., of which the first `removed` are then deleted
// locally; the answer to held deletions is `decision`, given (as the user gives it) to what a
// pass held and showed.
void mass_deletion(SyncScenario& s, int total, int removed, sync::MassDeleteDecision decision) {
  // Each file gets bytes of its own ("c0", "c1", ...), so no two of them have the same digest and
  // none can be matched with another by content.
  Files files;
  for (int i = 0; i < total; ++i) files[numbered(i)] = "c" + std::to_string(i);
  synced(s, files);
  for (int i = 0; i < removed; ++i) s.remove_local(numbered(i));
  // With None the helper stops before running a pass, so the tested pass is the first one to see
  // the deletions. With an answer, one more pass runs here, because an answer is about paths that
  // a pass has already recorded as held. The decision is then left in the inputs, where it also
  // reaches later passes until the case sets it back to None.
  if (decision == sync::MassDeleteDecision::None) return;
  ASSERT_TRUE(s.clean_pass().waiting);
  s.inputs.decision = decision;
}

// `total` synced files as above, of which the drive trashes the files from `from` to before `to`.
void drive_trashes(SyncScenario& s, int from, int to) {
  // The upper bound is left out, so (81, 141) trashes the 60 files with indexes 81 to 140. The id
  // is looked up by path and dereferenced at once, which means that each file still has to be on
  // the drive under its synced name; calling this twice for the same index breaks that.
  for (int i = from; i < to; ++i) s.drive.trash(*s.drive.id_at(numbered(i)));
}
void synced_files(SyncScenario& s, int total) {
  Files files;
  for (int i = 0; i < total; ++i) files[numbered(i)] = "c" + std::to_string(i);
  synced(s, files);
}
// `total` synced files, of which the drive trashes the first `trashed`: a pass holds those and
// shows them.
void held_drive_deletions(SyncScenario& s, int total, int trashed) {
  // The order matters: the files have to be agreed first, then trashed on the drive, then met by a
  // pass that holds them. Since that pass has recorded the held paths in the state, the case that
  // follows can answer with Apply or Refuse, and what the drive trashes after this call is not
  // covered by the answer.
  synced_files(s, total);
  drive_trashes(s, 0, trashed);
  ASSERT_TRUE(s.clean_pass().waiting);
}

// Requests that begin with `prefix` ("PUT", "GET /api/v1/drive/nodes/", ...).

std::vector<std::string> requests_of(const SyncScenario& s, std::string_view prefix) {
  // The recorded requests are lines of method, blank and URL, in the order they were sent, so
  // "PUT" takes in every PUT and a longer prefix narrows it to one address. The list covers the
  // time since it was last cleared. Copies are returned, so a case may keep the result while
  // further passes add requests.
  std::vector<std::string> out;
  for (const auto& r : s.drive.requests)
    if (r.starts_with(prefix)) out.push_back(r);
  return out;
}

// Only the method and the kind are set; the other fields keep the defaults of Fault. The cases
// that use this let one request meet the refusal and count on the following pass to get through,
// as the upload that is interrupted and then resumed does.
Fault refuse(std::string method) {
  Fault fault;
  fault.method = std::move(method);
  fault.kind = Fault::Kind::Refuse;
  return fault;
}

// Gives the digest in the same hexadecimal form as the base and the cached nodes keep it, because
// it runs the engine's own hash over the content. Large contents are compared by it too, so that a
// failing check prints 64 characters and not 17 MiB.
std::string sha_of(std::string_view content) {
  sync::Sha256 sha;
  sha.update(content);
  return sha.finish_hex();
}

bool has_base(const SyncScenario& s, const std::string& path) { return s.state.entries.contains(path); }

// "z/in.txt" is edited here while the drive replaces the folder "z" by a file.
void edit_while_the_drive_makes_z_a_file(SyncScenario& s) {
  // The local edit leaves an agreed file changed inside a folder that the drive is about to lose.
  // On the drive the folder is trashed before the file is put in its place, since the lookup of
  // "z" has to find the folder. The new "z" is thus another node with another id, not the old one
  // turned into a file.
  s.write_local("z/in.txt", "edited");
  s.drive.trash(*s.drive.id_at("z"));
  s.drive.put_path("z", "now a file");
}

// `edit` runs once during the pass, after the scan: when the first download ("a.txt", put on
// the drive here, so it comes before the other paths) writes its temporary file.
void edit_during_the_pass(SyncScenario& s, std::function<void(SyncScenario&)> edit) {
  // The file has to be new on the drive, or the pass would have nothing to download and the hook
  // would never fire. It stays in both trees afterwards, which is why the cases that use this
  // helper list "a.txt" in what they expect.
  s.drive.put_path("a.txt", "A");
  // The hook sits in front of the file system's operations and waits for the first open for
  // writing below the temporary folder. By then the pass has scanned the folder and chosen its
  // actions, so what `edit` does is news to it and has to be caught by the looks just before each
  // action. The flag is captured by value in a mutable lambda, so it lives as long as the hook and
  // lets the edit run once.
  s.fs->before = [&s, edit = std::move(edit), done = false](std::string_view op, std::string_view path) mutable {
    if (done || op != "open_write" || !path.starts_with(".varnisk-sync/tmp/")) return;
    done = true;
    edit(s);
  };
}

// The folder "d" and the file "e.txt" are deleted here; `on_drive` runs once while the pass
// downloads "a.txt" (new on the drive), after its listing and before its deletions go out. The
// pass also pushes a new local file, so the feed holds changes of its own too.
void deleted_here_while_the_drive_changes(SyncScenario& s, std::function<void(SyncScenario&)> on_drive) {
  // Two deletions come out of this, not four: the folder "d" goes as one item with the two files
  // in it, and "e.txt" is the other. The cases count in these units, so a held back total of 2
  // means "d" and "e.txt".
  synced(s, {{"d", "/"}, {"d/d1.txt", "D1"}, {"d/d2.txt", "D2"}, {"e.txt", "E"}, {"keep.txt", "K"}});
  s.remove_local("d");
  s.remove_local("e.txt");
  s.write_local("up.txt", "U");
  const std::string a_id = s.drive.put_path("a.txt", "A");
  // The hook compares the whole URL with the content address of "a.txt", so neither the listing
  // nor the upload of "up.txt" sets it off. It runs before the fake drive answers. The changes
  // made in it are later than the listing the pass decided from, and earlier than the look it
  // takes before deleting.
  s.drive.before_request = [&s, a_id, on_drive = std::move(on_drive), done = false](const net::HttpRequest& request) mutable {
    if (done || request.url != "/api/v1/drive/nodes/" + a_id + "/content") return;
    done = true;
    on_drive(s);
  };
}

// A backup of the pair's folder taken an hour ago put back in its place, as `rsync -a --delete`
// does: its files (as `files` gives them) with their older times, and every other item gone.
void put_back_in_place(SyncScenario& s, const Files& files) {
  // Whatever the backup lacks is removed first. With a backup of "a.txt" and "b.txt" over a folder
  // that also holds "m.txt" and "n.txt", those two go, and to the next pass they look like
  // deletions made by the user.
  for (const auto& [path, content] : s.local_tree())
    if (!files.contains(path)) s.remove_local(path);
  // The time has to be set after the write, because writing gives the file the present time. An
  // agreed file that now has other bytes and an older time than its base is the sign by which the
  // pass tells a folder put back from ordinary edits.
  for (const auto& [path, content] : files) {
    s.write_local(path, content);
    s.set_local_mtime(path, std::chrono::system_clock::now() - std::chrono::hours(1));
  }
}

// One more pass, with nobody editing during it.
void quiet_pass(SyncScenario& s) {
  // Both hooks are dropped before the pass runs. Some of them act on each DELETE or each content
  // request and not once, so left in place they would advance the clock or write files again
  // during a pass that is meant to show how the two sides settle. The hooks hold a reference to
  // the scenario, not a copy, so dropping them loses no state.
  s.fs->before = nullptr;
  s.drive.before_request = nullptr;
  s.clean_pass();
}

// Compares whole trees, folders included, so an item too many on either side fails as surely as a
// missing one. The engine's own folder does not appear in the trees, which lets cases with items
// in the trash use the same check.
void expect_on_both_sides(const SyncScenario& s, const Files& files) {
  EXPECT_EQ(s.local_tree(), files);
  EXPECT_EQ(s.drive.tree(), files);
}

// A name of `count` times the character `ch` and ".txt".
std::string repeated(std::string_view ch, int count, std::string_view ext) {
  // `count` is a number of characters while file systems limit bytes. The two-byte letter taken
  // 125 times gives 250 bytes and ".txt" makes 254; the three-byte one taken 83 times gives 249
  // and then 253. Both fit in a name of 255 bytes but leave no room for the addition that a
  // conflict copy needs.
  std::string out;
  for (int i = 0; i < count; ++i) out += ch;
  return out + std::string(ext);
}

// Two files to come down; creating the first one's temporary file fails with `code`.
void two_downloads_the_first_failing_with(SyncScenario& s, int code) {
  s.drive.put_path("a.txt", "A");
  s.drive.put_path("b.txt", "B");
  // The rule names an operation, the start of a path, the error to give and how often. One time is
  // enough for "a.txt", which comes first in path order, while "b.txt" then finds the disk
  // working. What the pass does with "b.txt" depends on the code: a full disk or a denied access
  // costs one file, a read-only disk or an I/O error ends the pass.
  s.fs->rules.push_back({"open_write", ".varnisk-sync/tmp/", code, 1});
}

// 17 MiB of one byte: three tus chunks, the last one short.
std::string chunks_of(char fill) { return std::string(17 * 1024 * 1024, fill); }

// "b.txt" and "c.txt" are deleted here, and the drive takes 0.1 s over each DELETE; while it
// deletes "b.txt", a drive user saves an edit of "c.txt". A drive without a feed position is
// asked about the node itself.
void changed_during_the_deletion_before(SyncScenario& s, bool feed_position,
                                        std::function<void(SyncScenario&)> change) {
  // Set before the base is made, so that not even the first pass can store a feed position. Set
  // later, the state would still hold one from the set-up and the pass could read the feed.
  s.drive.gives_feed_position = feed_position;
  synced(s, {{"b.txt", "B"}, {"c.txt", "C"}, {"keep.txt", "K"}});
  s.remove_local("b.txt");
  s.remove_local("c.txt");
  // The hook runs before the fake drive carries out the request, so `change` happens while the
  // DELETE of "b.txt" is on its way and before its answer. The count is raised for each DELETE but
  // matches 1 only once. The 0.1 s is short on purpose against the 3 s of the slower helper: what
  // has to bring about the new look is the answer to the former deletion, not a long wait.
  s.drive.before_request = [&s, change = std::move(change), deletes = 0](const net::HttpRequest& request) mutable {
    if (request.method != "DELETE") return;
    s.clock.advance(std::chrono::milliseconds(100));
    if (++deletes == 1) change(s);
  };
}
void edited_during_the_deletion_before(SyncScenario& s, bool feed_position) {
  changed_during_the_deletion_before(s, feed_position, [](SyncScenario& s) {
    s.drive.set_content(*s.drive.id_at("c.txt"), "C edited during the first deletion");
  });
}

// What the drive was asked after its listing, the listing's own pages left out.
std::vector<std::string> requests_after_the_listing(const SyncScenario& s) {
  // Leaves out the full listing and the change feed alike, since both lie below the same address.
  // It therefore fits a drive without a feed position, where the looks before a deletion ask for
  // single nodes. On a drive with a feed those looks would be left out as well.
  std::vector<std::string> out;
  for (const auto& r : s.drive.requests)
    if (!r.starts_with("GET /api/v1/drive/sync/")) out.push_back(r);
  return out;
}

// A pair folder on a file system that refuses both an exclusive rename and hard links (exFAT
// through FUSE, as a USB stick is mounted).
void on_a_file_system_without_links(SyncScenario& s) {
  // With both refused, neither of the two usual ways to place an item without replacing another
  // one is left, and the engine has to claim the name first. The flags may be set after the base
  // was made, as they act on the calls that follow.
  s.fs->lacks_rename_noreplace = true;
  s.fs->lacks_hard_links = true;
}

// A pair folder on a file system that keeps times in two-second ticks (FAT, exFAT through FUSE),
// and a pass clock that is the file system's, so a file the pass writes lands in the tick of its
// record.
void on_a_file_system_with_two_second_times(SyncScenario& s) {
  // Times below the pair's folder are cut down to even ticks of two seconds. The wall clock of the
  // pass is then no longer set ahead, so a file that the pass writes carries the tick in which its
  // record is made. A file the test writes just before the pass would now count as fresh and wait,
  // so such files are given an older or a far later time.
  s.fs->coarse_times = FaultyFs::CoarseTimes{s.root(), std::chrono::seconds(2)};
  s.clock_ahead = std::chrono::seconds(0);
}

// The next pass, with its clock far enough on that nothing the test wrote is still fresh.
PassResult later_pass(SyncScenario& s) {
  // Ten seconds are more than the two seconds in which a file counts as fresh and more than one
  // tick of the coarse file system, so both are over for everything written so far. The result is
  // handed back unchecked, and the caller passes it to ok().
  s.clock_ahead = std::chrono::seconds(10);
  return s.pass();
}

const sync::PassOutcome& ok(const PassResult& result) {
  // On a failed pass the check is reported and an outcome of zeros is returned, so the rest of the
  // case can go on without touching a value that is not there. The empty outcome is static because
  // a reference is returned. For a good pass the reference points into `result`: a temporary may
  // be passed inside one EXPECT, but keeping the reference beyond that statement would leave it
  // dangling.
  static const sync::PassOutcome empty;
  EXPECT_TRUE(result.ok()) << describe(result);
  return result.ok() ? result.value() : empty;
}

// The file system keeps no lasting inode numbers (an overlay mount, a network folder): every look
// at an item below the root gives another number and no birth time, so no item has an identity.
void without_lasting_identities(SyncScenario& s) {
  // The counter goes up with each look, so two looks at one file give two numbers and nothing can
  // be recognised by them. The birth time is cleared as well, and together this leaves the item's
  // identity unknown, which one of the cases asserts before it goes on. The root, whose path is
  // empty, keeps its numbers, so the pair's folder itself is still known as the same one.
  s.fs->restat = [next = std::uint64_t{1} << 41](std::string_view path, sync::FsStat& stat) mutable {
    if (path.empty()) return;
    stat.inode = next++;
    stat.birth = 0;
  };
}

// Moved here while the drive deleted them: the folder "old" renamed "new" and a file added to it,
// "f.txt" moved into "d" as it was, "g.txt" moved into "d" and edited.
void moved_here_while_the_drive_deletes_them(SyncScenario& s) {
  // Between them the three moves cover a folder with one file more than before, a file with the
  // same bytes under a new name, and a file whose bytes changed as well. No pass runs between the
  // moves here and the trashing, so the drive's items are still found under their old names at the
  // end.
  synced(s, {{"old", "/"}, {"old/a.txt", "A"}, {"old/b.txt", "B"}, {"f.txt", "F"}, {"g.txt", "G"}, {"d", "/"}});
  std::filesystem::rename(s.root() / "old", s.root() / "new");
  s.write_local("new/added.txt", "added here");
  std::filesystem::rename(s.root() / "f.txt", s.root() / "d" / "f2.txt");
  std::filesystem::rename(s.root() / "g.txt", s.root() / "d" / "g.txt");
  s.write_local("d/g.txt", "G edited");
  for (const char* path : {"old", "f.txt", "g.txt"}) s.drive.trash(*s.drive.id_at(path));
}

// What the drive deleted stays deleted; what was edited or added here goes up.
void expect_the_drives_deletions_kept(SyncScenario& s, const PassResult& r) {
  EXPECT_TRUE(ok(r).errors.empty()) << describe(r);
  // "new" survives as a folder because it holds "added.txt", which the drive never had, and it
  // goes up again for that file. "a.txt" and "b.txt" in it were agreed and untouched, so they
  // follow the drive's deletion. "d/g.txt" goes up because its bytes are not those that the drive
  // deleted.
  expect_on_both_sides(s, {{"d", "/"}, {"d/g.txt", "G edited"}, {"new", "/"}, {"new/added.txt", "added here"}});
  // The items lie in the trash under the places they had here when they were taken, "new/a.txt"
  // and not "old/a.txt". This also shows that the deletion found them after the move.
  EXPECT_EQ(s.trash(), (Files{{"new/a.txt", "A"}, {"new/b.txt", "B"}, {"d/f2.txt", "F"}}));
}

// "older.txt" and "x/f.txt" (written two hours ago) and "newer.txt" and "y/f.txt" (an hour ago),
// synced, with "c.txt".
void older_and_newer_synced(SyncScenario& s) {
  // The base is made by hand and not through the common helper, because the times have to be set
  // after the files are written and before the pass records them. Afterwards, swapping "older.txt"
  // and "newer.txt" puts a time of two hours ago where one hour was agreed, with other bytes.
  // Judged by path alone, that is just what a backup put back looks like.
  s.write_local("older.txt", "older");
  s.write_local("newer.txt", "newer");
  s.write_local("x/f.txt", "x older");
  s.write_local("y/f.txt", "y newer");
  s.write_local("c.txt", "C");
  for (const char* path : {"older.txt", "x/f.txt"})
    s.set_local_mtime(path, std::chrono::system_clock::now() - std::chrono::hours(2));
  for (const char* path : {"newer.txt", "y/f.txt"})
    s.set_local_mtime(path, std::chrono::system_clock::now() - std::chrono::hours(1));
  s.clean_pass();
  s.drive.requests.clear();
}

// "b.txt", "d" (a folder), "e.txt" and "z.txt" are deleted here, and the drive takes 3 s over
// each DELETE. A drive user edits "e.txt" after the pass's listing, before it looks again (while
// the pass downloads "a.txt"), and, during the first DELETE ("b.txt"), edits "z.txt" and adds
// "d/new.txt". A drive without a feed position is listed whole instead of read from the feed.
void deleted_here_while_the_drive_takes_its_time(SyncScenario& s, bool feed_position) {
  s.drive.gives_feed_position = feed_position;
  synced(s, {{"b.txt", "B"}, {"d", "/"}, {"d/d1.txt", "D1"}, {"e.txt", "E"}, {"keep.txt", "K"}, {"z.txt", "Z"}});
  for (const char* path : {"b.txt", "d", "e.txt", "z.txt"}) s.remove_local(path);
  // The download of "a.txt" gives the hook a moment that is after the listing and before the first
  // deletion. Without a file to fetch, the edit of "e.txt" would have no request to hang on.
  const std::string a_id = s.drive.put_path("a.txt", "A");
  // One hook serves two moments. The content request of "a.txt" brings the edit of "e.txt" and
  // then falls through, as it is no DELETE. Each DELETE costs 3 s of the clock, and the first of
  // them also brings the edit of "z.txt" and the new file in "d". Of the four deletions decided
  // from the listing, three are thus out of date by the time their turn comes.
  s.drive.before_request = [&s, a_id, deletes = 0](const net::HttpRequest& request) mutable {
    if (request.url == "/api/v1/drive/nodes/" + a_id + "/content")
      s.drive.set_content(*s.drive.id_at("e.txt"), "E edited before the look");
    if (request.method != "DELETE") return;
    s.clock.advance(std::chrono::seconds(3));
    if (++deletes > 1) return;
    s.drive.set_content(*s.drive.id_at("z.txt"), "Z edited during the first deletion");
    s.drive.put_path("d/new.txt", "N");
  };
}

// Shared by the drive with a feed and the one without, since the way of looking must not change
// the result. Holding back is not the end of it: the pass after that sees the edits in its own
// listing and brings the files down again.
void expect_only_the_first_deletion_went(SyncScenario& s, const PassResult& r) {
  EXPECT_EQ(ok(r).remote_deletes, 1u) << "b.txt";
  EXPECT_EQ(ok(r).held_back, 3u) << "d, e.txt and z.txt";
  EXPECT_EQ(requests_of(s, "DELETE").size(), 1u);
  EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"B"});
  quiet_pass(s);
  expect_on_both_sides(s, {{"a.txt", "A"}, {"d", "/"}, {"d/new.txt", "N"}, {"e.txt", "E edited before the look"},
                           {"keep.txt", "K"}, {"z.txt", "Z edited during the first deletion"}});
  // "d/d1.txt" was deleted here and nobody touched it on the drive, so once "d/new.txt" keeps the
  // folder alive the deletion applies to that one file. "B" is from the first pass and "D1" from
  // the quiet one.
  EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"B", "D1"})) << "only what nobody edited";
}

// Builds the name that the engine is expected to give a copy, with the wall time cut down to the
// minute. The clock is read when this is called, so the call has to come while the clock is still
// in the minute in which the copy was made. The addition takes 43 bytes: 26 up to the time, 16 for
// the time and one closing bracket.
std::string copy_name(std::string_view stem, std::string_view ext, const SyncScenario& s) {
  const auto now = std::chrono::floor<std::chrono::minutes>(s.clock.now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{now - day};
  char time[32];
  // Hours and minutes are joined by a dot because a colon is not allowed in names on every
  // desktop. That dot is what makes the numbering of a second copy delicate: a search for the last
  // dot of a copy without an extension would find this one. The text has 16 characters, so the
  // buffer of 32 is ample.
  std::snprintf(time, sizeof time, "%04d-%02u-%02u %02d.%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
  return std::string(stem) + " (conflicted copy DESK-01 " + time + ")" + std::string(ext);
}

// The stem of `ch`s that a copy of a longer such name keeps: the copy fits in 255 bytes with
// room for " (999)".
std::string copy_stem(std::string_view ch, const SyncScenario& s) {
  // The tail is the addition of 43 bytes and ".txt", 47 in all, and 249 is 255 less the 6 bytes of
  // " (999)". This leaves 202 bytes for the stem: 101 two-byte characters make exactly 202, and 67
  // three-byte ones make 201, as another would give 204. Whole characters are added, so the
  // expected name never ends in half of one.
  const std::size_t tail = copy_name("", ".txt", s).size();
  std::string stem;
  while (stem.size() + ch.size() + tail <= 249) stem += ch;
  return stem;
}

// Puts the passes' wall clock some 20 seconds into a minute, more than a minute ahead of the
// real time, so that the passes of one case fall in the same minute.
void passes_in_one_minute(SyncScenario& s) {
  // Two minutes are added, the result is cut to the minute and 20 seconds are put on top, which
  // lies between 80 and 140 seconds ahead. At 45 seconds past a minute the sum is 95 seconds
  // ahead. About 40 seconds of that minute are left for the passes of the case. Being that far
  // ahead also means that no file just written counts as fresh.
  const auto now = std::chrono::system_clock::now();
  const auto wall = std::chrono::floor<std::chrono::minutes>(now + std::chrono::minutes(2)) + std::chrono::seconds(20);
  s.clock_ahead = std::chrono::duration_cast<std::chrono::seconds>(wall - now);
  // The clock is set at once, not just from the next pass on, because a case may ask for the name
  // of a copy before any pass has run.
  s.clock.set_wall(now + s.clock_ahead);
}

// A conflict on `name` that has already made one copy in this minute, then meets a second one.
void two_conflicts_in_one_minute(SyncScenario& s, const std::string& name) {
  // The clock comes first, so that the base, the first conflict and the tested pass all fall in
  // one minute. After the first conflict both sides hold "theirs 1" under the name and "mine 1" in
  // the copy. The second pair of edits then starts from an agreed state and is a new conflict
  // whose copy would get a name already taken.
  passes_in_one_minute(s);
  synced(s, {{name, "base"}});
  s.write_local(name, "mine 1");
  s.drive.set_content(*s.drive.id_at(name), "theirs 1");
  EXPECT_EQ(s.clean_pass().conflicts.size(), 1u);
  s.write_local(name, "mine 2");
  s.drive.set_content(*s.drive.id_at(name), "theirs 2");
}

// The second copy is numbered where the name's extension starts, not inside the time.
void expect_a_numbered_second_copy(SyncScenario& s, const PassResult& r, std::string_view stem,
                                   std::string_view ext, std::string name = {}) {
  // For a short name the stem and the extension put together are the name itself. For a long one
  // the stem is what is left after cutting, so the caller has to give the full name as well.
  if (name.empty()) name = std::string(stem) + std::string(ext);
  const std::string first = copy_name(stem, ext, s);
  // The number stands between the closing bracket and the extension: "report", then the addition,
  // then " (2)", then ".docx". The copy is built without an extension and both are added here, so
  // that the dot in the time plays no part in the expectation.
  const std::string second = copy_name(stem, "", s) + " (2)" + std::string(ext);
  // The outcome lists what this pass made, so the first copy, made by the pass in the set-up, is
  // not in it. It is still checked below: it has to keep "mine 1" on both sides.
  EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{second});
  const Files both{{name, "theirs 2"}, {first, "mine 1"}, {second, "mine 2"}};
  EXPECT_EQ(s.local_tree(), both);
  EXPECT_EQ(s.drive.tree(), both);
}

// Both sides edit the file `name` after it was synced.
void edited_on_both_sides(SyncScenario& s, const std::string& name) {
  synced(s, {{name, "base"}});
  s.write_local(name, "mine");
  s.drive.set_content(*s.drive.id_at(name), "theirs");
}

// The conflict on `name` made the copy `copy` on both sides, in one pass and without errors.
void expect_one_copy(SyncScenario& s, const PassResult& r, const std::string& name, const std::string& copy) {
  // The limit is on bytes, and 255 is what common file systems allow for one name. A copy over it
  // could not be created at all, and the two sides would stay apart at each pass.
  EXPECT_LE(copy.size(), 255u);
  EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
  EXPECT_TRUE(ok(r).errors.empty()) << describe(r);
  expect_on_both_sides(s, {{name, "theirs"}, {copy, "mine"}});
}

// Long names (255 and 228 bytes) whose only dot is followed by a blank: all of each is the name
// to cut, the dot and what follows it included.
const std::string kDoctorName = "Dr. " + std::string(251, 'a');
// 4 and 224 bytes make 228, and the 43 bytes of the addition would bring it to 271, so this name
// has to be cut although it is well below the limit itself. The other one has 255 bytes already.
// In both, treating what follows the dot as an extension to be kept whole would leave nothing to
// shorten.
const std::string kVersionName = "v2. " + std::string(224, 'b');

// One row of the table. `given` builds the situation and may run passes of its own, exactly one
// more pass is run by the test, and `then` receives its result and may go on with further passes.
// The two functions share nothing but the scenario, so values that both need are worked out twice
// or kept in the scenario's state.
struct Case {
  // It becomes part of the test's name, so it has to be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  std::function<void(SyncScenario&)> given;
  std::function<void(SyncScenario&, const PassResult&)> then;
};

const Case kCases[] = {
    // Comparison and its decisions.
    {"new_local_items_are_pushed",
     [](SyncScenario& s) {
       s.write_local("a.txt", "A");
       s.write_local("docs/deep/b.txt", "B");
     },
     [](SyncScenario& s, const PassResult& r) {
       // Folders count like files: "docs", "docs/deep" and the two files make 4, although the test
       // wrote two files. The folder rows in the base are needed later to tell a deleted folder
       // from one that was never agreed.
       EXPECT_EQ(ok(r).uploaded, 4u);
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "A"}, {"docs", "/"}, {"docs/deep", "/"}, {"docs/deep/b.txt", "B"}}));
       EXPECT_TRUE(has_base(s, "docs/deep/b.txt"));
       EXPECT_EQ(s.state.entries.at("docs").dir, true);
     }},
    {"new_remote_items_come_down",
     [](SyncScenario& s) {
       s.drive.put_path("x/y.txt", "Y");
       s.drive.put_path("z.txt", "Z");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 3u);
       EXPECT_EQ(s.local_tree(), (Files{{"x", "/"}, {"x/y.txt", "Y"}, {"z.txt", "Z"}}));
       EXPECT_EQ(s.state.entries.at("x/y.txt").sha, sha_of("Y"));
       // The base keeps the node's id next to the digest. It is what lets a later pass see that a
       // node which turns up under another path was renamed, and not deleted and made anew.
       EXPECT_EQ(s.state.entries.at("x/y.txt").id, *s.drive.id_at("x/y.txt"));
     }},
    {"local_edit_replaces_the_node_content",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "old"}});
       s.write_local("a.txt", "new local");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).uploaded, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "new local"}}));
       EXPECT_EQ(requests_of(s, "PUT").size(), 1u);
       // The address names the node, so the new bytes become the content of the existing node.
       // Without this the drive would be asked for a new file under a name that is in use, and the
       // node would lose its id.
       EXPECT_NE(requests_of(s, "PUT")[0].find("node="), std::string::npos);
     }},
    {"remote_edit_comes_down",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "old"}});
       s.drive.set_content(*s.drive.id_at("a.txt"), "new remote");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 1u);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "new remote"}}));
     }},
    {"edits_on_both_sides_keep_both_as_a_conflict_copy",
     [](SyncScenario& s) {
       synced(s, {{"report.docx", "base"}});
       s.write_local("report.docx", "mine");
       s.drive.set_content(*s.drive.id_at("report.docx"), "theirs");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("report", ".docx", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.local_tree(), (Files{{"report.docx", "theirs"}, {copy, "mine"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"report.docx", "theirs"}, {copy, "mine"}}));
     }},
    {"the_same_edit_on_both_sides_is_adopted_without_a_transfer",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "base"}});
       s.write_local("a.txt", "same");
       s.drive.set_content(*s.drive.id_at("a.txt"), "same");
     },
     [](SyncScenario& s, const PassResult& r) {
       // The digest of the local file equals the one in the listing, so the two sides already
       // agree and only the base is brought up to date. No request for content and no upload is
       // needed for that.
       EXPECT_EQ(ok(r).uploaded + ok(r).downloaded, 0u);
       EXPECT_TRUE(ok(r).conflicts.empty());
       EXPECT_EQ(s.state.entries.at("a.txt").size, 4u);
     }},
    {"equal_new_files_on_both_sides_are_adopted_different_ones_conflict",
     [](SyncScenario& s) {
       s.write_local("same.txt", "S");
       s.drive.put_path("same.txt", "S");
       s.write_local("diff.txt", "mine");
       s.drive.put_path("diff.txt", "theirs");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("diff", ".txt", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       // With no base for either file, the digests decide. "same.txt" is adopted from the listing
       // alone, and the one content request belongs to "diff.txt", whose remote version has to
       // come down next to the local copy.
       EXPECT_EQ(requests_of(s, "GET /api/v1/drive/nodes/").size(), 1u) << "only the conflict downloads";
       EXPECT_EQ(s.local_tree(), (Files{{"diff.txt", "theirs"}, {copy, "mine"}, {"same.txt", "S"}}));
       EXPECT_TRUE(has_base(s, "same.txt"));
     }},
    {"a_local_deletion_deletes_on_the_drive",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"b.txt", "B"}});
       s.remove_local("a.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"b.txt", "B"}}));
       EXPECT_FALSE(has_base(s, "a.txt"));
     }},
    {"a_remote_deletion_moves_the_local_item_into_the_trash",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}});
       s.drive.trash(*s.drive.id_at("d"));
     },
     [](SyncScenario& s, const PassResult& r) {
       // The folder is taken to the trash as one item, so it counts once however much it holds.
       // The trash is listed by its files here, hence the single row "d/a.txt".
       EXPECT_EQ(ok(r).local_deletes, 1u);
       EXPECT_EQ(s.local_tree(), Files{});
       EXPECT_EQ(s.trash(), (Files{{"d/a.txt", "A"}}));
       EXPECT_TRUE(s.state.entries.empty());
     }},
    {"a_local_deletion_of_a_remotely_edited_file_brings_it_back",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.remove_local("a.txt");
       s.drive.set_content(*s.drive.id_at("a.txt"), "edited");
     },
     [](SyncScenario& s, const PassResult& r) {
       // An edit outweighs a deletion, whichever side made it: the bytes on the drive are not
       // those that the user deleted here. The next case is the same rule the other way round.
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "edited"}}));
     }},
    {"a_remote_deletion_of_a_locally_edited_file_pushes_it_again",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.write_local("a.txt", "edited");
       s.drive.trash(*s.drive.id_at("a.txt"));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).uploaded, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "edited"}}));
     }},
    {"a_remote_folder_with_new_content_is_not_deleted_for_a_local_deletion",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}});
       s.remove_local("d");
       s.drive.put_path("d/new.txt", "N");
     },
     [](SyncScenario& s, const PassResult& r) {
       ok(r);
       // The folder itself was agreed and deleted here, but "d/new.txt" was never seen on this
       // side, so its deletion cannot have been meant. "d/a.txt" goes, the folder stays for the
       // new file, and both come back here.
       EXPECT_EQ(s.drive.tree(), (Files{{"d", "/"}, {"d/new.txt", "N"}}));
       EXPECT_EQ(s.local_tree(), (Files{{"d", "/"}, {"d/new.txt", "N"}}));
     }},
    {"a_file_written_in_the_last_two_seconds_waits_for_a_later_pass",
     [](SyncScenario& s) {
       s.write_local("fresh.txt", "F");
       s.write_local("settled.txt", "S");
       s.write_local("future.txt", "T");
       // The scenario's clock normally runs ahead so that files just written do not wait. This
       // case needs the waiting, so the lead is taken away and the ages are set by hand: 1.5 s is
       // below the two seconds and waits, 3 s is above and goes up. A time an hour ahead is no age
       // below two seconds either, and waiting for it would last an hour.
       s.clock_ahead = std::chrono::seconds(0);
       const auto start = std::chrono::system_clock::now();
       s.set_local_mtime("fresh.txt", start - std::chrono::milliseconds(1500));
       s.set_local_mtime("settled.txt", start - std::chrono::seconds(3));
       s.set_local_mtime("future.txt", start + std::chrono::hours(1));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"future.txt", "T"}, {"settled.txt", "S"}}));
     }},
    {"remote_names_a_desktop_cannot_hold_are_left_alone_on_both_sides",
     [](SyncScenario& s) {
       // Three kinds of names that some desktop cannot hold: a forbidden character, a dot at the
       // end, and a device name that stays reserved with an extension. The local file with the
       // colon has other bytes than the one on the drive, so leaving it alone is shown by the
       // missing conflict copy as well.
       s.drive.put_path("a:b.txt", "colon");
       s.drive.put_path("name.", "dot");
       s.drive.put_path("CON.txt", "device");
       s.write_local("a:b.txt", "local colon");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded + ok(r).uploaded, 0u);
       EXPECT_EQ(s.local_tree(), (Files{{"a:b.txt", "local colon"}}));
       EXPECT_EQ(s.drive.tree().at("a:b.txt"), "colon");
     }},
    {"fifty_deletions_of_203_pass_the_guard",
     [](SyncScenario& s) { mass_deletion(s, 203, 50, sync::MassDeleteDecision::None); },
     [](SyncScenario&, const PassResult& r) {
       // This case and the next one pin the limit from both sides: with 203 files agreed, 50
       // deletions go without a question and 51 are held. A change of the guard that moves the
       // limit by one in either direction fails one of the two.
       EXPECT_EQ(ok(r).remote_deletes, 50u);
       EXPECT_FALSE(ok(r).waiting);
     }},
    {"fifty_one_deletions_of_203_are_held_for_the_user",
     [](SyncScenario& s) { mass_deletion(s, 203, 51, sync::MassDeleteDecision::None); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).waiting);
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       EXPECT_EQ(ok(r).pending, 51u);
       // The held paths are written to the state, in path order, so that the user can be shown
       // them and a later answer can be applied to just these. Nothing has been sent by then, as
       // the 203 files still on the drive show; holding is decided for the whole set and not part
       // of the way through it.
       EXPECT_EQ(s.state.pending_deletes.size(), 51u);
       EXPECT_EQ(s.state.pending_deletes.front(), "f1000");
       EXPECT_EQ(s.drive.tree().size(), 203u);
     }},
    {"refused_deletions_come_back",
     [](SyncScenario& s) { mass_deletion(s, 60, 55, sync::MassDeleteDecision::Refuse); },
     [](SyncScenario& s, const PassResult& r) {
       // To refuse means that the files are wanted, so they are fetched again from the drive. The
       // 5 that were never deleted and these 55 make the 60 on each side.
       EXPECT_EQ(ok(r).downloaded, 55u);
       EXPECT_EQ(s.local_tree().size(), 60u);
       EXPECT_EQ(s.drive.tree().size(), 60u);
     }},
    {"applied_deletions_go_however_many_they_are",
     [](SyncScenario& s) { mass_deletion(s, 60, 55, sync::MassDeleteDecision::Apply); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 55u);
       EXPECT_EQ(s.drive.tree().size(), 5u);
     }},
    {"mend_the_drives_mass_deletion_is_held_before_anything_moves_here",
     [](SyncScenario& s) {
       synced_files(s, 90);
       drive_trashes(s, 0, 81);
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).waiting);
       // The guard works in both directions. A drive emptied by someone else must not empty this
       // folder before the user has been asked, and the local trash is no substitute for the
       // question, so it has to be empty here. The held paths have a list of their own, apart from
       // the deletions made here, because an answer leads to opposite actions for the two.
       EXPECT_EQ(ok(r).local_deletes, 0u);
       EXPECT_EQ(ok(r).pending, 81u);
       EXPECT_EQ(s.local_tree().size(), 90u);
       EXPECT_TRUE(s.trash().empty());
       EXPECT_TRUE(s.state.pending_deletes.empty());
       ASSERT_EQ(s.state.pending_local_deletes.size(), 81u);
       EXPECT_EQ(s.state.pending_local_deletes.front(), "f1000");
       EXPECT_EQ(s.clean_pass().local_deletes, 0u) << "held until the user answers";
     }},
    {"mend_the_answer_delete_moves_exactly_the_held_items_here",
     [](SyncScenario& s) {
       held_drive_deletions(s, 200, 81);
       // The user has seen 81 paths and answers for those. These 60 are trashed on the drive after
       // that, and the answer must not stretch to them: 200 less 81 leaves 119 files here, and the
       // 60 form a new held set that starts at index 81.
       drive_trashes(s, 81, 141);  // more, after the 81 were shown
       s.inputs.decision = sync::MassDeleteDecision::Apply;
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).local_deletes, 81u);
       EXPECT_EQ(s.trash().size(), 81u);
       EXPECT_FALSE(s.trash().contains(numbered(81)));
       EXPECT_EQ(s.local_tree().size(), 119u) << "the 60 not shown stay";
       EXPECT_TRUE(ok(r).waiting) << "and are held in their turn";
       ASSERT_EQ(s.state.pending_local_deletes.size(), 60u);
       EXPECT_EQ(s.state.pending_local_deletes.front(), numbered(81));
     }},
    {"mend_the_answer_delete_deletes_exactly_the_held_items_on_the_drive",
     [](SyncScenario& s) {
       mass_deletion(s, 60, 55, sync::MassDeleteDecision::Apply);
       // Three more files go after the 55 were shown. The answer covers the 55, so the three are
       // counted as pending in this pass and not as waiting for an answer, as they have not been
       // judged yet.
       for (int i = 55; i < 58; ++i) s.remove_local(numbered(i));  // gone after the 55 were shown
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 55u);
       EXPECT_EQ(ok(r).pending, 3u);
       EXPECT_FALSE(ok(r).waiting);
       EXPECT_EQ(s.drive.tree().size(), 5u);
       // The answer has to be taken back before the next pass, or it would still stand in the
       // inputs. Without it the three are judged like any deletion and go, although they are 3 of
       // the 5 files left: a large share alone does not make the guard hold so few.
       s.inputs.decision = sync::MassDeleteDecision::None;
       EXPECT_EQ(s.clean_pass().remote_deletes, 3u) << "a later pass judges them as any deletion";
     }},
    {"mend_refused_deletions_from_the_drive_are_pushed_back",
     [](SyncScenario& s) {
       held_drive_deletions(s, 90, 81);
       s.inputs.decision = sync::MassDeleteDecision::Refuse;
     },
     [](SyncScenario& s, const PassResult& r) {
       // The deletion happened on the drive, so keeping the files means uploading them: the
       // trashed nodes are not taken out of the trash, and the 81 contents go up again. The local
       // files never moved, which the empty trash shows.
       EXPECT_EQ(ok(r).uploaded, 81u);
       EXPECT_TRUE(s.trash().empty());
       EXPECT_EQ(s.drive.tree(), s.local_tree());
       EXPECT_EQ(s.local_tree().size(), 90u);
     }},
    {"mend_in_a_read_only_pair_refused_deletions_from_the_drive_stay_here",
     [](SyncScenario& s) {
       synced_files(s, 90);
       s.drive.set_role(s.drive.root_id(), "viewer");
       // The role is lowered after the base was made, since a viewer's pass could not have
       // uploaded the files. With pushing ruled out, a refusal has just one meaning left: the
       // files stay in this folder and the drive keeps its 9.
       drive_trashes(s, 0, 81);
       ASSERT_TRUE(s.clean_pass().waiting);
       s.inputs.decision = sync::MassDeleteDecision::Refuse;
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).local_deletes + ok(r).uploaded, 0u);
       EXPECT_EQ(s.local_tree().size(), 90u);
       EXPECT_EQ(s.drive.tree().size(), 9u);
       s.inputs.decision = sync::MassDeleteDecision::None;
       // The whole outcome is compared, not single counters, so any action, error or open question
       // in the following pass would show. All fields keep their defaults but the one that says
       // the pair is read-only.
       sync::PassOutcome settled;
       settled.read_only = true;
       EXPECT_EQ(s.clean_pass(), settled) << "kept here only, not asked again";
     }},
    {"a_read_only_pair_never_deletes_or_pushes",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"b.txt", "B"}});
       s.drive.set_role(s.drive.root_id(), "viewer");
       s.remove_local("a.txt");
       s.write_local("new.txt", "N");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).read_only);
       // A deletion here cannot be passed on to the drive, so the drive's state wins and "a.txt"
       // comes back. The new local file is neither sent nor removed and simply stays beside the
       // synced ones.
       EXPECT_EQ(ok(r).downloaded, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "A"}, {"b.txt", "B"}}));
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "A"}, {"b.txt", "B"}, {"new.txt", "N"}}));
     }},
    {"a_read_only_conflict_keeps_its_copy_local",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "base"}});
       s.drive.set_role(s.drive.root_id(), "viewer");
       s.write_local("a.txt", "mine");
       s.drive.set_content(*s.drive.id_at("a.txt"), "theirs");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("a", ".txt", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "theirs"}, {copy, "mine"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "theirs"}}));
     }},
    {"a_missing_local_folder_ends_the_pass_before_anything_else",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       std::filesystem::remove_all(s.root());
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "local-missing");
       // The missing folder has to be noticed before the drive is asked and before the base is
       // touched. Taken for an empty folder, a disk that is not mounted would look like the
       // deletion of everything in it. With the base kept, the pair goes on as before once the
       // folder is back.
       EXPECT_TRUE(s.drive.requests.empty());
       EXPECT_TRUE(has_base(s, "a.txt"));
     }},
    {"mend_the_drive_folder_moved_into_a_folder_made_with_it_keeps_syncing",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       const auto parent = s.drive.node(s.drive.root_id()).parent_id;
       // The new parent is made after the feed position was stored, so the feed reports two
       // things: a folder that the pair has never seen, and the root moving into it. The root's
       // place above the pair must not matter for the paths below it. The next case has the parent
       // in place before the first pass.
       s.drive.move(s.drive.root_id(), s.drive.add_folder(*parent, "Archive"));
       s.drive.put_path("b.txt", "B");
       s.write_local("c.txt", "C");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 1u);
       EXPECT_EQ(ok(r).uploaded, 1u);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
       s.drive.put_path("d.txt", "D");
       // A single good pass could come from a full listing. One more change, found by the pass
       // after it, shows that the stored position is still usable after the move.
       EXPECT_EQ(s.clean_pass().downloaded, 1u) << "the next pass follows the feed on";
     }},
    {"the_drive_folder_moved_into_a_folder_that_existed_keeps_syncing",
     [](SyncScenario& s) {
       const std::string archive = s.drive.add_folder(*s.drive.node(s.drive.root_id()).parent_id, "Archive");
       synced(s, {{"a.txt", "A"}});
       s.drive.move(s.drive.root_id(), archive);
       s.drive.put_path("b.txt", "B");
       s.write_local("c.txt", "C");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded + ok(r).uploaded, 2u);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
     }},
    {"a_trashed_drive_folder_is_remote_missing",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.drive.trash(s.drive.root_id());
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       // A trashed root is told apart from a root without children: the pass ends with an error,
       // and the local files stay. As a plain change it would read as the deletion of every file
       // in the pair.
       EXPECT_EQ(sync::sync_error_text(r.error()), "remote-missing");
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "A"}}));
     }},
    {"a_folder_and_its_contents_cost_one_delete",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}, {"d/e", "/"}, {"d/e/b.txt", "B"}, {"keep.txt", "K"}});
       s.remove_local("d");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       // The drive trashes a folder with all that is in it, so one request is enough. The base
       // must still lose all four rows below "d", which leaves just "keep.txt"; rows left behind
       // would be taken for deletions again at the next pass.
       EXPECT_EQ(requests_of(s, "DELETE").size(), 1u);
       EXPECT_EQ(s.state.entries.size(), 1u);
     }},
    {"mend_a_deletion_never_trashes_a_drive_edit_made_after_the_listing",
     [](SyncScenario& s) {
       deleted_here_while_the_drive_changes(s, [](SyncScenario& s) {
         s.drive.set_content(*s.drive.id_at("d/d1.txt"), "D1 edited on the drive");
         s.drive.set_content(*s.drive.id_at("e.txt"), "E edited on the drive");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       // The edit of "d/d1.txt" holds back the whole of "d", as one DELETE of the folder would
       // take the edited file with it. The base rows are kept for what is held, so that the next
       // pass still knows that "d/d2.txt" was agreed and then deleted here.
       EXPECT_EQ(ok(r).held_back, 2u) << "d and e.txt";
       EXPECT_TRUE(requests_of(s, "DELETE").empty());
       EXPECT_TRUE(s.drive.trashed_contents().empty());
       EXPECT_TRUE(has_base(s, "d/d1.txt"));
       quiet_pass(s);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"d", "/"}, {"d/d1.txt", "D1 edited on the drive"},
                                {"e.txt", "E edited on the drive"}, {"keep.txt", "K"}, {"up.txt", "U"}});
       EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"D2"}) << "only what nobody edited";
     }},
    {"mend_a_deletion_never_takes_a_drive_rename_or_a_new_item_made_after_the_listing",
     [](SyncScenario& s) {
       deleted_here_while_the_drive_changes(s, [](SyncScenario& s) {
         s.drive.rename(*s.drive.id_at("e.txt"), "e renamed.txt");
         s.drive.put_path("d/new.txt", "N");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       // A rename leaves the bytes as they were, so comparing digests alone would miss it. The
       // node's name and the children of a folder count as well, and "d" is held for a file that
       // did not exist when the deletion was decided.
       EXPECT_EQ(ok(r).held_back, 2u);
       quiet_pass(s);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"d", "/"}, {"d/new.txt", "N"}, {"e renamed.txt", "E"},
                                {"keep.txt", "K"}, {"up.txt", "U"}});
       EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"D1", "D2"}));
     }},
    {"mend_a_deletion_goes_when_the_drive_changed_only_other_nodes_after_the_listing",
     [](SyncScenario& s) {
       deleted_here_while_the_drive_changes(s, [](SyncScenario& s) {
         s.drive.put_path("other/new.txt", "N");
         s.drive.set_content(*s.drive.id_at("keep.txt"), "K edited on the drive");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 2u);
       // The feed read before the deletions is not empty here: it carries the two changes on the
       // drive and the upload of "up.txt" by this very pass. The look has to ask whether the nodes
       // to be deleted changed, not whether anything did, or a busy drive would hold deletions
       // back for good.
       EXPECT_EQ(ok(r).held_back, 0u);
       EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"D1", "D2", "E"}));
       quiet_pass(s);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"keep.txt", "K edited on the drive"}, {"other", "/"},
                                {"other/new.txt", "N"}, {"up.txt", "U"}});
     }},
    {"mend_deletions_wait_when_the_drive_cannot_be_looked_at_again",
     [](SyncScenario& s) {
       deleted_here_while_the_drive_changes(s, [](SyncScenario& s) {
         // The fault is set when the listing is already in, so it meets the look and not the start
         // of the pass. The answer 422 says that the request was refused while the drive is
         // working. The deletions are put off for this pass alone, since deleting without a look
         // could take an edit, and ending the pass would stop the other work.
         s.drive.add_fault({"GET", "/api/v1/drive/sync/changes", Fault::Kind::Status, 422, "bad cursor", 0, 1});
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       EXPECT_EQ(ok(r).held_back, 2u);
       EXPECT_TRUE(s.drive.trashed_contents().empty());
       quiet_pass(s);
       EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"D1", "D2", "E"})) << "the next pass deletes";
     }},
    {"mend_an_outage_at_the_look_before_the_deletions_ends_the_pass",
     [](SyncScenario& s) {
       deleted_here_while_the_drive_changes(s, [](SyncScenario& s) {
         // A 503 stands for a drive that cannot be used at the moment, unlike the refusal in the
         // case before. Going on would meet the same answer at each request, so the pass ends with
         // the error, and the base keeps its rows so that the deletions are found again later.
         s.drive.add_fault({"GET", "/api/v1/drive/sync/changes", Fault::Kind::Status, 503, "busy", 0, 1});
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "http 503: busy");
       EXPECT_TRUE(s.drive.trashed_contents().empty());
       EXPECT_TRUE(has_base(s, "e.txt"));
     }},
    {"mend_each_deletion_is_looked_at_again_just_before_it_goes",
     [](SyncScenario& s) { deleted_here_while_the_drive_takes_its_time(s, true); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(requests_of(s, "GET /api/v1/drive/sync/snapshot").empty()) << "the feed was enough";
       expect_only_the_first_deletion_went(s, r);
     }},
    {"mend_each_deletion_is_looked_at_again_on_a_drive_without_a_feed_position",
     [](SyncScenario& s) { deleted_here_while_the_drive_takes_its_time(s, false); },
     [](SyncScenario& s, const PassResult& r) { expect_only_the_first_deletion_went(s, r); }},
    {"mend_deletions_go_when_the_drive_gives_no_feed_position",
     [](SyncScenario& s) {
       s.drive.gives_feed_position = false;
       synced(s, {{"a.txt", "A"}, {"b.txt", "B"}, {"keep.txt", "K"}});
       s.remove_local("a.txt");
       s.remove_local("b.txt");
       // Edited once the pass has listed the drive (its first request), before it looks again.
       s.drive.before_request = [&s, requests = 0](const net::HttpRequest&) mutable {
         // The first request is the listing and the second is the first look, so the edit lands
         // between the two. Both deletions were decided when the drive still had "B", and only the
         // look at "b.txt" can tell that this is no longer so.
         if (++requests == 2) s.drive.set_content(*s.drive.id_at("b.txt"), "B edited after the listing");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(s.state.cursor.empty());
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       EXPECT_EQ(ok(r).held_back, 1u) << "b.txt";
       EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"A"});
       quiet_pass(s);
       expect_on_both_sides(s, {{"b.txt", "B edited after the listing"}, {"keep.txt", "K"}});
       s.remove_local("keep.txt");
       // A drive that gives no position must not make deletions wait for ever. With nothing
       // changed since the listing, the look at the node is answer enough, and the deletion goes
       // in the same pass.
       const auto next = s.clean_pass();
       EXPECT_EQ(next.remote_deletes, 1u);
       EXPECT_EQ(next.held_back, 0u);
       EXPECT_EQ(s.drive.tree(), (Files{{"b.txt", "B edited after the listing"}}));
     }},
    // A synced file older than agreed, with other bytes: the folder was put back from a backup.
    // Neither older version goes over the newer one on the drive, and what the backup lacks is not
    // deleted there unless the user says so, however few the deletions are.
    {"mend_a_backup_put_back_in_place_sends_no_older_bytes_and_holds_its_deletions",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "a before"}, {"b.txt", "b before"}});
       s.write_local("a.txt", "a after");
       s.write_local("n.txt", "new here");
       s.drive.set_content(*s.drive.id_at("b.txt"), "b after");
       s.drive.put_path("m.txt", "new there");
       // After this pass "a after", "b after", "n.txt" and "m.txt" are agreed on both sides, so
       // the older bytes put back next differ from a base that is newer than they are. Without
       // this pass the backup would simply be the last agreed state.
       s.clean_pass();
       put_back_in_place(s, {{"a.txt", "a before"}, {"b.txt", "b before"}});
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).waiting);
       // Just two files are missing, far below the 51 of the mass deletion cases, and they are
       // still held. The two older files are the evidence that the folder was put back, and this
       // makes all deletions of the pass doubtful.
       EXPECT_EQ(ok(r).remote_deletes, 0u);
       EXPECT_EQ(ok(r).conflicts.size(), 2u);
       const Files drive = s.drive.tree();
       EXPECT_EQ(drive.at("a.txt"), "a after");
       EXPECT_EQ(drive.at("b.txt"), "b after");
       EXPECT_EQ(drive.at("n.txt"), "new here");
       EXPECT_EQ(drive.at("m.txt"), "new there");
       // The older bytes are kept beside the newer ones as conflict copies, one for each file, so
       // the two counts add up to 2. They are looked for by content and not by name, as their
       // names carry the time.
       EXPECT_EQ(s.drive.contents().count("a before") + s.drive.contents().count("b before"), 2u) << "an old version was lost";
       EXPECT_EQ(s.local_tree().at("a.txt"), "a after");
       EXPECT_EQ(s.state.pending_deletes, (std::vector<std::string>{"m.txt", "n.txt"}));
       // Still held a pass later; kept when the user answers "keep".
       EXPECT_TRUE(s.clean_pass().waiting);
       EXPECT_EQ(s.drive.tree(), drive);
       // "Keep" brings "m.txt" and "n.txt" back from the drive. The answer is then taken away and
       // one more pass is run, which must neither ask again nor change anything: the sides have to
       // equal the tree taken before the answer.
       s.inputs.decision = sync::MassDeleteDecision::Refuse;
       s.clean_pass();
       s.inputs.decision = sync::MassDeleteDecision::None;
       EXPECT_FALSE(s.clean_pass().waiting);
       expect_on_both_sides(s, drive);
     }},
    {"a_delete_answered_not_found_counts_as_done",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"b.txt", "B"}});
       s.remove_local("a.txt");
       // The node is gone already, and that is what the deletion was for. Taken as an error, the
       // base row would stay and the same DELETE would be sent at each pass. The last number
       // limits the fault to one request.
       s.drive.add_fault({"DELETE", "/api/v1/drive/nodes/", Fault::Kind::Status, 404, "gone", 0, 1});
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       EXPECT_FALSE(has_base(s, "a.txt"));
     }},
    {"a_blocked_upload_is_remembered_and_offered_again_only_after_a_change",
     [](SyncScenario& s) {
       s.drive.blocked_names.insert("virus.exe");
       s.write_local("virus.exe", "MZ");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).errors.empty());
       // The refusal is about this content, so it is remembered under the path and no error is
       // reported. Offering the same bytes again would send them in vain at each pass, as the
       // missing PUT below shows. A change of the file is what lifts the block, and the record
       // goes once the upload succeeds.
       ASSERT_TRUE(s.state.blocked.contains("virus.exe"));
       s.drive.requests.clear();
       s.clean_pass();
       EXPECT_TRUE(requests_of(s, "PUT").empty());
       s.drive.blocked_names.clear();
       s.write_local("virus.exe", "changed");
       s.clean_pass();
       EXPECT_EQ(s.drive.tree(), (Files{{"virus.exe", "changed"}}));
       EXPECT_FALSE(s.state.blocked.contains("virus.exe"));
     }},
    {"uploads_before_a_network_failure_stay_recorded",
     [](SyncScenario& s) {
       s.write_local("a.txt", "A");
       s.write_local("b.txt", "B");
       // The fault is added inside the hook of the second PUT and already applies to that request.
       // The first upload has been answered by then. Its base row has to survive the failed pass,
       // or the next one would meet "a.txt" on both sides without knowing that they were agreed.
       s.drive.before_request = [&s, count = 0](const net::HttpRequest& request) mutable {
         if (request.method == "PUT" && ++count == 2) s.drive.add_fault(refuse("PUT"));
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(r.error().kind, sync::SyncError::Kind::Hub);
       EXPECT_TRUE(has_base(s, "a.txt"));
       EXPECT_FALSE(has_base(s, "b.txt"));
     }},

    // Moves and renames.
    {"a_remote_folder_rename_is_one_local_rename",
     [](SyncScenario& s) {
       Files files{{"old", "/"}};
       // A thousand children make the cost visible: handled one by one, this would be a thousand
       // moves or as many downloads and deletions. The node's id stays the same through the
       // rename, so one local rename covers all of them, and the base rows below "old" are carried
       // over to "new".
       for (int i = 0; i < 1000; ++i) files["old/f" + std::to_string(i)] = std::to_string(i);
       synced(s, files);
       s.drive.rename(*s.drive.id_at("old"), "new");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(ok(r).downloaded + ok(r).uploaded + ok(r).local_deletes + ok(r).remote_deletes, 0u);
       EXPECT_EQ(s.local_tree().size(), 1001u);
       EXPECT_EQ(s.local_tree().at("new/f7"), "7");
       EXPECT_TRUE(has_base(s, "new/f7"));
     }},
    {"a_remote_move_of_a_locally_changed_file_is_not_repeated",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"d", "/"}});
       s.drive.move(*s.drive.id_at("a.txt"), *s.drive.id_at("d"));
       // The drive moved the agreed file while its old place here holds other bytes. Moving the
       // local file along would carry the edit to a node that it was not made for, so the two
       // part: "d/a.txt" comes down with the old bytes, and the edit goes up as a file under the
       // old name.
       s.write_local("a.txt", "changed");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 0u);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "changed"}, {"d", "/"}, {"d/a.txt", "A"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "changed"}, {"d", "/"}, {"d/a.txt", "A"}}));
     }},
    {"a_local_file_rename_is_one_rename_on_the_drive",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"d", "/"}});
       std::filesystem::rename(s.root() / "a.txt", s.root() / "d" / "b.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(ok(r).uploaded, 0u);
       // The file gets another folder and another name in the same step, and one PATCH has to
       // carry both. Two requests would leave the node for a moment under a name that neither side
       // ever had.
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"d", "/"}, {"d/b.txt", "A"}}));
       EXPECT_TRUE(has_base(s, "d/b.txt"));
     }},
    {"a_local_folder_rename_is_one_rename_on_the_drive",
     [](SyncScenario& s) {
       synced(s, {{"old", "/"}, {"old/a", "A"}, {"old/b", "B"}});
       std::filesystem::rename(s.root() / "old", s.root() / "new");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"new", "/"}, {"new/a", "A"}, {"new/b", "B"}}));
     }},
    {"a_local_move_into_a_folder_the_drive_lacks_uploads_and_deletes",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.make_local_folder("fresh");
       std::filesystem::rename(s.root() / "a.txt", s.root() / "fresh" / "a.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       // A rename on the drive needs a parent that has a node, and "fresh" is not there yet when
       // the moves are matched. The pass therefore falls back to an upload and a deletion, and the
       // result on the drive is the same.
       EXPECT_EQ(ok(r).moved, 0u);
       EXPECT_EQ(s.drive.tree(), (Files{{"fresh", "/"}, {"fresh/a.txt", "A"}}));
     }},
    {"two_equal_files_renamed_each_take_the_first_free_match",
     [](SyncScenario& s) {
       synced(s, {{"a1", "same"}, {"a2", "same"}});
       std::filesystem::rename(s.root() / "a1", s.root() / "b1");
       std::filesystem::rename(s.root() / "a2", s.root() / "b2");
     },
     [](SyncScenario& s, const PassResult& r) {
       // The contents are equal, so they alone cannot say which new name belongs to which old one.
       // Any pairing gives the right tree; what must not happen is that both new files claim the
       // same node, which would leave the other one to be uploaded.
       EXPECT_EQ(ok(r).moved, 2u);
       EXPECT_EQ(requests_of(s, "PUT").size(), 0u);
       EXPECT_EQ(s.drive.tree(), (Files{{"b1", "same"}, {"b2", "same"}}));
     }},
    {"mend_an_item_moved_on_both_sides_ends_as_one_copy_at_the_drives_place",
     [](SyncScenario& s) {
       synced(s, {{"old", "/"}, {"old/a", "A"}, {"old/b", "B"}, {"f.txt", "F"}});
       std::filesystem::rename(s.root() / "old", s.root() / "mine");
       std::filesystem::rename(s.root() / "f.txt", s.root() / "g.txt");
       s.drive.rename(*s.drive.id_at("old"), "theirs");
       s.drive.rename(*s.drive.id_at("f.txt"), "h.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       // Each item has two new names, one from each side. The drive's name wins and the local item
       // is renamed to it, which counts once for the folder and once for the file. Treated as
       // separate moves, they would end in two copies or in a deletion on one side.
       EXPECT_EQ(ok(r).moved, 2u);
       EXPECT_EQ(ok(r).uploaded + ok(r).downloaded + ok(r).local_deletes + ok(r).remote_deletes, 0u);
       const Files one_copy{{"theirs", "/"}, {"theirs/a", "A"}, {"theirs/b", "B"}, {"h.txt", "F"}};
       EXPECT_EQ(s.drive.tree(), one_copy);
       EXPECT_EQ(s.local_tree(), one_copy);
     }},
    // Month folders share their names: each moved folder keeps its own nodes.
    {"mend_two_folders_with_the_same_names_moved_at_once_keep_their_own_nodes",
     [](SyncScenario& s) {
       synced(s, {{"x", "/"}, {"x/report.pdf", "X report"}, {"x/notes.txt", "X notes"},
                  {"y", "/"}, {"y/report.pdf", "Y report"}, {"y/notes.txt", "Y notes"}});
       // The new names are crossed on purpose: in order of names "p" comes before "q", but it is
       // the former "y". A pairing by order, or by the names inside the folders, could join "x"
       // with "p", and then one folder's bytes would be written over the other's nodes. Two PATCH
       // requests and no PUT rule this out.
       std::filesystem::rename(s.root() / "x", s.root() / "q");
       std::filesystem::rename(s.root() / "y", s.root() / "p");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 2u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 2u);
       EXPECT_EQ(requests_of(s, "PUT").size(), 0u) << "one folder's bytes went over the other's nodes";
       const Files moved{{"p", "/"}, {"p/report.pdf", "Y report"}, {"p/notes.txt", "Y notes"},
                         {"q", "/"}, {"q/report.pdf", "X report"}, {"q/notes.txt", "X notes"}};
       EXPECT_EQ(s.drive.tree(), moved);
       EXPECT_EQ(s.local_tree(), moved);
       EXPECT_TRUE(s.drive.trashed_contents().empty());
     }},
    // An empty file's content is every empty file's: it proves no move.
    {"mend_an_empty_file_in_common_does_not_make_a_new_folder_a_moved_one",
     [](SyncScenario& s) {
       synced(s, {{"xa", "/"}, {"xa/keep.txt", ""}, {"xa/data.txt", "old data"}});
       s.remove_local("xa");
       // The new folder shares one empty file with the deleted one, name and digest included. If
       // this counted as proof, the pass would rename "xa" to "ya" and put "new data" over the old
       // file. The old content has to be found in the drive's trash as a file of its own.
       s.write_local("ya/keep.txt", "");
       s.write_local("ya/data.txt", "new data");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 0u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 0u);
       expect_on_both_sides(s, {{"ya", "/"}, {"ya/keep.txt", ""}, {"ya/data.txt", "new data"}});
       EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"", "old data"}))
           << "the old files were overwritten in place";
     }},
    {"a_folder_moved_with_an_empty_file_and_a_full_one_is_one_rename_on_the_drive",
     [](SyncScenario& s) {
       synced(s, {{"xb", "/"}, {"xb/keep.txt", ""}, {"xb/data.txt", "data"}});
       std::filesystem::rename(s.root() / "xb", s.root() / "yb");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u);
       EXPECT_EQ(requests_of(s, "PUT").size(), 0u);
       expect_on_both_sides(s, {{"yb", "/"}, {"yb/keep.txt", ""}, {"yb/data.txt", "data"}});
     }},
    {"mend_a_deleted_folder_is_not_taken_for_a_new_one_that_repeats_its_names",
     [](SyncScenario& s) {
       synced(s, {{"old", "/"}, {"old/readme.txt", "old readme"}, {"old/data.csv", "old data"}});
       s.remove_local("old");
       s.write_local("new/readme.txt", "new readme");
       // Both names repeat and no content does. Names alone are weak evidence, as many folders
       // hold a "readme.txt", so this has to stay a deletion and a creation.
       s.write_local("new/data.csv", "new data");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 0u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 0u);
       const Files created{{"new", "/"}, {"new/readme.txt", "new readme"}, {"new/data.csv", "new data"}};
       EXPECT_EQ(s.drive.tree(), created);
       EXPECT_EQ(s.local_tree(), created);
       EXPECT_EQ(s.drive.trashed_contents(), (std::multiset<std::string>{"old data", "old readme"}))
           << "the old files were overwritten in place";
     }},
    // A moved item is known by its own identity (device, inode and birth time), whatever else
    // changed in it or inside it; names and content tell only where identity cannot.
    {"mend_a_folder_renamed_with_a_file_deleted_in_it_is_one_move_and_the_drives_deletion_stays",
     [](SyncScenario& s) {
       synced(s, {{"old", "/"}, {"old/a.txt", "A"}, {"old/b.txt", "B"}, {"old/c.txt", "C"}});
       std::filesystem::rename(s.root() / "old", s.root() / "new");
       s.remove_local("new/a.txt");
       // Three changes meet in one folder: it is renamed here, "a.txt" is deleted here, and
       // "b.txt" is deleted on the drive. Less than the full set of names and contents matches, so
       // a comparison of the children could miss the move. The folder would then go up as new and
       // bring back the file that the drive had deleted.
       s.drive.trash(*s.drive.id_at("old/b.txt"));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u);
       EXPECT_EQ(ok(r).uploaded, 0u) << "the file the drive deleted was uploaded again";
       expect_on_both_sides(s, {{"new", "/"}, {"new/c.txt", "C"}});
       EXPECT_EQ(s.trash(), (Files{{"new/b.txt", "B"}}));
     }},
    {"mend_a_folder_of_empty_files_renamed_is_one_rename_on_the_drive",
     [](SyncScenario& s) {
       synced(s, {{"e", "/"}, {"e/x.txt", ""}, {"e/y.txt", ""}});
       std::filesystem::rename(s.root() / "e", s.root() / "f");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u);
       // One request for the changes and one PATCH. All the files are empty, so their content can
       // show nothing, and the folder is known by its identity.
       EXPECT_EQ(s.drive.requests.size(), 2u) << "more than the listing and the rename";
       expect_on_both_sides(s, {{"f", "/"}, {"f/x.txt", ""}, {"f/y.txt", ""}});
       EXPECT_TRUE(s.drive.trashed_contents().empty());
     }},
    {"a_file_renamed_and_edited_is_one_rename_and_its_edit_goes_up",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       std::filesystem::rename(s.root() / "a.txt", s.root() / "b.txt");
       s.write_local("b.txt", "edited");
     },
     [](SyncScenario& s, const PassResult& r) {
       // The move and the edit are settled one after the other: the node is renamed first and then
       // gets the new bytes, so it keeps its id. By name and content "b.txt" has nothing in common
       // with the agreed file, and without the identity it would be a new file and a deletion.
       EXPECT_EQ(ok(r).moved, 1u);
       EXPECT_EQ(ok(r).uploaded, 1u);
       expect_on_both_sides(s, {{"b.txt", "edited"}});
       EXPECT_TRUE(s.drive.trashed_contents().empty());
     }},
    // The file system hands the deleted folder's inode number to a new, unrelated one: the birth
    // time tells them apart.
    {"a_new_folder_given_a_deleted_ones_inode_is_not_taken_for_it",
     [](SyncScenario& s) {
       synced(s, {{"old", "/"}, {"old/r.txt", "R"}});
       const sync::Base old = s.state.entries.at("old");
       ASSERT_TRUE(old.identity().known());
       s.remove_local("old");
       s.write_local("new/s.txt", "S");
       // The look at "new" is made to report the number that "old" had, while the birth time stays
       // the folder's own. The pair of both has to differ, and the contents have nothing in common
       // either, so the old folder is deleted on the drive and the new one is created.
       s.fs->restat = [old](std::string_view path, sync::FsStat& stat) {
         if (path == "new") stat.inode = old.identity().inode;
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 0u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 0u);
       expect_on_both_sides(s, {{"new", "/"}, {"new/s.txt", "S"}});
       EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"R"});
     }},

    // Where the file system keeps no lasting inode numbers, a file the drive deleted is still never
    // sent again from a folder the user renamed and changed meanwhile.
    {"mend_without_identities_a_folder_renamed_with_a_file_deleted_in_it_keeps_the_drives_deletion",
     [](SyncScenario& s) {
       without_lasting_identities(s);
       synced(s, {{"old", "/"}, {"old/a.txt", "A"}, {"old/b.txt", "B"}, {"old/c.txt", "C"}});
       // Makes sure that the case tests what it says: had the base kept an identity, the folder
       // would be recognised by it and the fallback to names and contents would not be reached.
       ASSERT_FALSE(s.state.entries.at("old/b.txt").identity().known());
       std::filesystem::rename(s.root() / "old", s.root() / "new");
       s.remove_local("new/a.txt");
       s.drive.trash(*s.drive.id_at("old/b.txt"));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).errors.empty()) << describe(r);
       EXPECT_FALSE(s.drive.tree().contains("new/b.txt")) << "the file the drive deleted was uploaded again";
       expect_on_both_sides(s, {{"new", "/"}, {"new/c.txt", "C"}});
       EXPECT_EQ(s.trash(), (Files{{"new/b.txt", "B"}}));
     }},
    // Items moved here that the drive deleted meanwhile: the deletion follows them, known by their
    // identity or, without one, by their names and content; an edit made with the move goes up.
    {"mend_items_moved_here_that_the_drive_deleted_are_not_pushed_back",
     moved_here_while_the_drive_deletes_them, expect_the_drives_deletions_kept},
    {"mend_without_identities_items_moved_here_that_the_drive_deleted_are_not_pushed_back",
     [](SyncScenario& s) {
       // This has to come before the base is made. Set afterwards, the base would hold real
       // identities while the scan gives none, which is another situation than a file system that
       // never had them.
       without_lasting_identities(s);
       moved_here_while_the_drive_deletes_them(s);
     },
     expect_the_drives_deletions_kept},
    // A move made as a copy and a deletion ("Save as" under a new name, `cp` then `rm`, `mv` across
    // mounts) keeps the node: the new items' identities pair them with no agreed item, so content does.
    {"mend_a_move_by_copy_and_delete_keeps_its_nodes",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}, {"d", "/"}, {"x", "/"}, {"x/r.txt", "R"}, {"x/s.txt", "S"}});
       // Here the identities are known, and that is the point: the copies have identities of their
       // own which match nothing in the base. The pass must not stop at that answer but go on to
       // compare contents, or both items would go up as new and their nodes would land in the
       // drive's trash.
       ASSERT_TRUE(s.state.entries.at("a.txt").identity().known());
       std::filesystem::copy_file(s.root() / "a.txt", s.root() / "d" / "b.txt");
       s.remove_local("a.txt");
       std::filesystem::copy(s.root() / "x", s.root() / "y", std::filesystem::copy_options::recursive);
       s.remove_local("x");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).moved, 2u);
       EXPECT_EQ(requests_of(s, "PATCH").size(), 2u);
       EXPECT_EQ(requests_of(s, "PUT").size(), 0u) << "a copied item went up as a new one";
       expect_on_both_sides(s, {{"d", "/"}, {"d/b.txt", "A"}, {"y", "/"}, {"y/r.txt", "R"}, {"y/s.txt", "S"}});
       EXPECT_TRUE(s.drive.trashed_contents().empty()) << "a node went to the trash";
     }},
    // Two files, and two folders, swapped by renames, and a file moved over another: the user's own
    // acts, not a backup put back; nothing is held and no conflict copy is made.
    {"mend_two_files_swapped_by_renames_are_not_a_backup_put_back",
     [](SyncScenario& s) {
       older_and_newer_synced(s);
       // The same swap for two files and for two folders, in three renames through a free name.
       // Afterwards each path holds an item that was agreed under the other path, with an older
       // time in one of the two places.
       for (const auto& [a, b] : {std::pair{"older.txt", "newer.txt"}, std::pair{"x", "y"}}) {
         std::filesystem::rename(s.root() / a, s.root() / "swap");
         std::filesystem::rename(s.root() / b, s.root() / a);
         std::filesystem::rename(s.root() / "swap", s.root() / b);
       }
       // The deletion is there as a probe. Were the swap taken for a backup put back, the pass
       // would hold deletions however few there are, and "c.txt" would stay on the drive with the
       // pass waiting.
       s.remove_local("c.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_FALSE(ok(r).waiting) << "the deletion was held";
       EXPECT_TRUE(ok(r).conflicts.empty());
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       expect_on_both_sides(s, {{"older.txt", "newer"}, {"newer.txt", "older"}, {"x", "/"}, {"x/f.txt", "y newer"},
                                {"y", "/"}, {"y/f.txt", "x older"}});
     }},
    {"mend_a_file_moved_over_a_newer_one_is_not_a_backup_put_back",
     [](SyncScenario& s) {
       older_and_newer_synced(s);
       // The rename replaces "newer.txt", so one agreed file is gone and the path has older bytes
       // with an older time. Both signs of a backup are present, but the item under "newer.txt" is
       // known by its identity as the former "older.txt".
       std::filesystem::rename(s.root() / "older.txt", s.root() / "newer.txt");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_FALSE(ok(r).waiting) << "the deletion was held";
       EXPECT_TRUE(ok(r).conflicts.empty());
       expect_on_both_sides(s, {{"c.txt", "C"}, {"newer.txt", "older"}, {"x", "/"}, {"x/f.txt", "x older"},
                                {"y", "/"}, {"y/f.txt", "y newer"}});
     }},
    // Conflict copies and trash.
    {"mend_a_conflict_copy_never_replaces_an_earlier_one",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "base"}});
       s.write_local("a.txt", "mine");
       s.drive.set_content(*s.drive.id_at("a.txt"), "theirs");
       // The clock is moved to where the pass will have it before the name is built, so the file
       // written next occupies exactly the name that the pass would choose for its copy.
       s.clock.set_wall(std::chrono::system_clock::now() + s.clock_ahead);
       s.write_local(copy_name("a", ".txt", s), "an earlier copy");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string first = copy_name("a", ".txt", s);
       // The last four characters are ".txt", so the number is inserted before them. The earlier
       // copy has to keep its own bytes: it may be the last trace of an older conflict.
       const std::string second = copy_name("a", ".txt", s).insert(first.size() - 4, " (2)");
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{second});
       EXPECT_EQ(s.local_tree().at(first), "an earlier copy");
       EXPECT_EQ(s.local_tree().at(second), "mine");
       EXPECT_EQ(s.local_tree().at("a.txt"), "theirs");
     }},
    {"mend_a_second_conflict_copy_in_one_minute_is_numbered_after_the_time",
     [](SyncScenario& s) { two_conflicts_in_one_minute(s, "b"); },
     [](SyncScenario& s, const PassResult& r) { expect_a_numbered_second_copy(s, r, "b", ""); }},
    {"mend_a_second_conflict_copy_in_one_minute_is_numbered_before_the_extension",
     [](SyncScenario& s) { two_conflicts_in_one_minute(s, "report.docx"); },
     [](SyncScenario& s, const PassResult& r) { expect_a_numbered_second_copy(s, r, "report", ".docx"); }},
    {"mend_a_second_conflict_copy_of_a_folder_in_one_minute_is_numbered_after_the_time",
     [](SyncScenario& s) {
       passes_in_one_minute(s);
       // An empty folder already has the name that the copy would get. A rename onto an empty
       // folder succeeds on POSIX systems, so without an exclusive placement it would be replaced
       // silently. The number goes to the end, since the name has no extension and its last dot is
       // the one in the time.
       s.make_local_folder(copy_name("x", "", s));
       s.write_local("x/inner.txt", "I");
       s.drive.put_path("x", "remote file");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string first = copy_name("x", "", s);
       const std::string second = first + " (2)";
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{second});
       const Files both{{"x", "remote file"}, {first, "/"}, {second, "/"}, {second + "/inner.txt", "I"}};
       EXPECT_EQ(s.local_tree(), both);
       EXPECT_EQ(s.drive.tree(), both);
     }},
    {"a_local_folder_against_a_remote_file_moves_aside_as_a_whole",
     [](SyncScenario& s) {
       s.write_local("x/inner.txt", "I");
       s.drive.put_path("x", "remote file");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("x", "", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.local_tree(), (Files{{"x", "remote file"}, {copy, "/"}, {copy + "/inner.txt", "I"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"x", "remote file"}, {copy, "/"}, {copy + "/inner.txt", "I"}}));
     }},
    {"mend_a_folder_the_drive_made_a_file_keeps_local_edits_as_a_conflict_copy",
     [](SyncScenario& s) {
       synced(s, {{"z", "/"}, {"z/in.txt", "base"}, {"z/same.txt", "S"}, {"z/sub", "/"}, {"z/sub/old.txt", "O"}});
       s.write_local("z/new.txt", "N");
       edit_while_the_drive_makes_z_a_file(s);
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("z", "", s);
       // The folder is split. What was edited or added here moves aside into the copy, while the
       // untouched "same.txt" and "sub/old.txt" follow the drive into the trash. Keeping the whole
       // folder would bring back files that the drive had deleted.
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       const Files both{{"z", "now a file"}, {copy, "/"}, {copy + "/in.txt", "edited"}, {copy + "/new.txt", "N"}};
       EXPECT_EQ(s.local_tree(), both);
       EXPECT_EQ(s.drive.tree(), both);
       EXPECT_EQ(s.trash(), (Files{{"z/same.txt", "S"}, {"z/sub/old.txt", "O"}})) << "unchanged items follow the drive";
       EXPECT_TRUE(has_base(s, copy + "/in.txt"));
       EXPECT_FALSE(has_base(s, "z/in.txt"));
       // One more pass must find nothing to do. Base rows that still named the old paths below
       // "z", or rows missing for the copy, would show here as transfers or deletions.
       const auto again = s.clean_pass();
       EXPECT_EQ(again.uploaded + again.downloaded + again.local_deletes + again.remote_deletes, 0u);
     }},
    {"mend_in_a_read_only_pair_a_folder_the_drive_made_a_file_keeps_local_edits_here",
     [](SyncScenario& s) {
       synced(s, {{"z", "/"}, {"z/in.txt", "base"}, {"z/same.txt", "S"}});
       s.drive.set_role(s.drive.root_id(), "viewer");
       edit_while_the_drive_makes_z_a_file(s);
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("z", "", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.local_tree(), (Files{{"z", "now a file"}, {copy, "/"}, {copy + "/in.txt", "edited"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"z", "now a file"}}));
       EXPECT_EQ(s.trash(), (Files{{"z/same.txt", "S"}}));
     }},
    {"a_file_the_drive_made_a_folder_keeps_the_local_edit_as_a_conflict_copy",
     [](SyncScenario& s) {
       synced(s, {{"z", "base"}});
       s.write_local("z", "edited");
       s.drive.trash(*s.drive.id_at("z"));
       s.drive.put_path("z/inner.txt", "I");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("z", "", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       const Files both{{"z", "/"}, {"z/inner.txt", "I"}, {copy, "edited"}};
       // The local edit moves aside as a file, and its name is then free for the folder. The trash
       // stays empty, since the edited bytes are kept in the copy and nothing else was lost here.
       EXPECT_EQ(s.local_tree(), both);
       EXPECT_EQ(s.drive.tree(), both);
       EXPECT_EQ(s.trash(), Files{});
     }},
    {"mend_edits_made_during_the_pass_are_not_moved_to_the_trash",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}, {"d/b.txt", "B"}, {"z.txt", "base"}});
       s.drive.trash(*s.drive.id_at("z.txt"));
       s.drive.trash(*s.drive.id_at("d"));
       edit_during_the_pass(s, [](SyncScenario& s) {
         s.write_local("z.txt", "saved meanwhile");
         s.write_local("d/a.txt", "edited meanwhile");
         s.write_local("d/new.txt", "N");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       // Each path that could not be settled counts: "z.txt" and "d/a.txt" changed after the scan,
       // and "d" cannot go while it holds them. "d/new.txt" is not among the three, as the pass
       // never knew of it. What is left of the folder's deletion is "d/b.txt".
       EXPECT_EQ(ok(r).pending, 3u) << "z.txt, d and d/a.txt wait for the next pass";
       EXPECT_EQ(ok(r).local_deletes, 1u);
       EXPECT_EQ(s.trash(), (Files{{"d/b.txt", "B"}})) << "only what nobody touched follows the drive";
       const Files kept{{"a.txt", "A"}, {"d", "/"}, {"d/a.txt", "edited meanwhile"}, {"d/new.txt", "N"},
                        {"z.txt", "saved meanwhile"}};
       EXPECT_EQ(s.local_tree(), kept);
       quiet_pass(s);
       EXPECT_EQ(s.drive.tree(), kept);
     }},
    {"mend_what_is_written_into_a_folder_as_it_goes_to_the_trash_stays",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}, {"d/sub", "/"}, {"d/sub/x.txt", "X"}, {"d/sub/y.txt", "Y"},
                  {"keep.txt", "K"}});
       s.drive.trash(*s.drive.id_at("d"));
       // The moment the look at "d" ends and the folder is renamed away.
       s.fs->before = [&s, done = false](std::string_view op, std::string_view path) mutable {
         if (done || op != "rename" || path != "d") return;
         done = true;
         s.write_local("d/sub/new.txt", "N");
         s.write_local("d/sub/x.txt", "X edited meanwhile");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       ok(r);
       EXPECT_EQ(s.trash(), (Files{{"d/a.txt", "A"}, {"d/sub/y.txt", "Y"}})) << "only what nobody touched";
       const Files kept{{"d", "/"}, {"d/sub", "/"}, {"d/sub/new.txt", "N"}, {"d/sub/x.txt", "X edited meanwhile"},
                        {"keep.txt", "K"}};
       EXPECT_EQ(s.local_tree(), kept);
       quiet_pass(s);
       expect_on_both_sides(s, kept);
     }},
    {"mend_an_edit_taken_back_from_the_trash_move_never_replaces_a_new_item",
     [](SyncScenario& s) {
       synced(s, {{"z.txt", "Z"}, {"keep.txt", "K"}});
       s.drive.trash(*s.drive.id_at("z.txt"));
       // Two edits in a fixed order, kept apart by the step. The first changes the file just
       // before it is renamed away, so the look at the staged file finds an edit to be given back.
       // The second puts a new file under the old name before that happens. The edit cannot return
       // to its name then and becomes a conflict copy.
       s.fs->before = [&s, step = 0](std::string_view op, std::string_view path) mutable {
         if (step == 0 && op == "rename" && path == "z.txt") {
           ++step;
           s.write_local("z.txt", "Z edited meanwhile");  // just before it is renamed away
         } else if (step == 1 && op == "stat" && path.starts_with(".varnisk-sync/staging/")) {
           ++step;
           s.write_local("z.txt", "a new z");  // and a new one takes its place at once
         }
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("z", ".txt", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.trash(), Files{});
       EXPECT_EQ(s.local_tree(), (Files{{"keep.txt", "K"}, {"z.txt", "a new z"}, {copy, "Z edited meanwhile"}}));
     }},
    {"mend_a_trash_move_cut_short_is_put_back_by_the_next_pass",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}, {"b.txt", "B"}});
       // A pass killed between its two renames left these in the staging place.
       const auto staging = s.root() / ".varnisk-sync" / "staging";
       std::filesystem::create_directories(staging);
       // Staged items under their plain paths are all that such a pass leaves behind. One of them
       // finds its old place free and goes back to it; the other finds a new file there and has to
       // get the name of a copy. The agreed deletion was not complete, so nothing is taken to the
       // trash.
       std::filesystem::rename(s.root() / "d", staging / "d");
       std::filesystem::rename(s.root() / "b.txt", staging / "b.txt");
       s.write_local("b.txt", "a new b");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("b", ".txt", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_FALSE(std::filesystem::exists(s.root() / ".varnisk-sync" / "staging"));
       const Files back{{"b.txt", "a new b"}, {copy, "B"}, {"d", "/"}, {"d/a.txt", "A"}};
       EXPECT_EQ(s.local_tree(), back);
       quiet_pass(s);
       expect_on_both_sides(s, back);
     }},
    {"mend_a_folder_the_drive_made_a_file_keeps_what_is_edited_in_it_during_the_pass",
     [](SyncScenario& s) {
       synced(s, {{"w", "/"}, {"w/in.txt", "base"}, {"w/same.txt", "S"}});
       s.drive.trash(*s.drive.id_at("w"));
       s.drive.put_path("w", "now a file");
       edit_during_the_pass(s, [](SyncScenario& s) {
         s.write_local("w/in.txt", "edited meanwhile");
         s.write_local("w/new.txt", "N");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       // The agreed child "w/same.txt" is gone, but the edit keeps the folder in place, and so the
       // drive's file "w" cannot come down yet. It is up to the next pass, which sees the edits in
       // its scan, to move the folder aside and place the file.
       EXPECT_EQ(ok(r).pending, 2u) << "w and w/in.txt wait for the next pass";
       EXPECT_EQ(s.trash(), (Files{{"w/same.txt", "S"}}));
       EXPECT_EQ(s.local_tree(),
                 (Files{{"a.txt", "A"}, {"w", "/"}, {"w/in.txt", "edited meanwhile"}, {"w/new.txt", "N"}}));
       quiet_pass(s);
       const std::string copy = copy_name("w", "", s);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"w", "now a file"}, {copy, "/"}, {copy + "/in.txt", "edited meanwhile"},
                                {copy + "/new.txt", "N"}});
     }},
    {"mend_a_file_the_drive_made_a_folder_keeps_an_edit_made_during_the_pass",
     [](SyncScenario& s) {
       synced(s, {{"q", "base"}});
       s.drive.trash(*s.drive.id_at("q"));
       s.drive.put_path("q/inner.txt", "I");
       edit_during_the_pass(s, [](SyncScenario& s) { s.write_local("q", "edited meanwhile"); });
     },
     [](SyncScenario& s, const PassResult& r) {
       // The download of "q/inner.txt" depends on "q" becoming a folder. As the file stays for its
       // edit, what lies below it has to wait without an error of its own, which is why the errors
       // are expected to be empty.
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_TRUE(ok(r).errors.empty()) << describe(r);
       EXPECT_EQ(s.trash(), Files{});
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "A"}, {"q", "edited meanwhile"}}));
       quiet_pass(s);
       const std::string copy = copy_name("q", "", s);
       expect_on_both_sides(s, {{"a.txt", "A"}, {"q", "/"}, {"q/inner.txt", "I"}, {copy, "edited meanwhile"}});
     }},
    {"mend_in_a_folder_conflict_an_item_edited_during_the_pass_goes_with_the_copy",
     [](SyncScenario& s) {
       synced(s, {{"z", "/"}, {"z/in.txt", "base"}, {"z/old.txt", "O"}, {"z/same.txt", "S"}});
       edit_while_the_drive_makes_z_a_file(s);
       // The scan saw "same.txt" unchanged, so it was meant for the trash. The copy is made anyway
       // for "in.txt", and the late edit goes along with it. "old.txt", which nobody touched, is
       // the one that is trashed.
       edit_during_the_pass(s, [](SyncScenario& s) { s.write_local("z/same.txt", "edited meanwhile"); });
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("z", "", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.trash(), (Files{{"z/old.txt", "O"}}));
       const Files both{{"a.txt", "A"}, {"z", "now a file"}, {copy, "/"}, {copy + "/in.txt", "edited"},
                        {copy + "/same.txt", "edited meanwhile"}};
       EXPECT_EQ(s.local_tree(), both);
       quiet_pass(s);
       EXPECT_EQ(s.drive.tree(), both);
     }},
    {"mend_a_conflict_copy_of_a_long_name_of_two_byte_characters_fits_in_a_name",
     [](SyncScenario& s) {
       const std::string name = repeated("\xC3\xA9", 125, ".txt");  // 254 bytes
       synced(s, {{name, "base"}});
       s.write_local(name, "mine");
       s.drive.set_content(*s.drive.id_at(name), "theirs");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string name = repeated("\xC3\xA9", 125, ".txt");
       // 101 of the 125 letters are left: 202 bytes, and with the addition and the extension 249.
       // A cut at a byte count that ignores characters could split a letter in two and give a name
       // that is not valid UTF-8.
       const std::string copy = copy_name(copy_stem("\xC3\xA9", s), ".txt", s);
       EXPECT_LE(copy.size(), 255u);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_TRUE(ok(r).errors.empty()) << describe(r);
       expect_on_both_sides(s, {{name, "theirs"}, {copy, "mine"}});
     }},
    {"mend_a_conflict_copy_of_a_long_name_whose_only_dot_starts_no_extension_fits_in_a_name",
     [](SyncScenario& s) { edited_on_both_sides(s, kDoctorName); },
     [](SyncScenario& s, const PassResult& r) {
       // The first 150 bytes are kept and no extension follows, which with the 43 bytes of the
       // addition makes 193. What stands after the dot is text and is cut like the rest, so the
       // copy does not end in a piece of it.
       expect_one_copy(s, r, kDoctorName, copy_name(kDoctorName.substr(0, 150), "", s));
     }},
    {"mend_a_conflict_copy_of_a_versioned_long_name_fits_in_a_name",
     [](SyncScenario& s) { edited_on_both_sides(s, kVersionName); },
     [](SyncScenario& s, const PassResult& r) {
       expect_one_copy(s, r, kVersionName, copy_name(kVersionName.substr(0, 150), "", s));
     }},
    {"mend_a_second_conflict_copy_of_a_long_name_without_an_extension_is_numbered_at_its_end",
     [](SyncScenario& s) { two_conflicts_in_one_minute(s, kDoctorName); },
     [](SyncScenario& s, const PassResult& r) {
       expect_a_numbered_second_copy(s, r, kDoctorName.substr(0, 150), "", kDoctorName);
     }},
    {"mend_a_second_conflict_copy_of_a_long_name_of_three_byte_characters_fits_in_a_name",
     [](SyncScenario& s) { two_conflicts_in_one_minute(s, repeated("\xE6\x97\xA5", 83, ".txt")); },  // 253 bytes
     [](SyncScenario& s, const PassResult& r) {
       const std::string name = repeated("\xE6\x97\xA5", 83, ".txt");
       const std::string stem = copy_stem("\xE6\x97\xA5", s);
       const std::string first = copy_name(stem, ".txt", s);
       // 201 bytes of stem, 43 of the addition, 4 for the number and 4 for the extension give 252.
       // The stem is the same as in the first copy, because room for a number is set aside from
       // the start. The two copies differ in the number alone.
       const std::string second = copy_name(stem, "", s) + " (2).txt";
       EXPECT_LE(second.size(), 255u);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{second});
       expect_on_both_sides(s, {{name, "theirs 2"}, {first, "mine 1"}, {second, "mine 2"}});
     }},
    {"mend_a_trash_move_never_replaces_an_earlier_one",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.drive.trash(*s.drive.id_at("a.txt"));
       s.clock_ahead = std::chrono::seconds(60);
       s.clock.set_wall(std::chrono::system_clock::now() + s.clock_ahead);
       // The trash keeps the items of one pass in a folder named by the seconds of its clock. The
       // clock is set first, so that the folder made here is the one the pass will use and the
       // name "a.txt" in it is taken.
       const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(s.clock.now().time_since_epoch()).count();
       testing::TempFolder::write(s.root() / ".varnisk-sync" / "trash" / std::to_string(seconds) / "a.txt", "earlier");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).local_deletes, 1u);
       const auto trash = s.trash();
       ASSERT_EQ(trash.size(), 2u) << "an earlier trash item was replaced";
       EXPECT_EQ(trash.at("a.txt"), "earlier");
       EXPECT_EQ(trash.at("a (2).txt"), "A");
     }},

    // Content download.
    {"a_digest_mismatch_places_nothing",
     [](SyncScenario& s) {
       const std::string id = s.drive.put_path("a.txt", "content");
       // The listing gives a digest that the content does not have, so the received bytes cannot
       // be what was announced. The file is checked while it still has its temporary name, so
       // nothing reaches the user's folder, and the partial file named after the node's id has to
       // be gone as well.
       s.drive.set_sha_override(id, std::string(64, 'A'));
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "network: indirilen içerik özeti tutmadı");
       EXPECT_EQ(s.local_tree(), Files{});
       EXPECT_FALSE(std::filesystem::exists(s.root() / ".varnisk-sync" / "tmp" / (*s.drive.id_at("a.txt") + ".part")));
     }},
    {"mend_a_download_that_disagrees_with_the_cached_node_drops_the_node",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.clean_pass();  // the change feed has given back the upload: the cache is all there is
       // The cached digest is off by one digit: the node looks changed, and its content never matches it.
       std::string flipped = sha_of("A");
       flipped[0] = flipped[0] == '0' ? '1' : '0';
       // The wrong digest is put straight into the stored tree, while the drive itself is in
       // order. The pass believes that the node changed, fetches it and gets bytes that do not
       // fit. Kept as it is, the cached node would lead to the same failure at each pass, since
       // the feed has no reason to report it again.
       s.state.tree[sync::NodeId(*s.drive.id_at("a.txt"))].sha256.assign(flipped);
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "network: indirilen içerik özeti tutmadı");
       EXPECT_FALSE(s.state.tree.contains(sync::NodeId(*s.drive.id_at("a.txt"))));
       // With the position gone, the next pass has to read the whole listing and gets the true
       // digest from it. The local bytes agree with that one, so nothing is downloaded.
       EXPECT_TRUE(s.state.cursor.empty()) << "the next pass reads the full listing";
       EXPECT_EQ(s.clean_pass().downloaded, 0u);
       EXPECT_EQ(s.state.tree.at(sync::NodeId(*s.drive.id_at("a.txt"))).sha256, sha_of("A"));
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "A"}}));
     }},
    {"a_node_without_a_digest_is_taken_as_it_comes",
     [](SyncScenario& s) {
       const std::string id = s.drive.put_path("a.txt", "content");
       s.drive.set_sha_override(id, std::string());
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 1u);
       // The digest in the base is worked out from the bytes received when the drive gives none,
       // so the base is complete and later edits can be recognised.
       EXPECT_EQ(s.state.entries.at("a.txt").sha.size(), 64u);
     }},
    {"mend_a_download_stops_at_the_nodes_size",
     [](SyncScenario& s) {
       const std::string id = s.drive.put_path("a.bin", std::string(100000, 'n'));
       s.drive.set_size_override(id, 20000);
       // At this rate each piece written would first have to wait, so a waiting time of zero
       // proves that not a single piece was written. The answer's length of 100,000 bytes against
       // the node's 20,000 is enough to refuse it.
       s.down.set_kbps(1);  // every piece written is paced first
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "network: indirilen içerik boyutu tutmadı");
       EXPECT_TRUE(sync::is_outage(*sync::hub_error_of(r.error()))) << "it backs off like any network failure";
       EXPECT_EQ(s.pacer.waited.count(), 0) << "the announced length was refused before anything was written";
       EXPECT_EQ(s.local_tree(), Files{});
       EXPECT_FALSE(std::filesystem::exists(s.root() / ".varnisk-sync" / "tmp" / (*s.drive.id_at("a.bin") + ".part")));
     }},
    {"a_broken_transfer_leaves_the_local_file_as_it_was",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "old"}});
       s.drive.set_content(*s.drive.id_at("a.txt"), std::string(100000, 'n'));
       // The body breaks off after 5,000 of 100,000 bytes. The new content is collected in a
       // temporary file and takes the name only when it is whole, so the old file is still there,
       // byte for byte.
       s.drive.add_fault({"GET", "/api/v1/drive/nodes/", Fault::Kind::CutBody, 0, "", 5000, 1});
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::hub_error_of(r.error())->kind, net::HubError::Kind::Network);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "old"}}));
     }},
    {"mend_a_read_only_disk_ends_the_pass_with_an_io_error",
     [](SyncScenario& s) { two_downloads_the_first_failing_with(s, EROFS); },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_FALSE(r.ok()) << describe(r);
       EXPECT_EQ(sync::sync_error_text(r.error()), "io: " + sync::fs_error(EROFS).text);
       EXPECT_TRUE(sync::is_disk_refusal(r.error()));
       // A disk that takes no writes refuses each of them, so the pass ends before it asks for any
       // content. The full disk in the next case is different: what does not fit may be followed
       // by something that does.
       EXPECT_TRUE(requests_of(s, "GET /api/v1/drive/nodes/").empty()) << "the pass went on after the read-only disk";
       EXPECT_EQ(s.local_tree(), Files{});
     }},
    {"mend_a_full_disk_holds_back_only_the_download_that_does_not_fit",
     [](SyncScenario& s) { two_downloads_the_first_failing_with(s, ENOSPC); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).errors, std::vector<std::string>{"a.txt: io: " + sync::fs_error(ENOSPC).text});
       EXPECT_EQ(s.local_tree(), (Files{{"b.txt", "B"}}));
       EXPECT_FALSE(has_base(s, "a.txt"));
       EXPECT_EQ(s.clean_pass().downloaded, 1u) << "the held download comes in the next pass";
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "A"}, {"b.txt", "B"}}));
     }},
    {"a_file_that_cannot_be_written_is_its_own_error",
     [](SyncScenario& s) { two_downloads_the_first_failing_with(s, EACCES); },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_EQ(ok(r).errors.size(), 1u);
       // A denied access concerns this one path, so it is reported with the path and another kind
       // of error, and the next file is still fetched.
       EXPECT_EQ(ok(r).errors[0], "a.txt: invalid: " + sync::fs_error(EACCES).text);
       EXPECT_EQ(s.local_tree(), (Files{{"b.txt", "B"}}));
     }},
    {"a_local_edit_during_the_transfer_survives",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "old"}});
       s.drive.set_content(*s.drive.id_at("a.txt"), "remote");
       s.drive.before_request = [&s](const net::HttpRequest& request) {
         // The edit is written while the drive's bytes are on their way. Before the finished
         // download takes the name, the file there is compared with what the scan saw, and as it
         // differs the download is dropped and the path waits. The next pass then sees edits on
         // both sides.
         if (request.url.ends_with("/content")) s.write_local("a.txt", "edited meanwhile");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "edited meanwhile"}}));
     }},
    {"mend_a_file_that_appears_during_the_transfer_is_not_replaced",
     [](SyncScenario& s) {
       s.drive.put_path("a.txt", "remote");
       s.drive.before_request = [&s](const net::HttpRequest& request) {
         if (request.url.ends_with("/content")) s.write_local("a.txt", "made meanwhile");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_EQ(ok(r).downloaded, 0u);
       // There was no file to compare with when the pass decided, so here the placement itself has
       // to refuse an occupied name. No base row may be written either, since the two sides have
       // never agreed on this path.
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "made meanwhile"}}));
       EXPECT_FALSE(has_base(s, "a.txt"));
     }},
    {"a_local_folder_where_the_drive_has_a_file_goes_to_the_trash",
     [](SyncScenario& s) {
       synced(s, {{"x", "/"}, {"x/a", "A"}});
       s.remove_local("x");
       s.write_local("x", "");
       std::filesystem::remove(s.root() / "x");
       s.make_local_folder("x");
       // The folder is made again with the same content, so it differs from the agreed one in
       // identity but not in what it holds. Nothing in it needs keeping, and it goes to the trash
       // as a whole, with no conflict copy.
       s.write_local("x/a", "A");
       s.drive.trash(*s.drive.id_at("x"));
       s.drive.put_path("x", "now a file");
     },
     [](SyncScenario& s, const PassResult& r) {
       ok(r);
       EXPECT_EQ(s.local_tree(), (Files{{"x", "now a file"}}));
       EXPECT_EQ(s.trash(), (Files{{"x/a", "A"}}));
     }},
    {"a_file_lands_in_the_folder_as_it_is_spelt_on_disk",
     [](SyncScenario& s) {
       s.make_local_folder("Cafe\xCC\x81");  // decomposed
       s.write_local("Cafe\xCC\x81/old.txt", "O");
       s.clean_pass();
       // The two spellings differ in bytes but mean the same name, and the pair treats them as one
       // key. The download must go into the folder that is already on disk. Creating the composed
       // spelling would leave two folders that look alike.
       s.drive.put_path("Caf\xC3\xA9/new.txt", "N");  // composed on the drive
     },
     [](SyncScenario& s, const PassResult& r) {
       ok(r);
       EXPECT_EQ(s.local_tree(),
                 (Files{{"Cafe\xCC\x81", "/"}, {"Cafe\xCC\x81/new.txt", "N"}, {"Cafe\xCC\x81/old.txt", "O"}}));
     }},

    // Mends of the plain algorithm.
    {"mend_a_path_is_checked_in_every_component",
     [](SyncScenario& s) {
       const std::string bad = s.drive.add_folder(s.drive.root_id(), "bad:folder");
       // The file's own name is fine and the name of its folder is not. Checking just the last
       // part of the path would let it through, and with a folder called ".." the file would be
       // written next to the pair's folder and not into it.
       s.drive.add_file(bad, "inside.txt", "I");
       const std::string dots = s.drive.add_folder(s.drive.root_id(), "..");
       s.drive.add_file(dots, "escape.txt", "E");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 0u);
       EXPECT_EQ(s.local_tree(), Files{});
       EXPECT_TRUE(s.nothing_outside());
     }},
    {"mend_a_link_in_the_way_is_an_error_not_a_folder",
     [](SyncScenario& s) {
       std::filesystem::create_directory_symlink(s.outside(), s.root() / "link");
       // On disk "link" is a symbolic link to a folder outside, and the drive has a real folder of
       // that name. Following the link would write the file outside the pair. Both the folder and
       // the file below it are reported, and the link is left as it was.
       s.drive.put_path("link/planted.txt", "P");
     },
     [](SyncScenario& s, const PassResult& r) {
       ASSERT_EQ(ok(r).errors.size(), 2u) << describe(r);
       EXPECT_TRUE(s.nothing_outside());
       EXPECT_EQ(s.local_tree().at("link"), "-> " + s.outside().string());
     }},
    {"an_upload_the_server_keeps_as_a_copy_renames_the_local_file",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "base"}});
       s.write_local("a.txt", "mine");
       // The drive changed the node after its listing was read: the upload meets a stale digest.
       const std::string id = *s.drive.id_at("a.txt");
       s.drive.set_content(id, "theirs");
       // The listing is made to show the digest of the last agreed content although the node
       // already has other bytes, so the pass believes that only the local side changed. When the
       // upload arrives the override is taken away. The drive then sees that the sender's digest
       // is out of date and stores the bytes under a copy name.
       s.drive.set_sha_override(id, s.state.entries.at("a.txt").sha.str());
       s.drive.before_request = [&s, id](const net::HttpRequest& request) {
         if (request.method == "PUT") s.drive.set_sha_override(id, std::nullopt);
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       // The server's version does not match the digest the pass knew, so it comes down in
       // the next pass; the local edit is already safe under the server's copy name.
       ASSERT_FALSE(r.ok());
       EXPECT_EQ(sync::sync_error_text(r.error()), "network: indirilen içerik özeti tutmadı");
       const std::string copy = copy_name("a", ".txt", s);
       // The local file is renamed to the name that the server chose, so the copy is agreed at
       // once and not uploaded a second time. "a.txt" is missing for a moment, as its download
       // failed on the old digest, and the next pass brings it.
       EXPECT_EQ(s.local_tree(), (Files{{copy, "mine"}}));
       s.drive.before_request = nullptr;
       s.clean_pass();
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "theirs"}, {copy, "mine"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "theirs"}, {copy, "mine"}}));
     }},
    {"mend_a_server_copy_name_is_checked_before_the_local_rename",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "base"}});
       s.write_local("a.txt", "mine");
       const std::string id = *s.drive.id_at("a.txt");
       s.drive.set_content(id, "theirs");
       s.drive.set_sha_override(id, s.state.entries.at("a.txt").sha.str());
       s.drive.server_copy_name = "../escape.txt";
     },
     [](SyncScenario& s, const PassResult& r) {
       // The name comes from the answer of the drive and would be used for a rename on disk, so it
       // passes the same check as any other name first. On a bad name the local file keeps its
       // own.
       EXPECT_EQ(ok(r).errors, std::vector<std::string>{"a.txt: invalid: name"});
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "mine"}}));
       EXPECT_TRUE(s.nothing_outside());
     }},
    {"mend_the_base_never_pairs_a_later_stamp_with_an_earlier_hash",
     [](SyncScenario& s) {
       s.write_local("a.txt", "first");
       s.drive.before_request = [&s](const net::HttpRequest& request) {
         if (request.method == "PUT") {
           // The file changes after it was hashed and while it is being sent. If the base took the
           // time and size from after the upload and the digest from before, the edit would look
           // agreed and would never go up. The next pass has to notice it.
           s.write_local("a.txt", "edited during the upload");
           s.drive.before_request = nullptr;
         }
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       ok(r);
       s.clean_pass();
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "edited during the upload"}}));
     }},
    {"mend_a_resume_record_is_used_only_for_the_content_it_was_made_for",
     [](SyncScenario& s) {
       s.write_local("big.bin", std::string(9 * 1024 * 1024, 'a'));
       s.drive.add_fault(refuse("PATCH"));
       auto first = s.pass();
       ASSERT_FALSE(first.ok());
       ASSERT_EQ(s.state.uploads.size(), 1u);
       // The size is the same as before and the bytes are not. A stored upload matched by path and
       // size alone would go on where it stopped and join two contents, so the record is tied to
       // the digest and a new upload is started with a POST.
       s.write_local("big.bin", std::string(9 * 1024 * 1024, 'b'));
       s.drive.requests.clear();
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).uploaded, 1u);
       EXPECT_TRUE(requests_of(s, "HEAD").empty()) << "the old upload was resumed for other content";
       EXPECT_EQ(requests_of(s, "POST").size(), 1u);
       EXPECT_EQ(s.drive.tree().at("big.bin"), std::string(9 * 1024 * 1024, 'b'));
       EXPECT_TRUE(s.state.uploads.empty());
     }},
    {"an_interrupted_upload_of_the_same_content_resumes",
     [](SyncScenario& s) {
       s.write_local("big.bin", std::string(17 * 1024 * 1024, 'c'));
       s.drive.before_request = [&s, patches = 0](const net::HttpRequest& request) mutable {
         // The first chunk is stored and the second is refused, so the drive has part of the file
         // and the state has the address of the upload. The next pass asks with a HEAD how far it
         // got and sends the two chunks that are missing.
         if (request.method == "PATCH" && ++patches == 2) s.drive.add_fault(refuse("PATCH"));
       };
       ASSERT_FALSE(s.pass().ok());
       s.drive.before_request = nullptr;
       s.drive.requests.clear();
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).uploaded, 1u);
       EXPECT_EQ(requests_of(s, "HEAD").size(), 1u);
       EXPECT_TRUE(requests_of(s, "POST").empty());
       EXPECT_EQ(requests_of(s, "PATCH").size(), 2u) << "only the missing chunks are sent";
       EXPECT_EQ(s.drive.tree().at("big.bin").size(), 17u * 1024 * 1024);
     }},
    {"mend_a_file_rewritten_between_chunks_is_never_uploaded_torn",
     [](SyncScenario& s) {
       s.write_local("big.bin", chunks_of('a'));
       s.drive.before_request = [&s, patches = 0](const net::HttpRequest& request) mutable {
         // The first chunk has gone up with the old bytes when the file is rewritten. The file is
         // checked before the last chunk is sent, because the drive makes the node once it has all
         // the bytes. Held back at two PATCH requests, the upload never completes.
         if (request.method == "PATCH" && ++patches == 2) s.write_local("big.bin", chunks_of('b'));
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_EQ(ok(r).uploaded, 0u);
       EXPECT_FALSE(s.drive.tree().contains("big.bin")) << "old and new bytes made one node";
       EXPECT_EQ(requests_of(s, "PATCH").size(), 2u) << "the last chunk was sent";
       // The stored upload already contains bytes that do not belong to the present content, so
       // its record is thrown away. The next pass starts from nothing.
       EXPECT_TRUE(s.state.uploads.empty()) << "an upload of mixed bytes would be resumed";
       EXPECT_FALSE(has_base(s, "big.bin"));
       s.drive.before_request = nullptr;
       s.clean_pass();
       EXPECT_EQ(sha_of(s.drive.tree().at("big.bin")), sha_of(chunks_of('b')));
     }},
    {"mend_a_node_keeps_its_content_when_the_edit_is_rewritten_during_its_upload",
     [](SyncScenario& s) {
       synced(s, {{"big.bin", chunks_of('a')}});
       s.write_local("big.bin", chunks_of('b'));
       s.drive.before_request = [&s, patches = 0](const net::HttpRequest& request) mutable {
         if (request.method == "PATCH" && ++patches == 2) s.write_local("big.bin", chunks_of('c'));
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       // The same as before with a node that already has content. Old bytes on the drive are
       // better than a mixture: the node and its base both stay at the first version until an
       // upload has gone through whole.
       EXPECT_EQ(sha_of(s.drive.tree().at("big.bin")), sha_of(chunks_of('a'))) << "the node took mixed bytes";
       EXPECT_EQ(s.state.entries.at("big.bin").sha, sha_of(chunks_of('a')));
       EXPECT_TRUE(s.state.uploads.empty());
       s.drive.before_request = nullptr;
       s.clean_pass();
       EXPECT_EQ(sha_of(s.drive.tree().at("big.bin")), sha_of(chunks_of('c')));
       EXPECT_EQ(s.state.entries.at("big.bin").sha, sha_of(chunks_of('c')));
     }},
    {"mend_a_resumed_upload_is_checked_over_the_part_sent_before_and_the_rest",
     [](SyncScenario& s) {
       s.write_local("big.bin", chunks_of('c'));
       s.drive.before_request = [&s, patches = 0](const net::HttpRequest& request) mutable {
         if (request.method == "PATCH" && ++patches == 2) s.drive.add_fault(refuse("PATCH"));
       };
       ASSERT_FALSE(s.pass().ok());
       ASSERT_EQ(s.state.uploads.size(), 1u);
       // The restarted upload resumes after the first chunk; the file changes after its second.
       s.drive.before_request = [&s, patches = 0](const net::HttpRequest& request) mutable {
         // The counter starts again with this hook, so the first PATCH of the resumed upload is
         // the second chunk of the file. The check before the last chunk has to cover the chunk
         // sent in the earlier pass too, and the file now differs from it.
         if (request.method == "PATCH" && ++patches == 1) s.write_local("big.bin", chunks_of('d'));
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_EQ(requests_of(s, "HEAD").size(), 1u) << "the stored upload was not resumed";
       EXPECT_EQ(requests_of(s, "PATCH").size(), 1u) << "the last chunk was sent";
       EXPECT_FALSE(s.drive.tree().contains("big.bin")) << "old and new bytes made one node";
       EXPECT_TRUE(s.state.uploads.empty());
       s.drive.before_request = nullptr;
       s.clean_pass();
       EXPECT_EQ(sha_of(s.drive.tree().at("big.bin")), sha_of(chunks_of('d')));
     }},
    {"mend_a_file_rewritten_before_its_single_request_reads_it_is_not_sent",
     [](SyncScenario& s) {
       s.write_local("a.txt", "first");
       // The pass hashes the file, then the upload opens it again.
       s.fs->before = [&s, opens = 0](std::string_view op, std::string_view path) mutable {
         // The file is opened twice, first to be hashed and then to be sent, and it changes
         // between the two. A single request has no last chunk to hold back, so the check has to
         // come before the request goes out: no PUT may be seen at all.
         if (op == "open_read" && path == "a.txt" && ++opens == 2) s.write_local("a.txt", "second version");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).pending, 1u);
       EXPECT_TRUE(requests_of(s, "PUT").empty()) << "bytes other than the hashed ones were sent";
       EXPECT_FALSE(has_base(s, "a.txt"));
       s.fs->before = nullptr;
       s.clean_pass();
       EXPECT_EQ(s.drive.tree(), (Files{{"a.txt", "second version"}}));
       EXPECT_EQ(s.state.entries.at("a.txt").sha, sha_of("second version"));
      }},
    {"mend_a_conflict_on_a_tus_chunk_is_an_offset_mismatch_not_a_name_taken",
     [](SyncScenario& s) {
       s.write_local("big.bin", std::string(9 * 1024 * 1024, 'c'));
       // A 409 on an upload into a folder means that the name is taken, and the same number on a
       // chunk means that the offset is not the one the drive expects. Read as the former, the
       // upload would be set aside. Here the record is kept and the next pass asks the drive for
       // its offset.
       s.drive.add_fault({"PATCH", "", Fault::Kind::Status, 409, "offset", 0, 1});
       auto first = s.pass();
       EXPECT_EQ(ok(first).pending, 0u) << "the upload was not set aside as a name clash";
       EXPECT_EQ(ok(first).errors, std::vector<std::string>{"big.bin: invalid: offset"});
       ASSERT_EQ(s.state.uploads.size(), 1u) << "the upload stays to be resumed";
       s.drive.requests.clear();
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).uploaded, 1u);
       EXPECT_EQ(requests_of(s, "HEAD").size(), 1u) << "the server is asked for its offset first";
       EXPECT_TRUE(requests_of(s, "POST").empty());
       EXPECT_EQ(s.drive.tree().at("big.bin"), std::string(9 * 1024 * 1024, 'c'));
     }},
    {"mend_ignored_names_are_neither_downloaded_nor_deleted",
     [](SyncScenario& s) {
       // The pair does not send names such as "scratch.tmp", so the drive gets these items itself
       // before the helper compares its tree. The list that ignores "build/" is set after the base
       // was made, which gives the case an agreed folder that becomes ignored later.
       s.drive.put_path("scratch.tmp", "remote temp");
       s.drive.put_path("build/out.o", "object");
       synced(s, {{"scratch.tmp", "remote temp"}, {"build", "/"}, {"build/out.o", "object"}, {"keep.txt", "K"}});
       s.inputs.ignore = sync::compile_ignore_list({}, std::vector<std::string>{"build/"});
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes + ok(r).local_deletes + ok(r).downloaded, 0u);
       // An ordinary deletion is added to show that the guard for ignored names does not stop the
       // others. "build" and the temporary file are still on the drive after it, although the pair
       // no longer looks at them.
       s.remove_local("keep.txt");
       s.clean_pass();
       EXPECT_EQ(s.drive.tree(), (Files{{"build", "/"}, {"build/out.o", "object"}, {"scratch.tmp", "remote temp"}}));
       EXPECT_TRUE(s.local_tree().contains("build/out.o"));
     }},
    {"mend_a_drive_folder_holding_ignored_items_is_not_deleted_with_them",
     [](SyncScenario& s) {
       synced(s, {{"d", "/"}, {"d/a.txt", "A"}});
       // The file is on the drive and never came down here, so the user who deleted "d" could not
       // know of it. Only "d/a.txt" is deleted, and the folder comes back here without a word
       // about what keeps it alive.
       s.drive.put_path("d/scratch.tmp", "hidden from this desktop");
       s.remove_local("d");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"d", "/"}, {"d/scratch.tmp", "hidden from this desktop"}}));
       EXPECT_EQ(s.local_tree(), (Files{{"d", "/"}}));
       s.clean_pass();
       EXPECT_EQ(s.drive.tree().size(), 2u);
     }},
    {"mend_ignored_items_are_never_trashed_with_their_folder",
     [](SyncScenario& s) {
       s.inputs.ignore = sync::compile_ignore_list({}, std::vector<std::string>{"build/", "*.log"});
       synced(s, {{"proj", "/"}, {"proj/a.txt", "A"}, {"proj/sub", "/"}, {"proj/sub/b.txt", "B"},
                  {"other", "/"}, {"other/c.txt", "C"}});
       // The ignored items are written after the base and are known to this side alone, so the
       // drive has no other copy. A folder that holds one of them cannot be moved to the trash
       // whole and is taken apart: "proj/a.txt" and "proj/sub" go by themselves, while "other"
       // goes in one piece.
       s.write_local("proj/debug.log", "never synced log");
       s.write_local("proj/build/out.bin", "never synced build");
       s.drive.trash(*s.drive.id_at("proj"));
       s.drive.trash(*s.drive.id_at("other"));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).local_deletes, 3u) << "proj/a.txt, proj/sub and other";
       EXPECT_EQ(s.trash(), (Files{{"proj/a.txt", "A"}, {"proj/sub/b.txt", "B"}, {"other/c.txt", "C"}}));
       const Files stays{{"proj", "/"}, {"proj/build", "/"}, {"proj/build/out.bin", "never synced build"},
                         {"proj/debug.log", "never synced log"}};
       EXPECT_EQ(s.local_tree(), stays) << "the folder stays with what was never synced";
       quiet_pass(s);
       EXPECT_EQ(s.local_tree(), stays);
       // The folder that stays has no node any more and would look like a new local folder.
       // Sending it up would undo the deletion on the drive, so the reason it stayed has to be
       // remembered from pass to pass.
       EXPECT_TRUE(s.drive.tree().empty()) << "the folder that stayed for what is never synced went up again";
     }},
    {"mend_a_folder_kept_for_ignored_items_stays_here_until_it_holds_something_synced",
     [](SyncScenario& s) {
       synced(s, {{"proj", "/"}, {"proj/a.txt", "A"}, {"proj/sub", "/"}, {"proj/sub/b.txt", "B"}});
       s.write_local("proj/build.tmp", "never synced");
       s.write_local("proj/sub/cache.tmp", "never synced either");
       s.drive.trash(*s.drive.id_at("proj"));
     },
     [](SyncScenario& s, const PassResult& r) {
       // "proj/sub" holds an ignored file here, unlike in the case before, so it cannot go as one
       // item. The two agreed files go singly and both folders stay.
       EXPECT_EQ(ok(r).local_deletes, 2u) << "proj/a.txt and proj/sub/b.txt";
       const Files kept{{"proj", "/"}, {"proj/build.tmp", "never synced"}, {"proj/sub", "/"},
                        {"proj/sub/cache.tmp", "never synced either"}};
       for (int i = 0; i < 2; ++i) {
         quiet_pass(s);
         EXPECT_EQ(s.local_tree(), kept);
         EXPECT_TRUE(s.drive.tree().empty()) << "the drive user's deletion was undone";
       }
       EXPECT_TRUE(requests_of(s, "POST").empty());
       // A folder of the user's own, empty, goes up as ever; what the pair takes goes up with
       // the folders above it.
       s.make_local_folder("empty");
       s.write_local("proj/sub/real.txt", "R");
       s.clean_pass();
       EXPECT_EQ(s.drive.tree(), (Files{{"empty", "/"}, {"proj", "/"}, {"proj/sub", "/"}, {"proj/sub/real.txt", "R"}}));
       EXPECT_EQ(s.local_tree().at("proj/build.tmp"), "never synced");
     }},
    {"mend_a_folder_the_drive_made_a_file_moves_aside_with_its_ignored_items",
     [](SyncScenario& s) {
       s.inputs.ignore = sync::compile_ignore_list({}, std::vector<std::string>{"*.log"});
       synced(s, {{"x", "/"}, {"x/a.txt", "A"}});
       s.write_local("x/debug.log", "never synced log");
       s.drive.trash(*s.drive.id_at("x"));
       s.drive.put_path("x", "now a file");
     },
     [](SyncScenario& s, const PassResult& r) {
       const std::string copy = copy_name("x", "", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       EXPECT_EQ(s.trash(), (Files{{"x/a.txt", "A"}}));
       EXPECT_EQ(s.local_tree(), (Files{{"x", "now a file"}, {copy, "/"}, {copy + "/debug.log", "never synced log"}}));
       // An item that is never synced exists nowhere else, so it neither goes to the trash nor
       // blocks the drive's file: the folder moves aside with it. The drive gets the copy's folder
       // without the log, and the next pass finds the two sides in agreement.
       EXPECT_EQ(s.drive.tree(), (Files{{"x", "now a file"}, {copy, "/"}}));
       EXPECT_EQ(s.clean_pass(), sync::PassOutcome{}) << "the sides agree";
     }},
    {"a_drive_file_moved_to_an_ignored_name_leaves_the_pair",
     [](SyncScenario& s) {
       synced(s, {{"a.txt", "A"}});
       s.drive.rename(*s.drive.id_at("a.txt"), "a.tmp");
     },
     [](SyncScenario& s, const PassResult& r) {
       // From this side the file has left the pair, as its new name is one that the pair ignores.
       // It goes to the trash like a deletion, while the node on the drive stays under the new
       // name and is not touched.
       EXPECT_EQ(ok(r).local_deletes, 1u);
       EXPECT_EQ(s.trash(), (Files{{"a.txt", "A"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"a.tmp", "A"}}));
     }},
    {"mend_two_local_names_for_one_key_are_left_alone_every_pass",
     [](SyncScenario& s) {
       s.write_local("caf\xC3\xA9.txt", "composed");
       s.write_local("cafe\xCC\x81.txt", "decomposed");
       s.write_local("other.txt", "O");
     },
     [](SyncScenario& s, const PassResult& r) {
       // Both spellings lead to one key, and the drive can hold one of them. Choosing either would
       // push one file over the other, so both are left alone and one error names the path. It has
       // to come again at each pass, as the collision is still there.
       EXPECT_EQ(ok(r).errors, std::vector<std::string>{"caf\xC3\xA9.txt: name-collision"});
       EXPECT_EQ(s.drive.tree(), (Files{{"other.txt", "O"}}));
       auto again = s.pass();
       EXPECT_EQ(ok(again).errors, std::vector<std::string>{"caf\xC3\xA9.txt: name-collision"});
       EXPECT_EQ(s.local_tree().size(), 3u);
     }},
    {"mend_every_folder_up_to_65_levels_deep_gets_its_path_whatever_the_order",
     [](SyncScenario& s) {
       // A chain of 70 folders whose ids grow towards the root, so the deepest is met first.
       std::string parent = s.drive.root_id();
       for (int level = 1; level <= 70; ++level) {
         char id[16];
         // The ids fall as the depth grows: level 1 has "ffef" and level 70 has "fb9f" in front.
         // Going through the nodes in order of id therefore meets each child before its parent,
         // and a path cannot be put together in one walk from first to last.
         std::snprintf(id, sizeof id, "%04x-c0de", 0xffff - level * 16);
         s.drive.add_node(FakeNode{id, parent, "folder", "d", {}, {}, false, {}});
         parent = id;
       }
     },
     [](SyncScenario& s, const PassResult& r) {
       // The limit is a number of levels and must not depend on the order of the nodes. Level 65
       // gets its path and level 66 does not, and a second pass has to give the same answer, or
       // folders would come and go.
       EXPECT_EQ(ok(r).downloaded, 65u);
       std::string deepest = "d";
       for (int level = 2; level <= 65; ++level) deepest += "/d";
       EXPECT_TRUE(s.local_tree().contains(deepest));
       EXPECT_FALSE(s.local_tree().contains(deepest + "/d"));
       EXPECT_EQ(s.clean_pass().downloaded, 0u) << "the same answer every pass";
     }},
    {"mend_base_entries_of_nodes_without_a_path_are_left_alone",
     [](SyncScenario& s) {
       synced(s, {{"a", "/"}, {"a/b", "/"}, {"a/b/file.txt", "F"}});
       // The server moves "a" below its own child: a cycle that no longer reaches the root.
       s.drive.move(*s.drive.id_at("a"), *s.drive.id_at("a/b"));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).local_deletes + ok(r).remote_deletes + ok(r).uploaded, 0u);
       EXPECT_EQ(s.local_tree(), (Files{{"a", "/"}, {"a/b", "/"}, {"a/b/file.txt", "F"}}));
     }},
    {"mend_a_deletion_looks_again_once_the_deletion_before_was_answered",
     [](SyncScenario& s) { edited_during_the_deletion_before(s, true); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u) << "b.txt";
       EXPECT_EQ(ok(r).held_back, 1u) << "c.txt";
       // The first request reads the changes at the start of the pass, the second comes before
       // "b.txt" is deleted and the third before "c.txt". One look for both deletions would make
       // it two requests and would miss the edit.
       EXPECT_EQ(requests_of(s, "GET /api/v1/drive/sync/changes").size(), 3u) << "the listing and a look before each";
       EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"B"});
       quiet_pass(s);
       expect_on_both_sides(s, {{"c.txt", "C edited during the first deletion"}, {"keep.txt", "K"}});
     }},
    {"mend_a_deletion_looks_again_once_the_deletion_before_was_answered_on_a_drive_without_a_feed_position",
     [](SyncScenario& s) { edited_during_the_deletion_before(s, false); },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u) << "b.txt";
       EXPECT_EQ(ok(r).held_back, 1u) << "c.txt";
       const auto after = requests_after_the_listing(s);
       // The whole course of the requests is checked, not only their number: look, deletion, look.
       // The fourth request, the DELETE of "c.txt", must be missing.
       ASSERT_EQ(after.size(), 3u) << ::testing::PrintToString(after);
       EXPECT_TRUE(after[0].starts_with("GET /api/v1/drive/nodes/")) << "b.txt is looked at by itself";
       EXPECT_TRUE(after[1].starts_with("DELETE /api/v1/drive/nodes/"));
       EXPECT_TRUE(after[2].starts_with("GET /api/v1/drive/nodes/")) << "and c.txt, after b.txt's answer";
       EXPECT_EQ(s.drive.trashed_contents(), std::multiset<std::string>{"B"});
       quiet_pass(s);
       expect_on_both_sides(s, {{"c.txt", "C edited during the first deletion"}, {"keep.txt", "K"}});
     }},
    {"mend_a_rename_during_the_deletion_before_holds_the_next_back",
     [](SyncScenario& s) {
       changed_during_the_deletion_before(s, false, [](SyncScenario& s) {
         // The bytes stay the same and so does the digest, so the look at the single node has to
         // compare its name as well. The deletion was meant for "c.txt", and what the drive user
         // has now is another file to them.
         s.drive.rename(*s.drive.id_at("c.txt"), "c renamed.txt");
       });
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u) << "b.txt";
       EXPECT_EQ(ok(r).held_back, 1u) << "c.txt";
       quiet_pass(s);
       expect_on_both_sides(s, {{"c renamed.txt", "C"}, {"keep.txt", "K"}});
     }},
    // A drive whose answer for one node carries no digest cannot tell an edit by it: the drive is
    // listed whole for that deletion instead, which lets an unchanged node go and holds an edited
    // one back.
    {"mend_deletions_go_where_the_drive_answers_for_a_node_without_its_digest",
     [](SyncScenario& s) {
       s.drive.gives_feed_position = false;
       synced(s, {{"b.txt", "B"}, {"c.txt", "C"}, {"keep.txt", "K"}});
       s.remove_local("b.txt");
       s.remove_local("c.txt");
       for (const char* name : {"b.txt", "c.txt"}) {
         const std::string id = *s.drive.id_at(name);
         const core::Json answer{
             {"id", id}, {"parent_id", s.drive.root_id()}, {"kind", "file"}, {"name", name}, {"size", 1}};
         // Each node gets one prepared answer that is good in every respect but the digest. The
         // size of 1 fits "B" and "C", so the answer gives no hint of a change. The pass has to
         // notice that it lacks the field it needs.
         s.drive.add_fault({"GET", "/api/v1/drive/nodes/" + id, Fault::Kind::Status, 200, answer.dump(), 0, 1});
       }
       s.drive.before_request = [&s, edited = false](const net::HttpRequest& request) mutable {
         if (edited || !request.url.starts_with("/api/v1/drive/nodes/")) return;
         edited = true;
         s.drive.set_content(*s.drive.id_at("c.txt"), "C edited after the listing");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 1u) << "b.txt";
       EXPECT_EQ(ok(r).held_back, 1u) << "c.txt";
       // One listing at the start, one because the answer for "b.txt" was not enough, and one more
       // for "c.txt". The second cannot serve for both, since the deletion of "b.txt" lies between
       // them.
       EXPECT_EQ(requests_of(s, "GET /api/v1/drive/sync/snapshot").size(), 3u) << "the listing, and one for each";
       quiet_pass(s);
       expect_on_both_sides(s, {{"c.txt", "C edited after the listing"}, {"keep.txt", "K"}});
     }},
    // 1,000 deletions the user let go, on a drive that gives no feed position and takes 0.3 s over
    // each DELETE: each node is looked at by itself (not the whole drive listed again), and one a
    // drive user edits after the listing stays.
    {"mend_a_thousand_deletions_on_a_drive_without_a_feed_position_cost_two_requests_each",
     [](SyncScenario& s) {
       s.drive.gives_feed_position = false;
       mass_deletion(s, 1010, 1000, sync::MassDeleteDecision::Apply);
       s.drive.requests.clear();
       s.drive.before_request = [&s, edited = false](const net::HttpRequest& request) mutable {
         if (request.method == "DELETE") s.clock.advance(std::chrono::milliseconds(300));
         if (edited || !request.url.starts_with("/api/v1/drive/nodes/")) return;
         edited = true;  // the first request after the listing
         // The edit is made at the first look, long before the turn of this file, which is the
         // 501st in path order. Looks taken in advance for all nodes would have seen the old
         // content.
         s.drive.set_content(*s.drive.id_at(numbered(500)), "edited after the listing");
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).remote_deletes, 999u);
       EXPECT_EQ(ok(r).held_back, 1u) << numbered(500);
       const auto listing = requests_of(s, "GET /api/v1/drive/sync/snapshot");
       EXPECT_EQ(listing.size(), 2u) << "the pass's own listing of 1,011 nodes";
       // Listing the drive again for each deletion would take some two thousand requests for
       // listings alone, on top of the deletions. With a look at the single node the sum is 2 for
       // the listing, 1,000 looks and 999 deletions, just below the bound of 2,002.
       EXPECT_LE(s.drive.requests.size(), listing.size() + 2 * 1000);
       EXPECT_EQ(requests_of(s, "DELETE").size(), 999u);
       s.inputs.decision = sync::MassDeleteDecision::None;
       quiet_pass(s);
       EXPECT_EQ(s.local_tree().at(numbered(500)), "edited after the listing");
       EXPECT_EQ(s.drive.tree().size(), 11u);
     }},
    // USB sticks: exFAT through FUSE has neither RENAME_NOREPLACE nor hard links. Downloads,
    // moves, trash moves and conflict copies still place their items without replacing any.
    {"mend_items_are_placed_on_a_file_system_without_exclusive_renames_or_hard_links",
     [](SyncScenario& s) {
       synced(s, {{"both.txt", "base"}, {"gone.txt", "G"}, {"moved.txt", "M"}, {"old", "/"}, {"old/in.txt", "I"}});
       // The base is made with all functions at hand, and the stick's limits apply from here on.
       // The changes that follow need each kind of placement once: a download, a file rename, a
       // folder rename, a trash move and a conflict copy.
       on_a_file_system_without_links(s);
       s.drive.put_path("new.txt", "N");
       s.drive.put_path("d/deep.txt", "D");
       s.drive.trash(*s.drive.id_at("gone.txt"));
       s.drive.rename(*s.drive.id_at("moved.txt"), "renamed.txt");
       s.drive.rename(*s.drive.id_at("old"), "new");
       s.write_local("both.txt", "mine");
       s.drive.set_content(*s.drive.id_at("both.txt"), "theirs");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_TRUE(ok(r).errors.empty()) << ::testing::PrintToString(ok(r).errors);
       const std::string copy = copy_name("both", ".txt", s);
       EXPECT_EQ(ok(r).conflicts, std::vector<std::string>{copy});
       const Files both{{"both.txt", "theirs"}, {copy, "mine"}, {"d", "/"}, {"d/deep.txt", "D"}, {"new", "/"},
                        {"new.txt", "N"}, {"new/in.txt", "I"}, {"renamed.txt", "M"}};
       expect_on_both_sides(s, both);
       EXPECT_EQ(s.trash(), (Files{{"gone.txt", "G"}}));
       EXPECT_EQ(s.clean_pass(), sync::PassOutcome{}) << "the sides agree";
       EXPECT_TRUE(s.nothing_outside());
     }},
    // Where the file system cannot refuse to replace, the name is claimed first: a file the user
    // makes at it before the claim, writes into the claim, or renames over it, stays.
    {"mend_what_the_user_puts_where_a_download_goes_stays_without_exclusive_renames",
     [](SyncScenario& s) {
       on_a_file_system_without_links(s);
       for (const char* name : {"a.txt", "b.txt", "c.txt"}) s.drive.put_path(name, std::string("drive ") + name);
       // The file system reports a claim before it is made, and the pass then looks at what it
       // claimed. The hook remembers the claimed path and acts at the first look at it. The three
       // files stand for three moments: before the claim, into the claimed file, and a rename that
       // puts another file in its place.
       s.fs->before = [&s, claimed = std::string()](std::string_view op, std::string_view path) mutable {
         if (op == "claim" && path == "a.txt") s.write_local("a.txt", "made by the user before the claim");
         if (op == "claim") claimed = std::string(path);
         if (op != "stat" || path != claimed) return;
         claimed.clear();
         if (path == "b.txt") s.write_local("b.txt", "written into the claim");
         if (path == "c.txt") {
           s.write_local("c-save.tmp", "saved over the claim");
           std::filesystem::rename(s.root() / "c-save.tmp", s.root() / "c.txt");
         }
       };
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 0u);
       // In all three cases the download gives way and the path waits for the next pass, which
       // then finds a file on each side and keeps both. The user's bytes and the drive's are
       // counted by content, as one of each pair has the name of a copy.
       EXPECT_EQ(ok(r).pending, 3u);
       EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "made by the user before the claim"},
                                        {"b.txt", "written into the claim"},
                                        {"c.txt", "saved over the claim"}}));
       quiet_pass(s);
       for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
         const auto contents = s.local_contents();
         EXPECT_EQ(contents.count(std::string("drive ") + name), 1u) << name;
       }
       EXPECT_EQ(s.local_contents().count("saved over the claim"), 1u);
       EXPECT_TRUE(s.nothing_outside());
     }},
    // A file system with two-second times: the file the pass downloads is edited later in the
    // same tick, to the same size, so its size and time stay as recorded. Its content is compared
    // at the next pass: the edit goes up instead of waiting to be overwritten by the drive.
    {"mend_a_same_size_edit_in_the_tick_of_a_download_goes_up",
     [](SyncScenario& s) {
       on_a_file_system_with_two_second_times(s);
       s.drive.put_path("doc.txt", "drive v1");
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 1u);
       const sync::Base recorded = s.state.entries.at("doc.txt");
       EXPECT_TRUE(recorded.recheck) << "written in the tick of its record";
       // All the versions have 8 bytes, so the size says nothing. The time is set to the last
       // nanosecond before the next tick and is cut back to the recorded one. Size and time thus
       // agree with the base although the content does not, and only the mark in the record makes
       // the pass read the file.
       s.write_local("doc.txt", "mine v2!");
       set_times_ns(s.root() / "doc.txt", recorded.mtime + 1999999999);  // the tick's last moment
       const auto edited = later_pass(s);
       EXPECT_EQ(ok(edited).uploaded, 1u);
       EXPECT_EQ(s.drive.tree(), (Files{{"doc.txt", "mine v2!"}}));
       EXPECT_EQ(s.state.entries.at("doc.txt").mtime, recorded.mtime) << "the file system kept the time";
       // This pass runs 10 s later, so the tick of the file is over and no further edit can get
       // the same time. The mark is no longer needed, and the change from the drive that follows
       // is a plain download with nothing in the trash.
       EXPECT_FALSE(s.state.entries.at("doc.txt").recheck);
       s.drive.set_content(*s.drive.id_at("doc.txt"), "drive v3");
       quiet_pass(s);
       EXPECT_EQ(s.local_tree(), (Files{{"doc.txt", "drive v3"}}));
       EXPECT_EQ(s.drive.tree(), (Files{{"doc.txt", "drive v3"}}));
       EXPECT_TRUE(s.trash().empty());
     }},
    // The cost: a file whose record came in its own tick is read once at the next pass, and from
    // then on its size and time are trusted again. A time the clock did not give (a day ahead, as
    // a camera with a wrong clock sets it) changes with any edit made now, and is trusted at once.
    {"a_record_taken_in_the_files_own_tick_is_read_once_then_trusted",
     [](SyncScenario& s) {
       on_a_file_system_with_two_second_times(s);
       s.drive.put_path("doc.txt", "drive v1");
       s.write_local("old.txt", "written long before");
       s.set_local_mtime("old.txt", std::chrono::system_clock::now() - std::chrono::hours(1));
       s.write_local("ahead.jpg", "dated tomorrow");
       s.set_local_mtime("ahead.jpg", std::chrono::system_clock::now() + std::chrono::hours(24));
     },
     [](SyncScenario& s, const PassResult& r) {
       EXPECT_EQ(ok(r).downloaded, 1u);
       EXPECT_EQ(ok(r).uploaded, 2u);
       // Three files with three kinds of times. "doc.txt" was written by the pass in the running
       // tick, so an edit could still hide behind its time. "old.txt" is an hour back, and
       // "ahead.jpg" a day ahead, where any edit made now would get another time than the recorded
       // one.
       EXPECT_TRUE(s.state.entries.at("doc.txt").recheck);
       EXPECT_FALSE(s.state.entries.at("old.txt").recheck) << "its tick was over before the pass";
       EXPECT_FALSE(s.state.entries.at("ahead.jpg").recheck) << "a time far past the clock";
       std::vector<std::string> reads;
       s.fs->before = [&reads](std::string_view op, std::string_view path) {
         if (op == "open_read") reads.emplace_back(path);
       };
       EXPECT_EQ(ok(later_pass(s)), sync::PassOutcome{});
       // The hook lists the files opened for reading. One read in the first later pass and none in
       // the second show that the extra cost is paid once, and that a folder at rest is judged by
       // size and time alone.
       EXPECT_EQ(reads, std::vector<std::string>{"doc.txt"});
       EXPECT_FALSE(s.state.entries.at("doc.txt").recheck);
       reads.clear();
       EXPECT_EQ(ok(later_pass(s)), sync::PassOutcome{});
       EXPECT_TRUE(reads.empty()) << ::testing::PrintToString(reads);
       s.fs->before = nullptr;
     }},
};

// The rows become tests of their own, so one that fails does not keep the others from running.
// There is no shared set-up: each test builds its scenario from nothing.
class SyncPassScenario : public ::testing::TestWithParam<Case> {};

TEST_P(SyncPassScenario, Runs) {
  SyncScenario s;
  GetParam().given(s);
  // A fatal failure in `given` has returned from that function alone, so it has to be asked for
  // here. Without this the tested pass would run on a situation that was never completed.
  if (::testing::Test::HasFatalFailure()) return;
  s.drive.requests.clear();
  const auto result = s.pass();
  GetParam().then(s, result);
  // Checked for each row, whatever it is about: no case may leave anything outside the pair's
  // folder, and a new row gets this check without asking for it.
  EXPECT_TRUE(s.nothing_outside());
}

// On a file system that allows several threads, files new on both sides are read side by
// side before the decisions: the same adoptions and conflicts as one at a time, and a read
// that failed then is not remembered (the decision reads the file again).
TEST(SyncPassSideBySide, FilesNewOnBothSidesAreJudgedAsWhenReadOneAtATime) {
  SyncScenario s;
  s.fs->concurrent = true;
  Files expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    s.write_local(name, "content " + std::to_string(i));
    s.drive.put_path(name, "content " + std::to_string(i));
    expected[name] = "content " + std::to_string(i);
  }
  s.write_local("diff.txt", "mine");
  s.drive.put_path("diff.txt", "theirs");
  // The rule fails the first read of one file and no more. If the early read's failure were
  // remembered, "f7.txt" would end as an error or be taken for different content. The decision
  // reads it a second time and succeeds.
  s.fs->rules.push_back({"open_read", "f7.txt", 5, 1});
  s.drive.requests.clear();
  const auto result = s.pass();
  const std::string copy = copy_name("diff", ".txt", s);
  EXPECT_EQ(ok(result).conflicts, std::vector<std::string>{copy});
  EXPECT_TRUE(ok(result).errors.empty());
  // Of the 13 files that are new on both sides, 12 have equal bytes and need no transfer. The one
  // content request shows that reading side by side gave each digest to the right path.
  EXPECT_EQ(requests_of(s, "GET /api/v1/drive/nodes/").size(), 1u) << "only the conflict downloads";
  expected["diff.txt"] = "theirs";
  expected[copy] = "mine";
  EXPECT_EQ(s.local_tree(), expected);
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    ASSERT_TRUE(has_base(s, name)) << name;
    EXPECT_EQ(s.state.entries.at(name).sha, sha_of("content " + std::to_string(i))) << name;
  }
  EXPECT_TRUE(s.nothing_outside());
}

// A conflict copy that cannot be made leaves both sides as they are, every pass, so it is
// logged as well as recorded for the path.
TEST(SyncPassConflictCopy, OneThatCannotBeMadeIsLogged) {
  SyncScenario s;
  synced(s, {{"a.txt", "base"}});
  s.write_local("a.txt", "mine");
  s.drive.set_content(*s.drive.id_at("a.txt"), "theirs");
  // The name is fine and the rename fails, as on a file system with a shorter limit. The drive's
  // version must not come down then: it would replace "mine" before that has a place of its own,
  // so the file stays as it was.
  s.fs->rules.push_back({"rename", "a.txt", ENAMETOOLONG, 1});
  testing::LogCapture log;
  const auto result = s.pass();
  EXPECT_EQ(ok(result).errors, std::vector<std::string>{"a.txt: io: " + sync::fs_error(ENAMETOOLONG).text});
  EXPECT_TRUE(log.contains("WARN varnisk::sync: çakışma kopyası yapılamadı: a.txt")) << log.text();
  EXPECT_EQ(s.local_tree(), (Files{{"a.txt", "mine"}}));
}

// A disk with 8 MiB free and a 9 MiB file to come down first in path order: the download
// fills the disk and is held back with a warning that names it, its partial file is removed,
// and everything else of the pass happens: a smaller download, the uploads of a new file and
// of a local edit, a move and a deletion on the drive. The held file comes once there is room.
TEST(SyncPassFullDisk, OnlyTheDownloadThatDoesNotFitIsHeldBack) {
  SyncScenario s;
  synced(s, {{"edit.txt", "base"}, {"gone.txt", "G"}, {"old.txt", "moved"}});
  s.write_local("edit.txt", "edited locally");
  s.write_local("new.txt", "eighteen bytes new");
  s.remove_local("gone.txt");
  std::filesystem::rename(s.root() / "old.txt", s.root() / "renamed.txt");
  const std::string big(9 << 20, 'x');
  // "a_big.bin" comes before the other paths, so the disk is filled at the first download. All
  // that is expected below happens after the failure and shows that the pass went on.
  const std::string big_id = s.drive.put_path("a_big.bin", big);
  s.drive.put_path("b_small.bin", std::string(1 << 20, 'y'));
  s.fs->free_bytes = std::uint64_t{8} << 20;
  varnisk::testing::LogCapture log;
  const auto result = s.pass();
  const std::string full = "io: " + sync::fs_error(ENOSPC).text;
  EXPECT_EQ(ok(result).errors, std::vector<std::string>{"a_big.bin: " + full});
  // The edit and the new file make 2 uploads, and the renamed file is one move with no upload.
  // None of these takes room on the local disk, so a full disk is no reason to hold them back.
  EXPECT_EQ(ok(result).uploaded, 2u);
  EXPECT_EQ(ok(result).downloaded, 1u);
  EXPECT_EQ(ok(result).moved, 1u);
  EXPECT_EQ(ok(result).remote_deletes, 1u);
  const Files drive = s.drive.tree();
  EXPECT_EQ(drive.at("edit.txt"), "edited locally");
  EXPECT_EQ(drive.at("new.txt"), "eighteen bytes new");
  EXPECT_EQ(drive.at("renamed.txt"), "moved");
  EXPECT_FALSE(drive.contains("gone.txt"));
  const Files local = s.local_tree();
  EXPECT_FALSE(local.contains("a_big.bin"));
  EXPECT_EQ(local.at("b_small.bin").size(), 1u << 20);
  EXPECT_FALSE(std::filesystem::exists(s.root() / ".varnisk-sync" / "tmp" / (big_id + ".part")));
  // 8 MiB less the small file of 1 MiB. A partial file left behind would keep the disk full, and
  // then the small download could not have come down either.
  EXPECT_EQ(*s.fs->free_bytes, std::uint64_t{7} << 20) << "the partial download still takes room";
  const auto records = log.records();
  // The warning has to appear once, with the path and the reason. None at all would leave the user
  // without an explanation, and one for each piece written would bury the rest of the log.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [&](const auto& r) {
                            return r.level == core::LogLevel::Warn && r.message.find("a_big.bin: " + full) != std::string::npos;
                          }),
            1)
      << log.text();
  s.fs->free_bytes.reset();
  EXPECT_EQ(s.clean_pass().downloaded, 1u);
  EXPECT_TRUE(s.local_tree().at("a_big.bin") == big) << "the held file came down whole";
  EXPECT_TRUE(s.nothing_outside());
}

// Whether `message` names `path` as a failed path: "...: {path}: {reason}" or "...: {path} -> ...".
bool names_failed_path(const std::string& message, const std::string& path) {
  // The path has to stand between separators, so "ro/renamed.txt" is not found inside a longer
  // name. The second form is that of a rename, which names the place it starts from, and the
  // reason then follows the target.
  return message.find(": " + path + ": ") != std::string::npos || message.find(": " + path + " -> ") != std::string::npos;
}

// Failed paths of two passes: an unreadable file (its upload), and a folder whose items cannot
// change (a new file, an edit and a rename from the drive, an item the drive trashed, a
// conflict copy): each is named once a pass, at warning level, with its reason.
TEST(SyncPassFailedPaths, EachIsNamedOnceAPassAtWarningLevelWithItsReason) {
  SyncScenario s;
  synced(s, {{"ro", "/"}, {"ro/both.txt", "B"}, {"ro/edited.txt", "E"}, {"ro/renamed.txt", "R"}, {"ro/trashed.txt", "T"}});
  s.write_local("secret.txt", "unreadable");
  s.fs->rules.push_back({"open_read", "secret.txt", EACCES, 100});
  s.fs->read_only_folders = {"ro"};
  s.drive.put_path("ro/new.txt", "N");
  s.drive.set_content(*s.drive.id_at("ro/edited.txt"), "E2");
  s.write_local("ro/both.txt", "mine");
  s.drive.set_content(*s.drive.id_at("ro/both.txt"), "theirs");
  s.drive.rename(*s.drive.id_at("ro/renamed.txt"), "renamed-on-drive.txt");
  s.drive.trash(*s.drive.id_at("ro/trashed.txt"));
  // Seven paths come from six failures, since the rename that could not be done is reported for
  // the old and for the new name. The list is in the order in which the outcome gives its errors,
  // as the two are compared row by row.
  const std::vector<std::string> failed{"ro/both.txt",    "ro/edited.txt",  "ro/new.txt",
                                        "ro/renamed-on-drive.txt", "ro/renamed.txt", "ro/trashed.txt", "secret.txt"};
  varnisk::testing::LogCapture log;
  for (int pass = 1; pass <= 2; ++pass) {
    const auto result = s.pass();
    ASSERT_EQ(ok(result).errors.size(), failed.size()) << describe(result);
    for (std::size_t i = 0; i < failed.size(); ++i) EXPECT_TRUE(ok(result).errors[i].starts_with(failed[i] + ": "));
  }
  const std::string denied = sync::fs_error(EACCES).text;
  const auto records = log.records();
  for (const auto& path : failed) {
    int named = 0;
    for (const auto& r : records) {
      // The check looks for each failed path in all records of both passes. Being named twice
      // means once a pass: a failure that is logged where it happens and again at the end of the
      // pass would give four.
      if (!names_failed_path(r.message, path)) continue;
      ++named;
      EXPECT_EQ(r.level, core::LogLevel::Warn) << r.message;
      EXPECT_EQ(r.target, "varnisk::sync");
      EXPECT_NE(r.message.find(denied), std::string::npos) << r.message;
    }
    EXPECT_EQ(named, 2) << path << "\n" << log.text();
  }
  // The copy could not be made in the read-only folder, so the local version has to be the one
  // that is left. The drive's version is not lost, as it is still on the drive.
  EXPECT_EQ(s.local_tree().at("ro/both.txt"), "mine");
}

// A failure that ends the pass names its path as well.
TEST(SyncPassFailedPaths, OneThatEndsThePassIsNamedToo) {
  SyncScenario s;
  // An I/O error says that the disk itself is in trouble, so the pass ends at the first path.
  // There is no outcome with a list of errors then, and the log is the place where the path can be
  // read.
  two_downloads_the_first_failing_with(s, EIO);
  varnisk::testing::LogCapture log;
  const auto result = s.pass();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(log.contains("WARN varnisk::sync: eşitlenemedi, tur bitti: a.txt: io: " + sync::fs_error(EIO).text))
      << log.text();
}

INSTANTIATE_TEST_SUITE_P(Table, SyncPassScenario, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The pair's state file as its loop reads it: a file that is not this pair's intact state is
// refused (logged, reported, the pass starts fresh) and the fresh pass renames, deletes and
// overwrites nothing; a link, a FIFO or a huge file neither stalls the pass nor fills memory.
class StateFileScenario {
 public:
  // Builds a pair whose state is saved in a file and agreed on three items. A constructor cannot
  // use fatal assertions, so the result is kept in `first` and each test checks it. The second
  // pass runs only after a good first one, and replaces its result.
  StateFileScenario() {
    s.inputs.pair_id = "p1";
    s.write_local("a.txt", "A");
    s.make_local_folder("d");
    s.write_local("d/b.txt", "B");
    first = s.pass_with_state_file(file());
    // The change feed gives back the uploads: from here on the file's tree is all the pair knows.
    if (first.outcome.ok()) first = s.pass_with_state_file(file());
  }
  std::filesystem::path file() const { return state_dir / "p1.json"; }
  // The file's text with its first `from` after `after` replaced by `to`.
  void edit(std::string_view after, std::string_view from, std::string_view to) {
    std::string text = testing::TempFolder::read(file());
    // The search for `from` starts at `after`, which picks the part of the file: the digest of "A"
    // stands both in the base and in the tree, and this way the one in the tree is changed. If
    // `after` is missing, the search starts past the end and finds nothing, so the assertion
    // reports it.
    const auto at = text.find(from, text.find(after));
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    testing::TempFolder::write(file(), text);
  }
  void replace_by_link(const std::filesystem::path& target) {
    std::filesystem::remove(file());
    std::filesystem::create_symlink(target, file());
  }
  // The file as an earlier release wrote it (no owner, no seal), after `change`.
  void store_as_an_earlier_release(const std::function<void(sync::PairState&)>& change = nullptr) {
    // The state is encoded and written directly, not through the function that saves it, since
    // saving would add the seal. The content is the real one, so the base can be checked for
    // having been read as it was. `change` works on the state before it is encoded.
    sync::PairState old = sync::load_pair_state(file());
    old.pair_id.clear();
    old.root_id.clear();
    if (change) change(old);
    testing::TempFolder::write(file(), sync::encode_pair_state(old));
  }
  // The file as `start` and then `fill` up to the size limit: a text that never ends, written
  // a mebibyte at a time.
  void store_unterminated_after(std::string_view start, char fill = 'a') {
    // The file has to exist, as it is opened without being created. It is filled in blocks of 1
    // MiB, so the test never holds hundreds of megabytes itself. A short write counts as a
    // failure: the file has to reach the limit exactly, or it would test something else.
    const int fd = ::open(file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file();
    const std::string block(1 << 20, fill);
    bool written = ::write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size());
    for (std::uint64_t left = sync::kMaxPairStateBytes - start.size(); written && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      written = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
      left -= n;
    }
    ::close(fd);
    ASSERT_TRUE(written);
  }
  // The state of another pair, or of this pair before it named another drive folder.
  void store_state_of(std::string pair_id, bool with_owner) {
    // The foreign state names the path "a.txt" with another node and another digest. If it were
    // used, the pass would see changes on both sides of that file. The feed position is a real
    // one, so the drive would accept it and the mistake would not be noticed there.
    sync::PairState other;
    other.tree.insert_or_assign(sync::RNode{"ffff", std::nullopt, "folder", "Other", {}, std::nullopt, "manager", 0});
    other.entries["a.txt"] = sync::Base{"eeee", false, sha_of("X"), 1, 0};
    other.cursor = sync::load_pair_state(file()).cursor;  // a feed position of the same drive
    if (with_owner) {
      other.pair_id = std::move(pair_id);
      other.root_id = "ffff";
      ASSERT_TRUE(sync::save_pair_state(file(), other).ok());
    } else {
      testing::TempFolder::write(file(), sync::encode_pair_state(other));
    }
  }

  SyncScenario s;
  // Some rows write a file at the size limit.
  testing::TempFolder state_dir{testing::TempFolder::in_memory_parent()};
  sync::PairPassResult first;
  const Files files{{"a.txt", "A"}, {"d", "/"}, {"d/b.txt", "B"}};
};

struct StateFileCase {
  const char* name;
  std::function<void(StateFileScenario&)> damage;
  // A part of the message that is enough to tell one refusal from another. The row of the
  // truncated file leaves it open, as where the text breaks off decides what is missing.
  const char* reason;  // in the refusal's text
};

// Gives a digit that is valid but different: a zero becomes one, and any other digit becomes zero.
// The digest keeps its length and form, so nothing but the seal over the whole file can show the
// change.
std::string flipped_digit_of(std::string hex) {
  hex[0] = hex[0] == '0' ? '1' : '0';
  return hex;
}

const StateFileCase kStateFileCases[] = {
    {"a_flipped_digit_of_a_cached_digest",
     [](StateFileScenario& f) { f.edit("\"tree\"", sha_of("A"), flipped_digit_of(sha_of("A"))); }, "digest does not match"},
    {"a_flipped_byte_of_a_cached_name", [](StateFileScenario& f) { f.edit("\"tree\"", "\"a.txt\"", "\"c.txt\""); },
     "digest does not match"},
    {"a_digest_under_another_key", [](StateFileScenario& f) { f.edit("\"root_id\"", "\"digest\"", "\"digesu\""); },
     "missing field `digest`"},
    {"another_pairs_file", [](StateFileScenario& f) { f.store_state_of("p2", true); }, "another pair's state"},
    {"a_file_of_another_drive_folder", [](StateFileScenario& f) { f.store_state_of("p1", true); },
     "another drive folder's state"},
    {"an_old_file_of_another_drive_folder", [](StateFileScenario& f) { f.store_state_of("", false); },
     "another drive folder's state"},
    {"a_truncated_file",
     [](StateFileScenario& f) {
       // Half of the text has a good beginning and no end, as after a write that was cut short.
       // The seal stands at the end of the file, so it is lost in any case.
       const std::string text = testing::TempFolder::read(f.file());
       testing::TempFolder::write(f.file(), text.substr(0, text.size() / 2));
     },
     ""},
    {"a_link_to_a_fifo",
     [](StateFileScenario& f) {
       // The file is a link, and what it leads to would block whoever opens it for reading. It has
       // to be refused as a link, before the target is opened.
       ASSERT_EQ(::mkfifo((f.state_dir / "fifo").c_str(), 0600), 0);
       f.replace_by_link(f.state_dir / "fifo");
     },
     "a link"},
    {"a_link_to_dev_zero", [](StateFileScenario& f) { f.replace_by_link("/dev/zero"); }, "a link"},
    {"a_fifo",
     [](StateFileScenario& f) {
       std::filesystem::rename(f.file(), f.state_dir / "kept.json");
       // Here the path itself is a FIFO, so a check for links lets it through. The open must not
       // wait for a writer, and the kind of the file has to be looked at before anything is read.
       ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
     },
     "not a regular file"},
    {"a_file_over_the_size_limit",
     [](StateFileScenario& f) {
       // Sparse: as long as the limit and one byte more, without taking the disk space.
       ASSERT_EQ(::truncate(f.file().c_str(), static_cast<off_t>(sync::kMaxPairStateBytes + 1)), 0);
     },
     "larger than 819200000 bytes"},
    // Under the limit, a damaged file is judged by its first bytes and its seal before it is read.
    {"a_zero_filled_file_at_the_size_limit",
     [](StateFileScenario& f) {
       ASSERT_EQ(::truncate(f.file().c_str(), 0), 0);
       // Cut to nothing and then made longer, the file reads as zeros and takes no room on the
       // disk. It has exactly the permitted size, so the size check lets it pass and the first
       // byte has to give it away.
       ASSERT_EQ(::truncate(f.file().c_str(), static_cast<off_t>(sync::kMaxPairStateBytes)), 0);
     },
     "expected '{'"},
    {"a_seal_after_100_mib_of_zeros",
     [](StateFileScenario& f) {
       const std::string seal = R"(,"digest":")" + std::string(64, '0') + R"("})";
       testing::TempFolder::write(f.file(), "{");
       // The length leaves room for the seal, so beginning, zeros and seal come to 100 MiB
       // exactly. Both ends look right, and the content between them has to be hashed. This must
       // be done in pieces, as the test also limits the growth of memory.
       ASSERT_EQ(::truncate(f.file().c_str(), static_cast<off_t>((100u << 20) - seal.size())), 0);
       std::ofstream(f.file(), std::ios::app) << seal;
     },
     "digest does not match"},
    // Whatever its form, a file is looked at whole in fixed-size reads before any of it is kept.
    {"an_unterminated_key_at_the_size_limit", [](StateFileScenario& f) { f.store_unterminated_after(R"({"entries":{")"); },
     "a text longer than"},
    {"an_earlier_release_start_then_an_unterminated_key_at_the_size_limit",
     [](StateFileScenario& f) {
       f.store_as_an_earlier_release();
       const std::string text = testing::TempFolder::read(f.file());
       const auto entries_end = text.find(R"(},"tree":)");
       ASSERT_NE(entries_end, std::string::npos) << text;
       f.store_unterminated_after(text.substr(0, entries_end) + R"(,")");
     },
     "a text longer than"},
    {"a_sealed_file_with_a_text_longer_than_any_path",
     [](StateFileScenario& f) {
       sync::PairState state = sync::load_pair_state(f.file());
       state.cursor.assign(sync::kStateShape.max_token_bytes + 1, 'c');
       // Saved by the regular function, so the file has the right owner and a valid seal. All
       // checks of origin succeed, and the length of one text, a byte over the limit, is the one
       // thing left to refuse it for.
       ASSERT_TRUE(sync::save_pair_state(f.file(), state).ok());
     },
     "a text longer than"},
};

class SyncPassStateFile : public ::testing::TestWithParam<StateFileCase> {};

// Each row damages the file of a pair in good order, and the pass has to come out the same way for
// all: a refusal with its reason, a fresh start from the two sides, and a new file. The trees are
// equal before, so a fresh start has nothing to do but adopt what it finds.
TEST_P(SyncPassStateFile, IsRefusedAndThePassStartsFreshChangingNothing) {
  StateFileScenario f;
  ASSERT_TRUE(f.first.outcome.ok()) << describe(f.first.outcome);
  ASSERT_EQ(f.s.drive.tree(), f.files);
  GetParam().damage(f);
  if (::testing::Test::HasFatalFailure()) return;
  f.s.drive.requests.clear();
  varnisk::testing::LogCapture log;
  // Started after the damage was done, so the blocks written by the helper do not count. 64 MiB
  // are far less than the largest files here of some 819 million bytes, and a reader that loads
  // the file whole would go well past it.
  const varnisk::testing::ResidentGrowth memory;
  // A pass stuck on a FIFO is let go by a writer, and the FIFO taken away so that no later open
  // waits on it: the fault fails the test instead of hanging it.
  auto [ended, result] = varnisk::testing::run_while_stepping(
      [&] { return f.s.pass_with_state_file(f.file()); }, [] {},
      [&] {
        for (const auto& fifo : {f.state_dir / "fifo", f.file()}) {
          // Opening the FIFO for writing releases a reader that is blocked on it, and without
          // waiting itself, as it fails at once when nobody reads. The name is removed before the
          // descriptor is closed, so that a second attempt to open the file finds nothing to wait
          // on.
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          std::error_code ignored;
          std::filesystem::remove(fifo, ignored);
          if (fd >= 0) ::close(fd);
        }
      });
  EXPECT_TRUE(ended) << "the state file's open blocked the pass";
  EXPECT_LT(memory.bytes(), std::uint64_t{64} << 20) << "the file was read whole";
  EXPECT_TRUE(result.state_refused.starts_with("durum dosyası reddedildi: ")) << result.state_refused;
  EXPECT_NE(result.state_refused.find(GetParam().reason), std::string::npos) << result.state_refused;
  const auto records = log.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
    return r.level == core::LogLevel::Warn && r.target == "varnisk::sync" && r.message == result.state_refused;
  }));
  ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
  EXPECT_TRUE(result.outcome->errors.empty()) << describe(result.outcome);
  // Without a base a missing item cannot be told from a deleted one, so a fresh pass may merge but
  // not delete or move. These three sums guard against a half-read state that is still used.
  EXPECT_EQ(result.outcome->local_deletes + result.outcome->remote_deletes + result.outcome->moved, 0u);
  EXPECT_FALSE(requests_of(f.s, "GET /api/v1/drive/sync/snapshot").empty()) << "the drive was not listed whole";
  EXPECT_EQ(f.s.local_tree(), f.files);
  EXPECT_EQ(f.s.drive.tree(), f.files);
  EXPECT_TRUE(f.s.trash().empty());
  EXPECT_TRUE(f.s.nothing_outside());
  // The fresh pass's state took the file's place, and is read back as the pair's.
  EXPECT_TRUE(result.saved);
  // The file is read again under the same owner and without a refusal, so the damage costs one
  // full listing. Had the new state not been saved, each later pass would refuse the file anew.
  EXPECT_EQ(sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id}).refused, "");
}

INSTANTIATE_TEST_SUITE_P(Table, SyncPassStateFile, ::testing::ValuesIn(kStateFileCases),
                         [](const ::testing::TestParamInfo<StateFileCase>& info) { return std::string(info.param.name); });

// A file written before the state named its owner is read once, its base as it was: the drive
// is listed whole rather than taken from its unsealed picture, and the next save names the owner
// and seals the content.
TEST(SyncPassEarlierStateFile, IsReadOnceAndTheNextSaveNamesItsOwner) {
  StateFileScenario f;
  ASSERT_TRUE(f.first.outcome.ok()) << describe(f.first.outcome);
  f.store_as_an_earlier_release();
  f.s.drive.requests.clear();
  const auto result = f.s.pass_with_state_file(f.file());
  EXPECT_EQ(result.state_refused, "");
  ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
  EXPECT_FALSE(requests_of(f.s, "GET /api/v1/drive/sync/snapshot").empty()) << "the old file's tree and cursor were used";
  EXPECT_EQ(f.s.local_tree(), f.files);
  const std::string text = testing::TempFolder::read(f.file());
  // Owner and seal stand at the end of the file, in this order. The text is compared and not just
  // the loaded values, because the loader also accepts a file without them.
  EXPECT_NE(text.find(",\"pair_id\":\"p1\",\"root_id\":\"" + f.s.inputs.root_id + "\",\"digest\":\""), std::string::npos) << text;
  const auto again = sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id});
  EXPECT_EQ(again.refused, "");
  // "a.txt", "d" and "d/b.txt". The base of the old file was used and saved again, so what was
  // agreed before the change of format is still known as agreed.
  EXPECT_EQ(again.state.entries.size(), 3u);
}

// Nothing shows damage in an unsealed file's picture of the drive: a cached name flipped there
// ("a.txt" to "a.tyt") renames nothing here, and the sides stay equal.
TEST(SyncPassEarlierStateFile, ItsPictureOfTheDriveIsNotTrusted) {
  StateFileScenario f;
  ASSERT_TRUE(f.first.outcome.ok()) << describe(f.first.outcome);
  // Changes a name in the tree and leaves the base as it was, with the right name for the same
  // node id. Read together, the two say that the drive renamed the file, and a pass that believed
  // it would rename the user's file to "a.tyt".
  f.store_as_an_earlier_release([](sync::PairState& old) {
    for (auto it = old.tree.begin(); it != old.tree.end(); ++it)
      if (it->second.name.str() == "a.txt") it->second.name = std::string("a.tyt");
  });
  // The second pass starts from the file saved by the first, so it shows that the wrong name was
  // not carried over into the new state.
  for (int i = 0; i < 2; ++i) {
    const auto result = f.s.pass_with_state_file(f.file());
    ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
    EXPECT_EQ(result.outcome->moved, 0u) << "the user's file was renamed";
  }
  expect_on_both_sides(f.s, f.files);
}

// A pair whose state lives in its file, as the loop runs it, with the writes of the state
// folder counted by kind ("state": the whole file; "journal": a move's line).
class PairWithStateFile {
 public:
  explicit PairWithStateFile(const Files& files) {
    s.inputs.pair_id = "p1";
    for (const auto& [path, content] : files) s.write_local(path, content);
    // The check is asked before each write to the state folder, with the kind of write, and its
    // answer can make the write fail. Writes that fail are counted too. It holds a pointer to this
    // object, so the object must not be copied or moved.
    s.state_write_check = [this](std::string_view write) -> Status {
      ++writes[std::string(write)];
      return disk_full ? fail(std::string("No space left on device")) : Status{};
    };
    // The change feed gives back the uploads: from the second pass on the file is all the pair knows.
    EXPECT_TRUE(pass().outcome.ok());
    EXPECT_TRUE(pass().outcome.ok());
    EXPECT_EQ(s.drive.tree(), s.local_tree());
    // The writes and requests of the two passes above are set aside, so the maps that the tests
    // compare hold the tested pass alone, and a kind that was not written has no entry at all.
    writes.clear();
    s.drive.requests.clear();
  }
  std::filesystem::path file() const { return state_dir / "p1.json"; }
  std::filesystem::path journal() const { return sync::move_journal_path(file()); }
  sync::PairPassResult pass() { return s.pass_with_state_file(file()); }
  void rename_on_the_drive(const std::string& path, const std::string& name) { s.drive.rename(*s.drive.id_at(path), name); }

  SyncScenario s;
  testing::TempFolder state_dir;
  std::map<std::string, int> writes;
  bool disk_full = false;
};

const Files kThreeFolders{{"x/1.txt", "one"}, {"y/2.txt", "two"}, {"z/3.txt", "three"}};

// A move costs one line of the journal beside the state, not a write of the whole state: the
// pass that carries out three moves writes the state whole once, at its end, which empties the
// journal.
TEST(SyncPassMoveJournal, EachMoveIsOneJournalLineAndTheStateIsWrittenWholeOnce) {
  PairWithStateFile f(kThreeFolders);
  for (const char* folder : {"x", "y", "z"}) f.rename_on_the_drive(folder, std::string(folder) + "2");
  const auto result = f.pass();
  ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
  EXPECT_EQ(result.outcome->moved, 3u);
  // Three lines and one whole write. Each move is recorded as soon as it is made, so the cost of a
  // move does not grow with the size of the pair, and whole maps are compared so that an extra
  // write of either kind fails.
  EXPECT_EQ(f.writes, (std::map<std::string, int>{{"journal", 3}, {"state", 1}}));
  EXPECT_FALSE(std::filesystem::exists(f.journal())) << "the whole save empties the journal";
  const Files moved{{"x2", "/"}, {"x2/1.txt", "one"}, {"y2", "/"}, {"y2/2.txt", "two"}, {"z2", "/"}, {"z2/3.txt", "three"}};
  expect_on_both_sides(f.s, moved);
  const auto saved = sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id});
  // The rows of the children have to follow the folder in the saved file, not only in memory: the
  // new path is there and the old one is not.
  EXPECT_TRUE(saved.state.entries.contains("y2/2.txt"));
  EXPECT_FALSE(saved.state.entries.contains("y/2.txt"));
}

// Killed before its save, a pass leaves its moves in the journal; the next pass folds them into
// the state it loads, so a file the drive deleted meanwhile stays deleted.
TEST(SyncPassMoveJournal, MovesOfAKilledPassAreFoldedIntoTheNextOnesState) {
  PairWithStateFile f(kThreeFolders);
  f.rename_on_the_drive("x", "x2");
  f.rename_on_the_drive("y", "y2");
  struct Killed {};
  f.s.state_write_check = [](std::string_view write) -> Status {
    // The exception leaves the pass at the moment of the whole save, which stands for the kill.
    // The journal's lines are let through, so the folders are renamed on disk, the journal says
    // so, and the state file still has the old paths.
    if (write == "state") throw Killed{};
    return {};
  };
  EXPECT_THROW(f.pass(), Killed);
  f.s.state_write_check = nullptr;
  const auto loaded = sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id});
  ASSERT_EQ(loaded.moves.size(), 2u);
  EXPECT_EQ(loaded.moves[0].from, "x");
  EXPECT_EQ(loaded.moves[0].to, "x2");
  // The deletion on the drive falls between the killed pass and the next one. Without the journal
  // the base would know "x/1.txt" and not "x2/1.txt", the file here would look new, and it would
  // be uploaded again.
  f.s.drive.trash(*f.s.drive.id_at("x2/1.txt"));

  const auto next = f.pass();
  ASSERT_TRUE(next.outcome.ok()) << describe(next.outcome);
  EXPECT_EQ(next.outcome->uploaded + next.outcome->downloaded, 0u) << "the deleted file came back";
  expect_on_both_sides(f.s, Files{{"x2", "/"}, {"y2", "/"}, {"y2/2.txt", "two"}, {"z", "/"}, {"z/3.txt", "three"}});
}

// Moves folded in from the journal are in no file yet: the next move saves the state whole, and
// only then does a new journal follow it, so no kept move is lost to a later kill.
TEST(SyncPassMoveJournal, AfterMovesWereFoldedInTheNextMoveSavesTheStateWhole) {
  PairWithStateFile f(kThreeFolders);
  // The counting hook is put aside while the killing one is in place and set back later. The
  // killed pass is therefore not counted, and the map starts empty for the pass that matters.
  const auto count_writes = f.s.state_write_check;
  struct Killed {};
  f.s.state_write_check = [](std::string_view write) -> Status {
    if (write == "state") throw Killed{};
    return {};
  };
  f.rename_on_the_drive("x", "x2");
  f.rename_on_the_drive("y", "y2");
  EXPECT_THROW(f.pass(), Killed);
  ASSERT_EQ(sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id}).moves.size(), 2u);
  f.s.state_write_check = count_writes;

  f.rename_on_the_drive("z", "z2");
  ASSERT_TRUE(f.pass().outcome.ok());
  // One whole write and no line. The state on disk lacks the two moves that were folded in memory,
  // and a journal started now would belong to that state and replace the lines that still tell of
  // them. Saving whole first brings the file up to date.
  EXPECT_EQ(f.writes, (std::map<std::string, int>{{"state", 1}}))
      << "the move after the folded ones went to a journal of a state without them";
  const auto loaded = sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id});
  EXPECT_TRUE(loaded.moves.empty());
  for (const char* path : {"x2/1.txt", "y2/2.txt", "z2/3.txt"}) EXPECT_TRUE(loaded.state.entries.contains(path)) << path;

  f.writes.clear();
  f.rename_on_the_drive("x2", "x3");
  ASSERT_TRUE(f.pass().outcome.ok());
  // The file and the memory agree again, so a move costs one line once more and the end of the
  // pass one whole write.
  EXPECT_EQ(f.writes, (std::map<std::string, int>{{"journal", 1}, {"state", 1}})) << "a new journal follows the saved state";
}

// A power cut after a local move of a folder of empty files loses the journal's line of it (the
// file is cut back to its header): the next pass knows the folder at its new place by its identity,
// so an empty file deleted here meanwhile is deleted on the drive too, not brought back.
TEST(SyncPassMoveJournal, AMoveWhoseLineWasLostBringsNoDeletedEmptyFileBack) {
  PairWithStateFile f({{"fe/x.txt", ""}, {"fe/y.txt", ""}, {"fe/z.txt", ""}});
  std::filesystem::rename(f.s.root() / "fe", f.s.root() / "fm");
  struct Killed {};
  f.s.state_write_check = [](std::string_view write) -> Status {
    if (write == "state") throw Killed{};
    return {};
  };
  EXPECT_THROW(f.pass(), Killed);
  f.s.state_write_check = nullptr;
  EXPECT_EQ(requests_of(f.s, "PATCH").size(), 1u);
  const std::string journal = testing::TempFolder::read(f.journal());
  ASSERT_NE(journal.find('\n'), std::string::npos);
  // Keeps the first line of the journal, its header, and drops the rest. The journal is still
  // valid but says nothing of the move, while the folder has its new name on both sides.
  testing::TempFolder::write(f.journal(), journal.substr(0, journal.find('\n') + 1));
  ASSERT_TRUE(sync::load_pair_state(f.file(), {"p1", f.s.inputs.root_id}).moves.empty());
  // The contents are all empty and cannot show which file is missing from where. Through the
  // folder's identity "fm" is known as the agreed "fe", so the absence of "x.txt" is a deletion
  // made here and not a new file on the drive.
  f.s.remove_local("fm/x.txt");

  const auto next = f.pass();
  ASSERT_TRUE(next.outcome.ok()) << describe(next.outcome);
  EXPECT_EQ(next.outcome->uploaded + next.outcome->downloaded, 0u) << "the deleted file came back";
  expect_on_both_sides(f.s, Files{{"fm", "/"}, {"fm/y.txt", ""}, {"fm/z.txt", ""}});
}

// With the state folder's disk full, the move's record cannot be written: the pass ends there
// with that error (the pair's status shows it) and nothing else is done; the next pass starts
// from the state on disk, and the drive's deletion stays a deletion.
TEST(SyncPassStateFolder, AMoveTheStateCannotKeepEndsThePass) {
  PairWithStateFile f({{"fa/n0.txt", "zero"}, {"fa/n1.txt", "one"}});
  f.rename_on_the_drive("fa", "fa-moved");
  // A second change that comes after "fa-moved" in path order. It must not have come down when the
  // pass ends, as each further step would widen the gap between the folder and the state on disk.
  f.s.drive.put_path("later.txt", "later");
  f.disk_full = true;
  testing::LogCapture log;
  const auto failed = f.pass();
  ASSERT_FALSE(failed.outcome.ok()) << describe(failed.outcome);
  EXPECT_EQ(sync::sync_error_text(failed.outcome.error()), "io: durum kaydedilemedi: No space left on device");
  EXPECT_FALSE(failed.saved);
  EXPECT_TRUE(log.contains("WARN varnisk::sync: durum kaydedilemedi: No space left on device")) << log.text();
  EXPECT_FALSE(f.s.local_tree().contains("later.txt")) << "the pass went on after a move it could not keep";

  f.disk_full = false;
  // The folder has its new name on disk and the saved state still has the old one. The pass that
  // follows has to see that "n0.txt" in it was agreed, or the file that the drive user deletes
  // here would go up again as a new one.
  f.s.drive.trash(*f.s.drive.id_at("fa-moved/n0.txt"));
  for (int i = 0; i < 2; ++i) {
    const auto next = f.pass();
    ASSERT_TRUE(next.outcome.ok()) << describe(next.outcome);
    EXPECT_EQ(next.outcome->uploaded, 0u) << "the file the drive deleted was uploaded again";
  }
  expect_on_both_sides(f.s, Files{{"fa-moved", "/"}, {"fa-moved/n1.txt", "one"}, {"later.txt", "later"}});
}

// The pair's folder found again under another device number (a remount, a disk on another port,
// another mount of a Btrfs volume) is the same folder: nothing is merged, so what was deleted
// meanwhile on either side stays deleted and an edit goes up as itself.
TEST(SyncPassPairFolder, UnderAnotherDeviceNumberItIsTheSameFolder) {
  PairWithStateFile f({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}});
  f.s.remove_local("a.txt");
  f.s.drive.trash(*f.s.drive.id_at("c.txt"));
  f.s.write_local("d.txt", "D edited");
  f.s.fs->restat = [](std::string_view path, sync::FsStat& stat) {
    // Only the look at the root is changed, while the items in it keep the number they were
    // recorded with. Taken for another folder, the pair would be merged without a base: "a.txt"
    // would come back from the drive, "c.txt" would be sent again, and "d.txt" would become a
    // conflict.
    if (path.empty()) stat.device += 1;
  };
  const auto result = f.pass();
  ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
  EXPECT_TRUE(result.outcome->conflicts.empty());
  EXPECT_EQ(result.outcome->remote_deletes, 1u);
  EXPECT_EQ(result.outcome->local_deletes, 1u);
  expect_on_both_sides(f.s, Files{{"b.txt", "B"}, {"d.txt", "D edited"}});
}

// A backup put back after the damaged folder was removed, the file system handing the copy the
// removed folder's inode number (as ext4 does): its birth time tells the copy, which is merged with
// the drive, so what was made since the backup on either side stays and the backup's older bytes
// replace nothing (they stay beside as conflict copies).
TEST(SyncPassPairFolder, ABackupGivenTheRemovedFoldersInodeNumberIsMerged) {
  PairWithStateFile f({{"a.txt", "a before"}, {"b.txt", "b before"}});
  const std::filesystem::path backup = f.state_dir / "backup";
  std::filesystem::copy(f.s.root(), backup, std::filesystem::copy_options::recursive);
  f.s.write_local("a.txt", "a after");
  f.s.write_local("made here.txt", "made here");
  f.s.drive.set_content(*f.s.drive.id_at("b.txt"), "b after");
  f.s.drive.put_path("made there.txt", "made there");
  ASSERT_TRUE(f.pass().outcome.ok());
  struct stat removed {};
  // The inode number is read before the folder is removed, so that it can be given to the copy
  // below. A real file system may or may not hand out the same number again, and the test does not
  // leave this to chance.
  ASSERT_EQ(::stat(f.s.root().c_str(), &removed), 0);

  std::filesystem::remove_all(f.s.root());
  std::filesystem::copy(backup, f.s.root(), std::filesystem::copy_options::recursive);
  // Both layers are built anew for the folder that now stands at the path, the real one first, as
  // the other is made on top of it. The hooks of the old layer go with it, so the number is set on
  // the new one.
  f.s.real_fs.emplace(f.s.root());
  f.s.fs.emplace(*f.s.real_fs);
  f.s.fs->restat = [inode = removed.st_ino](std::string_view path, sync::FsStat& stat) {
    // The number is that of the removed folder and the birth time is the copy's own. By the number
    // alone the folder would be the same one, and "made here.txt" and "made there.txt" would be
    // read as deleted.
    if (path.empty()) stat.inode = inode;
  };
  f.s.drive.requests.clear();
  const auto result = f.pass();
  ASSERT_TRUE(result.outcome.ok()) << describe(result.outcome);
  EXPECT_TRUE(requests_of(f.s, "DELETE").empty()) << "something made since the backup went to the drive's trash";
  EXPECT_EQ(result.outcome->conflicts.size(), 2u) << "the backup's a.txt and b.txt, kept beside";
  // Both sides are put through the same checks. The older bytes were kept as two conflict copies
  // whose names carry the time, so the trees are not compared as a whole but at the four paths
  // that must hold the newest content.
  for (const Files& side : {f.s.local_tree(), f.s.drive.tree()}) {
    EXPECT_EQ(side.at("a.txt"), "a after") << "older bytes over newer ones";
    EXPECT_EQ(side.at("b.txt"), "b after") << "older bytes over newer ones";
    EXPECT_EQ(side.at("made here.txt"), "made here");
    EXPECT_EQ(side.at("made there.txt"), "made there");
  }
}

}  // namespace
}  // namespace varnisk::sync_testing
