// The notice that tells the other participants of a meeting that it is being recorded.
//
// Posting it needs the meeting application's own chat, which this platform offers no way into:
// the notice is recorded as not posted and nothing else happens.
#pragma once

#include <string>
#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::meeting_notice {

inline constexpr std::string_view kNotSupported = "unsupported";

// Logs "[notice] not posted for <session id>: unsupported". Runs as a blocking task that nobody
// waits for.
void post_consent_notice(app::App& app, std::string session_id);

}  // namespace vellumio::meeting_notice
