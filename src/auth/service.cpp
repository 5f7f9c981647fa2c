/*
 * Decodes the stored JSON session all or nothing and keeps the result in a service whose signed-in
 * state is simply whether that optional holds a value. A value that fails to decode comes out as
 * nothing, just like a signed-out account.
 */
#include "auth/service.h"

#include <nlohmann/json.hpp>

namespace vellumio::auth {

namespace {

// False when the member is present (and not null) with another type than text.
bool read_text(const json::Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<StoredSession> decode_stored_session(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  StoredSession s;
  std::optional<std::string> token, user;
  // read_text also succeeds for a missing or null member, so the second test is what makes the
  // token required; the optional members below omit it.
  if (!read_text(value, "access_token", token) || !token) return std::nullopt;
  if (!read_text(value, "user_id", user) || !user) return std::nullopt;
  s.access_token = std::move(*token);
  s.user_id = std::move(*user);
  if (!read_text(value, "refresh_token", s.refresh_token) || !read_text(value, "email", s.email) ||
      !read_text(value, "display_name", s.display_name) ||
      !read_text(value, "avatar_url", s.avatar_url) || !read_text(value, "provider", s.provider)) {
    return std::nullopt;
  }
  if (auto it = value.find("expires_at"); it != value.end() && !it->is_null()) {
    // An integer is required: 1700000000 is accepted, while 1700000000.0 or a quoted number
    // rejects the whole session.
    if (!it->is_number_integer()) return std::nullopt;
    s.expires_at = it->get<int64_t>();
  }
  if (s.access_token.empty()) return std::nullopt;
  return s;
}

AuthService::AuthService(std::optional<StoredSession> session, std::shared_ptr<http::Client> client)
    : session_(std::move(session)), client_(std::move(client)) {}

bool AuthService::is_authenticated() const {
  std::lock_guard l(mutex_);
  return session_.has_value();
}

}  // namespace vellumio::auth
