// The road every tool-free chat send shares once its system prompt is built: the message list
// (the prompt, the user and assistant lines among the last stored lines, the question), one
// model call, the answer text, and the lines stored for the question and the answer.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/chat_message.h"
#include "llm/agent/loop.h"
#include "llm/llm_client/multi_turn.h"
#include "util/error.h"
#include "vault/chat/chat.h"

namespace vellumio::app {
class App;
}

namespace vellumio::commands::chat {

// Stored lines a send shows the model: the last ones of the file, counted before their roles
// are looked at.
inline constexpr size_t kChatHistoryWindow = 20;
inline constexpr std::string_view kNoResponseText = "(No response from model)";

// The last kChatHistoryWindow lines of `history` (all of them when there are fewer).
std::span<const vault::ChatMessage> history_window(const std::vector<vault::ChatMessage>& history);

// ("system", prompt), then every line of `history` whose role is exactly "user" or "assistant"
// as (role, content) in order, then ("user", question).
std::vector<llm::llm_client::ChatTurn> chat_turns(std::string system_prompt,
                                                  std::span<const vault::ChatMessage> history,
                                                  std::string_view question);

// The analytics event "chat_message_sent" with {"surface", "provider"}; dropped when the
// program has no telemetry.
void track_chat_message_sent(app::App& app, std::string_view surface, std::string_view provider_id);

// The stored line of a question: a fresh id, role "user", the text unchanged, no model.
vault::ChatMessage user_chat_line(std::string question);
// The stored line of an answer, with the model and provider that gave it.
vault::ChatMessage assistant_chat_line(std::string answer, const llm::agent::ChatLlm& llm);

// One model call over `turns`. A failed call is logged at error level as "<failure_log>: <e>"
// and fails with "Chat failed: <e>"; a reply without text gives kNoResponseText.
Result<std::string> ask_chat_model(const llm::agent::ChatLlm& llm,
                                   const std::vector<llm::llm_client::ChatTurn>& turns,
                                   std::string_view failure_log);

// The send of a chat kept in one file that a failed read leaves empty (recording and capture
// chats): reads the history (an unreadable file counts as empty), stores the question ("Failed
// to save user message: <e>"; the model is then not asked), asks the model, stores the answer
// ("Failed to save assistant message: <e>") and returns it as a stored line.
struct FileChatSend {
  std::filesystem::path file;
  std::string system_prompt;
  std::string_view failure_log;  // "Recording chat LLM call failed"
};
Result<vault::ChatMessage> send_file_chat(const FileChatSend& send, const llm::agent::ChatLlm& llm,
                                          std::string_view question);

// read_readable_messages, with a file that cannot be read at all taken as no messages (its cause
// logged at debug level).
std::vector<vault::ChatMessage> read_chat_or_empty(const std::filesystem::path& file);

// The front-end form of every line, keyed by `session_id`.
std::vector<db::ChatMessage> to_front_end(const std::vector<vault::ChatMessage>& lines,
                                          const std::string& session_id);

}  // namespace vellumio::commands::chat
