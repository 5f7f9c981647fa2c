/*
 * Tells the page what a session's processing run is doing and why its summary is still waiting,
 * and installs the neighbouring variant and cleanup commands along the way. The run state comes
 * from the managed ProcessingRegistry, while the waiting reason is read from the user's cache
 * folder at each call. The two sources are not compared here, so a caller that needs the full
 * picture asks for both.
 */
#include "commands/processing/processing_commands.h"

#include "app/command.h"
#include "app/command_registry.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/processing.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::commands {

namespace {

// Why the session waits in the current user's pending-summary queue; none when it does not.
// Entries written without a reason predate the reasons and always meant a missing runtime.
Result<std::optional<std::string>> pending_summary_state(const std::string& session_id) {
  auto scope = VL_TRY(with_prefix(portable::user_scope_dir(), "{}", portable::kAppDataError));
  auto queue = VL_TRY(vault::read_pending_summaries(scope / "cache"));
  // The first entry with the session's id decides and later ones are not looked at. The entry is
  // not const because its reason is moved out of the queue, a local copy that is dropped on
  // return.
  for (auto& entry : queue.sessions) {
    if (entry.session_id != session_id) continue;
    return entry.reason ? std::move(entry.reason)
                        : std::optional<std::string>(vault::kPendingReasonNeedsRuntime);
  }
  return std::optional<std::string>();
}

}  // namespace

void register_processing_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("get_processing_state", {"registry", "sessionId"},
                                 [](app::Managed<managers::ProcessingRegistry> registry,
                                    std::string session_id) -> Result<app::RawJson> {
                                   // A session the registry does not know is a normal answer, the
                                   // JSON word null, and not an error.
                                   auto state = registry->get(session_id);
                                   return app::RawJson{
                                       state ? managers::processing_state_json(*state) : "null"};
                                 }));
  registry.add(app::async_command("get_pending_summary_state", {"sessionId"},
                                  [](std::string session_id) -> Result<std::optional<std::string>> {
                                    return pending_summary_state(session_id);
                                  }));
  register_summary_variant_commands(registry);
  register_transcript_cleanup_commands(registry);
}

}  // namespace vellumio::commands
