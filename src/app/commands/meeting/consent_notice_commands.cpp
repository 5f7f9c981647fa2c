#include "commands/meeting/consent_notice_commands.h"

#include <exception>
#include <future>
#include <string>

#include "app/command.h"
#include "app_handle/app.h"
#include "meeting_notice/meeting_notice.h"

namespace vellumio::commands::meeting_notice {

void register_consent_notice_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "send_consent_notice_now", {}, [](app::App& app) -> Result<std::string> {
        // A real attempt may retry for seconds, so it runs as a task of its own.
        auto attempt = app.pool().submit(
            [] { return std::string(vellumio::meeting_notice::kNotSupported); });
        try {
          return attempt.get();
        } catch (const std::exception& e) {
          return fail("notice task failed: {}", e.what());
        }
      }));
}

}  // namespace vellumio::commands::meeting_notice
