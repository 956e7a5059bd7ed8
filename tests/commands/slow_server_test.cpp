// Commands while a server drips its answers: asynchronous command bodies that wait on the
// dripping server hold none of the runtime's workers, so other commands answer at once and
// the runtime's timers still fire.
#include <gtest/gtest.h>

#include "support/bounded_wait.h"

#include <atomic>
#include <future>

#include "commands/dispatcher.h"
#include "net/hub_api.h"
#include "peers/hostile_peer.h"

namespace varnisk::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SlowServer, DrippingRequestsHoldNoWorker) {
  testing::HostilePeer peer;
  ASSERT_NE(peer.port(), 0);
  net::NetConfig config;
  config.user_agent = "test";
  net::HttpLimits limits;
  limits.total = 4000ms;  // long enough to outlast the measurement below
  auto client = net::build_http_client(config, false, limits);
  ASSERT_TRUE(client);
  const auto api = net::new_hub_api(peer.base("drip"), "token", *client);

  core::AsyncRuntime runtime;  // the program's four workers
  Dispatcher dispatcher(runtime);
  std::atomic<int> dripping{0};
  ASSERT_TRUE(dispatcher.register_command("unlink_session", [&](const CommandCall&) -> Answer {
    ++dripping;
    auto answer = net::send_hub_request(api, net::authorized_request(api, "POST", "/api/v1/auth/logout?every=100"));
    --dripping;
    if (!answer) return fail(net::format_hub_error(answer.error()));
    return answer_null();
  }));
  ASSERT_TRUE(dispatcher.register_command("open_hub", [](const CommandCall&) -> Answer { return answer_null(); }));

  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < 8; ++i) {
    auto answered = std::make_shared<std::promise<std::string>>();
    slow.push_back(answered->get_future());
    dispatcher.invoke_handler({"unlink_session", core::Json::object(), "main", "", [answered](Answer a) {
                                 answered->set_value(a ? "null" : a.error());
                               }});
  }
  testing::wait_until([&] { return dripping >= 8; }, 1s);
  EXPECT_EQ(dripping.load(), 8);

  // Eight requests drip; another command and a timer still run at once.
  const auto started = Clock::now();
  auto quick = std::make_shared<std::promise<void>>();
  auto quick_done = quick->get_future();
  dispatcher.invoke_handler({"open_hub", core::Json::object(), "main", "", [quick](Answer) { quick->set_value(); }});
  ASSERT_EQ(quick_done.wait_for(3s), std::future_status::ready);
  EXPECT_LT(Clock::now() - started, 1s);
  auto timer = std::make_shared<std::promise<void>>();
  auto fired = timer->get_future();
  runtime.run_after(10ms, [timer] { timer->set_value(); });
  EXPECT_EQ(fired.wait_for(1s), std::future_status::ready);

  // The dripping requests end at their deadline with a clear error.
  for (auto& answer : slow) {
    ASSERT_EQ(answer.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(answer.get().starts_with("network: ")) << "the drip ended a request without its deadline";
  }
}

}  // namespace
}  // namespace varnisk::commands
