#include "auth/store.h"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "auth/device_id_cache.h"
#include "platform/secret_store/secret_store.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::auth {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::auth"};

// False when the member is present (and not null) with another type than text.
bool read_text(const json::Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <class J>
J text_or_null(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

StoredSession to_stored(const AuthSession& s) {
  return StoredSession{s.access_token, s.refresh_token,     s.expires_at,      s.user.id,
                       s.user.email,   s.user.display_name, s.user.avatar_url, s.user.provider};
}

AuthSession from_stored(const StoredSession& s) {
  return AuthSession{s.access_token, s.refresh_token, s.expires_at,
                     UserInfo{s.user_id, s.email, s.display_name, s.avatar_url, s.provider}};
}

// The tokens' entry in the credential store.
std::string tokens_json(const AuthSession& s) {
  json::OrderedJson j;
  j["access_token"] = s.access_token;
  j["refresh_token"] = text_or_null<json::OrderedJson>(s.refresh_token);
  return json::dump(j);
}

}  // namespace

std::optional<StoredSession> decode_stored_session(const json::Json& value) {
  if (!value.is_object()) return std::nullopt;
  StoredSession s;
  std::optional<std::string> token, user;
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
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
      return std::nullopt;
    }
    s.expires_at = it->get<int64_t>();
  }
  return s;
}

json::OrderedJson stored_session_json(const StoredSession& s) {
  using J = json::OrderedJson;
  J j;
  j["access_token"] = s.access_token;
  j["refresh_token"] = text_or_null<J>(s.refresh_token);
  j["expires_at"] = s.expires_at ? J(*s.expires_at) : J(nullptr);
  j["user_id"] = s.user_id;
  j["email"] = text_or_null<J>(s.email);
  j["display_name"] = text_or_null<J>(s.display_name);
  j["avatar_url"] = text_or_null<J>(s.avatar_url);
  j["provider"] = text_or_null<J>(s.provider);
  return j;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(UserInfo);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AuthSession);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SignInUnreadable);

json::OrderedJson user_info_json(const UserInfo& u) { return wire::to_ordered_json(u); }

Result<AuthSession> auth_session_from_json(const json::Json& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct AuthSession"));
  AuthSession session;
  VL_TRY(json::read_field(value, "access_token", session.access_token));
  VL_TRY(json::read_field(value, "refresh_token", session.refresh_token));
  if (auto it = value.find("expires_at"); it != value.end() && !it->is_null()) {
    int64_t at = 0;
    VL_TRY(json::read_field(value, "expires_at", at));
    session.expires_at = at;
  }
  auto user = value.find("user");
  if (user == value.end()) return fail("missing field `user`");
  if (!user->is_object()) return fail(json::invalid_type(*user, "struct UserInfo"));
  VL_TRY(json::read_field(*user, "id", session.user.id));
  VL_TRY(json::read_field(*user, "email", session.user.email));
  VL_TRY(json::read_field(*user, "display_name", session.user.display_name));
  VL_TRY(json::read_field(*user, "avatar_url", session.user.avatar_url));
  VL_TRY(json::read_field(*user, "provider", session.user.provider));
  return session;
}

json::OrderedJson auth_session_json(const AuthSession& s) { return wire::to_ordered_json(s); }

std::string session_secret_slot(std::string_view user_id) {
  return fmt::format("auth/session/{}", user_id);
}

std::string make_device_id(int64_t unix_nanos, uint64_t pid) {
  const unsigned __int128 nanos = unix_nanos > 0 ? static_cast<unsigned __int128>(unix_nanos) : 0;
  const uint64_t high = static_cast<uint64_t>(nanos >> 64);
  const uint64_t low = static_cast<uint64_t>(nanos);
  std::string head = high ? fmt::format("{:x}{:016x}", high, low) : fmt::format("{:016x}", low);
  return fmt::format("{}-{:04x}", head, pid);
}

AuthStore::AuthStore(Result<std::shared_ptr<settings::KvStore>> kv,
                     std::shared_ptr<platform::SecretStore> secrets)
    : kv_(std::move(kv)), secrets_(std::move(secrets)) {}

std::shared_ptr<AuthStore> AuthStore::open_default() {
  Result<std::shared_ptr<settings::KvStore>> kv =
      [&]() -> Result<std::shared_ptr<settings::KvStore>> {
    auto base = VL_TRY(portable::resolve_app_data_dir());
    return settings::KvStore::open(base / std::string(kAuthStoreFile));
  }();
  return std::make_shared<AuthStore>(std::move(kv), settings::credential_store());
}

std::optional<AuthSession> AuthStore::load_stored_session() {
  if (!kv_) return std::nullopt;
  settings::KvStore& kv = **kv_;
  auto value = kv.get(kSessionKey);
  if (!value) return std::nullopt;
  auto stored = decode_stored_session(*value);
  if (!stored) return std::nullopt;

  if (!stored->access_token.empty()) {
    // Written before the tokens moved to the credential store: used as it stands; the tokens
    // leave the file only once the credential store holds them.
    AuthSession session = from_stored(*stored);
    if (!secrets_) return session;
    if (auto st = secrets_->set(session_secret_slot(session.user.id), tokens_json(session)); !st) {
      log::warn(kTarget, "[auth] credential store unavailable: {}", st.error().message());
      return session;
    }
    StoredSession cleared = *stored;
    cleared.access_token.clear();
    cleared.refresh_token.reset();
    kv.set_ordered(kSessionKey, stored_session_json(cleared));
    if (auto st = kv.save(); !st) {
      log::warn(kTarget, "[auth] could not rewrite {} without its tokens: {}", kv.file().string(),
                st.error().message());
    }
    return session;
  }

  if (stored->user_id.empty() || !secrets_) return std::nullopt;
  auto entry = secrets_->get(session_secret_slot(stored->user_id));
  if (!entry) {
    // Signed out for this run only: the file and the entry stay as they are.
    log::warn(kTarget, "[auth] credential store unavailable: {}", entry.error().message());
    return std::nullopt;
  }
  if (!*entry) return std::nullopt;
  auto tokens = json::parse(**entry);
  if (!tokens || !tokens->is_object()) return std::nullopt;
  std::optional<std::string> access, refresh;
  if (!read_text(*tokens, "access_token", access) || !access || access->empty() ||
      !read_text(*tokens, "refresh_token", refresh)) {
    return std::nullopt;
  }
  AuthSession session = from_stored(*stored);
  session.access_token = std::move(*access);
  session.refresh_token = std::move(refresh);
  return session;
}

Status AuthStore::persist(const std::optional<AuthSession>& session) {
  if (!kv_) return fail(Error(kv_.error()).prefixed("Failed to open store"));
  StoredSession record;
  if (session) {
    if (!secrets_) return fail("Failed to save store: no credential store");
    if (auto st = secrets_->set(session_secret_slot(session->user.id), tokens_json(*session));
        !st) {
      return fail(std::move(st.error()).prefixed("Failed to save store"));
    }
    record = to_stored(*session);
    record.access_token.clear();
    record.refresh_token.reset();
  }
  (*kv_)->set_ordered(kSessionKey, stored_session_json(record));
  if (auto st = (*kv_)->save(); !st)
    return fail(std::move(st.error()).prefixed("Failed to save store"));
  return {};
}

Status AuthStore::clear_session(const std::optional<std::string>& user_id) {
  if (!kv_) return fail(Error(kv_.error()).prefixed("Failed to open store"));
  (*kv_)->remove(kSessionKey);
  if (auto st = (*kv_)->save(); !st)
    return fail(std::move(st.error()).prefixed("Failed to save store"));
  if (user_id && !user_id->empty()) forget_tokens(*user_id);
  return {};
}

void AuthStore::forget_tokens(std::string_view user_id) {
  if (!secrets_) return;
  if (auto st = secrets_->remove(session_secret_slot(user_id)); !st)
    log::warn(kTarget, "[auth] could not remove the stored tokens of {}: {}", user_id,
              st.error().message());
}

std::string AuthStore::get_or_create_device_id() {
  std::optional<std::string> id;
  if (kv_) {
    if (auto v = (*kv_)->get(kDeviceIdKey); v && v->is_string()) id = v->get<std::string>();
  }
  if (!id) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    id = make_device_id(nanos, static_cast<uint64_t>(::getpid()));
    if (kv_) {
      (*kv_)->set(kDeviceIdKey, json::Json(*id));
      (void)(*kv_)->save();
    }
  }
  set_cached_device_id(*id);
  return *id;
}

}  // namespace vellumio::auth
