// PAC locations, and loading scripts from files and over HTTP(S) from real peers.
#include "net/pac_loader.h"

#include <gtest/gtest.h>

#include "peers/net_peers.h"

namespace varnisk::net {
namespace {

using namespace std::chrono_literals;

TEST(PacLocation, NormalisesUrlsAndPaths) {
  struct Case {
    std::string text;
    std::optional<std::string> location;
  };
  const std::vector<Case> cases = {
      {"http://pac.example/proxy.pac", "http://pac.example/proxy.pac"},
      {"  https://pac.example/p.pac?x=1#f \t", "https://pac.example/p.pac?x=1#f"},
      {"\xE2\x80\x83HTTPS://PAC.Example:443\xC2\xA0", "https://pac.example/"},
      {"HTTP://WPAD.example:8080/wpad.dat", "http://wpad.example:8080/wpad.dat"},
      {"file:///etc/proxy.pac", "file:///etc/proxy.pac"},
      {"C:\\pac\\proxy.pac", "file:///C:/pac/proxy.pac"},
      {"C:/pac dir/proxy.pac", "file:///C:/pac%20dir/proxy.pac"},
      {"\\\\Server\\share\\proxy.pac", "file://server/share/proxy.pac"},
      {"/etc/varnisk/proxy.pac", "file:///etc/varnisk/proxy.pac"},
      {"proxy.pac", std::nullopt},
      {"C:proxy.pac", std::nullopt},
      {"ftp://pac.example/proxy.pac", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_pac_location(c.text), c.location) << c.text;
}

class PacFiles : public ::testing::Test {
 protected:
  std::string file_url(const std::filesystem::path& path) { return "file://" + path.string(); }
  testing::TempFolder dir_;
};

TEST_F(PacFiles, SizeEncodingAndErrors) {
  const std::string exact(kPacScriptLimit, ' ');
  EXPECT_TRUE(load_pac_script(file_url(dir_.add_file("exact.pac", exact)), std::nullopt));
  auto over = load_pac_script(file_url(dir_.add_file("over.pac", exact + " ")), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "PAC dosyası çok büyük");

  auto utf16 = load_pac_script(file_url(dir_.add_file("utf16.pac", std::string("\xFF\xFE" "f\0u\0n\0", 8))), std::nullopt);
  ASSERT_FALSE(utf16);
  EXPECT_EQ(utf16.error(), "PAC dosyası UTF-8 değil");

  auto bom = load_pac_script(file_url(dir_.add_file("bom.pac", "\xEF\xBB\xBFvar x;")), std::nullopt);
  ASSERT_TRUE(bom);
  EXPECT_EQ(*bom, "\xEF\xBB\xBFvar x;");

  const auto missing = dir_.path() / "missing.pac";
  auto gone = load_pac_script(file_url(missing), std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with(missing.string() + ": ")) << gone.error();
  EXPECT_GT(gone.error().size(), missing.string().size() + 2);

  auto space = load_pac_script(*resolve_pac_location((dir_.path() / "a b.pac").string()), std::nullopt);
  EXPECT_FALSE(space);
  dir_.add_file("a b.pac", "var y;");
  EXPECT_TRUE(load_pac_script(*resolve_pac_location((dir_.path() / "a b.pac").string()), std::nullopt));

  auto scheme = load_pac_script("ftp://pac.example/p.pac", std::nullopt);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error(), "PAC şeması desteklenmiyor: ftp");
  auto remote_file = load_pac_script("file://server/share/p.pac", std::nullopt);
  ASSERT_FALSE(remote_file);
  EXPECT_EQ(remote_file.error(), "PAC dosya yolu geçersiz");
  EXPECT_TRUE(load_pac_script("not a url", std::nullopt).error().starts_with("PAC adresi: "));
}

class PacDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.add_file("ok.pac", "function FindProxyForURL(u, h) { return 'DIRECT'; }");
    ASSERT_GT(peer_.port(), 0);
  }
  testing::TempFolder dir_;
  testing::HttpPeer peer_{nullptr, dir_.path()};
};

TEST_F(PacDownloads, StatusRedirectsAndSize) {
  struct Case {
    std::string path;
    std::string outcome;  // "ok" or the error text
  };
  const std::vector<Case> cases = {
      {"/file/ok.pac", "ok"},
      {"/redirect/3/file/ok.pac", "ok"},
      {"/redirect/4/file/ok.pac", "redirect"},
      {"/file/missing.pac", "PAC indirilemedi: HTTP 404 Not Found"},
      {"/status/500", "PAC indirilemedi: HTTP 500 Internal Server Error"},
      {"/big?size=" + std::to_string(2 * 1024 * 1024), "PAC dosyası çok büyük"},
      {"/big?size=" + std::to_string(kPacScriptLimit), "ok"},
      {"/status/200?b64=//4=", "PAC dosyası UTF-8 değil"},
  };
  for (const auto& c : cases) {
    auto script = load_pac_script(peer_.url(c.path), std::nullopt);
    if (c.outcome == "ok") {
      EXPECT_TRUE(script) << c.path << ": " << script.error();
    } else {
      ASSERT_FALSE(script) << c.path;
      if (c.outcome == "redirect") EXPECT_NE(script.error().find("edirect"), std::string::npos) << script.error();
      else EXPECT_EQ(script.error(), c.outcome) << c.path;
    }
  }
}

TEST_F(PacDownloads, AlwaysDirectWhateverTheEnvironmentSays) {
  testing::ScopedEnv http("http_proxy", "http://127.0.0.1:1");
  testing::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
  auto script = load_pac_script(peer_.url("/file/ok.pac"), std::nullopt);
  EXPECT_TRUE(script) << script.error();
}

TEST_F(PacDownloads, SilentListenerFailsAtTheTimeLimit) {
  auto script = load_pac_script(peer_.url("/silent"), std::nullopt, PacDownloadLimits{1000ms, 300ms});
  ASSERT_FALSE(script);
  EXPECT_NE(script.error().find("imed out"), std::string::npos) << script.error();
}

TEST(PacHttpsDownloads, TrustsTheExtraRootAndNeverDropsToHttp) {
  testing::TempFolder dir;
  dir.add_file("ok.pac", "function FindProxyForURL(u, h) { return 'DIRECT'; }");
  testing::TestCa ca;
  testing::HttpPeer tls(&ca, dir.path());
  testing::HttpPeer plain(nullptr, dir.path());
  ASSERT_GT(tls.port(), 0);
  ASSERT_GT(plain.port(), 0);

  EXPECT_FALSE(load_pac_script(tls.url("/file/ok.pac"), std::nullopt));
  auto trusted = load_pac_script(tls.url("/file/ok.pac"), ca.ca_cert);
  EXPECT_TRUE(trusted) << trusted.error();

  auto downgrade = load_pac_script(tls.url("/to?url=" + plain.url("/file/ok.pac")), ca.ca_cert);
  ASSERT_FALSE(downgrade);
  auto upgrade = load_pac_script(plain.url("/to?url=" + tls.url("/file/ok.pac")), ca.ca_cert);
  EXPECT_TRUE(upgrade) << upgrade.error();
}

}  // namespace
}  // namespace varnisk::net
