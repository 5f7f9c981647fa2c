// What reaches the running instance from outside: a second launch's arguments, deep-link URLs of
// the program's scheme, and the mini bar's dictation button. Logs under
// "vellumio_app_lib::signal_handle" (the deep-link lines under "vellumio_app_lib").
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::startup::signal_handle {

inline constexpr std::string_view kSchemePrefix = "vellumio://";
inline constexpr std::string_view kDeepLinkEvent = "deep-link-url";
inline constexpr std::string_view kSignInLink = "vellumio://auth/callback";
inline constexpr std::string_view kDeepLinkOpenedEvent = "deep-link://new-url";
inline constexpr std::chrono::milliseconds kDelayedForward{1500};

// The first argument, in order, that starts with "vellumio://" (case-sensitive; "vellumio://"
// alone counts).
std::optional<std::string> first_deep_link_arg(const std::vector<std::string>& args);

// A second launch: `args` with the program path first; `cwd` is not used. The first rule that
// fits wins: a deep link is forwarded and the main window shown; else "--toggle-transcription"
// or "--toggle-post-process" (exact) go to the coordinator as ("transcribe" or
// "transcribe_with_post_process", "CLI", true, false), or warn "TranscriptionCoordinator not
// initialized" without one; else "--cancel" cancels the active operation; else the main window
// is shown.
void on_second_instance(app::App& app, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd);

// Logs the URL cut before its first "?" or "#" (a query or fragment may carry tokens), then
// emits "deep-link-url" with the whole URL to every window. A failed emission is a warning.
// A sign-in link ("vellumio://auth/callback") goes on only when its `state` query member names
// a pending sign-in of the account service, which it uses up; otherwise it is dropped with the
// warning "[auth] dropped sign-in link without a pending sign-in".
void forward_deep_link(app::App& app, std::string_view url);

// Sleeps kDelayedForward through `sleep` (a real sleep when empty), then forwards `url`.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void delayed_deep_link_forward(app::App& app, std::string url, const Sleep& sleep = {});

// The listener of "deep-link://new-url": a JSON array of absolute URLs, each forwarded in its
// normalised form, in order. Any other payload does nothing and logs nothing.
void on_deep_link_opened(app::App& app, std::string_view payload_json);

// The mini bar's button: ("transcribe", "minibar", true, false) to the coordinator, or the warning
// "TranscriptionCoordinator not initialized" without one.
void toggle_dictation_from_minibar(app::App& app);

// toggle_dictation_from_minibar (synchronous, no arguments, answers null).
void register_signal_handle_commands(app::CommandRegistry& registry);

}  // namespace vellumio::startup::signal_handle
