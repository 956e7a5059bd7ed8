#pragma once
// The desktop keyring through the Secret Service (libsecret). Every call is made
// asynchronously on a private GLib context and waited for at most `timeout`: a
// locked keyring may open a password prompt and a hung service answers only after
// D-Bus's own 25 s, and neither may hold a page command for long.
#include <chrono>
#include <memory>

#include "platform/credential_store.h"

namespace varnisk::platform {

std::shared_ptr<SecretKeyring> make_secret_service_keyring(std::chrono::milliseconds timeout);

}  // namespace varnisk::platform
