// The front-end form of a stored chat line: what the chat read commands return. Unlike the
// line record it always carries all seven keys (model and provider_id as null when absent),
// names the chat it belongs to in session_id, and drops the line's extra keys.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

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

// Keys in declaration order: id, session_id, role, content, model, provider_id, created_at.
void to_json(nlohmann::ordered_json& j, const ChatMessage& m);
void to_json(nlohmann::json& j, const ChatMessage& m);

}  // namespace vellumio::db
