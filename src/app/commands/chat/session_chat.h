// The session chat: questions about one meeting session, one model call each, grounded in the
// session's transcript, its notes and (when the user allows it) the text seen on screen during
// the meeting. The conversation is chat.jsonl in the session's folder, so that it comes back
// with the meeting; a session without a folder is answered without being stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/chat/chat.h"

namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::chat {

inline constexpr std::string_view kSessionChatFileName = "chat.jsonl";

// The system prompt's fixed pieces, in the order they appear.
inline constexpr std::string_view kSessionChatIntro =
    "You are a helpful assistant that answers questions about a meeting session. Use the "
    "transcript and notes provided as context to answer the user's questions. Be concise and "
    "accurate. If the information is not in the transcript or notes, say so.";
inline constexpr std::string_view kSessionChatTranscriptHeading = "## Transcript";
inline constexpr std::string_view kSessionChatNoTranscript = "(No transcript available)";
inline constexpr std::string_view kSessionChatNotesHeading = "## Notes";
inline constexpr std::string_view kSessionChatScreenHeading = "## On Screen";
inline constexpr std::string_view kSessionChatScreenPreface =
    "Text visible on the participant's screen during the meeting (slide OCR), grouped by slide. "
    "Supporting context only.";

// The introduction, the transcript (or the no-transcript text), the notes when they are present
// and not empty (spaces count as text: they are shown as stored), and the screen text trimmed,
// when anything is left of it after trimming.
std::string session_chat_system_prompt(std::string_view transcript,
                                       const std::optional<std::string>& notes,
                                       const std::optional<std::string>& screen_text);

// The session's stored lines in file order (blank lines skipped); with `keep_last_twenty`, only
// the last twenty lines, whatever their roles. A session without a folder, or a folder without
// the file, has none. Errors: "app_data_dir: <e>" when the user's scope does not resolve, the
// folder lookup's error, and the reader's ("parsing line N", ...).
Result<std::vector<vault::ChatMessage>> load_session_chat_messages(const db::MeetingDatabase& db,
                                                                   std::string_view session_id,
                                                                   bool keep_last_twenty);

// Appends `line` to the chat file of `session_id` under the scope folder `scope`. Stores nothing
// when the session has no folder or its folder cannot be found; a failed append is logged at
// warning level and not returned: a lost record must not cost the user the answer.
void append_session_chat_message(const db::MeetingDatabase& db, const std::filesystem::path& scope,
                                 std::string_view session_id, const vault::ChatMessage& line);

// get_session_chat_messages, chat_with_session and clear_session_chat.
void register_session_chat_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::chat
