#include <gtest/gtest.h>

#include "core/url.h"

using varnisk::core::file_url;
using varnisk::core::is_internal_url;
using varnisk::core::is_loopback_host;
using varnisk::core::is_same_origin;
using varnisk::core::percent_encode;

TEST(Url, SameOriginComparesSchemeHostAndEffectivePort) {
  struct Case {
    const char* server;
    const char* url;
    bool same;
  } cases[] = {
      {"https://hub.example", "https://hub.example/mail?x=1", true},
      {"https://hub.example", "https://hub.example/mail#inbox", true},
      {"https://hub.example", "https://HUB.example:443/", true},
      {"https://hub.example:8443", "https://hub.example/", false},
      {"https://hub.example", "http://hub.example/", false},
      {"https://hub.example", "https://evil.example/", false},
      {"https://hub.example", "https://hub.example.evil.example/", false},
      {"http://[::1]:8080", "http://[::1]:8080/x", true},
      {"https://hub.example", "not a url", false},
      {"https://hub.example", "blob:https://hub.example/uuid", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_origin(c.server, c.url), c.same) << c.server << " vs " << c.url;
}

TEST(Url, OnlyTheLocalSchemeIsInternal) {
  EXPECT_TRUE(is_internal_url("varnisk://localhost/index.html"));
  EXPECT_FALSE(is_internal_url("http://localhost/index.html"));
  EXPECT_FALSE(is_internal_url("varnisk://other/index.html"));
  EXPECT_FALSE(is_internal_url("varnisk://localhost:81/index.html"));
}

TEST(Url, LoopbackHosts) {
  for (const char* h : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"128.0.0.1", "localhost.example", "10.0.0.1", ""}) EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(Url, FormEncodingBothWays) {
  using varnisk::core::form_decode;
  using varnisk::core::form_encode;
  EXPECT_EQ(form_encode("Q3 Bütçe.xlsx"), "Q3+B%C3%BCt%C3%A7e.xlsx");
  EXPECT_EQ(form_encode("a*b-c_d.e~f/g&h=i"), "a*b-c_d.e%7Ef%2Fg%26h%3Di");
  EXPECT_EQ(form_encode(""), "");
  EXPECT_EQ(form_decode("a+b%26c%3Dd"), "a b&c=d");
  EXPECT_EQ(form_decode("100%"), "100%");
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(form_decode(form_encode("ç ü/+")), "ç ü/+");
  EXPECT_EQ(form_encode("*-._~ü"), "*-._%7E%C3%BC");
}

TEST(Url, PercentEscapeOfOneByte) {
  struct Case {
    unsigned char byte;
    const char* escaped;
  } cases[] = {{0x00, "%00"}, {'a', "%61"}, {'/', "%2F"}, {0x7F, "%7F"}, {0xC3, "%C3"}, {0xFF, "%FF"}};
  for (const auto& c : cases) {
    std::string out = "x";
    varnisk::core::append_percent_escape(out, c.byte);
    EXPECT_EQ(out, std::string("x") + c.escaped) << c.escaped;
  }
}

TEST(Url, PercentDecodingTakesOnlyWholeEscapes) {
  using varnisk::core::percent_decode;
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain/path", "plain/path"},
      {"%41%62%2f%2F", "Ab//"},
      {"a+b", "a+b"},  // a "+" is no space here
      {"%C3%A7", "\xC3\xA7"},
      {"%FF", "\xFF"},  // bytes as they come
      {"%00", std::string(1, '\0')},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g%", "%zz%4g%"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once
      {"%41%", "A%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Url, FileUrlOfAnAbsolutePath) {
  EXPECT_EQ(file_url("/home/ayşe/My Files/a#b?.txt"), "file:///home/ay%C5%9Fe/My%20Files/a%23b%3F.txt");
  EXPECT_EQ(file_url("/"), "file:///");
  EXPECT_EQ(file_url("/tmp/logs/"), "file:///tmp/logs/");
}

TEST(Url, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}
