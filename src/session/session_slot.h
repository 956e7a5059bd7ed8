#pragma once
// The one running account session, and the mark that outlives each session.
#include <atomic>
#include <memory>

#include "core/guarded.h"
#include "session/account_session.h"

namespace varnisk::session {

struct SessionSlot {
  // Filled while an account session runs; at most one.
  core::Guarded<std::shared_ptr<AccountSession>> running;
  // The expiry notice was shown; cleared when a connection succeeds.
  std::atomic<bool> expiry_notice_shown{false};

  bool has_session() const {
    return running.with([](const auto& session) { return session != nullptr; });
  }
};

}  // namespace varnisk::session
