// The front-end form of a stored chat line: what the chat read commands return. Unlike the
// line record it always carries all seven keys (model and provider_id as null when absent),
// names the chat it belongs to in session_id, and drops the line's extra keys.
#pragma once

#include <optional>
#include <string>

#include "util/wire_record.h"

namespace vellumio::db {

struct ChatMessage {
  std::string id;
  std::string session_id;
  std::string role;
  std::string content;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  std::string created_at;

  bool operator==(const ChatMessage&) const = default;
};
VELLUMIO_WIRE_RECORD(ChatMessage, id, session_id, role, content, model, provider_id, created_at)

}  // namespace vellumio::db
