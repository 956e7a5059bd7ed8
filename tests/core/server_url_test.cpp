#include <gtest/gtest.h>

#include "core/server_url.h"

using varnisk::core::normalize_server_url;

namespace {

struct Case {
  const char* input;
  const char* expected;  // the normalised address, or the error text
};

std::string outcome(const char* input) {
  auto r = normalize_server_url(input);
  return r ? *r : r.error();
}

void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << "input: \"" << c.input << "\"";
}

}  // namespace

TEST(ServerUrl, AcceptedAddressesComeOutAsSchemeHostAndPort) {
  expect_all({
      {"hub.example", "https://hub.example"},
      {"  hub.example \t", "https://hub.example"},
      {"\u00a0hub.example\u3000", "https://hub.example"},
      {"hub.example:8443/mail/inbox?x=1#top", "https://hub.example:8443"},
      {"https://hub.example:443/", "https://hub.example"},
      {"https://hub.example:8443/", "https://hub.example:8443"},
      {"https://hub.example:0443", "https://hub.example"},
      {"https://hub.example:/", "https://hub.example"},
      {"HTTPS://HUB.Example.COM/Path", "https://hub.example.com"},
      {"https://hub.example.", "https://hub.example."},
      {"https:///hub.example", "https://hub.example"},
      {"https://hub%2Eexample", "https://hub.example"},
      {"https://@hub.example", "https://hub.example"},
      {"http://localhost:3000/activity", "http://localhost:3000"},
      {"http://LOCALHOST", "http://localhost"},
      {"http://localhost:80/", "http://localhost"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"http://127.1:9000", "http://127.0.0.1:9000"},
      {"https://[2001:DB8:0:0:1:0:0:1]:443", "https://[2001:db8::1:0:0:1]"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://BÜCHER.example", "https://xn--bcher-kva.example"},
      {"https://faß.example", "https://xn--fa-hia.example"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
  });
}

TEST(ServerUrl, RefusedAddressesGiveTheirErrorText) {
  expect_all({
      {"", "empty"},
      {" \t\n\u2003", "empty"},
      {"http://hub.example", "https-required"},
      {"http://127.0.0.2", "https-required"},
      {"http://localhost.example", "https-required"},
      {"http://10.0.0.1:8080", "https-required"},
      {"ftp://hub.example", "invalid"},
      {"ws://localhost:3000", "invalid"},
      {"wss://hub.example", "invalid"},
      {"mailto:someone@hub.example", "invalid"},
      {"https://user@hub.example", "invalid"},
      {"https://user:secret@hub.example", "invalid"},
      {"https://:secret@hub.example", "invalid"},
      {"https://", "invalid"},
      {"https:///", "invalid"},
      {"https://hub.example:65536", "invalid"},
      {"https://hub.example:8o", "invalid"},
      {"https://hub example", "invalid"},
      {"https://hub.example%3A8443", "invalid"},
      {"https://[::1", "invalid"},
      {"https://[hub.example]", "invalid"},
      {"https://256.0.0.1", "invalid"},
      {"https://1.2.3.4.5", "invalid"},
      {"3https://hub.example", "invalid"},
      {"://hub.example", "invalid"},
  });
}

TEST(ServerUrl, NormalisedAddressIsAFixedPoint) {
  for (const char* input : {"hub.example:8443/x", "http://[::1]:8080", "https://BÜCHER.example", "http://127.1"}) {
    const auto once = normalize_server_url(input);
    ASSERT_TRUE(once) << input;
    EXPECT_EQ(outcome(once->c_str()), *once);
  }
}
