#include "securebrowser/open_args.h"

#include <gtest/gtest.h>

#include "securebrowser/page_scripts.h"

namespace varnisk::securebrowser {
namespace {

core::Json parse(const std::string& text) { return core::Json::parse(text); }

TEST(OpenArgs, DecodesObjectsAndArrays) {
  auto full = decode_open_args(parse(R"({"url":"https://a.test","gateway":{"proxyUrl":"https://gw","username":"u",
      "password":"p","expiresAt":"2030-01-01T00:00:00Z","more":1},"dlp":{"blockDownloads":true,"sessionTimeoutMin":5,
      "privateMode":true},"watermarkText":"w","other":[1]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->url, "https://a.test");
  ASSERT_TRUE(full->gateway);
  EXPECT_EQ(full->gateway->expires_at, "2030-01-01T00:00:00Z");
  EXPECT_TRUE(full->dlp.block_downloads);
  EXPECT_TRUE(full->dlp.private_mode);
  EXPECT_FALSE(full->dlp.disable_print);
  EXPECT_EQ(full->dlp.session_timeout_min, 5u);
  EXPECT_EQ(full->watermark_text, "w");

  auto array = decode_open_args(parse(R"(["https://a.test", null, [false, true]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_FALSE(array->gateway);
  EXPECT_TRUE(array->dlp.block_uploads);
  EXPECT_EQ(array->watermark_text, "");

  auto bare = decode_open_args(parse(R"({"url":"https://a.test","gateway":null})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->gateway);
  EXPECT_FALSE(bare->dlp.disable_clipboard);
}

TEST(OpenArgs, RefusesWhatDoesNotDecode) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({})", "missing field `url`"},
      {R"({"url":null})", "invalid type: null, expected a string"},
      {R"({"url":"u","dlp":null})", "invalid type: null, expected struct Dlp"},
      {R"({"url":"u","watermarkText":null})", "invalid type: null, expected a string"},
      {R"({"url":"u","dlp":{"watermark":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"url":"u","dlp":{"sessionTimeoutMin":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"url":"u","dlp":{"sessionTimeoutMin":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"url":"u","dlp":{"sessionTimeoutMin":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"url":"u","gateway":{"proxyUrl":"x","username":"u","password":"p"}})", "missing field `expiresAt`"},
      {R"(["u",null,null,"w","extra"])", "invalid length 5, expected struct OpenArgs with 4 elements"},
      {R"([])", "missing field `url`"},
      {R"("u")", "invalid type: string \"u\", expected struct OpenArgs"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_open_args(parse(c.json));
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

TEST(OpenArgs, FindsARepeatedKeyAtAnyDepth) {
  EXPECT_EQ(first_duplicate_key(R"({"args":{"url":"a","url":"b"}})"), "url");
  EXPECT_EQ(first_duplicate_key(R"({"args":{"dlp":{"watermark":true,"watermark":false}}})"), "watermark");
  EXPECT_EQ(first_duplicate_key(R"({"args":{"url":"a","x":[{"k":1},{"k":2}]}})"), std::nullopt);
}

TEST(PageScripts, CleansTheWatermark) {
  Dlp on;
  on.watermark = true;
  EXPECT_EQ(clean_watermark(on, "a\tb\nc\x7f\xc2\x85" "d"), "abcd");
  EXPECT_EQ(clean_watermark(on, std::string(200, 'x')), std::string(120, 'x'));
  EXPECT_EQ(clean_watermark(on, std::string(119, 'x') + "\n" + "ĞĞ"), std::string(119, 'x') + "Ğ");
  EXPECT_EQ(clean_watermark(Dlp{}, "text"), "");
}

TEST(PageScripts, FillTheirConfiguration) {
  Dlp dlp;
  dlp.disable_clipboard = true;
  const auto restrictions = sb_dlp_script(dlp);
  EXPECT_NE(restrictions.find(R"(({"clipboard":true,"print":false,"uploads":false}))"), std::string::npos);
  EXPECT_EQ(restrictions.find("__CFG__"), std::string::npos);
  const auto overlay = sb_overlay_script("mark", 5000, {"B", "F", "R", "A"});
  EXPECT_NE(overlay.find(R"("timeoutMs":86400000)"), std::string::npos);
  EXPECT_NE(overlay.find(R"("lockUrl":"varnisk://localhost/sb.html?state=locked&host=&reason=timeout")"),
            std::string::npos);
  EXPECT_NE(overlay.find(R"("l":["B","F","R","A"])"), std::string::npos);
  EXPECT_NE(sb_overlay_script("", 0, {"B", "F", "R", "A"}).find(R"("timeoutMs":0)"), std::string::npos);
}

}  // namespace
}  // namespace varnisk::securebrowser
