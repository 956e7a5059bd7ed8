/*
 * Pins down how message text, links, attachment names and button labels are prepared for a toast.
 * Text loses control characters and broken UTF-8 and is held to a limit in code points, while a
 * link is either passed on trimmed or refused as nullopt. Wording that depends on a language comes
 * through a lookup the caller hands in, so a small lambda stands in for the text table here.
 */
#include "events/toast_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace varnisk::events {
namespace {

TEST(CleanToastText, DropsControlCharactersButKeepsLineFeeds) {
  // The literal is split after \x7f because a hex escape would take the following e as one more
  // digit.
  EXPECT_EQ(clean_toast_text("a\rb\nc\td\x7f" "e\u0085f\u009f", 100), "ab\ncdef");
  EXPECT_EQ(clean_toast_text(std::string("x\0y", 3), 100), "xy");
}

TEST(CleanToastText, CutsOnCodePointsWithEllipsis) {
  const std::string body300(300, 'b');
  EXPECT_EQ(clean_toast_text(body300, 300), body300);
  // 301 characters against a limit of 300: 299 stay and the ellipsis takes the last place.
  const std::string cut = clean_toast_text(body300 + "c", 300);
  EXPECT_EQ(cut, std::string(299, 'b') + "\u2026");
  EXPECT_EQ(core::count_code_points(cut), 300u);

  std::string emoji;
  for (int i = 0; i < 120; ++i) emoji += "\U0001F600";
  // Each emoji is four bytes, so these 480 bytes pass only because the limit counts code points.
  EXPECT_EQ(clean_toast_text(emoji, 120), emoji);
  const std::string emoji_cut = clean_toast_text(emoji + "\U0001F600", 120);
  EXPECT_EQ(core::count_code_points(emoji_cut), 120u);
  EXPECT_TRUE(emoji_cut.ends_with("\U0001F600\u2026"));
}

TEST(CleanToastText, DropsInvalidUtf8Bytes) {
  // \xc3 opens a two-byte sequence that "(" cannot finish, so the lead byte goes and "(" stays.
  EXPECT_EQ(clean_toast_text("a\xff\xc3(b", 10), "a(b");
}

TEST(SafeNotificationLink, AcceptsOnlySitePathsAndHttps) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"/", "/"},
      {"  /chat?c=1 \u00a0", "/chat?c=1"},
      {"//evil.example/x", std::nullopt},
      {"https://hub.example/a", "https://hub.example/a"},
      {"HTTPS://hub.example/a", std::nullopt},
      {"http://hub.example/a", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"chat/1", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_notification_link(c.in), c.out) << (c.in ? *c.in : "<none>");
}

TEST(ToastTextHelpers, MentionsAttachmentsAndFallbacks) {
  // The number between the two ids must not stop the search before it reaches u1.
  const auto payload = core::Json::parse(R"({"mentionDirect": ["u2", 5, "u1"]})");
  EXPECT_TRUE(is_direct_mention(payload, "u1"));
  EXPECT_FALSE(is_direct_mention(payload, "u3"));
  EXPECT_FALSE(is_direct_mention(core::Json::parse(R"({"mentionDirect": "u1"})"), "u1"));

  EXPECT_EQ(attachment_text(std::string("a\nb.pdf")), "\U0001F4CE a\nb.pdf");
  EXPECT_EQ(attachment_text(std::nullopt), std::nullopt);

  const TextLookup text = [](std::uint8_t lang, std::string_view key) {
    return std::to_string(lang) + ":" + std::string(key);
  };
  EXPECT_EQ(new_message_text(std::nullopt, 2, text), "2:new_message");
  EXPECT_EQ(new_message_text(std::string("hi"), 2, text), "hi");
  EXPECT_EQ(notification_button("reply", "act_reply", 1, text), (ToastAction{"reply", "1:act_reply"}));
}

}  // namespace
}  // namespace varnisk::events
