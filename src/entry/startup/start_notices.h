// What the program has to tell the person at start (a sign-in, settings or a database it could
// not read) is said before any page is loaded to hear it, and a page hears only what is sent while
// it listens. Such a notice is sent at once and also kept: a page that has started listening sends
// "start-notices-wanted", and every kept notice is sent again then, once.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

inline constexpr std::string_view kStartNoticesWantedEvent = "start-notices-wanted";

// Answers "start-notices-wanted" for the rest of the program's life. Call before any notice.
void keep_start_notices(app::App& app);

// Emits `event` with `payload` to every window now, and keeps it for the page that asks.
void announce_start_notice(app::App& app, std::string_view event, const nlohmann::json& payload);

}  // namespace vellumio::startup
