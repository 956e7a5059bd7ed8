#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "state/state.h"
#include "support/state_fixture.h"
#include "support/temp_folder.h"

namespace varnisk::state {
namespace {

using testing::TempFolder;

TEST(State, StartsWithTheInitialValues) {
  TempFolder folder;
  auto state = testing::make_state(folder);
  EXPECT_EQ(state->brand_title.copy(), "Varnisk Hub");
  EXPECT_FALSE(state->brand_icon.copy());
  EXPECT_FALSE(state->session.copy());
  EXPECT_TRUE(std::holds_alternative<update_phase::Idle>(state->update_status.copy()));
  EXPECT_EQ(state->conn_state.copy(), ConnState::idle);
  EXPECT_EQ(state->unread_count.load(), 0u);
  EXPECT_EQ(state->next_session_generation(), 1u);
  EXPECT_EQ(state->next_session_generation(), 2u);
  EXPECT_EQ(state->next_window_label(), "w1");
  EXPECT_FALSE(state->close_notice_shown.exchange(true));
  EXPECT_TRUE(state->close_notice_shown.exchange(true));
}

TEST(State, ServerBaseUrlLockedPolicyElseTheUsersChoiceElseThePolicyDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> policy;
    bool lock;
    std::optional<std::string> user;
    std::optional<std::string> effective;
  } cases[] = {
      {"locked policy wins", "https://policy", true, "https://user", "https://policy"},
      {"the user's choice beats an unlocked policy", "https://policy", false, "https://user", "https://user"},
      {"an unlocked policy is the default", "https://policy", false, std::nullopt, "https://policy"},
      {"a lock without a server", std::nullopt, true, "https://user", "https://user"},
      {"user only", std::nullopt, false, "https://user", "https://user"},
      {"neither", std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    Settings settings;
    settings.server = c.user;
    Managed managed;
    managed.server = c.policy;
    managed.lock_server = c.lock;
    EXPECT_EQ(server_base_url(*testing::make_state(folder, settings, managed)), c.effective) << c.name;
  }
}

TEST(State, ConcurrentWindowsGetDistinctLabels) {
  TempFolder folder;
  auto state = testing::make_state(folder);
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::vector<std::string>> labels(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) labels[t].push_back(state->next_window_label());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& some : labels) all.insert(some.begin(), some.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(all.contains("w1"));
  EXPECT_TRUE(all.contains("w1000"));
}

}  // namespace
}  // namespace varnisk::state
