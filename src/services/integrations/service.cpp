/*
 * Turns an integrations deep link into an event that the service remembers and the front-end hears
 * about. handle_integrations_deep_link checks the prefix and the segment, gets the provider from
 * deep_link_kind, then stores the event, discards the calendar cache and emits, in that order. A
 * listener that reacts to the emit by reading last_event therefore finds the new event already
 * stored.
 */
#include "integrations/service.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "calendar/calendar_cache.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::integrations {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::integrations::service"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IntegrationEvent);

// Returns a copy made under the lock, so the caller can keep it while another thread stores a
// newer event.
std::optional<IntegrationEvent> IntegrationsService::last_event() const {
  std::lock_guard l(mutex_);
  return last_event_;
}

void IntegrationsService::set_last_event(IntegrationEvent event) {
  std::lock_guard l(mutex_);
  last_event_ = std::move(event);
}

std::string decode_form_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
               hex_digit(value[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Skipping both digits means each byte is decoded
      // once: "%252F" becomes "%2F", not a slash.
      out.push_back(char(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

IntegrationKind deep_link_kind(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return IntegrationKind::Unknown;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // The key is compared as written, the value only after decoding: "provider=go%6Fgle" is
    // Google, "provider=Google" is Unknown. The first match ends the search even when its value is
    // not a known one.
    if (pair.substr(0, eq) == "provider") {
      if (eq == std::string_view::npos) return IntegrationKind::Unknown;
      const std::string provider = decode_form_value(pair.substr(eq + 1));
      if (provider == "google") return IntegrationKind::CalendarGoogle;
      if (provider == "microsoft") return IntegrationKind::CalendarMicrosoft;
      if (provider == "apple") return IntegrationKind::CalendarApple;
      return IntegrationKind::Unknown;
    }
    if (amp == std::string_view::npos) return IntegrationKind::Unknown;
    query.remove_prefix(amp + 1);
  }
}

bool handle_integrations_deep_link(app::App& app, std::string_view url) {
  if (!url.starts_with(kIntegrationsDeepLinkPrefix)) return false;
  // The query may carry codes or tokens; it never reaches the log.
  log::info(kTarget, "[integrations] deep link received: {}", url.substr(0, url.find('?')));

  std::string_view rest = url;
  // A repeated prefix is stripped as a whole, so a link with the prefix twice before "connected"
  // still counts as connected.
  while (rest.starts_with(kIntegrationsDeepLinkPrefix))
    rest.remove_prefix(kIntegrationsDeepLinkPrefix.size());
  const std::string_view segment = rest.substr(0, rest.find('?'));
  if (segment != "connected") {
    log::warn(kTarget, "[integrations] unhandled deep-link segment: {}", segment);
    return true;
  }

  IntegrationEvent event{deep_link_kind(url), "connected"};
  // Passes a copy, since the emit below still needs the event. With no service registered, the
  // cache is still discarded and the event still emitted.
  if (auto service = app.try_get<IntegrationsService>()) service->set_last_event(event);
  // The events cached before the calendar was connected would answer the reads that the
  // change brings for up to two minutes, without its meetings.
  if (Status dropped = calendar::discard_calendar_cache(); !dropped)
    log::warn(kTarget, "[integrations] could not drop the cached events: {}",
              dropped.error().full_message());
  app.emit(kIntegrationsChangedEvent, wire::to_ordered_json(event));
  return true;
}

}  // namespace vellumio::integrations
