/*
 * Checks a State made by the fixture in a temporary folder: its starting values, and how
 * server_base_url chooses between the policy in Managed and the user's choice in Settings.
 */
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
  EXPECT_TRUE(std::holds_alternative<update_phase::Idle>(state->update_status.copy()));
  EXPECT_EQ(state->conn_state.copy(), ConnState::idle);
  EXPECT_EQ(state->unread_count.load(), 0u);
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
  // Each row gets its own State, since the settings and the policy are handed over when it is
  // made.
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

}  // namespace
}  // namespace varnisk::state
