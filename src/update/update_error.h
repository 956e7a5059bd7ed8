#pragma once
// A failure of the update road: the reason that pages, the status and the dialogs
// see, and the message that goes to the log.
#include <cerrno>
#include <cstring>
#include <string>

#include "core/result.h"
#include "state/texts.h"

namespace varnisk::update {

struct UpdateError {
  state::UpdateFailure reason = state::UpdateFailure::Other;
  std::string message;
};

template <typename T>
using UpdateResult = Result<T, UpdateError>;
using UpdateStatusResult = Result<void, UpdateError>;

inline Unexpected<UpdateError> update_fail(state::UpdateFailure reason, std::string message) {
  return {UpdateError{reason, std::move(message)}};
}

// A file-system call failed: what was being done, and errno's text.
inline Unexpected<UpdateError> disk_error(const std::string& what) {
  return update_fail(state::UpdateFailure::Other, what + ": " + std::strerror(errno));
}

}  // namespace varnisk::update
