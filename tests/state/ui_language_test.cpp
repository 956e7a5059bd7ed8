/*
 * Checks how the interface language is chosen from environment variables. choose_ui_language asks
 * a lookup function for each variable, so the table can give it a map instead of the real
 * environment. The lookup from process_environment() is tested on its own.
 */
#include <gtest/gtest.h>

#include <map>

#include "state/texts.h"
#include "state/ui_language.h"

using varnisk::state::choose_ui_language;
using varnisk::state::kArabic;
using varnisk::state::kEnglish;
using varnisk::state::kGerman;
using varnisk::state::kTurkish;

namespace {

// The map is moved into the closure, so the lookup owns its data. A missing name gives nullopt and
// an empty value gives "", a difference the table uses. std::less<> lets find take the string_view
// without building a string.
varnisk::state::EnvironmentLookup environment_of(std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

// Only the language before the region counts, in either case: de_CH.UTF-8 gives German and TR_TR
// Turkish. The first variable that is not empty decides even if it names no known language, so
// LC_MESSAGES=C gives English over LANG=de_DE.UTF-8. Empty entries in LANGUAGE are skipped, so
// ::ar gives Arabic.
TEST(UiLanguage, ChoiceTable) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    std::uint8_t language;
  } cases[] = {
      {{}, kEnglish},
      {{{"LANG", "tr_TR.UTF-8"}}, kTurkish},
      {{{"LANG", "TR_TR"}}, kTurkish},
      {{{"LANG", "de_CH.UTF-8"}}, kGerman},
      {{{"LANG", "de_AT@euro"}}, kGerman},
      {{{"LANG", "ar_EG.UTF-8"}}, kArabic},
      {{{"LANG", "ar-SA"}}, kArabic},
      {{{"LANG", "en_GB.UTF-8"}}, kEnglish},
      {{{"LANG", "fr_FR.UTF-8"}}, kEnglish},
      {{{"LANG", "zh_Hans_CN"}}, kEnglish},
      {{{"LANG", "t"}}, kEnglish},
      {{{"LANG", ""}}, kEnglish},
      {{{"LANG", "C"}}, kEnglish},
      {{{"LANG", "C.UTF-8"}}, kEnglish},
      {{{"LANG", "POSIX"}}, kEnglish},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty ones do not count.
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "tr_TR.UTF-8"}, {"LANG", "ar_EG.UTF-8"}}, kGerman},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "tr_TR.UTF-8"}, {"LANG", "ar_EG.UTF-8"}}, kTurkish},
      {{{"LC_MESSAGES", "C"}, {"LANG", "de_DE.UTF-8"}}, kEnglish},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, kEnglish},
      // LANGUAGE is a list of preferences: only the first entry counts, and a language
      // we have no texts for gives English, whatever follows or the locale says.
      {{{"LANGUAGE", "de_DE:tr"}, {"LANG", "ar_EG.UTF-8"}}, kGerman},
      {{{"LANGUAGE", "fr:de"}}, kEnglish},
      {{{"LANGUAGE", "fr_FR:tr_TR:de"}, {"LANG", "de_DE.UTF-8"}}, kEnglish},
      {{{"LANGUAGE", "::ar"}}, kArabic},
      {{{"LANGUAGE", "fr:es"}, {"LANG", "de_DE.UTF-8"}}, kEnglish},
      {{{"LANGUAGE", "en_US:de"}}, kEnglish},
      {{{"LANGUAGE", "TR"}, {"LANG", "de_DE.UTF-8"}}, kTurkish},
      // An empty list is no preference: the locale decides.
      {{{"LANGUAGE", ""}, {"LC_ALL", "ar_EG.UTF-8"}}, kArabic},
      {{{"LANGUAGE", ":"}, {"LANG", "de_DE.UTF-8"}}, kGerman},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(choose_ui_language(environment_of(c.environment)), c.language) << shown;
  }
}

TEST(UiLanguage, ReadsTheProcessEnvironment) {
  // The lookup is made before the variable is set, so the test also shows that it reads the
  // environment at each call.
  const auto lookup = varnisk::state::process_environment();
  ::setenv("VARNISK_TEST_VARIABLE", "x", 1);
  EXPECT_EQ(lookup("VARNISK_TEST_VARIABLE"), "x");
  ::unsetenv("VARNISK_TEST_VARIABLE");
  EXPECT_EQ(lookup("VARNISK_TEST_VARIABLE"), std::nullopt);
}
