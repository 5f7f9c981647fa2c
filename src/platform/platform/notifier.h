// Desktop notifications through the notification service (libnotify), as a windowed shell
// shows them.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace vellumio::platform {

// Shows one notification; the service's error text when there is none or it refuses.
Status show_desktop_notification(const std::string& title, const std::optional<std::string>& body,
                                 const std::optional<std::string>& icon);

}  // namespace vellumio::platform
