/*
 * Runs the vault-wide conversation: it answers a question, lists the stored messages and deletes
 * the file that holds them. Unlike the chats that go through send_file_chat, a failed append is
 * only logged here, whereas history that fails to load stops the send. The path is looked up again
 * for each load, append and clear, so no state is kept between commands.
 */
#include "commands/chat/knowledge_chat.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/command.h"
#include "commands/chat/chat_send.h"
#include "commands/chat/knowledge_context.h"
#include "portable/portable.h"
#include "processing/chat_llm.h"
#include "settings/store.h"
#include "telemetry/analytics.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::chat {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};

// Failing to find the chat path ends up here too, since the append looks it up itself; the warning
// is then the only trace of the lost line.
void append_or_warn(const vault::ChatMessage& line) {
  if (auto stored = append_knowledge_chat_message(line); !stored)
    log::warn(kTarget, "[knowledge-chat] sidecar append failed: {}", stored.error().message());
}

Result<db::ChatMessage> chat_with_knowledge(app::App& app, const std::string& message) {
  const settings::AppSettings settings = settings::get_settings();
  telemetry::track_app_event(app, "chat_message_sent", {{"scope", "knowledge"}});
  const auto llm = VL_TRY(processing::resolve_chat_llm(app, settings));
  track_chat_message_sent(app, "knowledge", llm.provider.id);
  std::string system_prompt = knowledge_chat_context(message);
  // Loaded before the question is appended, so the question appears once among the turns. A
  // failure returns before anything is stored or asked.
  auto history = load_knowledge_chat_messages(true);
  if (!history) return fail("Failed to load chat history: {}", history.error().message());

  // A line that cannot be stored costs the conversation its record, not the answer.
  append_or_warn(user_chat_line(message));
  // The history goes in whole because the load above already cut it to the window. If the call
  // fails, the question keeps its place in the file without an answer.
  auto answer = VL_TRY(ask_chat_model(llm, chat_turns(std::move(system_prompt), *history, message),
                                      "Knowledge chat LLM call failed"));
  auto line = assistant_chat_line(std::move(answer), llm);
  append_or_warn(line);
  log::debug(kTarget, "Knowledge chat response ({} chars)", line.content.size());
  return line.to_front_end(std::string(kKnowledgeSessionId));
}

Result<std::vector<db::ChatMessage>> get_knowledge_chat_messages() {
  // The full conversation is wanted for display; the limit of twenty applies only to what the
  // model is shown.
  auto lines = load_knowledge_chat_messages(false);
  if (!lines) return fail("Failed to load knowledge chat messages: {}", lines.error().message());
  return to_front_end(*lines, std::string(kKnowledgeSessionId));
}

Status clear_knowledge_chat() {
  auto path = portable::knowledge_chat_path();
  if (!path) return fail("Failed to clear knowledge chat: {}", path.error().message());
  std::error_code ec;
  // With no file there is nothing to clear, so clearing twice in a row succeeds both times.
  if (!fs::exists(*path, ec)) return {};
  // Recorded ahead of the removal, so the entry exists by the time the file disappears. Without an
  // installed registry the removal goes ahead unrecorded.
  if (auto reg = SelfWriteRegistry::installed()) reg->record(*path);
  // remove() also returns false when the file is already gone, but then leaves the error code
  // clear. Testing both keeps a file that vanished since the check above from being reported as a
  // failure.
  if (!fs::remove(*path, ec) && ec)
    return fail("Failed to clear knowledge chat: {}", os_error(ec).message());
  return {};
}

}  // namespace

Result<std::vector<vault::ChatMessage>> load_knowledge_chat_messages(bool keep_last_twenty) {
  const fs::path path = VL_TRY(portable::knowledge_chat_path());
  auto lines = VL_TRY(vault::read_readable_messages(path));
  // With 25 lines the first 5 are erased. The size check also keeps the iterator arithmetic in
  // range, as stepping back 20 from the end of a shorter vector would pass its beginning.
  if (keep_last_twenty && lines.size() > kChatHistoryWindow)
    lines.erase(lines.begin(), lines.end() - kChatHistoryWindow);
  return lines;
}

Status append_knowledge_chat_message(const vault::ChatMessage& line) {
  const fs::path path = VL_TRY(portable::knowledge_chat_path());
  return vault::append_chat_message(path, line);
}

void register_knowledge_chat_commands(app::CommandRegistry& registry) {
  registry.add(
      app::async_command("chat_with_knowledge", {"message"},
                         [](app::App& app, std::string message) -> Result<db::ChatMessage> {
                           return chat_with_knowledge(app, message);
                         }));
  registry.add(app::async_command(
      "get_knowledge_chat_messages", {},
      []() -> Result<std::vector<db::ChatMessage>> { return get_knowledge_chat_messages(); }));
  registry.add(app::async_command("clear_knowledge_chat", {},
                                  []() -> Status { return clear_knowledge_chat(); }));
}

}  // namespace vellumio::commands::chat
