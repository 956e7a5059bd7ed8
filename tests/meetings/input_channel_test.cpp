// The road of input to the desktop: the injection thread's exact event
// sequences on the recording injector, the bounded channel, and resets that
// are never lost and overtake what is queued.
#include "meetings/input_channel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>

#include "platform/headless/recording_injector.h"
#include "support/bounded_wait.h"

namespace varnisk::meetings {
namespace {

using platform::headless::InjectionRecord;
using Lines = std::vector<std::string>;

const ControlDisplay kDisplay{100, 50, 1001, 501, 1.0, true};

InputCommand input(Ev ev, std::uint64_t session = 1) { return InputCommand{session, std::move(ev), kDisplay}; }

class InjectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<InjectionRecord> record = std::make_shared<InjectionRecord>();
  Injection injection{platform::headless::recording_input_injection(record)};
};

TEST_F(InjectionTest, PointerButtonsAndWheel) {
  injection.handle(input(Move{{0.5, 1}}));
  injection.handle(input(Down{{0, 0}, 1}));
  injection.handle(input(Down{{0, 0}, 1}));  // held already: only the move
  injection.handle(input(Up{{1, 1}, 2}));    // not held: only the move
  injection.handle(input(Up{{1, 1}, 1}));
  injection.handle(input(Down{{0, 0}, 2}));
  injection.handle(input(Wheel{{0, 0}, -3, 2}));
  EXPECT_EQ(record->lines(), (Lines{"move 600 550", "move 100 50", "button middle down", "move 100 50",
                                    "move 1100 550", "move 1100 550", "button middle up", "move 100 50",
                                    "button right down", "move 100 50", "wheel 2 0", "wheel 0 -3"}));
  EXPECT_EQ(record->made(), 1);
}

TEST_F(InjectionTest, KeysAndTextGoByTheirLinuxCodes) {
  injection.handle(input(KeyDown{"ShiftLeft"}));
  injection.handle(input(KeyDown{"KeyA"}));
  injection.handle(input(KeyUp{"KeyA"}));
  injection.handle(input(KeyDown{"NumpadEnter"}));
  injection.handle(input(Text{"ğü\t\n"}));
  EXPECT_EQ(record->lines(),
            (Lines{"key 42 down", "key 30 down", "key 30 up", "key 96 down", "text ğü\t\n"}));
}

TEST_F(InjectionTest, ResetReleasesWhatIsHeldThenTheInjectorStartsAfresh) {
  injection.handle(ResetCommand{});  // nothing made yet: nothing happens
  EXPECT_EQ(record->made(), 0);
  injection.handle(input(KeyDown{"ControlLeft"}));
  injection.handle(input(KeyDown{"KeyC"}));
  injection.handle(input(Down{{0, 0}, 0}));
  injection.handle(ResetCommand{});
  injection.handle(input(Up{{0, 0}, 0}));  // the new injector holds nothing: no release
  EXPECT_EQ(record->lines(), (Lines{"key 29 down", "key 46 down", "move 100 50", "button left down",
                                    "key 29 up", "key 46 up", "button left up", "released", "move 100 50"}));
  EXPECT_EQ(record->made(), 2);
}

TEST(InputChannel, ABurstBeyond512IsShed) {
  InputChannel channel;
  for (int i = 0; i < 512; ++i) EXPECT_TRUE(channel.push(input(Move{{0, 0}})));
  EXPECT_FALSE(channel.push(input(Move{{1, 1}})));
  EXPECT_EQ(channel.queued(), 512u);
}

// A full queue used to swallow the reset, and the stopped session's queued
// input was injected after the user pressed stop.
TEST(InputChannel, AResetIsNeverLostAndOvertakesTheStoppedSessionsInput) {
  InputChannel channel;
  for (int i = 0; i < 511; ++i) (void)channel.push(input(KeyDown{"KeyA"}, 1));
  (void)channel.push(input(Move{{1, 1}}, 2));  // a newer session's input stays
  channel.reset(1);
  EXPECT_FALSE(channel.push(input(KeyDown{"KeyB"}, 1)));  // late input of the stopped session
  auto first = channel.pop();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ResetCommand>(*first));
  auto second = channel.pop();
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<InputCommand>(*second));
  EXPECT_EQ(std::get<InputCommand>(*second).session, 2u);
  EXPECT_EQ(channel.queued(), 0u);
  channel.close();
  EXPECT_FALSE(channel.pop());
}

TEST(InputChannel, AResetMarkedTwiceIsHandledOnce) {
  InputChannel channel;
  channel.reset(1);
  channel.reset(2);
  channel.close();
  auto first = channel.pop();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ResetCommand>(*first));
  EXPECT_FALSE(channel.pop());
}

// What waits to be typed is bounded in characters, the text being typed counted until it is done.
TEST(InputChannel, TextWaitingToBeTypedIsBoundedInCharacters) {
  InputChannel channel;
  const Text full{std::string(kTextLimit, 'a')};
  ASSERT_TRUE(channel.push(input(full)));
  ASSERT_TRUE(channel.push(input(Text{std::string(kQueuedTextLimit - kTextLimit, 'b')})));
  EXPECT_EQ(channel.push(input(Text{"é"})).error(), InputRefusal::TooMuchText);
  EXPECT_TRUE(channel.push(input(Move{{0, 0}})));  // other input is not text
  EXPECT_EQ(channel.queued_text(), kQueuedTextLimit);
  ASSERT_TRUE(channel.pop());  // being typed: still counted
  EXPECT_EQ(channel.push(input(Text{"é"})).error(), InputRefusal::TooMuchText);
  ASSERT_TRUE(channel.pop());  // the first text is done
  EXPECT_EQ(channel.queued_text(), kQueuedTextLimit - kTextLimit);
  EXPECT_TRUE(channel.push(input(Text{std::string(kTextLimit, 'c')})));
  channel.reset(1);
  EXPECT_EQ(channel.push(input(Text{"é"})).error(), InputRefusal::Stale);
  ASSERT_TRUE(channel.pop());  // the reset; nothing is left to type
  EXPECT_EQ(channel.queued_text(), 0u);
  EXPECT_TRUE(channel.push(input(full, 2)));
}

// A text used to be typed to its end whatever came: the stop now ends it between two characters.
// The stop never waits for the display, so the one character on its way when it came may still
// arrive, and none after it.
TEST(InputSender, AStopEndsATextBetweenTwoCharacters) {
  auto record = std::make_shared<InjectionRecord>();
  {
    InputSender sender(platform::headless::recording_input_injection(record));
    ASSERT_TRUE(sender.send_input(input(Text{std::string(kTextLimit, 'a')})));
    ASSERT_TRUE(sender.send_input(input(Text{std::string(kTextLimit, 'b')})));
    ASSERT_TRUE(varnisk::testing::wait_until([&] { return record->typed() >= 10; }));
    sender.send_reset(1);
    const std::size_t typed = record->typed();
    ASSERT_TRUE(varnisk::testing::wait_until([&] { return record->lines().size() >= 2; }));
    EXPECT_LE(record->typed(), typed + 1);
    EXPECT_LT(record->typed(), kTextLimit);
    EXPECT_EQ(record->lines(), (Lines{"text " + std::string(record->typed(), 'a'), "released"}));
  }
  EXPECT_EQ(record->lines().size(), 2u);  // the queued text was never typed
}

// Borrows something for each text (as the X11 injector lends key codes) and gives it back when
// asked once `keep` has passed.
class BorrowingInjector final : public platform::InputInjector {
 public:
  BorrowingInjector(std::shared_ptr<InjectionRecord> record, std::chrono::milliseconds keep)
      : record_(std::move(record)), keep_(keep) {}
  Status move_pointer(std::int32_t, std::int32_t) override { return {}; }
  Status button(platform::MouseButton, bool) override { return {}; }
  Status wheel(std::int32_t, std::int32_t) override { return {}; }
  Status key(std::uint16_t, bool) override { return {}; }
  Status text(std::string_view utf8, const platform::TypingPause&) override {
    record_->add("text " + std::string(utf8));
    due_ = std::chrono::steady_clock::now() + keep_;
    return {};
  }
  std::optional<std::chrono::steady_clock::time_point> give_back_unused() override {
    if (!due_ || std::chrono::steady_clock::now() < *due_) return due_;
    record_->add("given back");
    due_.reset();
    return std::nullopt;
  }

 private:
  std::shared_ptr<InjectionRecord> record_;
  std::chrono::milliseconds keep_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

// What the injector borrowed for a text (key codes lent to its characters) used to stay borrowed
// until the session ended: the input thread gives it back when it is due, with no more input coming.
TEST(InputSender, WhatATextBorrowedGoesBackWhenDueWithoutFurtherInput) {
  auto record = std::make_shared<InjectionRecord>();
  platform::InputInjection injection;
  injection.supported = true;
  injection.make = [record] { return std::make_unique<BorrowingInjector>(record, std::chrono::milliseconds(20)); };
  InputSender sender(injection);
  ASSERT_TRUE(sender.send_input(input(Text{"ğ"})));
  ASSERT_TRUE(varnisk::testing::wait_until([&] { return record->lines().size() >= 2; }));
  EXPECT_EQ(record->lines(), (Lines{"text ğ", "given back"}));
}

// The thread "varnisk-control" injects in arrival order, a reset first, and ends with the sender.
TEST(InputSender, TheInputThreadInjectsInOrderAndAResetOvertakesQueuedInput) {
  auto record = std::make_shared<InjectionRecord>();
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::string thread_name;
  {
    auto injection = platform::headless::recording_input_injection(record);
    // The first injector is made only once everything below is queued.
    injection.make = [make = injection.make, released, &entered, &thread_name] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
      entered.set_value();
      (void)released.wait_for(std::chrono::seconds(10));
      return make();
    };
    InputSender sender(injection);
    (void)sender.send_input(input(KeyDown{"KeyZ"}, 3));  // taken by the thread, which then waits
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    (void)sender.send_input(input(Move{{0, 0}}, 3));  // queued: the reset overtakes and drops it
    sender.send_reset(3);
    EXPECT_FALSE(sender.send_input(input(Move{{1, 1}}, 3)));  // after the stop: refused
    go.set_value();
  }
  EXPECT_EQ(record->lines(), (Lines{"key 44 down", "key 44 up", "released"}));
  EXPECT_EQ(thread_name, "varnisk-control");
}

}  // namespace
}  // namespace varnisk::meetings
