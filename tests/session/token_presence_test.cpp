#include "session/token_presence.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/credential_store.h"
#include "support/bounded_wait.h"
#include "support/held_keyring.h"
#include "support/state_fixture.h"

namespace varnisk::session {
namespace {

using namespace std::chrono_literals;

// A keyring that never answers: each server is asked once however often the view asks, and
// nobody waits for the answer.
TEST(TokenLookups, OneLookUpPerServerAtATimeAndNoneWaitedFor) {
  varnisk::testing::TempFolder folder;
  auto init = varnisk::testing::state_init(folder, {}, {});
  auto keyring = std::make_shared<varnisk::testing::HeldKeyring>();
  init.secrets = platform::make_credential_store(keyring, folder / "config");
  state::State state(std::move(init));
  core::AsyncRuntime runtime(1, 4);
  TokenLookups lookups(state, runtime);

  const auto started = std::chrono::steady_clock::now();
  for (int poll = 0; poll < 5; ++poll) lookups.learn({"https://one.example", "https://two.example"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(varnisk::testing::wait_until([&] { return keyring->calls() >= 2; }, 2s));
  EXPECT_EQ(keyring->calls(), 2);

  // Once the answers are in, the store knows, and a new look-up may start.
  keyring->release();
  EXPECT_TRUE(varnisk::testing::wait_until(
      [&] { return state.secrets->token_known("https://one.example").has_value(); }, 2s));
  runtime.stop();
}

TEST(TokenLookups, TheServersOfTheStoredAccounts) {
  varnisk::testing::TempFolder folder;
  state::Settings settings;
  settings.accounts.push_back({});
  settings.accounts.back().server = "https://one.example";
  settings.accounts.push_back({});
  settings.accounts.back().server = "https://two.example";
  auto state = varnisk::testing::make_state(folder, settings);
  EXPECT_EQ(account_servers(*state), (std::vector<std::string>{"https://one.example", "https://two.example"}));
}

}  // namespace
}  // namespace varnisk::session
