#pragma once
// The notice records belong to the notification layer; the router and the
// executor name them in this namespace.
#include "notify/notification.h"

namespace varnisk::events {

using notify::ChatRef;
using notify::is_valid_call_id;
using notify::kAccountExtra;
using notify::Notification;
using notify::NotificationContext;
using notify::NotificationImage;

}  // namespace varnisk::events
