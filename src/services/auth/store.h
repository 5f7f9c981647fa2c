// The auth store file "supabase-auth.json" in the application data folder, kept through the
// shell's key-value store, and the credential store that holds the session's tokens.
//
// File members owned here (others are kept as they are):
//   "vellumio_session"  a StoredSession: access_token, refresh_token, expires_at, user_id, email,
//                       display_name, avatar_url, provider, in this order. The file never
//                       carries the tokens: access_token is "" and refresh_token null, and the
//                       pair lives in the credential store under auth/session/<user_id> as
//                       {"access_token": ..., "refresh_token": ...}. The start-up scope choice
//                       and the console programs read user_id from here.
//   "device_id"         the per-install device id, a JSON string.
// A session is held when user_id is not empty and the credential store has its entry. A file
// written before the tokens moved (a non-empty access_token) is read as it stands; its tokens
// are then moved into the credential store and the file rewritten without them, only after the
// credential store took them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio::platform {
class SecretStore;
}
namespace vellumio::settings {
class KvStore;
}

namespace vellumio::auth {

inline constexpr std::string_view kAuthStoreFile = "supabase-auth.json";
inline constexpr std::string_view kSessionKey = "vellumio_session";
inline constexpr std::string_view kDeviceIdKey = "device_id";

// The session as the front-end sends it and the service holds it.
struct AuthSession {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;  // Unix seconds
  UserInfo user;

  bool operator==(const AuthSession&) const = default;
};
VELLUMIO_WIRE_RECORD(AuthSession, access_token, refresh_token, expires_at, user)

// The payload of "sign-in-unreadable": why the stored sign-in could not be read at start, and
// where the file's bytes were kept aside (null: nowhere).
struct SignInUnreadable {
  std::string cause;
  std::optional<std::string> keptAs;
};
VELLUMIO_WIRE_RECORD(SignInUnreadable, cause, keptAs)

// `vellumio_session` as it is written.
struct StoredSession {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> provider;
};

// Strict reading: access_token and user_id required texts, the others absent, null or of their
// type, other members ignored. Nothing when the record is unreadable.
std::optional<StoredSession> decode_stored_session(const json::Json& value);
// Members in the file's order, absent values as null.
json::OrderedJson stored_session_json(const StoredSession& session);
// The AuthSession as commands answer it: access_token, refresh_token, expires_at, user (id,
// email, display_name, avatar_url, provider), absent values as null.
json::OrderedJson auth_session_json(const AuthSession& session);
// The user part of it: the payload of "auth-changed".
json::OrderedJson user_info_json(const UserInfo& user);
// The session as the front-end sends it: `access_token` and `user` (with its `id`) required,
// the rest absent, null or of their type; other members ignored. Errors name the member
// ("missing field `access_token`", "invalid type: ..., expected a string").
Result<AuthSession> auth_session_from_json(const json::Json& value);

// The credential-store slot of a user's tokens.
std::string session_secret_slot(std::string_view user_id);

// A device id of the documented form: nanoseconds since 1970 in lower-case hex (at least 16
// digits; 0 before 1970), "-", the process id in hex (at least 4 digits).
std::string make_device_id(int64_t unix_nanos, uint64_t pid);

class AuthStore {
 public:
  // `kv` is the opened store of the file, or why it could not be opened.
  AuthStore(Result<std::shared_ptr<settings::KvStore>> kv,
            std::shared_ptr<platform::SecretStore> secrets);

  // The process's store: "supabase-auth.json" of the application data folder and the settings'
  // credential store.
  static std::shared_ptr<AuthStore> open_default();

  // The held session of the last run, or nothing: no file or entry, an unreadable record, an
  // empty user id, no credential entry, or a credential store that cannot be read (warned
  // "[auth] credential store unavailable: <reason>"; nothing is changed then).
  std::optional<AuthSession> load_stored_session();
  // Writes the tokens into the credential store, then the record (without them) into the file,
  // and saves. No session: the empty record. Errors: "Failed to open store: <e>", "Failed to
  // save store: <e>".
  Status persist(const std::optional<AuthSession>& session);
  // Sign-out: deletes the "vellumio_session" member (the device id stays) and saves, then drops
  // the credential entry of `user_id`. Errors as persist; the entry's removal only warns.
  Status clear_session(const std::optional<std::string>& user_id);
  // Drops the credential entry of a user who is no longer the signed-in one (warns on failure).
  void forget_tokens(std::string_view user_id);
  // The stored id (an empty one included), else a new one, stored when the file can be written
  // (a failure is ignored); the cached id is set to it.
  std::string get_or_create_device_id();

 private:
  Result<std::shared_ptr<settings::KvStore>> kv_;
  std::shared_ptr<platform::SecretStore> secrets_;
};

}  // namespace vellumio::auth
