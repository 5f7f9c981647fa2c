// The agent conversations as a list for the chat sidebar: one row per conversation file in
// <vault>/chats/knowledge, newest first. Before the first listing of a user scope, the older
// single-file knowledge chat (<vault>/chats/knowledge.jsonl) is moved into a conversation of
// its own; a marker file beside it (chats/.knowledge-moved) records that the move ran, so that
// the knowledge chat, which still writes that file, is never emptied by a later listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::vault {

// One conversation row for the chat sidebar.
struct AgentConversationSummary {
  std::string id;              // the file name without ".jsonl"
  std::string title;           // the meta line's content when not blank, else from the messages
  std::string created_at;      // the meta line's, else the first message's, else empty
  std::string updated_at;      // the last message's, else created_at
  uint32_t message_count = 0;  // lines whose role is not "meta"

  bool operator==(const AgentConversationSummary&) const = default;
};
VELLUMIO_WIRE_RECORD(AgentConversationSummary, id, title, created_at, updated_at, message_count)

inline constexpr std::string_view kKnowledgeMovedMarker = ".knowledge-moved";
inline constexpr std::string_view kEarlierConversationTitle = "Earlier conversation";

// Moves the legacy knowledge chat into "legacy-<unix seconds>" (or "legacy-<secs>-<k>" with the
// smallest free k ≥ 1 when that file exists): the meta line first, then every record of the old
// file; the old file is then deleted and the marker written. Runs once per user scope: with the
// marker present it does nothing, and without an old file it only writes the marker. An
// unreadable old file stays in place with a warning, and the move is tried again next time.
// Fails when the new conversation cannot be written (the old file stays) or the old file cannot
// be removed ("removing migrated <path>").
Status move_legacy_knowledge_chat(const Clock& clock = SystemClock::instance());

// The legacy move, then one row per readable conversation file, sorted stably by updated_at
// (byte-wise, greatest first). Files whose name is not a valid conversation id plus ".jsonl"
// are passed over; unreadable ones are left out with a warning.
Result<std::vector<AgentConversationSummary>> list_conversations(
    const Clock& clock = SystemClock::instance());

}  // namespace vellumio::vault
