// Chat message files: every stored chat (recording, capture, session, knowledge) and every
// agent conversation is a JSON-lines file of ChatMessage records. This module is the one
// reader and writer of that line format.
//
// Line layout (compact JSON, UTF-8, one line feed after each record):
//   {"id":…,"role":…,"content":…[,"model":…][,"provider_id":…],"created_at":…[,extra…]}
// Readers accept white space around the object, a carriage return before the line feed, keys
// in any order and null for model/provider_id. Agent conversations live in
// <vault>/chats/knowledge/<conversation id>.jsonl and carry one "meta" line holding the title.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/error.h"

namespace vellumio::db {
struct ChatMessage;
}

namespace vellumio::vault {

// One line of a chat file.
struct ChatMessage {
  std::string id;
  std::string role;
  std::string content;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  std::string created_at;
  // Every other key of the line with its value as compact JSON text, in the order it was
  // read (or added), so that a read followed by a rewrite gives the same bytes. Agent
  // conversations keep their step list under "steps".
  std::vector<std::pair<std::string, std::string>> extra;

  // The line's JSON text without the line feed.
  Result<std::string> serialize() const;
  // The front-end form: the six named fields plus the chat's key as session_id, no extras.
  db::ChatMessage to_front_end(std::string session_id) const;

  bool operator==(const ChatMessage&) const = default;
};

inline constexpr std::string_view kMetaRole = "meta";
inline constexpr std::string_view kNewChatTitle = "New chat";
inline constexpr size_t kMaxConversationIdBytes = 64;
inline constexpr size_t kMaxTitleChars = 64;

// "chat-<ns since epoch>-<k>": k is one process-wide counter shared by every chat kind, new
// agent conversation ids and agent approval ids, so no two ids of one run are equal.
std::string new_chat_id(const Clock& clock = SystemClock::instance());
// Current UTC time, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_now_rfc3339(const Clock& clock = SystemClock::instance());

// The active user's vault root (<scope>/vault), the folder every chat file lies under; a scope
// that cannot be resolved is "vault_root: Failed to resolve app data dir: <cause>".
Result<std::filesystem::path> chat_vault_root();

// 1 to 64 bytes of ASCII letters, digits, '-' and '_'; else "invalid conversation id: <id>".
Status validate_conversation_id(std::string_view id);
// <vault>/chats/knowledge of the active user's scope, created on every call.
Result<std::filesystem::path> conversations_dir();
// conversations_dir()/<id>.jsonl; the id is checked before any folder is formed or created.
Result<std::filesystem::path> conversation_path(std::string_view id);

// Appends one record and its line feed in one write, then flushes the file to disk. A file
// left without a final line feed (an append that failed half-way) gets one first, so the new
// record is always a whole line of its own.
Status append_chat_message(const std::filesystem::path& file, const ChatMessage& msg);
// Appends to an existing conversation only ("conversation <id> does not exist" otherwise).
// Holds the conversation's lock (conversation_lock) for the append.
Status save_conversation_message(std::string_view conversation_id, const ChatMessage& msg);
// The whole file in order; a missing file reads as empty. One bad line fails the whole read
// ("reading line N" / "parsing line N", N counted from 0 including blank lines).
Result<std::vector<ChatMessage>> read_jsonl_messages(const std::filesystem::path& file);
// As read_jsonl_messages, but a line that does not read as a record (the fragment a crash or a
// full disk left of an append, a line mangled outside the program) is left out with a warning
// and the rest is kept: one such line must not hide a whole conversation from the person, nor
// stop it from going on. The rewriting and moving of files keep to the strict reader, so that
// no line they cannot read is dropped from disk.
Result<std::vector<ChatMessage>> read_readable_messages(const std::filesystem::path& file);
// The conversation's messages without its meta lines; lines that do not read are left out.
Result<std::vector<ChatMessage>> load_conversation(std::string_view conversation_id);
ChatMessage conversation_meta_line(std::string conversation_id, std::string title,
                                   std::string created_at);
// One line of a chat file as it stands: its record, or, for a line that does not read as one,
// its text (without the line feed), kept so that a rewrite can put it back unchanged.
struct StoredLine {
  std::optional<ChatMessage> record;
  std::string text;  // only when there is no record
};
// Every line that is not blank, in order; only an I/O error fails the read.
Result<std::vector<StoredLine>> read_stored_lines(const std::filesystem::path& file);
// Replaces the whole file atomically with the lines: records written anew, the other lines as
// they were read. On failure the old file stays as it was.
Status rewrite_stored_lines(const std::filesystem::path& file,
                            const std::vector<StoredLine>& lines);
// Replaces the whole file atomically; on failure the old file stays as it was.
Status rewrite_conversation(const std::filesystem::path& file,
                            const std::vector<ChatMessage>& messages);

// Title from the first non-blank line: words joined by single spaces, cut to 64 characters
// plus "…"; "New chat" when there is no such line.
std::string title_from_first_line(std::string_view text);
// title_from_first_line of the first "user" message, or "New chat".
std::string title_from_messages(const std::vector<ChatMessage>& messages);

// In-process lock of one conversation. save_conversation_message holds it for its append; a
// caller that reads and rewrites a conversation (a rename) holds it across both so that a
// concurrent send is not lost. Other processes are not guarded.
std::mutex& conversation_lock(std::string_view conversation_id);

}  // namespace vellumio::vault
