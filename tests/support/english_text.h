#pragma once
// The English text of a key, as tests compare labels and messages against it.
#include <string>
#include <string_view>

#include "state/texts.h"

namespace varnisk::testing {

inline std::string en(std::string_view key) { return std::string(state::localized_text(state::kEnglish, key)); }

}  // namespace varnisk::testing
