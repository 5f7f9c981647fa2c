#include "commands/agent/agent_commands.h"

#include <optional>
#include <string>

#include "app/command.h"
#include "app/command_registry.h"
#include "commands/agent/agent_send.h"
#include "commands/agent/conversation_commands.h"
#include "db/meeting_database.h"
#include "llm/agent/registries.h"
#include "util/wire_json.h"

namespace vellumio::commands::agent {

void register_agent_commands(app::CommandRegistry& registry) {
  // The meetings database is asked for as the front-end's command expects; the tools open
  // what they need themselves.
  registry.add(
      app::async_command("agent_send", {"meetingDatabase", "message", "runId", "conversationId"},
                         [](app::App& app, app::Managed<db::MeetingDatabase>, std::string message,
                            std::string run_id, std::optional<std::string> conversation_id) {
                           return agent_send(app, message, run_id, conversation_id);
                         }));

  registry.add(app::async_command("list_agent_conversations", {},
                                  [] { return list_agent_conversations(); }));
  registry.add(app::async_command("get_agent_conversation", {"conversationId"},
                                  [](std::string conversation_id) -> Result<app::RawJson> {
                                    return app::RawJson{
                                        VL_TRY(get_agent_conversation(conversation_id))};
                                  }));
  registry.add(app::async_command("rename_agent_conversation", {"conversationId", "title"},
                                  [](std::string conversation_id, std::string title) {
                                    return rename_agent_conversation(conversation_id, title);
                                  }));
  registry.add(app::async_command(
      "delete_agent_conversation", {"conversationId"},
      [](std::string conversation_id) { return delete_agent_conversation(conversation_id); }));

  // Always answers null: a run that is registered nowhere has nothing to stop. The flag is
  // set before the run's waiting approvals are refused, so a refused call is never followed by
  // another turn.
  registry.add(app::async_command("agent_cancel", {"runId"}, [](std::string run_id) -> Status {
    llm::agent::agent_run_registry().cancel(run_id);
    llm::agent::agent_approval_registry().deny_run(run_id);
    return {};
  }));

  registry.add(app::async_command(
      "agent_approve", {"requestId", "approved"}, [](std::string request_id, bool approved) {
        return llm::agent::agent_approval_registry().answer(request_id, approved);
      }));
}

}  // namespace vellumio::commands::agent
