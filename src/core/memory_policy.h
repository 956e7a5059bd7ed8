#pragma once
// How the process's heap gives memory back.

namespace varnisk::core {

// Blocks of 4 MiB and more are mapped on their own and given back to the system when freed.
// glibc otherwise raises that threshold after the first large block is freed, up to 32 MiB, and
// an array grown by doubling then leaves each smaller copy resident in its heap: a pair's state
// loaded again in the same process cost up to 17 MiB more than the first time. Called once at
// start, before other threads.
void give_back_large_blocks();

}  // namespace varnisk::core
