// App-aware routing of one dictation: from the focused application (and, in a browser, the
// page's host) to a surface, and from the surface and the routing settings to the rewrite
// template and the voice theme. Pure functions over one settings snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/routing/surface.h"
#include "util/wire_record.h"

namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::app {
class App;
}

namespace vellumio::actions {

// The identifier the desktop shell is configured with; dictation into the program itself is
// never routed.
inline constexpr std::string_view kOwnAppIdentifier = "com.vellumio.desktop";

struct DictationRoute {
  DictationSurface surface = DictationSurface::kDefault;
  std::optional<std::string> template_id;
  std::optional<std::string> theme_id;

  bool operator==(const DictationRoute&) const = default;
};

// The route of one dictation. `focused_app_id` is the focused application's reverse-domain
// identifier and `focused_domain` the host of the page a browser shows, both captured when the
// recording began (absent when unknown).
DictationRoute route_dictation(const settings::AppSettings& settings,
                               const std::optional<std::string>& focused_app_id,
                               const std::optional<std::string>& focused_domain);

// True for the known browsers (exact identifiers, or the prefixes of the browser families).
bool is_browser_app(std::string_view identifier);

// After every leading "www." is removed from both: the host equals the pattern or ends with "."
// and the pattern. Byte for byte, case-sensitive; ports and paths are not stripped.
bool domain_matches(std::string_view host, std::string_view pattern);

// "[dictation-route] surface=… template=… theme=… bundle=… host=…" with the optional texts in
// their debug form (Some("x") or None).
std::string route_log_line(const DictationRoute& route,
                           const std::optional<std::string>& focused_app_id,
                           const std::optional<std::string>& focused_domain);
// Logs route_log_line at info level.
void log_route(const DictationRoute& route, const std::optional<std::string>& focused_app_id,
               const std::optional<std::string>& focused_domain);

// The "dictation://route-applied" payload: {"surface","template_id","theme_id"} (null for an
// absent id), and its emission to every window.
inline constexpr std::string_view kRouteAppliedEvent = "dictation://route-applied";
struct DictationRouteApplied {
  std::string surface;  // the surface's key
  std::optional<std::string> template_id;
  std::optional<std::string> theme_id;
};
VELLUMIO_WIRE_RECORD(DictationRouteApplied, surface, template_id, theme_id)
std::string route_applied_payload(const DictationRoute& route);
void emit_route_applied(app::App& app, const DictationRoute& route);

}  // namespace vellumio::actions
