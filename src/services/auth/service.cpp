/*
 * Keeps the signed-in session in memory and hands out its access token, seeing to its renewal near
 * expiry. A stale token first leads to an event asking the front-end for a new session; a caller
 * that needs a fresh token polls for it, then falls back to a direct request to the auth server.
 * An answer to that request is stored only if the session still holds the refresh token that was
 * sent, then persisted and announced by an event. Pending sign-in nonces and storage credentials
 * are held beside the session, each under its own mutex.
 */
#include "auth/service.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <climits>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/http/http.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::auth {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionRefreshed);

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::auth"};

// Texts from outside (a transport error, a server's body) may echo what was sent: the refresh
// token and the publishable key never reach a log line.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    // An empty search text matches at every position, so the loop below would insert the marker
    // without end.
    if (secret.empty()) continue;
    // The marker is 10 characters long, so the search resumes just after it. A secret such as
    // "red", which occurs inside the marker, therefore cannot match its own replacement for ever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10)) {
      text.replace(at, secret.size(), "<redacted>");
    }
  }
  return text;
}

Status read_optional_i64(const json::Json& object, std::string_view key,
                         std::optional<int64_t>& out) {
  auto it = object.find(key);
  // Absent and null both leave the output as it was; only a present value that cannot be read is
  // an error.
  if (it == object.end() || it->is_null()) return {};
  int64_t v = 0;
  VL_TRY(json::read_field(object, key, v));
  out = v;
  return {};
}

}  // namespace

Result<RefreshResponse> parse_refresh_response(std::string_view body) {
  json::Json value = VL_TRY(json::parse(body));
  if (!value.is_object()) return fail(json::invalid_type(value, "struct RefreshResponse"));
  RefreshResponse r;
  // An absent access token stays "" and is no parse error; refresh_directly refuses the empty
  // value itself.
  if (value.contains("access_token"))
    VL_TRY(json::read_field(value, "access_token", r.access_token));
  VL_TRY(json::read_field(value, "refresh_token", r.refresh_token));
  VL_TRY(read_optional_i64(value, "expires_at", r.expires_at));
  VL_TRY(read_optional_i64(value, "expires_in", r.expires_in));
  return r;
}

std::shared_ptr<http::Client> make_refresh_client(std::chrono::milliseconds total_timeout) {
  http::ClientOptions options;
  options.timeouts.total = total_timeout;
  return std::make_shared<http::Client>(std::move(options));
}

// The clock is taken from options_ and not from the moved-from parameter, which works because
// options_ is declared before clock_ in the class. A clock passed in must outlive the service, as
// only a reference is kept.
AuthService::AuthService(Emit emit, std::shared_ptr<AuthStore> store,
                         std::optional<AuthSession> session, std::shared_ptr<http::Client> http,
                         Options options)
    : emit_(std::move(emit)),
      store_(std::move(store)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::instance()),
      http_(std::move(http)),
      session_(std::move(session)) {}

AuthService::~AuthService() = default;

int64_t AuthService::now_secs() const {
  // floor rounds towards the past, so 1000.9 s counts as 1000.
  return std::chrono::floor<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
}

bool AuthService::is_stale(const std::optional<int64_t>& expires_at) const {
  // A session without an expiry never counts as stale, so no refresh is started for it.
  if (!expires_at) return false;
  // An expiry this close to the smallest value would overflow in the subtraction below; it lies
  // far in the past, so it is stale anyway.
  if (*expires_at < LLONG_MIN + kRefreshMarginSecs) return true;
  return now_secs() >= *expires_at - kRefreshMarginSecs;
}

bool AuthService::is_authenticated() const {
  std::lock_guard l(session_mutex_);
  return session_.has_value();
}

std::optional<AuthSession> AuthService::session() const {
  std::lock_guard l(session_mutex_);
  return session_;
}

std::optional<UserInfo> AuthService::current_user() {
  std::lock_guard l(session_mutex_);
  if (!session_) return std::nullopt;
  return session_->user;
}

std::optional<std::pair<std::string, std::optional<int64_t>>> AuthService::token_and_expiry() {
  std::lock_guard l(session_mutex_);
  if (!session_) return std::nullopt;
  // Both values are read under one lock, so the expiry belongs to this token even if the session
  // is replaced right afterwards.
  return std::pair{session_->access_token, session_->expires_at};
}

std::optional<std::string> AuthService::current_access_token() {
  auto held = token_and_expiry();
  if (!held) return std::nullopt;
  auto& [token, expires_at] = *held;
  if (is_stale(expires_at)) request_webview_refresh();
  return token;
}

void AuthService::request_webview_refresh() {
  const int64_t now = now_secs();
  {
    std::lock_guard l(refresh_request_mutex_);
    int64_t since = 0;
    // An overflowing difference counts as very long ago, so the request goes out. Normally, with
    // the last request at 100, one at 104 is dropped and one at 105 passes.
    if (__builtin_sub_overflow(now, last_refresh_request_, &since)) since = LLONG_MAX;
    if (since < kStaleEventDebounceSecs) return;
    // The time is recorded before the lock is released, so of several threads finding the token
    // stale together only one emits.
    last_refresh_request_ = now;
  }
  log::info(kTarget, "[auth] access token at or near expiry; requesting a webview refresh");
  // The event goes out with no lock held, so a handler may call back into the service without
  // deadlock.
  if (emit_) emit_(kTokenStaleEvent, "null");
}

std::optional<std::string> AuthService::valid_access_token() {
  auto held = token_and_expiry();
  if (!held) return std::nullopt;
  auto& [token, expires_at] = *held;
  if (!is_stale(expires_at)) return token;

  request_webview_refresh();
  // With sleeps of exactly 100 ms, the 5000 ms allow 50 polls before the direct refresh.
  const auto deadline = clock_.monotonic_now() + kWebviewRefreshWait;
  while (clock_.monotonic_now() < deadline) {
    if (options_.sleep) {
      options_.sleep(kWebviewRefreshPoll);
    } else {
      std::this_thread::sleep_for(kWebviewRefreshPoll);
    }
    std::optional<std::string> fresh;
    {
      std::lock_guard l(session_mutex_);
      // A sign-out during the wait ends it with nothing; the token copied at the start is not
      // handed out any more.
      if (!session_) return std::nullopt;
      // Freshness is judged by the expiry alone, so a new session from another sign-in ends the
      // wait too.
      if (!is_stale(session_->expires_at)) fresh = session_->access_token;
    }
    if (fresh) {
      log::info(kTarget, "[auth] refreshed access token arrived; proceeding");
      return fresh;
    }
  }
  log::warn(kTarget, "[auth] no refreshed token from the webview after {}ms; refreshing directly",
            kWebviewRefreshWait.count());
  // This runs on the caller's thread and blocks it for the length of the exchange.
  if (auto refreshed = refresh_directly()) return refreshed;
  log::warn(kTarget, "[auth] could not refresh; sending the expired token");
  return token;
}

std::optional<std::string> AuthService::refresh_directly() {
  std::optional<SupabaseConfig> config;
  {
    // The configuration and the refresh token are copied under their own locks, one after the
    // other, so that no lock is held during the network request.
    std::lock_guard l(config_mutex_);
    config = config_;
  }
  if (!config) return std::nullopt;
  std::string sent_refresh_token;
  {
    std::lock_guard l(session_mutex_);
    if (!session_ || !session_->refresh_token) return std::nullopt;
    sent_refresh_token = *session_->refresh_token;
  }
  if (sent_refresh_token.empty()) return std::nullopt;
  // Taken before the request goes out, so that an expiry worked out from a lifetime errs on the
  // early side.
  const int64_t now = now_secs();

  json::OrderedJson body;
  body["refresh_token"] = sent_refresh_token;
  // The lambda gathers failures before and during sending into one Result, so they share the
  // redacted warning below.
  Result<http::Response> sent = [&]() -> Result<http::Response> {
    if (!http::is_valid_header_value(config->publishable_key)) {
      return fail("the publishable key is not a valid header value");
    }
    http::Request request = http::Request::post_json(
        config->url + "/auth/v1/token?grant_type=refresh_token", json::dump(body));
    request.headers.push_back({"apikey", config->publishable_key});
    if (!http_) return fail("no HTTP client");
    return http_->send(request);
  }();
  // These are views into the two local copies, which live until the function returns.
  const auto secrets = {std::string_view(sent_refresh_token),
                        std::string_view(config->publishable_key)};
  if (!sent) {
    log::warn(kTarget, "[auth] direct token refresh failed to send: {}",
              redact(sent.error().message(), secrets));
    return std::nullopt;
  }
  if (!sent->ok()) {
    log::warn(kTarget,
              "[auth] direct token refresh rejected ({}): {} \u2014 leaving the session untouched",
              http::status_text(sent->status), redact(sent->text(), secrets));
    return std::nullopt;
  }
  auto answer = parse_refresh_response(sent->body);
  if (!answer) {
    log::warn(kTarget, "[auth] direct token refresh returned an unreadable body: {}",
              redact(answer.error().message(), secrets));
    return std::nullopt;
  }
  // The parser lets a missing token through as "", and storing that would replace a token that is
  // still held.
  if (answer->access_token.empty()) {
    log::warn(kTarget, "[auth] direct token refresh returned an empty access token");
    return std::nullopt;
  }
  std::optional<int64_t> expires_at = answer->expires_at;
  // An absolute expiry wins over a lifetime. With now at 1000 and a lifetime of 3600 the result is
  // 4600, however long the answer took.
  if (!expires_at && answer->expires_in) expires_at = now + *answer->expires_in;

  {
    std::lock_guard l(session_mutex_);
    // Only the session whose refresh token was sent takes the answer: a sign-in (another
    // user, or a newer refresh from the front-end) during the exchange keeps its own tokens.
    if (!session_ || session_->refresh_token != sent_refresh_token) return std::nullopt;
    session_->access_token = answer->access_token;
    // Without a new refresh token in the answer the old one stays in use. The expiry is always
    // overwritten, even with none, because the old one belonged to the previous token.
    if (answer->refresh_token) session_->refresh_token = answer->refresh_token;
    session_->expires_at = expires_at;
  }
  // Persisting locks the session mutex itself, so it must come after the block above has released
  // it. A failure is only logged, since the new token is already usable in memory.
  if (auto st = persist_session(); !st) {
    log::warn(kTarget, "[auth] refreshed token could not be persisted: {}", st.error().message());
  }
  const SessionRefreshed payload{answer->access_token, answer->refresh_token};
  if (emit_) emit_(kSessionRefreshedEvent, wire::dump(payload));
  log::info(kTarget, "[auth] refreshed the session directly against GoTrue");
  return answer->access_token;
}

Status AuthService::persist_session() {
  // Works on a copy, so the lock is free while the store writes. When signed out, the store is
  // handed nullopt.
  std::optional<AuthSession> held = session();
  if (!store_) return fail("Failed to open store: no auth store");
  return store_->persist(held);
}

void AuthService::replace_session(std::optional<AuthSession> session) {
  {
    std::lock_guard l(session_mutex_);
    session_ = std::move(session);
  }
  // The cache is emptied after the session lock is released, so the two mutexes are never held
  // together.
  clear_storage_credentials();
  std::lock_guard l(refresh_request_mutex_);
  // Zero lies far enough back that a stale token in the new session can ask for a refresh at once.
  last_refresh_request_ = 0;
}

std::optional<sync::StorageCredentials> AuthService::cached_storage_credentials() const {
  std::lock_guard l(storage_credentials_mutex_);
  return storage_credentials_;
}

void AuthService::cache_storage_credentials(sync::StorageCredentials credentials) {
  std::lock_guard l(storage_credentials_mutex_);
  storage_credentials_ = std::move(credentials);
}

void AuthService::clear_storage_credentials() {
  std::lock_guard l(storage_credentials_mutex_);
  storage_credentials_.reset();
}

void AuthService::add_pending_sign_in(std::string nonce, std::chrono::milliseconds valid_for) {
  const auto expires = clock_.monotonic_now() + valid_for;
  std::lock_guard l(pending_mutex_);
  pending_sign_ins_.emplace_back(std::move(nonce), expires);
}

bool AuthService::consume_pending_sign_in(std::string_view state) {
  const auto now = clock_.monotonic_now();
  std::lock_guard l(pending_mutex_);
  // Expired entries go first, so a late state cannot match one. A nonce added at 10 s for 300 s is
  // gone from 310 s on.
  std::erase_if(pending_sign_ins_, [&](const auto& p) { return p.second <= now; });
  for (auto it = pending_sign_ins_.begin(); it != pending_sign_ins_.end(); ++it) {
    // Sizes must match before CRYPTO_memcmp reads both buffers, and an empty state never matches
    // anything.
    if (it->first.size() != state.size() || state.empty()) continue;
    if (CRYPTO_memcmp(it->first.data(), state.data(), state.size()) != 0) continue;
    // Erasing invalidates the iterator, so the function has to return here instead of going on
    // with the loop.
    pending_sign_ins_.erase(it);
    return true;
  }
  return false;
}

void AuthService::withdraw_pending_sign_in(std::string_view nonce) {
  std::lock_guard l(pending_mutex_);
  // Nothing happens if the nonce was already used or has expired, so withdrawing after a
  // successful sign-in does no harm.
  std::erase_if(pending_sign_ins_, [&](const auto& p) { return p.first == nonce; });
}

void AuthService::set_supabase_config(std::optional<SupabaseConfig> config) {
  std::lock_guard l(config_mutex_);
  config_ = std::move(config);
}

std::optional<SupabaseConfig> AuthService::supabase_config() const {
  std::lock_guard l(config_mutex_);
  return config_;
}

Status AuthService::clear_stored_session(const std::optional<std::string>& user_id) {
  if (!store_) return fail("Failed to open store: no auth store");
  return store_->clear_session(user_id);
}

void AuthService::forget_stored_tokens(std::string_view user_id) {
  // Without a store this does nothing, whereas clear_stored_session reports an error in the same
  // case.
  if (store_) store_->forget_tokens(user_id);
}

Result<std::string> AuthService::access_token() {
  if (auto t = current_access_token()) return *t;
  return fail("Not signed in");
}

Result<std::string> AuthService::get_valid_access_token() {
  if (auto t = valid_access_token()) return *t;
  return fail("Not signed in");
}

std::string AuthService::get_or_create_device_id() {
  // A string has to be returned even without a store, so a temporary AuthStore built from the
  // error supplies it.
  if (!store_) return AuthStore(fail("no auth store"), nullptr).get_or_create_device_id();
  return store_->get_or_create_device_id();
}

}  // namespace vellumio::auth
