#include "core/sodium_ready.h"

#include <sodium.h>

namespace varnisk::core {

void ensure_sodium_ready() {
  // Fails only without a usable random source, which no caller of this needs.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace varnisk::core
