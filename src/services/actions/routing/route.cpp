/*
 * Turns the focused application and page host into a surface, a template and a theme, and reports
 * the result to the log and the windows. route_dictation settles the surface first, because the
 * template route and the surface's theme are both looked up by its key. For the surface, the
 * user's overrides are tried before the built-in tables. The routing itself reads only its
 * arguments and constant tables, so equal settings and focus give an equal route.
 */
#include "actions/routing/route.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "actions/routing/log_form.h"
#include "app_handle/app.h"
#include "settings/app_settings.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::actions {
namespace {

using S = DictationSurface;

// One table line: `text` is an identifier prefix in kAppTable and a host pattern in kDomainTable.
struct Row {
  std::string_view text;
  DictationSurface surface;
};

// Native applications by identifier prefix, first match wins.
constexpr std::array<Row, 24> kAppTable{{
    {"com.tinyspeck.slackmacgap", S::kChat},
    {"com.hnc.Discord", S::kChat},
    {"com.microsoft.teams", S::kChat},
    {"ru.keepcoder.Telegram", S::kChat},
    {"net.whatsapp.WhatsApp", S::kChat},
    {"com.apple.mail", S::kEmail},
    {"com.microsoft.Outlook", S::kEmail},
    {"com.readdle.SparkDesktop", S::kEmail},
    {"com.superhuman", S::kEmail},
    {"com.mimestream.Mimestream", S::kEmail},
    {"notion.id", S::kDocs},
    {"com.microsoft.Word", S::kDocs},
    {"com.linear", S::kDocs},
    {"com.atlassian.", S::kDocs},
    {"com.apple.Notes", S::kNotes},
    {"md.obsidian", S::kNotes},
    {"net.shinyfrog.bear", S::kNotes},
    {"com.lukilabs.lukiapp", S::kNotes},
    {"com.microsoft.VSCode", S::kCode},
    {"com.todesktop.230313mzl4w4u92", S::kCode},
    {"com.jetbrains.", S::kCode},
    {"com.googlecode.iterm2", S::kCode},
    {"com.apple.Terminal", S::kCode},
    {"com.mitchellh.ghostty", S::kCode},
}};

// Web applications by host (matched with domain_matches), first match wins.
constexpr std::array<Row, 15> kDomainTable{{
    {"mail.google.com", S::kEmail},
    {"outlook.live.com", S::kEmail},
    {"outlook.office.com", S::kEmail},
    {"mail.proton.me", S::kEmail},
    {"app.slack.com", S::kChat},
    {"discord.com", S::kChat},
    {"web.whatsapp.com", S::kChat},
    {"web.telegram.org", S::kChat},
    {"teams.microsoft.com", S::kChat},
    {"notion.so", S::kDocs},
    {"docs.google.com", S::kDocs},
    {"linear.app", S::kDocs},
    {"atlassian.net", S::kDocs},
    {"github.com", S::kCode},
    {"gitlab.com", S::kCode},
}};

// Compared as whole identifiers, so a longer identifier that merely begins with one of these does
// not count as a browser here.
constexpr std::array<std::string_view, 5> kBrowsers{"com.apple.Safari", "com.google.Chrome",
                                                    "com.brave.Browser", "com.microsoft.edgemac",
                                                    "company.thebrowser.Browser"};
// Compared as prefixes, so an identifier with a further suffix still counts as a browser.
constexpr std::array<std::string_view, 3> kBrowserPrefixes{
    "org.mozilla.firefox", "com.operasoftware.Opera", "com.vivaldi.Vivaldi"};

const log::Target kTarget{"vellumio_app_lib::actions"};

// Blank settings text counts as absent, which lets a caller fall back or report no choice. The
// result is an owned copy because `t` only views `value`.
std::optional<std::string> trimmed_non_empty(std::string_view value) {
  std::string_view t = text::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> fallback_template(const settings::AppSettings& settings) {
  if (!settings.dictation_processing_template_id) return std::nullopt;
  return trimmed_non_empty(*settings.dictation_processing_template_id);
}

// The entry of `map` whose key matches `host` and that `accept` takes, the longest key winning;
// among equally long keys the first in the map's order.
template <class Accept>
const std::pair<const std::string, std::string>* longest_domain_entry(
    const settings::StringMap& map, std::string_view host, Accept accept) {
  // Points into `map`, so the result is usable only while the settings it came from stay alive and
  // unchanged.
  const std::pair<const std::string, std::string>* best = nullptr;
  for (const auto& entry : map) {
    // For host "docs.example.com" the keys "example.com" and "docs.example.com" both match, and
    // the second wins with 16 characters against 11. An entry that `accept` refuses takes no part,
    // so it cannot hide a shorter usable one.
    if (!domain_matches(host, entry.first) || !accept(entry.second)) continue;
    if (!best || entry.first.size() > best->first.size()) best = &entry;
  }
  return best;
}

DictationSurface detect_surface(const settings::AppSettings& settings,
                                const std::optional<std::string>& app_id,
                                const std::optional<std::string>& domain) {
  // Without an application the host is not consulted at all, even when one is given.
  if (!app_id || app_id->starts_with(kOwnAppIdentifier)) return S::kDefault;
  // The override needs the exact identifier. It comes before the browser check, so an override for
  // a browser settles the surface of every page shown in it.
  if (auto it = settings.dictation_app_surface_overrides.find(*app_id);
      it != settings.dictation_app_surface_overrides.end()) {
    // A value that is not a surface key is ignored, and detection goes on as if there were no
    // override.
    if (auto s = surface_from_key(it->second)) return *s;
  }
  if (is_browser_app(*app_id)) {
    if (!domain) return S::kDefault;
    // Only entries with a readable surface key may compete, which is what makes the unchecked
    // dereference below valid.
    auto parses = [](const std::string& v) { return surface_from_key(v).has_value(); };
    if (auto* e =
            longest_domain_entry(settings.dictation_domain_surface_overrides, *domain, parses))
      return *surface_from_key(e->second);
    // Unlike the overrides, the table is searched in order and the length of a pattern plays no
    // part.
    for (const auto& row : kDomainTable)
      if (domain_matches(*domain, row.text)) return row.surface;
    return S::kDefault;
  }
  for (const auto& row : kAppTable)
    if (app_id->starts_with(row.text)) return row.surface;
  return S::kDefault;
}

// Goes from the most specific choice to the least: the application, then the host, then the
// surface. The first entry found is final: a blank value there means no theme, and the search does
// not move on to a broader one.
std::optional<std::string> detect_theme(const settings::AppSettings& settings,
                                        DictationSurface surface,
                                        const std::optional<std::string>& app_id,
                                        const std::optional<std::string>& domain) {
  // One map serves both lookups: its keys may be application identifiers or hosts.
  const auto& app_themes = settings.dictation_app_themes;
  if (app_id) {
    if (auto it = app_themes.find(*app_id); it != app_themes.end())
      return trimmed_non_empty(it->second);
  }
  if (domain) {
    // Blank entries are accepted on purpose of the rule above: a blank theme for
    // "docs.example.com" switches off the one set for "example.com".
    if (auto* e =
            longest_domain_entry(app_themes, *domain, [](const std::string&) { return true; }))
      return trimmed_non_empty(e->second);
  }
  if (auto it = settings.dictation_surface_themes.find(std::string(surface_key(surface)));
      it != settings.dictation_surface_themes.end())
    return trimmed_non_empty(it->second);
  return std::nullopt;
}

std::string_view strip_www(std::string_view s) {
  while (s.starts_with("www.")) s.remove_prefix(4);
  return s;
}

}  // namespace

DictationRoute route_dictation(const settings::AppSettings& settings,
                               const std::optional<std::string>& focused_app_id,
                               const std::optional<std::string>& focused_domain) {
  DictationRoute route;
  // With app-aware routing off, the surface stays the default and there is no theme; only the
  // general template applies.
  if (!settings.dictation_app_aware_enabled) {
    route.template_id = fallback_template(settings);
    return route;
  }
  route.surface = detect_surface(settings, focused_app_id, focused_domain);
  if (auto it = settings.dictation_surface_routes.find(std::string(surface_key(route.surface)));
      it != settings.dictation_surface_routes.end())
    route.template_id = trimmed_non_empty(it->second);
  // Reached with no template when the surface has no route or a blank one, so a blank route means
  // the general template and not "no template".
  if (!route.template_id) route.template_id = fallback_template(settings);
  route.theme_id = detect_theme(settings, route.surface, focused_app_id, focused_domain);
  return route;
}

bool is_browser_app(std::string_view identifier) {
  for (auto b : kBrowsers)
    if (identifier == b) return true;
  for (auto p : kBrowserPrefixes)
    if (identifier.starts_with(p)) return true;
  return false;
}

bool domain_matches(std::string_view host, std::string_view pattern) {
  host = strip_www(host);
  pattern = strip_www(pattern);
  if (host == pattern) return true;
  // The size test keeps the index from running below zero, and the dot test keeps matches on label
  // borders. With pattern "notion.so" (9), host "app.notion.so" (13) has "." at index 3 and
  // matches, while "mynotion.so" (11) has "y" at index 1 and does not.
  return host.size() > pattern.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

std::string route_log_line(const DictationRoute& route,
                           const std::optional<std::string>& focused_app_id,
                           const std::optional<std::string>& focused_domain) {
  return fmt::format("[dictation-route] surface={} template={} theme={} bundle={} host={}",
                     surface_key(route.surface), debug_optional(route.template_id),
                     debug_optional(route.theme_id), debug_optional(focused_app_id),
                     debug_optional(focused_domain));
}

void log_route(const DictationRoute& route, const std::optional<std::string>& focused_app_id,
               const std::optional<std::string>& focused_domain) {
  log::info(kTarget, "{}", route_log_line(route, focused_app_id, focused_domain));
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DictationRouteApplied);

std::string route_applied_payload(const DictationRoute& route) {
  // Filled by position, so the values must keep the order of the record's fields: surface,
  // template, theme.
  const DictationRouteApplied applied{std::string(surface_key(route.surface)), route.template_id,
                                      route.theme_id};
  return wire::dump(applied);
}

void emit_route_applied(app::App& app, const DictationRoute& route) {
  app.emit_json(kRouteAppliedEvent, route_applied_payload(route));
}

}  // namespace vellumio::actions
