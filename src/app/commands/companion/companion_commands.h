// What the browser companion can do on this platform: it reads neither the active tab nor the
// selection, so both answers are constants.
#pragma once

#include <string_view>

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::companion {

inline constexpr std::string_view kCompanionContext =
    R"({"caps":{"active_tab":false,"selected_text":false,"reason":"unsupported_platform"},)"
    R"("browser":null,"tab":null,"automation":null,"accessibility":true})";
inline constexpr std::string_view kAutomationNotDetermined = "NotDetermined";

void register_companion_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::companion
