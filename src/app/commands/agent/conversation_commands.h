// The stored agent conversations as the chat sidebar works with them: list, load, rename and
// delete. Each runs on the calling pool task; failures are the outermost message only (the
// causes go to the log).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/chat/agent_chats.h"

namespace vellumio::commands::agent {

// Newest first (see vault::list_conversations).
Result<std::vector<vault::AgentConversationSummary>> list_agent_conversations();

// The conversation's messages in file order without its meta lines, as a JSON array of their
// front-end form (steps as stored, or null); an id without a file gives "[]".
Result<std::string> get_agent_conversation(std::string_view conversation_id);

// Gives the conversation the title, trimmed of white space ("Title cannot be empty" when
// nothing is left, before any file is touched): one meta line at the top dated by the first meta
// line wherever it stood, else by the first line, else (an empty file) now, followed by every
// other line in order. "conversation <id> does not exist" when there is no file. Holds the
// conversation's lock from the read to the rewrite, so that an append in between is not lost.
Status rename_agent_conversation(std::string_view conversation_id, std::string_view title);

// Removes the conversation's file, recorded first as the program's own change so that the
// vault watcher passes it over; an id without a file is no failure.
Status delete_agent_conversation(std::string_view conversation_id);

}  // namespace vellumio::commands::agent
