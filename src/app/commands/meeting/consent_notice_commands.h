// The settings page's test of the consent notice.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting_notice {

// "send_consent_notice_now": the outcome key of one notice attempt. Posting into a meeting
// application's chat is not possible on this platform, so the attempt answers "unsupported"
// whatever the settings say.
void register_consent_notice_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting_notice
