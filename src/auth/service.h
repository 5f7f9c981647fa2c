// The account session kept under `vellumio_session` in "supabase-auth.json", and the account
// service start-up builds from it. Sign-in, token refresh and the cloud calls come with the
// account code, in this class; until then the service knows whether a session is held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"

namespace vellumio::http {
class Client;
}

namespace vellumio::auth {

struct StoredSession {
  std::string access_token;
  std::string user_id;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> provider;
};

// Nothing when `value` is not an object, `access_token` or `user_id` is missing or not text, an
// optional member has another type, or `access_token` is empty (an empty token is signed out).
std::optional<StoredSession> decode_stored_session(const json::Json& value);

// The signed-in cloud account: the stored session (none: signed out) and the service's own HTTP
// client. Registered as managed state.
class AuthService {
 public:
  AuthService(std::optional<StoredSession> session, std::shared_ptr<http::Client> client);
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // True while a session is held.
  bool is_authenticated() const;
  const std::shared_ptr<http::Client>& client() const { return client_; }

 private:
  mutable std::mutex mutex_;
  std::optional<StoredSession> session_;  // guarded by mutex_
  std::shared_ptr<http::Client> client_;
};

}  // namespace vellumio::auth
