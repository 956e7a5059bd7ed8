#pragma once
// The notice records are the State's (the history keeps them); this subsystem
// names them in its own namespace.
#include "state/notification.h"

namespace varnisk::events {

using state::ChatRef;
using state::Notification;
using state::NotificationContext;
using state::NotificationImage;

}  // namespace varnisk::events
