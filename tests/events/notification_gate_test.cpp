/*
 * Checks whether a notification may be shown and whether it may sound, and how the settings behind
 * that decision are read. Clock texts become minutes of the day, quiet periods are judged in a
 * time zone and by the day they start on, and the gate joins the result with local switches,
 * server preferences and the do-not-disturb state. The reader tests cover the JSON records, which
 * may be objects or arrays in member order. Each time is a fixed instant handed in by the test, so
 * the current time plays no part.
 */
#include "events/notification_gate.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace varnisk::events {
namespace {

using namespace std::chrono_literals;

// sys_days counts days from the epoch in UTC, so the result is the same instant whatever zone the
// machine is set to.
std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int mi) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours{h} + std::chrono::minutes{mi};
}

TEST(ParseQuietTime, ReadsSignedDecimalHourAndMinute) {
  struct Case {
    std::string_view text;
    std::optional<int> minutes;
  } cases[] = {
      {"7:05", 425}, {"07:05", 425}, {"+7:5", 425}, {"00:00", 0}, {"23:59", 1439},
      {"24:00", std::nullopt}, {"7:60", std::nullopt}, {"07:05:00", std::nullopt}, {" 7:00", std::nullopt},
      {"700", std::nullopt}, {":30", std::nullopt}, {"+:30", std::nullopt}, {"-0:30", 30}, {"-1:00", std::nullopt},
      {"7:5a", std::nullopt}, {"0000000007:05", 425},
  };
  // 7:05 is 7 * 60 + 5 = 425. A plus sign, leading zeros and a one-digit minute are accepted, but
  // the whole text must be used up. "-0:30" passes because minus zero is still hour 0, while
  // "-1:00" is out of range and ":30" has no hour digit.
  for (const auto& c : cases) EXPECT_EQ(parse_quiet_time(c.text), c.minutes) << c.text;
}

TEST(QuietHours, OverMidnightPeriodBelongsToItsStartDay) {
  // 2026-12-14 is a Monday.
  Quiet quiet{true, "22:00", "07:00", "UTC", {1}};
  EXPECT_TRUE(quiet_hours_active(quiet, utc(2026, 12, 14, 23, 30)));   // Monday night
  EXPECT_TRUE(quiet_hours_active(quiet, utc(2026, 12, 15, 3, 0)));     // Tuesday early: began Monday
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 3, 0)));    // Monday early: began Sunday
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 15, 22, 0)));   // Tuesday night
  // A list with just an unknown day matches no day, unlike the empty list below, which stands for
  // every day.
  quiet.days = {7};
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 23, 30)));  // no day 7
  quiet.days = {};
  // With no days set, the early hours count as well. The end is exclusive: 06:59 is quiet, 07:00
  // is not.
  EXPECT_TRUE(quiet_hours_active(quiet, utc(2026, 12, 14, 6, 59)));
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 7, 0)));
}

TEST(QuietHours, DaytimePeriodEndIsExclusiveAndEqualTimesMeanNone) {
  Quiet quiet{true, "09:00", "17:00", "UTC", {}};
  EXPECT_TRUE(quiet_hours_active(quiet, utc(2026, 12, 14, 9, 0)));
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 17, 0)));
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 8, 59)));
  quiet.enabled = false;
  EXPECT_FALSE(quiet_hours_active(quiet, utc(2026, 12, 14, 12, 0)));
  // Equal times give an empty period, not a full day.
  EXPECT_FALSE(quiet_hours_active(Quiet{true, "08:00", "08:00", "UTC", {}}, utc(2026, 12, 14, 8, 0)));
  // "8" has no minute part and can't be read, so the period is off, although noon lies before its
  // end at 17:00.
  EXPECT_FALSE(quiet_hours_active(Quiet{true, "8", "17:00", "UTC", {}}, utc(2026, 12, 14, 12, 0)));
}

TEST(QuietHours, UsesTheNamedZoneElseTheSystemZone) {
  // 20:30 UTC is 23:30 in Istanbul (UTC+3 all year).
  const auto t = utc(2026, 12, 14, 20, 30);
  EXPECT_TRUE(quiet_hours_active(Quiet{true, "23:00", "23:45", "Europe/Istanbul", {}}, t));
  EXPECT_FALSE(quiet_hours_active(Quiet{true, "23:00", "23:45", "UTC", {}}, t));
  // The system zone differs between machines, so the two answers are compared with each other, not
  // with a fixed value. Five samples 5 hours apart fall both inside and outside the 12-hour period
  // in any zone.
  for (int hour = 0; hour < 24; hour += 5) {
    const auto at = utc(2026, 6, 1, hour, 10);
    const Quiet unknown{true, "00:00", "12:00", "Nowhere/Atlantis", {}};
    const Quiet system{true, "00:00", "12:00", "", {}};
    EXPECT_EQ(quiet_hours_active(unknown, at), quiet_hours_active(system, at)) << hour;
  }
}

TEST(NotificationGate, CombinesLocalServerAndPresenceSwitches) {
  const auto now = utc(2026, 12, 14, 12, 0);
  ServerPrefs server;
  LocalSwitches local;
  local.modules = {{"chat", false}};
  // The first text is looked up in the local switches, the second in the server's modules. That is
  // why the same chat module passes on the next line under the local key "mentions".
  EXPECT_EQ(notification_gate(local, false, server, now, "chat", "chat"), (GateDecision{false, false}));
  EXPECT_EQ(notification_gate(local, false, server, now, "mentions", "chat"), (GateDecision{true, true}));
  // The second argument is the user's own do-not-disturb state, which stops showing and sound
  // alike.
  EXPECT_EQ(notification_gate(local, true, server, now, "mentions", "chat"), (GateDecision{false, false}));
  local.enabled = false;
  EXPECT_EQ(notification_gate(local, false, server, now, "mail", "mail"), (GateDecision{false, false}));
  local = {};

  // The members are show and sound, in that order: mail is not shown at all, while tasks are shown
  // without sound.
  server.modules["mail"] = ModulePref{false, true};
  server.modules["tasks"] = ModulePref{true, false};
  EXPECT_EQ(notification_gate(local, false, server, now, "mail", "mail").show, false);
  EXPECT_EQ(notification_gate(local, false, server, now, "tasks", "tasks"), (GateDecision{true, false}));
  // Neither "drive" nor "activity" has an entry, and a missing entry means on.
  EXPECT_EQ(notification_gate(local, false, server, now, "drive", "activity"), (GateDecision{true, true}));

  server.sound = false;
  EXPECT_EQ(notification_gate(local, false, server, now, "drive", "activity"), (GateDecision{true, false}));
  server.sound = true;
  local.sound = false;
  EXPECT_EQ(notification_gate(local, false, server, now, "drive", "activity"), (GateDecision{true, false}));
  local.sound = true;
  // Noon lies in 11:00 to 13:00. Quiet hours take away the sound but still let the notification be
  // shown.
  server.quiet = Quiet{true, "11:00", "13:00", "UTC", {}};
  EXPECT_EQ(notification_gate(local, false, server, now, "drive", "activity"), (GateDecision{true, false}));
}

TEST(ServerPrefsReader, ReadsObjectsArraysAndDefaults) {
  // The module "chat" appears twice on purpose: the second value replaces the first as a whole, so
  // "system" returns to its default true. The unknown member "other" is skipped.
  auto prefs = parse_server_prefs(
      R"({"modules": {"chat": {"system": false}, "mail": [true, false], "chat": {"sound": false}},
          "quiet": {"enabled": true, "from": "22:00", "to": "07:00", "tz": "UTC", "days": [1, 2]},
          "previews": false, "other": 1})");
  ASSERT_TRUE(prefs) << prefs.error();
  EXPECT_EQ(prefs->modules.at("chat"), (ModulePref{true, false}));  // the later module value wins
  EXPECT_EQ(prefs->modules.at("mail"), (ModulePref{true, false}));
  EXPECT_EQ(prefs->quiet, (Quiet{true, "22:00", "07:00", "UTC", {1, 2}}));
  EXPECT_TRUE(prefs->sound);
  EXPECT_FALSE(prefs->previews);

  // By position: modules, quiet, sound. The array ends before previews, which keeps its default.
  auto from_array = parse_server_prefs(R"([{}, {"enabled": false}, false])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_FALSE(from_array->sound);
  EXPECT_TRUE(from_array->previews);
  EXPECT_EQ(parse_server_prefs("{}").value(), ServerPrefs{});
}

TEST(ServerPrefsReader, RejectsTheWholeRecordOnAnyError) {
  // Repeated members, wrong types, fractions, null for a switch and an array longer than the
  // record all fail. 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const char* bad[] = {
      R"({"sound": true, "sound": false})",
      R"({"quiet": {"from": "1:00", "from": "2:00"}})",
      R"({"sound": "yes"})",
      R"({"quiet": {"days": [1.5]}})",
      R"({"quiet": {"days": ["1"]}})",
      R"({"quiet": {"days": [9223372036854775808]}})",
      R"([{}, {}, true, true, 1])",
      R"({"modules": {"chat": {"system": null}}})",
      R"({"modules": []})",
      R"("prefs")",
  };
  for (const char* text : bad) {
    auto r = parse_server_prefs(text);
    EXPECT_FALSE(r) << text;
  }
  auto err = read_server_prefs(core::Json::parse(R"({"quiet": 5})"));
  ASSERT_FALSE(err);
  // The error text names the type that was expected, which helps to find the wrong part of a
  // nested record.
  EXPECT_NE(err.error().find("struct Quiet"), std::string::npos) << err.error();
}

TEST(ConvReader, RequiresIdAndAcceptsNullForOptionalMembers) {
  auto conv = read_conv(core::Json::parse(R"({"id": "c1", "notifyAll": null, "mutedUntil": "2026-01-01T00:00:00Z"})"));
  ASSERT_TRUE(conv) << conv.error();
  EXPECT_EQ(conv->notify_all, std::nullopt);
  EXPECT_EQ(conv->muted_until, "2026-01-01T00:00:00Z");
  // By position: id, name, kind, mode, notify_all. The missing sixth value, the mute time, is
  // allowed to be absent.
  auto from_array = read_conv(core::Json::parse(R"(["c2", "Team", "group", "mentions", false])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->notify_all, false);

  auto missing = read_conv(core::Json::parse(R"({"name": "x"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `id`");
  EXPECT_FALSE(read_conv(core::Json::parse("[]")));
  // A name may be left out, as in the first record, but it may not be null.
  EXPECT_FALSE(read_conv(core::Json::parse(R"({"id": "c", "name": null})")));
  EXPECT_FALSE(read_conv(core::Json::parse(R"({"id": 5})")));
}

}  // namespace
}  // namespace varnisk::events
