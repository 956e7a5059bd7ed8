// The pair's picture of the drive: snapshot paging and its cut to the pair's subtree, the
// change feed's two sweeps, and the fall-backs between them.
#include <gtest/gtest.h>

#include <deque>

#include "core/json.h"
#include "sync/engine/remote_tree.h"

namespace varnisk::sync {
namespace {

using core::Json;

// Answers requests from a queue and records their paths.
class ScriptedDrive final : public DriveTransport {
 public:
  // Answers are handed out in the order they are queued, one for each request, whatever URL is
  // asked for. A test must therefore queue them in the order it expects the requests.
  void answer(int status, std::string body) { answers.push_back({status, std::move(body)}); }
  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    // Recorded before the queue is looked at, so a request beyond the scripted answers still shows
    // up in the path counts the tests check.
    paths.push_back(request.url);
    if (answers.empty()) return fail("no answer scripted");
    net::HttpResponse response;
    response.status = answers.front().first;
    response.body = answers.front().second;
    answers.pop_front();
    return response;
  }
  std::deque<std::pair<int, std::string>> answers;
  std::vector<std::string> paths;
};

// Builds one item as a listing or feed page carries it. The name is derived from the id ("n1" for
// "1"), and a non-null trashed_at is what marks the node as trashed.
Json node(const std::string& id, const std::string& parent, const std::string& kind = "file", bool trashed = false) {
  return Json{{"id", id}, {"parent_id", parent}, {"kind", kind}, {"name", "n" + id},
              {"trashed_at", trashed ? Json("2026-01-01") : Json(nullptr)}};
}

// The two cursors differ: `cursor` asks for the next page of this listing, while `changes` is the
// feed position that a finished listing leaves in state.cursor.
std::string snap(Json items, const std::string& cursor, bool more, const std::string& changes) {
  return Json{{"items", std::move(items)}, {"cursor", cursor}, {"more", more}, {"changes_cursor", changes}}.dump();
}

// Collects the ids into a set, so that comparisons show which nodes are held without depending on
// the tree's order.
std::set<std::string> ids(const PairState& state) {
  std::set<std::string> out;
  for (const auto& [id, n] : state.tree) out.insert(id.str());
  return out;
}

// The pair's root is node "0". With no drive given, the expected URLs carry no drive parameter.
const RemoteSource kSource{"0", std::nullopt};

TEST(RemoteSnapshot, PagesAreReadInOrderAndCutToTheSubtree) {
  ScriptedDrive drive;
  // The root's parent "top" is never listed, yet the root stays: the cut to the subtree begins at
  // "0" and does not ask where "0" itself hangs.
  drive.answer(200, snap(Json::array({node("0", "top", "folder"), node("1", "0", "folder"), node("2", "1")}), "p2",
                         true, "feed-1"));
  // None of these stay: "3" is trashed and takes "4" with it, "5" has a parent that is not in the
  // listing, and "6" has the file "2" as its parent.
  drive.answer(200, snap(Json::array({node("3", "0", "folder", true), node("4", "3"), node("5", "elsewhere"),
                                      node("6", "2")}),
                         "p3", true, "feed-2"));
  drive.answer(200, snap(Json::array({node("2", "0")}), "", false, "feed-3"));
  PairState state;
  ASSERT_TRUE(fetch_remote_snapshot(drive, kSource, state).ok());
  EXPECT_EQ(drive.paths, (std::vector<std::string>{"/api/v1/drive/sync/snapshot?limit=1000&cursor=",
                                                   "/api/v1/drive/sync/snapshot?limit=1000&cursor=p2",
                                                   "/api/v1/drive/sync/snapshot?limit=1000&cursor=p3"}));
  // "2" moved to the root on the last page (the later entry wins); "6" hangs below a file.
  EXPECT_EQ(ids(state), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(state.tree.at("2").parent_id, "0");
  // Each page offers another feed position, and the first one counts. Changes made while the later
  // pages were being read then still lie ahead in the feed instead of being skipped.
  EXPECT_EQ(state.cursor, "feed-1");
}

// A node a later page gives under a name no local file bears is left out, also where an earlier
// page listed it (the later entry wins, as above), and what hangs below it goes with it. The
// pair's own folder keeps such a name.
TEST(RemoteSnapshot, ANodeALaterPageNamesBeyondALocalNameIsLeftOut) {
  ScriptedDrive drive;
  // Gives an item a name of exactly `length` characters, to test both sides of the limit: 255 is
  // kept and 256 is left out.
  const auto named = [](Json item, std::size_t length) {
    item["name"] = std::string(length, 'x');
    return item;
  };
  drive.answer(200, snap(Json::array({named(node("0", "top", "folder"), 300), node("1", "0", "folder"),
                                      node("2", "1"), node("3", "0")}),
                         "p2", true, "feed-1"));
  // "1" was fine on the first page but now has 256 characters, so it goes, and its child "2" goes
  // with it. "3" has 255 and stays. The root stays despite its 300.
  drive.answer(200, snap(Json::array({named(node("1", "0", "folder"), 256), named(node("3", "0"), 255)}), "", false,
                         "feed-2"));
  PairState state;
  ASSERT_TRUE(fetch_remote_snapshot(drive, kSource, state).ok());
  EXPECT_EQ(ids(state), (std::set<std::string>{"0", "3"}));
}

// `more` with an empty cursor sends the same URL as a first request, so the listing begins again.
// The feed position is then that of the page which began anew, "feed-2", and not "feed-1".
TEST(RemoteSnapshot, APageWithoutACursorStartsOverAndItsFeedCursorCounts) {
  ScriptedDrive drive;
  drive.answer(200, snap(Json::array({node("0", "top", "folder")}), "", true, "feed-1"));
  drive.answer(200, snap(Json::array({node("1", "0")}), "", false, "feed-2"));
  PairState state;
  ASSERT_TRUE(fetch_remote_snapshot(drive, kSource, state).ok());
  EXPECT_EQ(drive.paths[1], "/api/v1/drive/sync/snapshot?limit=1000&cursor=");
  EXPECT_EQ(state.cursor, "feed-2");
}

TEST(RemoteSnapshot, TheDriveParameterIsFormEncoded) {
  ScriptedDrive drive;
  drive.answer(200, snap(Json::array({node("0", "top", "folder")}), "", false, "f"));
  PairState state;
  ASSERT_TRUE(fetch_remote_snapshot(drive, RemoteSource{"0", std::string("team drive/é&x")}, state).ok());
  // A space becomes "+", the slash "%2F", and "é" its two UTF-8 bytes "%C3%A9". An ampersand left
  // as it is would end the value and start another parameter, so it becomes "%26".
  EXPECT_EQ(drive.paths[0], "/api/v1/drive/sync/snapshot?limit=1000&cursor=&drive=team+drive%2F%C3%A9%26x");
}

TEST(RemoteSnapshot, FourHundredThousandNodesAreTheLimit) {
  // With 0 extra the listing takes 400 full pages and is accepted. With 1 extra a 401st page
  // brings a single item, and that one node makes the whole read fail.
  for (const int extra : {0, 1}) {
    ScriptedDrive drive;
    const int total = 400000 + extra;
    for (int page = 0; page * 1000 < total; ++page) {
      std::string items = "[";
      for (int i = page * 1000; i < std::min(total, (page + 1) * 1000); ++i) {
        if (items.size() > 1) items += ',';
        // The item with id "0" is the root and names itself as its parent; the others hang
        // directly below it, so the subtree cut removes none and the count stays exact.
        items += R"({"id":")" + std::to_string(i) + R"(","parent_id":"0","kind":"file","name":"x"})";
      }
      items += "]";
      const bool more = (page + 1) * 1000 < total;
      drive.answer(200, R"({"items":)" + items + R"(,"cursor":"c)" + std::to_string(page) + R"(","more":)" +
                            (more ? "true" : "false") + "}");
    }
    PairState state;
    // An earlier state to tell the outcomes apart: success must replace the tree, as the size of
    // exactly 400000 shows with "old" no longer counted, and failure must leave both tree and
    // cursor as they were.
    state.tree["old"] = RNode{"old", std::nullopt, "folder", "old", "", std::nullopt, "", 0};
    state.cursor = "old-cursor";
    auto read = fetch_remote_snapshot(drive, kSource, state);
    if (extra == 0) {
      EXPECT_TRUE(read.ok());
      EXPECT_EQ(state.tree.size(), 400000u);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(sync_error_text(read.error()), "too-many");
      EXPECT_EQ(state.cursor, "old-cursor");
      EXPECT_TRUE(state.tree.contains("old"));
    }
  }
}

TEST(RemoteSnapshot, MendAListingStillGoingAtThePageLimitChangesNothing) {
  ScriptedDrive drive;
  // Each page holds one node and promises more, so the 1000 nodes stay far below the node limit
  // and it is the number of pages that ends the read.
  for (int page = 0; page < 1000; ++page)
    drive.answer(200, snap(Json::array({node(std::to_string(page), "0")}), "c" + std::to_string(page), true, "f"));
  PairState state;
  state.tree["kept"] = RNode{"kept", std::nullopt, "folder", "k", "", std::nullopt, "", 0};
  state.cursor = "kept-cursor";
  auto read = fetch_remote_snapshot(drive, kSource, state);
  ASSERT_FALSE(read.ok());
  // A 1001st request would be recorded even without an answer, so this count proves that reading
  // stopped at the limit and did not run into the empty queue.
  EXPECT_EQ(drive.paths.size(), 1000u);
  EXPECT_EQ(sync_error_text(read.error()), "too-many");
  EXPECT_EQ(state.cursor, "kept-cursor");
  EXPECT_EQ(ids(state), std::set<std::string>{"kept"});
}

TEST(RemoteSnapshot, ServerFailuresAndUnreadablePagesLeaveTheStateAlone) {
  // The two refused statuses give their own texts, with the body included for 500. The two 200
  // answers are well-formed JSON that cannot be read as a page: one item repeats its id, the other
  // has none.
  for (const auto& [status, body, text] : std::vector<std::tuple<int, std::string, std::string>>{
           {500, "boom", "http 500: boom"},
           {401, "", "unauthorized"},
           {200, R"({"items":[{"id":"1","id":"2","kind":"f","name":"n"}]})", "invalid: "},
           {200, R"({"items":[{"kind":"f","name":"n"}]})", "invalid: "},
       }) {
    ScriptedDrive drive;
    drive.answer(status, body);
    PairState state;
    state.cursor = "c";
    auto read = fetch_remote_snapshot(drive, kSource, state);
    ASSERT_FALSE(read.ok());
    // Only the beginning is compared, because the text after "invalid: " carries the decoder's
    // details; the next test looks at those.
    EXPECT_TRUE(sync_error_text(read.error()).starts_with(text)) << sync_error_text(read.error());
    EXPECT_EQ(state.cursor, "c");
  }
}

TEST(WirePages, FieldErrorsNameTheField) {
  auto duplicate = decode_snap_page(R"({"items":[{"id":"1","id":"2","kind":"f","name":"n"}]})");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_NE(duplicate.error().find("duplicate field `id`"), std::string::npos) << duplicate.error();
  auto missing = decode_changes_page(R"({"items":[{"node":null}]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing field `node_id`"), std::string::npos) << missing.error();
  // Records may also arrive as arrays with their fields by position: a page is items, cursor and
  // more, a change is the node id followed by the node, and the last element of the node array is
  // read back through role().
  auto arrays = decode_changes_page(R"([[["1",["1","0","file","n",3,"ab",null,"editor"]]],"c",false])");
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_EQ(arrays->items.at(0).node->role(), "editor");
  EXPECT_EQ(arrays->cursor, "c");
}

// A pair state that already has a tree: root "0" with folder "1" holding file "2".
PairState known_tree() {
  PairState state;
  // A stored cursor together with a tree is what sends refresh_remote_tree to the feed first; "c0"
  // then appears in the first request's URL.
  state.cursor = "c0";
  for (const auto& n : {node("0", "top", "folder"), node("1", "0", "folder"), node("2", "1")}) {
    RNode r;
    r.id = n["id"].get<std::string>();
    r.parent_id = n["parent_id"].get<std::string>();
    r.set_kind(n["kind"].get<std::string>());
    r.name = n["name"].get<std::string>();
    state.tree[r.id] = r;
  }
  return state;
}

std::string changes(Json items, const Json& cursor, bool more = false) {
  Json page{{"items", std::move(items)}, {"more", more}};
  // A null cursor leaves the field out of the page altogether instead of writing it as null.
  if (!cursor.is_null()) page["cursor"] = cursor;
  return page.dump();
}

// A null `n` reports the node as gone; otherwise `n` is the node's new state.
Json change(const std::string& id, Json n) { return Json{{"node_id", id}, {"node", std::move(n)}}; }

// Each row is one feed page applied to a fresh known_tree(), with the ids that must remain. The
// rows cover removal with everything below, additions, and moves of the root, where the order of
// entries within the page must not matter.
TEST(ChangeFeed, ChangesAreMergedNodeByNode) {
  struct Row {
    const char* name;
    Json items;
    std::set<std::string> tree;
  } rows[] = {
      {"a node moved out of the subtree takes its subtree along", Json::array({change("1", node("1", "elsewhere", "folder"))}),
       {"0"}},
      {"null for an unknown id still removes its children", Json::array({change("9", nullptr), change("1", nullptr)}),
       {"0"}},
      {"a trashed node leaves with its subtree", Json::array({change("1", node("1", "0", "folder", true))}), {"0"}},
      {"a new file under a known folder", Json::array({change("3", node("3", "1"))}), {"0", "1", "2", "3"}},
      {"the root trashed empties the tree", Json::array({change("0", node("0", "top", "folder", true))}),
       std::set<std::string>{}},
      {"a node whose parent never comes is dropped", Json::array({change("7", node("7", "nowhere"))}),
       {"0", "1", "2"}},
      // The root follows its own entries wherever it goes; folders above it are not the pair's.
      {"the root moved into a folder that already existed",
       Json::array({change("0", node("0", "elsewhere", "folder"))}), {"0", "1", "2"}},
      {"the root moved into a folder made in the same page",
       Json::array({change("8", node("8", "top", "folder")), change("0", node("0", "8", "folder"))}), {"0", "1", "2"}},
      {"the root moved before the page lists its new folder",
       Json::array({change("0", node("0", "8", "folder")), change("8", node("8", "top", "folder"))}), {"0", "1", "2"}},
      {"a folder above the root gone", Json::array({change("top", nullptr)}), {"0", "1", "2"}},
  };
  for (const auto& row : rows) {
    ScriptedDrive drive;
    drive.answer(200, changes(row.items, "c1"));
    PairState state = known_tree();
    ASSERT_TRUE(refresh_remote_tree(drive, kSource, state).ok()) << row.name;
    EXPECT_EQ(ids(state), row.tree) << row.name;
    // Exactly one request: no row may lead to a listing. That includes the rows where the new
    // folder "8" appears, because it lies above the root and so never enters the tree.
    EXPECT_EQ(drive.paths, std::vector<std::string>{"/api/v1/drive/sync/changes?limit=1000&cursor=c0"}) << row.name;
  }
}

// The feed grows the picture to the listing's limit and no further: a drive folder that passes it
// through its feed alone (files added to folders already known, so no listing follows) ends the
// pass as its listing would, instead of growing the record past what a state file holds.
TEST(ChangeFeed, FourHundredThousandNodesAreTheLimitAsInTheListing) {
  // With 0 extra, 399997 files join the three known nodes and reach exactly 400000; one more must
  // fail with the same error text as the listing gives.
  for (const int extra : {0, 1}) {
    ScriptedDrive drive;
    const int added = 400000 - 3 + extra;  // beside the known tree's three nodes
    for (int page = 0; page * 1000 < added; ++page) {
      std::string items = "[";
      for (int i = page * 1000; i < std::min(added, (page + 1) * 1000); ++i) {
        if (items.size() > 1) items += ',';
        const std::string id = "f" + std::to_string(i);
        // The "f" prefix keeps these ids apart from "0", "1" and "2", so each change adds a node
        // instead of replacing one. Their parent "1" is already known, so the feed alone carries
        // the growth.
        items += R"({"node_id":")" + id + R"(","node":{"id":")" + id + R"(","parent_id":"1","kind":"file","name":"x"}})";
      }
      items += "]";
      const bool more = (page + 1) * 1000 < added;
      drive.answer(200, R"({"items":)" + items + R"(,"cursor":"c)" + std::to_string(page + 1) + R"(","more":)" +
                            (more ? "true" : "false") + "}");
    }
    PairState state = known_tree();
    auto refreshed = refresh_remote_tree(drive, kSource, state);
    if (extra == 0) {
      ASSERT_TRUE(refreshed.ok()) << sync_error_text(refreshed.error());
      EXPECT_EQ(state.tree.size(), 400000u);
    } else {
      ASSERT_FALSE(refreshed.ok());
      EXPECT_EQ(sync_error_text(refreshed.error()), "too-many");
    }
  }
}

TEST(ChangeFeed, ANewRootNameReplacesTheRootEntry) {
  ScriptedDrive drive;
  // The parent "outside" is not in the tree. For another node that would mean it had left the
  // subtree; for the root the entry is still taken over, here with its new name.
  Json root = node("0", "outside", "folder");
  root["name"] = "Renamed";
  drive.answer(200, changes(Json::array({change("0", root)}), "c1"));
  PairState state = known_tree();
  ASSERT_TRUE(refresh_remote_tree(drive, kSource, state).ok());
  EXPECT_EQ(state.tree.at("0").name, "Renamed");
}

TEST(ChangeFeed, AChildBeforeItsNewFolderLandsInTheSecondSweepAndASnapshotFollows) {
  ScriptedDrive drive;
  // "5" comes before its parent "4", so it cannot be placed until "4" has been taken in. As "4" is
  // a folder new to the tree, a listing must follow the feed.
  drive.answer(200, changes(Json::array({change("5", node("5", "4")), change("4", node("4", "0", "folder"))}), "c1"));
  drive.answer(200, snap(Json::array({node("0", "top", "folder"), node("4", "0", "folder"), node("5", "4"),
                                      node("6", "4")}),
                         "", false, "feed-9"));
  PairState state = known_tree();
  ASSERT_TRUE(refresh_remote_tree(drive, kSource, state).ok());
  ASSERT_EQ(drive.paths.size(), 2u);
  EXPECT_TRUE(drive.paths[1].starts_with("/api/v1/drive/sync/snapshot"));
  // The result is the listing's, not a merge: "6" was never in the feed, and the known "1" and "2"
  // are gone because the listing lacks them. The cursor likewise comes from the listing and not
  // from "c1".
  EXPECT_EQ(ids(state), (std::set<std::string>{"0", "4", "5", "6"}));
  EXPECT_EQ(state.cursor, "feed-9");
}

// A folder that came into the pair's picture by the feed brings no word of what it holds: the
// listing that follows does. When that listing fails (or a later feed page), the state the failed
// pass keeps has no feed position, so the next pass lists the drive instead of never hearing of
// the folder's items (a deletion of the folder there would then take them along unseen).
TEST(ChangeFeed, ANewFolderWhoseListingFailedIsListedByTheNextPass) {
  for (const bool on_a_later_page : {false, true}) {
    ScriptedDrive drive;
    drive.answer(200, changes(Json::array({change("4", node("4", "0", "folder"))}), "c1", on_a_later_page));
    // Who receives this failure depends on the loop: with `more` false it answers the listing that
    // follows the new folder, with `more` true it answers the second feed page.
    drive.answer(500, "boom");
    PairState state = known_tree();
    ASSERT_FALSE(refresh_remote_tree(drive, kSource, state).ok()) << on_a_later_page;
    // Both answers are used up by now. Clearing the paths makes the first entry below the next
    // pass's first request, which must be a listing and not the feed.
    drive.paths.clear();
    drive.answer(200, snap(Json::array({node("0", "top", "folder"), node("4", "0", "folder"), node("5", "4")}), "",
                           false, "feed-9"));
    EXPECT_TRUE(refresh_remote_tree(drive, kSource, state).ok()) << on_a_later_page;
    ASSERT_EQ(drive.paths.size(), 1u) << on_a_later_page;
    EXPECT_TRUE(drive.paths[0].starts_with("/api/v1/drive/sync/snapshot")) << drive.paths[0];
    EXPECT_EQ(ids(state), (std::set<std::string>{"0", "4", "5"})) << on_a_later_page;
  }
}

TEST(ChangeFeed, PagesFollowEachOtherAndAMissingCursorEmptiesTheStoredOne) {
  ScriptedDrive drive;
  drive.answer(200, changes(Json::array({change("3", node("3", "1"))}), "c1", true));
  // The last page brings no cursor, so the stored one becomes empty instead of staying at "c1". An
  // empty cursor makes a later pass begin with a listing, as the last test shows.
  drive.answer(200, changes(Json::array(), nullptr));
  PairState state = known_tree();
  ASSERT_TRUE(refresh_remote_tree(drive, kSource, state).ok());
  EXPECT_EQ(drive.paths[1], "/api/v1/drive/sync/changes?limit=1000&cursor=c1");
  EXPECT_EQ(state.cursor, "");
  EXPECT_TRUE(state.tree.contains("3"));
}

TEST(ChangeFeed, UnreadableOrRefusedFeedsFallBackToTheSnapshotOthersEndThePass) {
  // A refused cursor (422) and an unreadable body say that the feed cannot be continued, so a
  // listing replaces it. For 500 and 403 the pass ends and keeps "c0", from which a later pass can
  // go on.
  for (const auto& [status, body, snapshot] : std::vector<std::tuple<int, std::string, bool>>{
           {422, "cursor expired", true}, {200, "{not json", true}, {500, "boom", false}, {403, "", false}}) {
    ScriptedDrive drive;
    drive.answer(status, body);
    // Queued for each row, though only the fall-back rows may use it. Where the pass must end, the
    // single recorded path shows that no listing was tried.
    drive.answer(200, snap(Json::array({node("0", "top", "folder")}), "", false, "fresh"));
    PairState state = known_tree();
    auto refreshed = refresh_remote_tree(drive, kSource, state);
    EXPECT_EQ(refreshed.ok(), snapshot) << status;
    EXPECT_EQ(state.cursor, snapshot ? "fresh" : "c0") << status;
    EXPECT_EQ(drive.paths.size(), snapshot ? 2u : 1u) << status;
  }
}

TEST(ChangeFeed, NoTreeOrNoCursorMeansASnapshot) {
  ScriptedDrive drive;
  drive.answer(200, snap(Json::array({node("0", "top", "folder")}), "", false, "f"));
  PairState state = known_tree();
  // The tree stays filled and only the cursor is cleared, which is enough by itself to skip the
  // feed: the very first request is already the listing.
  state.cursor.clear();
  ASSERT_TRUE(refresh_remote_tree(drive, kSource, state).ok());
  EXPECT_TRUE(drive.paths[0].starts_with("/api/v1/drive/sync/snapshot?limit=1000&cursor="));
}

}  // namespace
}  // namespace varnisk::sync
