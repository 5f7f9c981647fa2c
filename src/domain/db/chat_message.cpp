#include "db/chat_message.h"

#include <nlohmann/json.hpp>

namespace vellumio::db {

namespace {
template <class J>
void fill(J& j, const ChatMessage& m) {
  j = J::object();
  j["id"] = m.id;
  j["session_id"] = m.session_id;
  j["role"] = m.role;
  j["content"] = m.content;
  j["model"] = m.model ? J(*m.model) : J(nullptr);
  j["provider_id"] = m.provider_id ? J(*m.provider_id) : J(nullptr);
  j["created_at"] = m.created_at;
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const ChatMessage& m) { fill(j, m); }
void to_json(nlohmann::json& j, const ChatMessage& m) { fill(j, m); }

}  // namespace vellumio::db
