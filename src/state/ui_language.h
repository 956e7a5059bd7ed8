#pragma once
// The UI language, chosen once at set-up from the user's locale environment:
// the first entry of LANGUAGE (a ":"-separated list of preferences), else the
// locale of LC_ALL, LC_MESSAGES or LANG, whichever is set first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "state/environment.h"

namespace varnisk::state {

// The UI language index (0 Turkish, 1 English, 2 German, 3 Arabic) of one
// language or locale name ("tr_TR.UTF-8", "de-CH", "C"); none for a language
// we have no texts for.
std::optional<std::uint8_t> ui_language_of_name(std::string_view name);

// The language's code as pages and page addresses name it: "tr", "en", "de" or
// "ar" (English for an index that names no language).
std::string_view ui_language_code(std::uint8_t language);

// The user's most preferred language: the first entry of LANGUAGE, else the
// locale variable; English when that is none we have texts for.
std::uint8_t choose_ui_language(const EnvironmentLookup& environment);

}  // namespace varnisk::state
