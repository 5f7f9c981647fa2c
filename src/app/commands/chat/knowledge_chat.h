// The knowledge chat: questions about the whole vault, one model call each with a system
// message built for the question (knowledge_context.h), kept in one file for the vault,
// <vault>/chats/knowledge.jsonl, in the shared chat line format. Every message it returns
// carries the session id "__knowledge__".
#pragma once

#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/chat/chat.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::chat {

inline constexpr std::string_view kKnowledgeSessionId = "__knowledge__";

// The stored lines in file order (blank lines skipped), only the last twenty when asked.
// Errors: the path's ("vault_root: …", "create chats dir: …") or the shared reader's.
Result<std::vector<vault::ChatMessage>> load_knowledge_chat_messages(bool keep_last_twenty);

// Appends one line to the knowledge chat file.
Status append_knowledge_chat_message(const vault::ChatMessage& line);

// chat_with_knowledge, get_knowledge_chat_messages and clear_knowledge_chat.
void register_knowledge_chat_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::chat
