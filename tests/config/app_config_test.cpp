/*
 * Builds the application context from the embedded pages and checks the configuration it carries,
 * then feeds the parser texts it must refuse. The updater key has a test of its own, which unwraps
 * two layers of Base64 with one local helper.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace varnisk::config {
namespace {

// Undecodable text gives an empty string, which the callers' checks on prefix and length then turn
// into a test failure. Newlines in the text are skipped.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  // The buffer starts as long as the Base64 text, more than the decoded bytes need, so it is cut
  // to the real length.
  out.resize(length);
  return out;
}

TEST(AppContext, CarriesTheFixedConfiguration) {
  auto context = build_app_context(PageTable(embedded_pages()));
  ASSERT_TRUE(context.ok()) << context.error();
  const AppConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Varnisk Hub");
  EXPECT_EQ(config.version, "1.1.12");
  EXPECT_EQ(config.identifier, "com.varnisk.hub");
  EXPECT_EQ(config.package.package_name, "varnisk-desktop");
  EXPECT_EQ(config.package.description, "Varnisk Hub masaüstü uygulaması");
  EXPECT_EQ(config.deep_link_schemes, (std::vector<std::string>{"zevuzovivu", "mailto"}));
  EXPECT_TRUE(config.updater_endpoints.empty());
  ASSERT_EQ(context->page_api_scripts.size(), 1u);
  EXPECT_NE(context->page_api_scripts[0].find("__varniskTransport"), std::string::npos);
  EXPECT_EQ(context->capabilities.commands.size(), 54u);
}

// The updater key is the Base64 of a minisign public key file: a comment line and
// "Ed" + 8-byte key id + 32-byte Ed25519 key, in Base64.
TEST(AppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  auto context = build_app_context(PageTable(embedded_pages()));
  ASSERT_TRUE(context.ok());
  const std::string& key = context->config.updater_pubkey;
  ASSERT_EQ(key.size(), 152u);
  const std::string file = base64_decode(key);
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  const auto line_end = file.find('\n');
  // Must hold before the next step: npos + 1 wraps to 0, and the comment line would be decoded as
  // if it were the key.
  ASSERT_NE(line_end, std::string::npos);
  std::string line = file.substr(line_end + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::string raw = base64_decode(line);
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

TEST(AppConfig, RejectsBrokenFiles) {
  EXPECT_FALSE(parse_app_config("").ok());
  EXPECT_FALSE(parse_app_config("[]").ok());
  EXPECT_FALSE(parse_app_config(R"({"product_name": "x", "product_name": "y"})").ok());
  EXPECT_FALSE(parse_app_config(R"({"product_name": "x"})").ok());
}

}  // namespace
}  // namespace varnisk::config
