/*
 * Compares the pages compiled into the program with their source files, byte for byte, and checks
 * how request paths lead to them. lookup wants an exact key, while serve also tries other forms of
 * the path and ends at the connect page. Damaged entries are built by hand to show that they count
 * as absent, and the script hashes are recomputed from the sources.
 */
#include "config/page_table.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "core/base64.h"

namespace varnisk::config {
namespace {

// Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened reads as
// empty.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(VARNISK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Built on first use and then shared by the tests that only read it.
const PageTable& table() {
  static const PageTable pages(embedded_pages());
  return pages;
}

TEST(PageTable, EveryKeyDecompressesToItsFileWithItsContentType) {
  const std::vector<std::string> keys = table().keys();
  for (const char* key : {"/index.html", "/connect.js", "/splash.html", "/splash.js", "/about.html", "/about.js",
                          "/local.js", "/local.css", "/brand-icon.png", "/logo-light.png", "/logo-dark.png",
                          "/connect.test.js", "/local.test.js"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  for (const std::string& key : keys) {
    auto served = table().serve(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->key, key);
    // Keys begin with a slash, so "pages" + "/local.js" gives the source path directly.
    EXPECT_EQ(served->body, read_source_file("pages" + key)) << key;
  }
  struct Case {
    const char* key;
    const char* type;
  };
  for (const Case& c : {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/local.js", "text/javascript; charset=utf-8"},
                        Case{"/local.css", "text/css; charset=utf-8"}, Case{"/brand-icon.png", "image/png"}}) {
    EXPECT_EQ(table().serve(c.key)->content_type, c.type) << c.key;
  }
  // The page API script is given to pages, not served.
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "/injected/page-api.js"), keys.end());
}

// Paths may lack ".html" or the leading slash, end in a slash, or hold percent escapes: %2E
// becomes a dot. A malformed escape such as %zz leads to the connect page, as an unknown path
// does.
TEST(PageTable, RequestPathsFallBackAsSpecified) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},          {"/", "/index.html"},           {"/about", "/about.html"},
      {"/about/", "/about.html"},   {"/nothing-here", "/index.html"}, {"/INDEX.html", "/index.html"},
      {"/splash%2Ehtml", "/splash.html"}, {"/%zz", "/index.html"},   {"about.html", "/about.html"},
  };
  for (const Case& c : cases) {
    auto served = table().serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
  }
  // Keys are exact: another letter case is no key.
  EXPECT_FALSE(table().lookup("/INDEX.html"));
  EXPECT_TRUE(table().lookup("/index.html"));
}

TEST(PageTable, BrokenEntryCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const EmbeddedFile* about = nullptr;
  for (const EmbeddedFile& f : embedded_pages()) if (f.key == "/about.html") about = &f;
  ASSERT_NE(about, nullptr);
  // The real about page sits beside the damaged index, which shows that one bad entry does not
  // affect the others.
  const EmbeddedFile files[] = {{"/index.html", garbage, sizeof garbage, ""}, *about};
  PageTable broken(files);
  EXPECT_FALSE(broken.lookup("/index.html"));
  EXPECT_EQ(broken.serve("/about")->key, "/about.html");
  EXPECT_FALSE(broken.serve("/missing"));  // not even the connect page can be produced
  // Truncated input is a failure too, not a short page.
  const EmbeddedFile cut[] = {{"/about.html", about->data, about->size / 2, ""}};
  EXPECT_FALSE(PageTable(cut).lookup("/about.html"));
}

TEST(PageTable, ScriptHashesAreSortedCspSourcesOfEveryScript) {
  const auto hashes = table().script_hashes();
  std::size_t scripts = 0;
  // Each key ending in .js adds one, so the size check below requires one hash per script.
  for (const std::string& key : table().keys()) scripts += key.ends_with(".js");
  ASSERT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  const std::string body = read_source_file("pages/local.js");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  // A CSP hash source includes the single quotes. The digest covers the script's plain text, as
  // the browser computes it, not the compressed data.
  const std::string expected =
      "'sha256-" + core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
  EXPECT_NE(std::find(hashes.begin(), hashes.end(), expected), hashes.end());
}

}  // namespace
}  // namespace varnisk::config
