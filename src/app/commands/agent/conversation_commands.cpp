/*
 * Works on the stored conversation files through the vault functions. The exported functions are
 * thin: the file work runs in an inner step, and its failure goes through `outermost` on the way
 * out. Rename and delete hold the conversation's lock throughout their file work; it is the lock
 * agent_send takes for its checks, so these operations wait for each other on one conversation.
 */
#include "commands/agent/conversation_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "llm/agent/chat_message.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/chat/chat.h"

namespace vellumio::commands::agent {

namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::commands::agent"};

// The front end sees the outermost message; the whole chain goes to the log.
template <class T>
Result<T> outermost(Result<T> result, std::string_view what) {
  if (result) return result;
  // An error without causes is not logged, since its whole text reaches the caller anyway.
  if (!result.error().causes().empty())
    log::warn(kTarget, "[agent-chats] {} failed: {}", what, result.error().full_message());
  return fail(Error(result.error().message()));
}

bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The creation time a renamed conversation keeps.
Result<std::string> created_at_of(const std::vector<vault::StoredLine>& lines, const fs::path& file,
                                  std::string_view conversation_id) {
  for (const auto& line : lines)
    if (line.record && line.record->role == vault::kMetaRole) return line.record->created_at;
  for (const auto& line : lines)
    if (line.record) return line.record->created_at;
  // Reached when no line could be read as a record. A missing file is refused, so a rename cannot
  // create a conversation; a file that is empty or holds only fragments is dated now.
  if (!file_exists(file)) return fail("conversation {} does not exist", conversation_id);
  return vault::utc_now_rfc3339();
}

// A line that does not read (the fragment of an append a crash cut short) stays where it is:
// the conversation is shown and goes on without it, and a rename must not drop it from disk.
Status rename_locked(std::string_view conversation_id, std::string title) {
  const fs::path file = VL_TRY(vault::conversation_path(conversation_id));
  std::lock_guard lock(vault::conversation_lock(conversation_id));
  std::vector<vault::StoredLine> lines = VL_TRY(vault::read_stored_lines(file));
  std::string created_at = VL_TRY(created_at_of(lines, file, conversation_id));
  std::vector<vault::StoredLine> rewritten;
  rewritten.reserve(lines.size() + 1);
  rewritten.push_back({vault::conversation_meta_line(std::string(conversation_id), std::move(title),
                                                     std::move(created_at))});
  // Drops every older meta line, so repeated renames leave just one. Meta, user, fragment, meta
  // becomes new meta, user, fragment.
  for (auto& line : lines)
    if (!line.record || line.record->role != vault::kMetaRole) rewritten.push_back(std::move(line));
  return vault::rewrite_stored_lines(file, rewritten);
}

Status delete_file(std::string_view conversation_id) {
  const fs::path file = VL_TRY(vault::conversation_path(conversation_id));
  std::lock_guard lock(vault::conversation_lock(conversation_id));
  // Checked before the registry is told, so no change is recorded for a file that is not there.
  if (!file_exists(file)) return {};
  if (auto registry = SelfWriteRegistry::installed()) registry->record(file);
  std::error_code ec;
  fs::remove(file, ec);
  // A file that vanished since the check sets no error, so the delete still succeeds.
  if (ec) return fail(os_error(ec).context("deleting {}", file.string()));
  return {};
}

}  // namespace

Result<std::vector<vault::AgentConversationSummary>> list_agent_conversations() {
  return outermost(vault::list_conversations(), "listing conversations");
}

Result<std::string> get_agent_conversation(std::string_view conversation_id) {
  auto messages = VL_TRY(outermost(vault::load_conversation(conversation_id), "loading"));
  std::string out = "[";
  for (const auto& message : messages) {
    // `out` starts as "[", so a length above 1 means a message is already in and a comma is due.
    if (out.size() > 1) out += ',';
    out += llm::agent::AgentChatMessage::from_stored(message).serialize();
  }
  out += ']';
  return out;
}

Status rename_agent_conversation(std::string_view conversation_id, std::string_view title) {
  const std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return fail("Title cannot be empty");
  return outermost(rename_locked(conversation_id, std::string(trimmed)), "renaming");
}

Status delete_agent_conversation(std::string_view conversation_id) {
  return outermost(delete_file(conversation_id), "deleting");
}

}  // namespace vellumio::commands::agent
