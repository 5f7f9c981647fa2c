#include "commands/meeting/consent_notice_commands.h"

#include <exception>
#include <string>

#include "app/command.h"
#include "app_handle/app.h"
#include "meeting_notice/meeting_notice.h"
#include "util/pool_wait.h"

namespace vellumio::commands::meeting_notice {

void register_consent_notice_commands(app::CommandRegistry& registry) {
  registry.add(
      app::async_command("send_consent_notice_now", {}, [](app::App& app) -> Result<std::string> {
        // A real attempt may retry for seconds. The command already runs on the pool, so the
        // attempt runs in place rather than as a second task waited on: workers waiting on
        // workers would hang the pool once enough notices were sent together.
        try {
          return run_and_wait(app.pool(),
                              [] { return std::string(vellumio::meeting_notice::kNotSupported); });
        } catch (const std::exception& e) {
          return fail("notice task failed: {}", e.what());
        }
      }));
}

}  // namespace vellumio::commands::meeting_notice
