// Which pair of the settings may run on its folder: folders compared with links resolved, across
// accounts, and by the mark a pair leaves in the folder it synced. A table: the settings' pairs
// (account, folder) in order, the marks on disk, and for each pair the folder of the pair that
// claims its folder, or none.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "sync/loop/pair_folders.h"

namespace varnisk::sync {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstServer = "https://one.example";
constexpr const char* kSecondServer = "https://two.example";

struct ClaimedPair {
  std::string id;
  const char* server;
  std::string folder;  // below the test's folder; "link" is a link to "shared"
};

struct ClaimRow {
  const char* name;
  std::vector<ClaimedPair> pairs;
  std::map<std::string, std::string> marks;                      // folder -> the pair its mark names
  std::map<std::string, std::optional<std::string>> claimed_by;  // pair -> the claimant's folder
};

const ClaimRow kClaimRows[] = {
    {"two_accounts_one_folder_first_marked_second_after",
     {{"first", kFirstServer, "shared"}, {"second", kSecondServer, "shared"}},
     {{"shared", "first"}},
     {{"first", std::nullopt}, {"second", "shared"}}},
    {"two_accounts_one_folder_first_marked_second_before",
     {{"second", kSecondServer, "shared"}, {"first", kFirstServer, "shared"}},
     {{"shared", "first"}},
     {{"first", std::nullopt}, {"second", "shared"}}},
    {"two_accounts_one_folder_unmarked_the_earlier_runs",
     {{"second", kSecondServer, "shared"}, {"first", kFirstServer, "shared"}},
     {},
     {{"second", std::nullopt}, {"first", "shared"}}},
    {"a_folder_inside_another_accounts_marked_folder_listed_before",
     {{"second", kSecondServer, "shared/inner"}, {"first", kFirstServer, "shared"}},
     {{"shared", "first"}},
     {{"first", std::nullopt}, {"second", "shared"}}},
    {"a_folder_around_another_accounts_marked_folder_listed_before",
     {{"second", kSecondServer, "shared"}, {"first", kFirstServer, "shared/inner"}},
     {{"shared/inner", "first"}},
     {{"first", std::nullopt}, {"second", "shared/inner"}}},
    {"a_link_to_another_accounts_marked_folder_listed_before",
     {{"second", kSecondServer, "link"}, {"first", kFirstServer, "shared"}},
     {{"shared", "first"}},
     {{"first", std::nullopt}, {"second", "shared"}}},
    // A copy of a pair's folder at another path (or the same folder reached through a bind
    // mount) holds that pair's mark: it is that pair's.
    {"a_folder_whose_mark_names_another_pair",
     {{"second", kSecondServer, "copy"}, {"first", kFirstServer, "shared"}},
     {{"shared", "first"}, {"copy", "first"}},
     {{"first", std::nullopt}, {"second", "shared"}}},
    {"a_mark_of_a_pair_no_longer_in_the_settings_claims_nothing",
     {{"second", kSecondServer, "shared"}},
     {{"shared", "removed"}},
     {{"second", std::nullopt}}},
    {"one_account_nested_unmarked_the_earlier_runs",
     {{"outer", kFirstServer, "shared"}, {"inner", kFirstServer, "shared/inner"}, {"beside", kFirstServer, "other"}},
     {},
     {{"outer", std::nullopt}, {"inner", "shared"}, {"beside", std::nullopt}}},
    {"a_pair_held_back_by_order_holds_back_nothing_by_order",
     {{"a", kFirstServer, "shared"}, {"b", kSecondServer, "shared/inner"}, {"c", kFirstServer, "shared/inner/deep"}},
     {},
     {{"a", std::nullopt}, {"b", "shared"}, {"c", "shared"}}},
    {"both_marked_nested_neither_runs",
     {{"first", kFirstServer, "shared"}, {"second", kSecondServer, "shared/inner"}},
     {{"shared", "first"}, {"shared/inner", "second"}},
     {{"first", "shared/inner"}, {"second", "shared"}}},
};

class PairFolders : public ::testing::TestWithParam<ClaimRow> {};

TEST_P(PairFolders, WhichPairClaimsAFolder) {
  const ClaimRow& row = GetParam();
  testing::TempFolder dir;
  for (const char* folder : {"shared/inner/deep", "other", "copy"}) fs::create_directories(dir.path() / folder);
  fs::create_directory_symlink(dir.path() / "shared", dir.path() / "link");
  for (const auto& [folder, id] : row.marks)
    testing::TempFolder::write(dir.path() / folder / ".varnisk-sync" / "folder-id", id + "\n");
  std::vector<state::SyncPair> pairs;
  for (const auto& p : row.pairs)
    pairs.push_back({p.id, p.server, (dir.path() / p.folder).string(), {}, "ab", "D", false, {}});
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.id);
    const auto want = row.claimed_by.at(pair.id);
    EXPECT_EQ(overlapping_earlier_pair(pairs, pair),
              want ? std::optional<std::string>((dir.path() / *want).string()) : std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PairFolders, ::testing::ValuesIn(kClaimRows),
                         [](const ::testing::TestParamInfo<ClaimRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnisk::sync
