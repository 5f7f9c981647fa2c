#include "platform/notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace vellumio::platform {

Status show_desktop_notification(const std::string& title, const std::optional<std::string>& body,
                                 const std::optional<std::string>& icon) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = notify_init("Vellumio"); });
  if (!ready) return fail("the notification service is not available");
  NotifyNotification* n = notify_notification_new(title.c_str(), body ? body->c_str() : nullptr,
                                                  icon ? icon->c_str() : nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "the notification failed";
  if (error != nullptr) g_error_free(error);
  g_object_unref(G_OBJECT(n));
  if (!shown) return fail(Error(text));
  return {};
}

}  // namespace vellumio::platform
