/*
 * Builds the rows of the conversation list from the files on disk, after giving the older
 * single-file chat a conversation of its own. Every listing calls the move first, which returns
 * early once its marker exists. The move writes the new conversation, then deletes the old file,
 * then writes the marker, so the old text goes only after its copy is stored. One unreadable
 * conversation costs just its own row, while an error from the move or the directory read fails
 * the whole listing.
 */
#include "vault/chat/agent_chats.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "portable/portable.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/chat/chat.h"

namespace vellumio::vault {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentConversationSummary);
namespace {

namespace fs = std::filesystem;

const log::Target kLog{"vellumio_app_lib::vault::agent_chats"};

// The first free "legacy-<secs>" id: two moves within one second must not overwrite each
// other's conversation.
Result<std::pair<std::string, fs::path>> free_legacy_id(int64_t secs) {
  std::string id = fmt::format("legacy-{}", secs);
  fs::path path = VL_TRY(conversation_path(id));
  for (uint64_t k = 1;; ++k) {
    std::error_code ec;
    // An error while checking does not count as free. With legacy-100 and legacy-100-1 taken, the
    // third check returns legacy-100-2.
    if (!fs::exists(path, ec) && !ec) return std::pair{id, path};
    id = fmt::format("legacy-{}-{}", secs, k);
    path = VL_TRY(conversation_path(id));
  }
}

void write_marker(const fs::path& marker, const Clock& clock) {
  auto written = atomic_write(marker, time::format_rfc3339_utc(clock.wall_now()) + "\n");
  // A failed marker is only logged: the next call, finding neither marker nor old file, writes it
  // again.
  if (!written)
    log::warn(kLog, "[agent-chats] could not record the knowledge chat move at {}: {}",
              marker.string(), written.error());
}

// The stem of a conversation file: the name without ".jsonl", when the extension is exactly
// that (a file named ".jsonl" has none) and the stem is valid text.
std::optional<std::string> conversation_stem(const fs::path& path) {
  if (path.extension() != ".jsonl") return std::nullopt;
  std::string stem = path.stem().string();
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

AgentConversationSummary summarise(std::string id, const std::vector<ChatMessage>& lines) {
  const ChatMessage* meta = nullptr;
  std::vector<ChatMessage> messages;
  for (const auto& line : lines) {
    if (line.role == kMetaRole) {
      // Only the first meta line is used; later ones are skipped and not counted as messages.
      if (!meta) meta = &line;
      continue;
    }
    messages.push_back(line);
  }
  AgentConversationSummary row;
  row.id = std::move(id);
  // Trimming only decides whether the title is blank; the stored text is used untrimmed.
  row.title =
      meta && !text::trim(meta->content).empty() ? meta->content : title_from_messages(messages);
  if (meta) {
    row.created_at = meta->created_at;
  } else if (!messages.empty()) {
    row.created_at = messages.front().created_at;
  }
  // A meta line at 10:00 with messages at 10:01 and 10:05 gives created 10:00, updated 10:05 and a
  // count of 2.
  row.updated_at = messages.empty() ? row.created_at : messages.back().created_at;
  row.message_count = static_cast<uint32_t>(messages.size());
  return row;
}

}  // namespace

Status move_legacy_knowledge_chat(const Clock& clock) {
  auto old_path = portable::knowledge_chat_path();
  if (!old_path) return {};
  fs::path marker = old_path->parent_path() / std::string(kKnowledgeMovedMarker);
  std::error_code ec;
  if (fs::exists(marker, ec)) return {};
  if (!fs::exists(*old_path, ec)) {
    write_marker(marker, clock);
    return {};
  }

  auto records = read_jsonl_messages(*old_path);
  if (!records) {
    log::warn(kLog, "[agent-chats] legacy knowledge.jsonl unreadable, leaving in place: {}",
              records.error());
    return {};
  }
  // An empty old file makes no conversation, but is still deleted and marked as moved.
  if (!records->empty()) {
    int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
            .count();
    auto [id, path] = VL_TRY(free_legacy_id(secs));
    std::string title(kEarlierConversationTitle);
    for (const auto& m : *records) {
      if (m.role == "user") {
        title = title_from_first_line(m.content);
        break;
      }
    }
    std::vector<ChatMessage> lines;
    lines.reserve(records->size() + 1);
    lines.push_back(conversation_meta_line(id, std::move(title), records->front().created_at));
    lines.insert(lines.end(), records->begin(), records->end());
    VL_TRY(rewrite_conversation(path, lines));
  }

  if (auto registry = SelfWriteRegistry::installed()) registry->record(*old_path);
  // The removal returns false without an error when the file is already gone; that case is
  // reported as "no such file".
  if (!fs::remove(*old_path, ec) || ec)
    return fail(os_error(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory))
                    .context("removing migrated {}", old_path->string()));
  log::info(kLog, "[agent-chats] migrated legacy knowledge.jsonl into a conversation");
  write_marker(marker, clock);
  return {};
}

Result<std::vector<AgentConversationSummary>> list_conversations(const Clock& clock) {
  VL_TRY(move_legacy_knowledge_chat(clock));
  fs::path dir = VL_TRY(conversations_dir());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec).context("reading {}", dir.string()));
  std::vector<AgentConversationSummary> rows;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    const fs::path& path = it->path();
    auto stem = conversation_stem(path);
    if (!stem || !validate_conversation_id(*stem)) continue;
    auto lines = read_readable_messages(path);
    if (!lines) {
      log::warn(kLog, "[agent-chats] skipping unreadable {}: {}", path.string(), lines.error());
      continue;
    }
    rows.push_back(summarise(std::move(*stem), *lines));
  }
  // A failed increment sets the iterator to the end, which leaves the loop before its own check
  // runs. Without this line a partial list would pass as complete.
  if (ec) return fail(os_error(ec));
  // Rows with equal times keep their directory order, and rows with an empty time come last.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return b.updated_at < a.updated_at;  // byte-wise: std::char_traits<char> compares unsigned
  });
  return rows;
}

}  // namespace vellumio::vault
