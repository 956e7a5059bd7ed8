/*
 * Derives the UI language from environment variables. The first name in LANGUAGE decides; only
 * when that list holds no name does the messages locale count. The name is then mapped to a
 * language index, with English for anything unmatched.
 */
#include "state/ui_language.h"

#include <vector>

#include "core/text.h"
#include "state/texts.h"

namespace varnisk::state {
namespace {

std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto name = list.substr(0, colon);
    // Skips empty names, so "::de" gives just "de" and ":" gives an empty list. The views point
    // into the caller's text.
    if (!name.empty()) names.push_back(name);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return names;
}

std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
  auto value = environment(name);
  if (value && value->empty()) value.reset();
  return value;
}

// The locale that decides messages: the first of these that is set and not empty.
std::optional<std::string> messages_locale(const EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = non_empty(environment, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> ui_language_of_name(std::string_view name) {
  // The C locale, with or without a codeset ("C.UTF-8"), speaks English.
  const auto base = name.substr(0, name.find_first_of(".@"));
  if (base == "C" || base == "POSIX") return kEnglish;
  // Guards name[1] below. Only two letters are compared, in any case, so "de_AT.UTF-8" and "DE"
  // both give German.
  if (name.size() < 2) return std::nullopt;
  const std::string language{core::ascii_lower(name[0]), core::ascii_lower(name[1])};
  if (language == "tr") return kTurkish;
  if (language == "en") return kEnglish;
  if (language == "de") return kGerman;
  if (language == "ar") return kArabic;
  return std::nullopt;
}

std::string_view ui_language_code(std::uint8_t language) {
  static constexpr std::string_view kCodes[] = {"tr", "en", "de", "ar"};
  // An index past the table gives "en".
  return language < std::size(kCodes) ? kCodes[language] : kCodes[kEnglish];
}

std::uint8_t choose_ui_language(const EnvironmentLookup& environment) {
  // Only the most preferred language counts: "fr:de" speaks English, not German.
  std::optional<std::string> preferred;
  if (auto list = non_empty(environment, "LANGUAGE")) {
    // The views in names end with list, so the chosen name is copied out.
    if (const auto names = split_list(*list); !names.empty()) preferred = std::string(names.front());
  }
  if (!preferred) preferred = messages_locale(environment);
  if (!preferred) return kEnglish;
  return ui_language_of_name(*preferred).value_or(kEnglish);
}

}  // namespace varnisk::state
