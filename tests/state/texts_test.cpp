/*
 * Checks the table of interface texts as a whole and the functions that read from it. The keys
 * come from localized_text_keys(), so the rules on empty texts, placeholders and typography reach
 * a new key by themselves; the key count and the map of expected placeholders have to be kept up
 * by hand. Languages are indexes from 0 to kUiLanguageCount - 1. The last tests cover the server
 * label and the update failure text that shows such a label.
 */
#include <gtest/gtest.h>

#include <regex>

#include "state/texts.h"

using varnisk::state::kUiLanguageCount;
using varnisk::state::localized_text;
using varnisk::state::localized_text_keys;
using varnisk::state::server_host_label;
using varnisk::state::text_with_server;
using varnisk::state::UpdateFailure;

namespace {

// The placeholder tokens of a text, in order of appearance.
std::vector<std::string> placeholders(std::string_view text) {
  // Static, so the expression is compiled once and not for each key and language. It finds only
  // lower-case ASCII letters between braces.
  static const std::regex token(R"(\{[a-z]+\})");
  std::vector<std::string> found;
  // The regex iterator works on std::string iterators, and the copy has to outlive the loop
  // because the matches point into it.
  const std::string copy(text);
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), token); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  // Word order differs between languages, so the tokens are sorted before they are compared. The
  // expected lists must be sorted too: {hotkey} before {name}.
  std::sort(found.begin(), found.end());
  return found;
}

// These marks are invisible in an editor. Searching for the whole UTF-8 sequence cannot match in
// the middle of another character.
bool contains_direction_controls(std::string_view text) {
  // U+200E, U+200F, U+061C and U+202A..U+202E, U+2066..U+2069 in UTF-8.
  for (const char* mark : {"\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                           "\u2067", "\u2068", "\u2069"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

TEST(Texts, EveryKeyHasATextInEveryLanguage) {
  const auto keys = localized_text_keys();
  // Adding or removing a key means changing this number.
  EXPECT_EQ(keys.size(), 105u);
  for (const auto key : keys) {
    for (std::uint8_t language = 0; language < kUiLanguageCount; ++language) {
      EXPECT_FALSE(localized_text(language, key).empty()) << key << " in language " << int{language};
    }
  }
}

TEST(Texts, PlaceholdersAreTheSameInEveryLanguage) {
  // Lists only the keys with placeholders. A key not found here is expected to have none, so a new
  // text with a token needs an entry.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"sync_busy", {"{n}"}},          {"upd_downloading_pct", {"{n}"}},   {"sync_conflict_body", {"{name}"}},
      {"control_banner", {"{name}"}},  {"control_request", {"{hotkey}", "{name}"}},
      {"control_give", {"{hotkey}", "{name}"}},
      {"upd_available", {"{version}"}}, {"upd_installed", {"{version}"}}, {"upd_err_network", {"{server}"}},
      {"upd_server", {"{server}"}},
  };
  for (const auto key : localized_text_keys()) {
    const auto it = expected.find(std::string(key));
    const auto want = it == expected.end() ? std::vector<std::string>{} : it->second;
    for (std::uint8_t language = 0; language < kUiLanguageCount; ++language) {
      EXPECT_EQ(placeholders(localized_text(language, key)), want) << key << " in language " << int{language};
    }
  }
}

TEST(Texts, TypographyOfTheTable) {
  for (const auto key : localized_text_keys()) {
    // English is the reference: the checks compare presence with presence, so a translation may
    // neither drop nor add an ellipsis, a spaced dash or the product name.
    const auto english = localized_text(varnisk::state::kEnglish, key);
    for (std::uint8_t language = 0; language < kUiLanguageCount; ++language) {
      const auto text = localized_text(language, key);
      // An ellipsis in English is one in every language, and never three dots.
      EXPECT_EQ(english.find("…") != std::string_view::npos, text.find("…") != std::string_view::npos) << key;
      EXPECT_EQ(text.find("..."), std::string_view::npos) << key;
      EXPECT_EQ(english.find(" — ") != std::string_view::npos, text.find(" — ") != std::string_view::npos) << key;
      EXPECT_EQ(english.find("Varnisk Hub") != std::string_view::npos, text.find("Varnisk Hub") != std::string_view::npos)
          << key << " in language " << int{language};
      EXPECT_FALSE(contains_direction_controls(text)) << key;
    }
    const auto arabic = localized_text(varnisk::state::kArabic, key);
    EXPECT_EQ(arabic.find(','), std::string_view::npos) << key << ": Arabic texts use \"،\"";
    EXPECT_EQ(arabic.find(';'), std::string_view::npos) << key << ": Arabic texts use \"؛\"";
    EXPECT_EQ(arabic.find('%'), std::string_view::npos) << key << ": Arabic texts use \"٪\"";
  }
  // The percent sign follows the language: with 42 for {n}, Turkish shows %42, while Arabic puts
  // its own sign after the number.
  EXPECT_EQ(localized_text(0, "upd_downloading_pct"), "İndiriliyor… %{n}");
  EXPECT_EQ(localized_text(3, "upd_downloading_pct"), "جارٍ التنزيل… {n}٪");
  EXPECT_EQ(localized_text(0, "session_expired_body"), "Bildirimler ve eşitleme için Varnisk Hub'da yeniden oturum açın.");
  for (const char* key : {"control_request", "control_give"}) {
    // German quotation marks open low and close high, so both characters are part of the search.
    const auto german = localized_text(varnisk::state::kGerman, key);
    EXPECT_NE(german.find("„Beenden“"), std::string_view::npos) << key;
  }
}

TEST(Texts, LookupIsExact) {
  EXPECT_EQ(localized_text(1, "quit"), "Quit");
  EXPECT_EQ(localized_text(0, "quit"), "Çıkış");
  EXPECT_EQ(localized_text(2, "sync_settings"), "Desktop-Einstellungen…");
  EXPECT_EQ(localized_text(3, "upd_later"), "لاحقًا");
  // Near misses of real keys: other case, a trailing space, a longer key and a mere prefix, q for
  // quit.
  for (const char* key : {"Quit", "quit ", "abc", "", "upd_err_no_server_xyz", "more_notificationsxyz", "q"}) {
    for (std::uint8_t language = 0; language < kUiLanguageCount; ++language) {
      EXPECT_EQ(localized_text(language, key), "") << key;
      // A default string_view also equals "" but has a null pointer, so the pointer is checked
      // separately.
      EXPECT_NE(localized_text(language, key).data(), nullptr);
    }
  }
  // A language index outside the table gives an empty text even for a known key.
  EXPECT_EQ(localized_text(4, "quit"), "");
}

// All trailing slashes go, while scheme, port and path stay. A server of slashes alone is empty
// after that and gets the dash, like a missing one.
TEST(Texts, ServerHostLabel) {
  struct Case {
    std::optional<std::string_view> server;
    const char* label;
  } cases[] = {
      {"https://hub.example", "https://hub.example"},
      {"https://hub.example/", "https://hub.example"},
      {"https://hub.example:8443/base///", "https://hub.example:8443/base"},
      {std::nullopt, "—"},
      {"", "—"},
      {"///", "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_host_label(c.server), c.label) << c.server.value_or("(none)");
}

TEST(Texts, TextWithServerFillsOnlyTheNetworkText) {
  EXPECT_EQ(text_with_server(1, UpdateFailure::Network, "https://hub.example/"),
            "Could not reach https://hub.example. Check your network connection and try again.");
  EXPECT_EQ(text_with_server(1, UpdateFailure::Network, std::nullopt),
            "Could not reach —. Check your network connection and try again.");
  EXPECT_EQ(text_with_server(0, UpdateFailure::Network, "h"),
            "h sunucusuna ulaşılamadı. Ağ bağlantınızı denetleyip yeniden deneyin.");
  const std::pair<UpdateFailure, const char*> unchanged[] = {{UpdateFailure::NoServer, "upd_err_no_server"},
                                                              {UpdateFailure::Server, "upd_err_server"},
                                                              {UpdateFailure::Signature, "upd_err_signature"},
                                                              {UpdateFailure::Other, "upd_err_other"}};
  for (const auto& [reason, key] : unchanged) {
    for (std::uint8_t language = 0; language < kUiLanguageCount; ++language) {
      EXPECT_EQ(text_with_server(language, reason, "https://hub.example"), localized_text(language, key)) << key;
    }
  }
}
