// The integrations service: the last event an integrations deep link reported
// ("vellumio://integrations/connected?provider=google" once the user connected a calendar in
// the browser), for the front-end's settings pages, and the handler of those links. Registered
// as managed state at start-up; the state lives in memory only. Logs under
// "vellumio_app_lib::integrations::service" with the tag "[integrations]".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::integrations {

inline constexpr std::string_view kIntegrationsDeepLinkPrefix = "vellumio://integrations/";
inline constexpr std::string_view kIntegrationsChangedEvent = "integrations-changed";

enum class IntegrationKind { CalendarGoogle, CalendarMicrosoft, CalendarApple, Unknown };
VELLUMIO_WIRE_WORDS(IntegrationKind, "calendar_google", "calendar_microsoft", "calendar_apple",
                    "unknown")
constexpr std::string_view integration_kind_text(IntegrationKind kind) {
  return wire::word_of(kind);
}

struct IntegrationEvent {
  IntegrationKind kind = IntegrationKind::Unknown;
  std::string state;
  bool operator==(const IntegrationEvent&) const = default;
};
VELLUMIO_WIRE_RECORD(IntegrationEvent, kind, state)
VELLUMIO_WIRE_NOTES(IntegrationEvent, {"state", " `connected`, `disconnected`, `needs_reauth`, …"})

class IntegrationsService {
 public:
  explicit IntegrationsService(app::App& app) : app_(app) {}
  IntegrationsService(const IntegrationsService&) = delete;
  IntegrationsService& operator=(const IntegrationsService&) = delete;

  // None until an integrations link is handled; reading does not clear it.
  std::optional<IntegrationEvent> last_event() const;
  void set_last_event(IntegrationEvent event);

  app::App& app() const { return app_; }

 private:
  app::App& app_;
  mutable std::mutex mutex_;
  std::optional<IntegrationEvent> last_event_;  // guarded by mutex_
};

// A form-encoded query value decoded byte by byte: "+" is a blank, "%" and two hexadecimal
// digits the byte they name; a "%" without two digits after it stays as it is.
std::string decode_form_value(std::string_view value);

// The kind named by the link's query: the first "provider" pair of the text between the first
// and the second "?"; "unknown" without one, without a value or for any other provider.
IntegrationKind deep_link_kind(std::string_view url);

// Handles a link of the integrations form: false (nothing logged) for any other text. A
// "connected" link records {kind, "connected"} in the managed service (when there is one) and
// emits "integrations-changed" with it; any other segment is logged as unhandled. The log line
// carries the link only up to its first "?".
bool handle_integrations_deep_link(app::App& app, std::string_view url);

}  // namespace vellumio::integrations
