// The routing settings of app-aware dictation: the applications with a window open (for
// picking app ids), and the six routing fields read and saved as one object.
#include <algorithm>
#include <boost/pfr.hpp>

#include "actions/routing/surface.h"
#include "app/command.h"
#include "commands/settings/settings_commands.h"
#include "platform/window_list.h"
#include "settings/codec.h"
#include "settings/store.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DictationRoutingSettings);

}  // namespace vellumio::commands

namespace vellumio::app {

// An object with all six keys (others ignored) or an array of exactly six values in key order;
// every map an object of strings.
template <>
struct ArgCodec<commands::DictationRoutingSettings> {
  // Works in two passes: it first finds the six values, then checks their types in key order. A
  // missing key is therefore reported before a wrong type, even when the mistyped value belongs to
  // an earlier key.
  static Result<commands::DictationRoutingSettings> decode(const json::Json& v) {
    namespace codec = settings::codec;
    // The order is a contract: it gives the array form's positions, the indices into `values` and,
    // shifted by one, those into `maps`.
    static constexpr std::array<std::string_view, 6> kKeys{
        "enabled",        "surface_routes", "app_surface_overrides", "domain_surface_overrides",
        "surface_themes", "app_themes"};
    // Borrowed pointers into `v`, so nothing is copied until the types are checked. Both accepted
    // shapes fill all six; any other path returns before they are dereferenced.
    std::array<const json::Json*, 6> values{};
    if (v.is_object()) {
      for (size_t i = 0; i < kKeys.size(); ++i) {
        auto it = v.find(std::string(kKeys[i]));
        if (it == v.end()) return fail(codec::missing_field(kKeys[i]));
        values[i] = &*it;
      }
    } else if (v.is_array()) {
      // The size has to be settled first, because indexing a const array past its end is
      // undefined. `[true, {}, {}, {}, {}, {}]` passes, five or seven values do not.
      if (v.size() != kKeys.size())
        return fail(
            codec::length_error(v.size(), "struct DictationRoutingSettings with 6 elements"));
      for (size_t i = 0; i < kKeys.size(); ++i) values[i] = &v[i];
    } else {
      return fail(codec::type_error(v, "struct DictationRoutingSettings"));
    }
    commands::DictationRoutingSettings out;
    if (!values[0]->is_boolean()) return fail(codec::type_error(*values[0], "a boolean"));
    out.enabled = values[0]->get<bool>();
    // Same order as `kKeys` without "enabled": index 3, "domain_surface_overrides", lands in
    // `maps[2]`. All five share one type, so the compiler would not notice a swap.
    settings::StringMap* maps[] = {&out.surface_routes, &out.app_surface_overrides,
                                   &out.domain_surface_overrides, &out.surface_themes,
                                   &out.app_themes};
    for (size_t i = 1; i < kKeys.size(); ++i) {
      const json::Json& m = *values[i];
      // Null is refused as well; an empty object is accepted and gives an empty map.
      if (!m.is_object()) return fail(codec::type_error(m, "a map"));
      for (const auto& [key, value] : m.items()) {
        if (!value.is_string()) return fail(codec::type_error(value, "a string"));
        (*maps[i - 1])[key] = value.get<std::string>();
      }
    }
    return out;
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {
namespace {

using settings::AppSettings;

Status check_surface(const std::string& text) {
  if (!actions::surface_from_key(text)) return fail("invalid surface key: {}", text);
  return {};
}

// The surface keys of the routes and themes, then the surfaces the overrides name.
Status validate(const DictationRoutingSettings& p) {
  // Empty maps pass, and the first bad surface ends the check, so one error names one key.
  for (const auto& [key, template_id] : p.surface_routes) VL_TRY(check_surface(key));
  for (const auto& [key, theme] : p.surface_themes) VL_TRY(check_surface(key));
  for (const auto& [app_id, surface] : p.app_surface_overrides) VL_TRY(check_surface(surface));
  for (const auto& [domain, surface] : p.domain_surface_overrides) VL_TRY(check_surface(surface));
  return {};
}

}  // namespace

// One entry for each `bundle_id`, ordered by lower-cased name.
std::vector<platform::RunningApp> running_apps(platform::WindowList& windows) {
  std::vector<platform::RunningApp> apps;
  for (const auto& w : windows.top_level_windows()) {
    auto app = platform::running_app_from_window(w);
    if (!app) continue;
    // Windows sharing an id collapse into the first one listed, whose name is the one kept and
    // sorted by.
    if (std::ranges::any_of(apps, [&](const auto& a) { return a.bundle_id == app->bundle_id; }))
      continue;
    apps.push_back(std::move(*app));
  }
  std::vector<std::pair<std::string, platform::RunningApp>> keyed;
  // The key is computed before `emplace_back` moves `a`, since `std::move` alone only casts.
  for (auto& a : apps) keyed.emplace_back(text::to_lower_full(a.name), std::move(a));
  // Stable, so names differing only in case, such as "Notes" and "notes", keep the order of their
  // windows.
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, platform::RunningApp>::first);
  std::vector<platform::RunningApp> out;
  for (auto& [key, a] : keyed) out.push_back(std::move(a));
  return out;
}

void register_dictation_routing_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("get_running_apps", {},
                                 [](app::App& app) -> Result<std::vector<platform::RunningApp>> {
                                   // Without a window list the command answers an empty list, not
                                   // an error.
                                   if (auto windows = app.try_get<platform::WindowList>())
                                     return running_apps(*windows);
                                   return std::vector<platform::RunningApp>{};
                                 }));

  registry.add(
      app::sync_command("get_dictation_routing", {}, []() -> Result<DictationRoutingSettings> {
        AppSettings s = settings::get_settings();
        // Filled by position, so this order must follow the struct's member declarations.
        return DictationRoutingSettings{
            s.dictation_app_aware_enabled,     s.dictation_surface_routes,
            s.dictation_app_surface_overrides, s.dictation_domain_surface_overrides,
            s.dictation_surface_themes,        s.dictation_app_themes};
      }));

  // Nothing is read or written before the whole payload is valid.
  registry.add(app::sync_command(
      "update_dictation_routing", {"payload"}, [](DictationRoutingSettings payload) -> Status {
        VL_TRY(validate(payload));
        // All six fields change in one update. Each map is replaced, not merged: an entry left out
        // of the payload is gone afterwards, and an empty map clears the setting.
        settings::update([&](AppSettings& s) {
          s.dictation_app_aware_enabled = payload.enabled;
          s.dictation_surface_routes = payload.surface_routes;
          s.dictation_app_surface_overrides = payload.app_surface_overrides;
          s.dictation_domain_surface_overrides = payload.domain_surface_overrides;
          s.dictation_surface_themes = payload.surface_themes;
          s.dictation_app_themes = payload.app_themes;
        });
        return {};
      }));
}

}  // namespace vellumio::commands
