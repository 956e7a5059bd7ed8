#include "notify/desktop_toast_backend.h"

#include <gtest/gtest.h>

#include "platform/headless/headless_notifications.h"

namespace varnisk::notify {
namespace {

TEST(ToastTag, ShortKeysAreTheirOwnTagLongKeysAreHashed) {
  const std::string key64(64, 'k');
  EXPECT_EQ(toast_tag(key64), key64);
  std::string emoji64;
  for (int i = 0; i < 64; ++i) emoji64 += "\u00e7";
  EXPECT_EQ(toast_tag(emoji64), emoji64);  // counted in characters, not bytes
  const std::string tag = toast_tag(key64 + "k");
  EXPECT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.substr(0, 2), "h:");
  EXPECT_EQ(tag, toast_tag(key64 + "k"));
  EXPECT_NE(tag, toast_tag(key64 + "j"));
  // SHA-256("a" x 65) begins with these 16 bytes.
  EXPECT_EQ(toast_tag(std::string(65, 'a')).substr(2), "635361c48bb9eab14198e76ea8ab7f1a");
}

TEST(XmlEscape, EscapesMarkupAndDropsControlCharacters) {
  EXPECT_EQ(xml_escape("<b>&\"'</b>"), "&lt;b&gt;&amp;&quot;&apos;&lt;/b&gt;");
  EXPECT_EQ(xml_escape("a\r\nb\tc\x01"), "a\nb\tc");
  EXPECT_EQ(xml_escape("Ayşe \U0001F600"), "Ayşe \U0001F600");
}

TEST(ToastActivationArguments, RoundTrip) {
  EXPECT_EQ(toast_action_arguments("open now!"), "action=opennow");
  EXPECT_EQ(toast_action_arguments("answer-video_2"), "action=answer-video_2");
  struct Case {
    std::string_view arguments;
    std::optional<std::string> reply;
    ToastActivation expected;
  } cases[] = {
      {"action=click", std::nullopt, ToastClick{}},
      {"click", std::nullopt, ToastClick{}},
      {"action=", std::nullopt, ToastClick{}},
      {"", std::nullopt, ToastClick{}},
      {"action=reply", std::string("   "), ToastActionPressed{"reply"}},
      {"action=reply", std::nullopt, ToastActionPressed{"reply"}},
      {"action=reply", std::string(" hi "), ToastReply{"hi"}},
      {"action= read ", std::nullopt, ToastActionPressed{"read"}},
      {"snooze", std::nullopt, ToastActionPressed{"snooze"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_toast_activation(c.arguments, c.reply), c.expected) << c.arguments;
}

Notification chat_notice() {
  Notification n;
  n.key = "chat:c1";
  n.title = "Ali";
  n.body = "<b>x</b> & y";
  n.actions = {{"reply", "Reply"}, {"read", "Mark read"}};
  n.reply_placeholder = "Write a reply…";
  n.send_label = "Send";
  return n;
}

TEST(DesktopNotice, MapsButtonsReplyImageAndSound) {
  platform::NotificationServiceInfo full{true, true, true, true, true};
  auto notice = desktop_notice_for(chat_notice(), full, std::string("/logo.png"));
  EXPECT_EQ(notice.tag, "chat:c1");
  EXPECT_EQ(notice.body, "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(notice.click_key, "action=click");
  EXPECT_EQ(notice.reply_placeholder, "Write a reply…");
  EXPECT_EQ(notice.buttons, (std::vector<platform::NoticeButton>{{"action=reply", "Send"}, {"action=read", "Mark read"}}));
  EXPECT_EQ(notice.image_path, "/logo.png");
  EXPECT_EQ(notice.sound, platform::NoticeSound::Normal);

  // Without inline reply the reply button opens the quick-reply window instead.
  platform::NotificationServiceInfo plain{true, false, false, false, false};
  notice = desktop_notice_for(chat_notice(), plain, std::nullopt);
  EXPECT_EQ(notice.body, "<b>x</b> & y");
  EXPECT_EQ(notice.reply_placeholder, std::nullopt);
  EXPECT_EQ(notice.buttons[0], (platform::NoticeButton{"action=reply", "Reply"}));

  Notification n;
  n.key = "k";
  n.reply_placeholder = "p";
  n.silent = true;
  n.incoming_call = true;
  n.image = NotificationImage{"u1", std::string("/avatars/u1.png")};
  for (int i = 0; i < 6; ++i) n.actions.push_back({"b" + std::to_string(i), "B"});
  notice = desktop_notice_for(n, full, std::string("/logo.png"));
  EXPECT_EQ(notice.buttons.size(), 5u);
  EXPECT_EQ(notice.reply_placeholder, std::nullopt);
  EXPECT_EQ(notice.image_path, "/avatars/u1.png");
  EXPECT_EQ(notice.sound, platform::NoticeSound::Silent);
  EXPECT_TRUE(notice.incoming_call);
  n.silent = false;
  EXPECT_EQ(desktop_notice_for(n, full, std::nullopt).sound, platform::NoticeSound::Ring);
}

TEST(DesktopToastBackend, ShowsRemovesAndReportsActivationsByKey) {
  auto service = std::make_shared<platform::HeadlessNotifications>();
  std::vector<std::pair<std::string, ToastActivation>> activations;
  DesktopToastBackend backend(service, [&](const std::string& key, const ToastActivation& a) {
    activations.emplace_back(key, a);
  });
  EXPECT_EQ(backend.name(), "headless");
  EXPECT_EQ(backend.capabilities(), (ToastCapabilities{true, true}));

  Notification long_key = chat_notice();
  long_key.key = std::string(80, 'x');
  ASSERT_TRUE(backend.show(chat_notice()));
  ASSERT_TRUE(backend.show(long_key));
  service->activate({"chat:c1", "action=reply", std::string(" hi ")});
  service->activate({toast_tag(long_key.key), "action=read", std::nullopt});
  service->activate({"chat:c1", "action=click", std::nullopt});
  ASSERT_EQ(activations.size(), 3u);
  EXPECT_EQ(activations[0], (std::pair<std::string, ToastActivation>{"chat:c1", ToastReply{"hi"}}));
  EXPECT_EQ(activations[1], (std::pair<std::string, ToastActivation>{long_key.key, ToastActionPressed{"read"}}));
  EXPECT_EQ(activations[2].second, ToastActivation{ToastClick{}});

  backend.remove("chat:c1");
  EXPECT_EQ(service->withdrawn(), std::vector<std::string>{"chat:c1"});
  EXPECT_EQ(service->on_screen().size(), 1u);

  service->fail_next_show("no service");
  auto failed = backend.show(chat_notice());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "toast: no service");

  backend.set_logo_path(std::string("/brand.png"));
  ASSERT_TRUE(backend.show(chat_notice()));
  EXPECT_EQ(service->shown().back().image_path, "/brand.png");
}

}  // namespace
}  // namespace varnisk::notify
