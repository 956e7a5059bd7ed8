#include "core/memory_policy.h"

#include <malloc.h>

namespace varnisk::core {

void give_back_large_blocks() {
  constexpr int kLargeBlock = 4 << 20;
  // Setting it also stops glibc moving it; smaller blocks are still reused from the heap.
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

}  // namespace varnisk::core
