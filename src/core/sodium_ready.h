#pragma once
// libsodium picks its fastest code for this CPU in sodium_init(); before it, its hashes run the
// portable code. Every caller of libsodium's hashes and signatures goes through here first.

namespace varnisk::core {

// Runs sodium_init() once; thread-safe, and cheap after the first call.
void ensure_sodium_ready();

}  // namespace varnisk::core
