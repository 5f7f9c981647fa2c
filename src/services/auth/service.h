// The back end's mirror of the signed-in cloud account: the session the front-end's hosted-auth
// client signed in with, the access tokens handed to every cloud call, the request to the
// front-end to refresh a token close to expiry and, when it does not answer in time, a refresh
// of its own against the hosted auth service's token endpoint. Registered as managed state.
//
// Each field has its own mutex; every operation takes one at a time, copies and releases, so no
// caller keeps a lock and no two are ever held together. Waiting and "now" go through the
// options' clock and sleep, so tests run in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account.h"
#include "auth/store.h"
#include "sync/storage_credentials.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::http {
class Client;
}

namespace vellumio::auth {

// A token counts as stale from `expires_at` minus this many seconds on.
inline constexpr int64_t kRefreshMarginSecs = kTokenRefreshMarginSeconds;
// At most one "auth-token-stale" per this many whole seconds.
inline constexpr int64_t kStaleEventDebounceSecs = 5;
inline constexpr std::chrono::milliseconds kWebviewRefreshWait{5000};
inline constexpr std::chrono::milliseconds kWebviewRefreshPoll{100};
// A hanging auth server must not hold dictation or post-processing for ever.
inline constexpr std::chrono::milliseconds kDirectRefreshTimeout{15000};

inline constexpr std::string_view kTokenStaleEvent = "auth-token-stale";
inline constexpr std::string_view kSessionRefreshedEvent = "auth-session-refreshed";
// Its payload: the tokens of the session just refreshed.
struct SessionRefreshed {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
VELLUMIO_WIRE_RECORD(SessionRefreshed, access_token, refresh_token)

// The hosted auth project, as the front-end registers it; never written to disk.
struct SupabaseConfig {
  std::string url;  // without a trailing "/"
  std::string publishable_key;
};

// The token endpoint's answer. Other members are ignored; a member given twice is an error.
struct RefreshResponse {
  std::string access_token;  // "" when absent
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;
  std::optional<int64_t> expires_in;
};
Result<RefreshResponse> parse_refresh_response(std::string_view body);

// The direct refresh's own client: default settings but for a total time-out per request.
std::shared_ptr<http::Client> make_refresh_client(
    std::chrono::milliseconds total_timeout = kDirectRefreshTimeout);

class AuthService final : public Account {
 public:
  // Sends an event with its JSON payload to every web view.
  using Emit = std::function<void(std::string_view event, std::string_view payload_json)>;
  struct Options {
    const Clock* clock = nullptr;  // null: the system clock
    // Waits this long (the poll of get_valid_access_token); empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  // `store` keeps the session between runs (persist_session); `session` is what it loaded;
  // `http` sends the direct refresh (make_refresh_client).
  AuthService(Emit emit, std::shared_ptr<AuthStore> store, std::optional<AuthSession> session,
              std::shared_ptr<http::Client> http, Options options);
  AuthService(Emit emit, std::shared_ptr<AuthStore> store, std::optional<AuthSession> session,
              std::shared_ptr<http::Client> http)
      : AuthService(std::move(emit), std::move(store), std::move(session), std::move(http),
                    Options{}) {}
  ~AuthService() override;
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  bool is_authenticated() const;
  // A copy of the held session.
  std::optional<AuthSession> session() const;
  std::optional<UserInfo> current_user() override;

  // The held token, stale or not, without waiting; asks the front-end for a refresh when it is
  // stale. None when signed out.
  std::optional<std::string> current_access_token();
  // Emits "auth-token-stale" (payload null) unless one went out less than 5 s ago.
  void request_webview_refresh();
  // A fresh token: waits up to 5000 ms for the front-end's refresh, then refreshes directly;
  // when both fail the stale token. None only when signed out (at the start or meanwhile).
  std::optional<std::string> valid_access_token();
  // Writes the held session to the auth store file (tokens into the credential store).
  Status persist_session();

  // What the sign-in commands change: a new session (or none) resets the stale-event debounce
  // and empties the storage-credential cache, so no credentials of the previous account serve
  // the next one.
  void replace_session(std::optional<AuthSession> session);

  // The cloud's temporary object-storage credentials: the cached record while it stays valid
  // (sync::credentials_still_valid), else a POST of "<api_base_url>/api/storage-credentials"
  // with the held access token as it is ("Bearer <token>") and, while a user is known,
  // "x-vellumio-device-id"; a good answer replaces the cache. Errors: "Not authenticated" (no
  // request), "Failed to fetch storage credentials" over the transport error, "Storage
  // credentials request failed (<code> <reason>): <body>", "Failed to parse storage credentials
  // response" over the reader's error. Blocks for the request; no lock is held meanwhile.
  Result<sync::StorageCredentials> fetch_storage_credentials();

  // The storage credentials cloud sync fetched last, if any; it fills and reads the cache, the
  // account commands empty it.
  std::optional<sync::StorageCredentials> cached_storage_credentials() const;
  void cache_storage_credentials(sync::StorageCredentials credentials);
  void clear_storage_credentials();
  void set_supabase_config(std::optional<SupabaseConfig> config);
  std::optional<SupabaseConfig> supabase_config() const;

  // Sign-out's store step (AuthStore::clear_session) and the removal of a previous user's
  // tokens after a different user signed in.
  Status clear_stored_session(const std::optional<std::string>& user_id);
  void forget_stored_tokens(std::string_view user_id);

  // Sign-ins the loopback listener started: its nonce is pending for `valid_for` (this service's
  // clock), until its one use, or until its withdrawal when the listener stops. A sign-in deep
  // link is honoured only when its state names one.
  void add_pending_sign_in(std::string nonce, std::chrono::milliseconds valid_for);
  // True, and the nonce used up, when `state` names a pending sign-in (compared in constant
  // time).
  bool consume_pending_sign_in(std::string_view state);
  void withdraw_pending_sign_in(std::string_view nonce);

  // Account: the same as the operations above, with "Not signed in" for none.
  Result<std::string> access_token() override;
  Result<std::string> get_valid_access_token() override;
  std::string get_or_create_device_id() override;

 private:
  int64_t now_secs() const;
  bool is_stale(const std::optional<int64_t>& expires_at) const;
  // The held access token and its expiry, read under the session lock; none when signed out.
  std::optional<std::pair<std::string, std::optional<int64_t>>> token_and_expiry();
  // The new access token, or nothing after the step's own warning.
  std::optional<std::string> refresh_directly();

  Emit emit_;
  std::shared_ptr<AuthStore> store_;
  Options options_;
  const Clock& clock_;
  std::shared_ptr<http::Client> http_;

  mutable std::mutex session_mutex_;
  std::optional<AuthSession> session_;  // guarded by session_mutex_
  mutable std::mutex storage_credentials_mutex_;
  std::optional<sync::StorageCredentials> storage_credentials_;  // guarded by its mutex
  std::mutex refresh_request_mutex_;
  int64_t last_refresh_request_ = 0;  // guarded by refresh_request_mutex_
  mutable std::mutex config_mutex_;
  std::optional<SupabaseConfig> config_;  // guarded by config_mutex_
  std::mutex pending_mutex_;
  std::vector<std::pair<std::string, Clock::Monotonic>> pending_sign_ins_;  // guarded by it
};

}  // namespace vellumio::auth
