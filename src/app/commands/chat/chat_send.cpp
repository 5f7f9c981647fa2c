/*
 * Turns a question and its stored history into one model call and two stored lines. send_file_chat
 * runs the whole sequence for chats that tolerate an unreadable file, while the smaller steps also
 * serve callers that order or handle failures differently. History has to be read before the
 * question is appended, because chat_turns adds the question itself.
 */
#include "commands/chat/chat_send.h"

#include <nlohmann/json.hpp>

#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands::chat {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::commands::chat"};
}  // namespace

// Returns a view into the caller's vector, which must outlive it and stay unchanged meanwhile.
// With 25 lines the view covers the 6th to the 25th. The early return is required, since last()
// with a count above the span's size is undefined.
std::span<const vault::ChatMessage> history_window(const std::vector<vault::ChatMessage>& history) {
  std::span<const vault::ChatMessage> all(history);
  if (all.size() <= kChatHistoryWindow) return all;
  return all.last(kChatHistoryWindow);
}

std::vector<llm::llm_client::ChatTurn> chat_turns(std::string system_prompt,
                                                  std::span<const vault::ChatMessage> history,
                                                  std::string_view question) {
  std::vector<llm::llm_client::ChatTurn> turns;
  turns.reserve(history.size() + 2);
  turns.push_back({"system", std::move(system_prompt)});
  for (const auto& line : history) {
    // Lines with another role are dropped after the window was cut and are not replaced by older
    // ones: 20 lines with 3 of another role yield 17 history turns.
    if (line.role == "user" || line.role == "assistant") turns.push_back({line.role, line.content});
  }
  turns.push_back({"user", std::string(question)});
  return turns;
}

void track_chat_message_sent(app::App& app, std::string_view surface,
                             std::string_view provider_id) {
  telemetry::track_app_event(app, "chat_message_sent",
                             {{"surface", surface}, {"provider", provider_id}});
}

vault::ChatMessage user_chat_line(std::string question) {
  return vault::ChatMessage{.id = vault::new_chat_id(),
                            .role = "user",
                            .content = std::move(question),
                            .created_at = vault::utc_now_rfc3339()};
}

vault::ChatMessage assistant_chat_line(std::string answer, const llm::agent::ChatLlm& llm) {
  return vault::ChatMessage{.id = vault::new_chat_id(),
                            .role = "assistant",
                            .content = std::move(answer),
                            .model = llm.model,
                            .provider_id = llm.provider.id,
                            .created_at = vault::utc_now_rfc3339()};
}

Result<std::string> ask_chat_model(const llm::agent::ChatLlm& llm,
                                   const std::vector<llm::llm_client::ChatTurn>& turns,
                                   std::string_view failure_log) {
  auto reply = llm::llm_client::chat_multi_turn(llm.provider, llm.api_key, llm.model, turns);
  if (!reply) {
    log::error(kTarget, "{}: {}", failure_log, reply.error().message());
    return fail("Chat failed: {}", reply.error().message());
  }
  if (!*reply) return std::string(kNoResponseText);
  return std::move(**reply);
}

std::vector<vault::ChatMessage> read_chat_or_empty(const std::filesystem::path& file) {
  auto lines = vault::read_readable_messages(file);
  if (lines) return std::move(*lines);
  log::debug(kTarget, "[chat] {} does not read, taken as empty: {}", file.string(),
             lines.error().message());
  return {};
}

Result<vault::ChatMessage> send_file_chat(const FileChatSend& send, const llm::agent::ChatLlm& llm,
                                          std::string_view question) {
  // Read ahead of the append below; the other way round, the new question would reach the model
  // twice, once as history and once as the final turn.
  const auto history = read_chat_or_empty(send.file);
  if (auto stored = vault::append_chat_message(send.file, user_chat_line(std::string(question)));
      !stored) {
    return fail("Failed to save user message: {}", stored.error().message());
  }
  // A failed call returns here with the question already stored. It stays in the file without an
  // answer, and the next send includes it in the history.
  auto answer = VL_TRY(ask_chat_model(
      llm, chat_turns(send.system_prompt, history_window(history), question), send.failure_log));
  auto line = assistant_chat_line(std::move(answer), llm);
  // The line is stored before it is returned, so the caller gets the same id and time that the
  // file holds.
  if (auto stored = vault::append_chat_message(send.file, line); !stored) {
    return fail("Failed to save assistant message: {}", stored.error().message());
  }
  return line;
}

std::vector<db::ChatMessage> to_front_end(const std::vector<vault::ChatMessage>& lines,
                                          const std::string& session_id) {
  std::vector<db::ChatMessage> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(line.to_front_end(session_id));
  return out;
}

}  // namespace vellumio::commands::chat
