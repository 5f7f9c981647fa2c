// What the browser companion can do on this platform: it reads neither the active tab nor the
// selection, so both answers are constants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/action_map.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::companion {

// What the companion could read from the browser.
struct IntrospectCaps {
  bool active_tab = false;
  bool selected_text = false;
  std::optional<std::string> reason;
};
VELLUMIO_WIRE_RECORD(IntrospectCaps, active_tab, selected_text, reason)
VELLUMIO_WIRE_NOTES(IntrospectCaps, {"reason",
                                     " Why a capability is absent: \"unsupported_platform\" | "
                                     "\"permission_denied\" | null"})

// The browser's active tab.
struct TabInfo {
  std::string url;
  std::string title;
};
VELLUMIO_WIRE_RECORD(TabInfo, url, title)

// Whether the program may script a browser.
enum class AutomationStatus { kGranted, kDenied, kNotDetermined, kBrowserNotRunning };
VELLUMIO_WIRE_WORDS(AutomationStatus, "Granted", "Denied", "NotDetermined", "BrowserNotRunning")

struct CompanionContext {
  IntrospectCaps caps;
  std::optional<actions::Browser> browser;
  std::optional<TabInfo> tab;
  std::optional<AutomationStatus> automation;
  bool accessibility = true;
};
VELLUMIO_WIRE_RECORD(CompanionContext, caps, browser, tab, automation, accessibility)
VELLUMIO_WIRE_NOTES(
    CompanionContext,
    {"accessibility",
     " Whether the process holds macOS Accessibility trust. Needed for the rendered-page read and "
     "highlight (selected-text) capture; surfaced in the panel's permission strip. Always `true` "
     "on non-macOS (no such gate)."})

// The one context of this platform: no tab, selection or browser is read.
inline const CompanionContext kCompanionContext{
    .caps = {.active_tab = false, .selected_text = false, .reason = "unsupported_platform"},
    .browser = std::nullopt,
    .tab = std::nullopt,
    .automation = std::nullopt,
    .accessibility = true};
inline constexpr std::string_view kAutomationNotDetermined =
    wire::word_of(AutomationStatus::kNotDetermined);

void register_companion_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::companion
