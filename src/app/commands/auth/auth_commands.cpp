#include "commands/auth/auth_commands.h"

#include <string>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "auth/device_id_cache.h"
#include "auth/service.h"
#include "commands/auth/auth_callback.h"
#include "portable/portable.h"
#include "scope_rebind/scope_rebind.h"
#include "settings/store.h"
#include "sync/service.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::app {

template <>
struct ArgCodec<auth::AuthSession> {
  static Result<auth::AuthSession> decode(const json::Json& v) {
    return auth::auth_session_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::auth"};

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return false;
  std::string_view rest = url.substr(kHttp.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) return false;  // no user info
  std::string_view host;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
    rest = rest.substr(host.size());
  }
  if (!rest.empty() && !rest.starts_with(':')) return false;
  const std::string lower = text::ascii_lower(host);
  return lower == "127.0.0.1" || lower == "[::1]" || lower == "localhost";
}

// The hosted auth project is used for direct refreshes, which send the refresh token: a plain
// http address is taken only for a service on this machine.
bool usable_auth_url(std::string_view url) {
  return url.starts_with("https://") || is_loopback_http(url);
}

Status set_auth_session(app::App& app, auth::AuthSession session) {
  auto service = app.try_get<auth::AuthService>();
  if (!service) return fail("Failed to open store: the account service is not running");
  const std::optional<auth::AuthSession> previous = service->session();
  const std::string new_slug = portable::slug_for_account(session.user.id);
  const std::string old_slug = portable::current_user_slug();
  const std::string provider = session.user.provider.value_or("unknown");
  const std::string user_id = session.user.id;

  service->replace_session(std::move(session));
  VL_TRY(service->persist_session());
  // The previous account's tokens have no use once another account signed in.
  if (previous && !previous->user.id.empty() && previous->user.id != user_id)
    service->forget_stored_tokens(previous->user.id);

  emit_auth_changed(app);
  const bool slug_changed = new_slug != old_slug;
  if (slug_changed) scope_rebind::rebind_user_scope(app, new_slug);
  // The start blocks for the credential request and the backfill: not on the dispatcher. A
  // sync running (or starting) for the account signed in before holds that account's storage
  // client and scope: it is stopped and started again as the new account.
  if (auto sync = app.try_get<sync::SyncService>()) {
    const bool wanted = settings::get_settings().sync_enabled;
    if (slug_changed && wanted)
      app.pool().post([sync] { sync->restart(); });
    else if (slug_changed)
      app.pool().post([sync] { sync->set_enabled(false); });
    else if (wanted && !sync->is_running())
      app.pool().post([sync] { sync->set_enabled(true); });
  }
  log::info(kTarget, "Auth session set");
  // The front-end hands over every refreshed session too: only a new sign-in counts.
  if (!previous || slug_changed)
    telemetry::track_app_event(app, "signed_in", {{"provider", provider}});
  return {};
}

void set_supabase_config(app::App& app, const std::string& url, const std::string& key) {
  std::string clean_url(text::trim(url));
  while (!clean_url.empty() && clean_url.back() == '/') clean_url.pop_back();
  std::string clean_key(text::trim(key));
  auto service = app.try_get<auth::AuthService>();
  if (service && !clean_key.empty() && usable_auth_url(clean_url)) {
    service->set_supabase_config(auth::SupabaseConfig{clean_url, clean_key});
    log::info(kTarget, "[auth] Supabase config registered; direct token refresh available");
    return;
  }
  log::warn(kTarget, "[auth] ignoring incomplete Supabase config; direct refresh unchanged");
}

// Sign-out. A signed-in user's scope is left by restarting the program, so that every area
// starts again in the anonymous scope; the restart replaces the process before any answer.
Status clear_auth_session(app::App& app) {
  const std::string old_slug = portable::current_user_slug();
  auto service = app.try_get<auth::AuthService>();
  const std::optional<auth::AuthSession> held = service ? service->session() : std::nullopt;
  if (service) service->replace_session(std::nullopt);
  auth::set_cached_device_id(std::nullopt);
  if (service) {
    VL_TRY(service->clear_stored_session(held ? std::optional<std::string>(held->user.id)
                                              : std::nullopt));
  }
  emit_auth_changed(app);
  if (auto sync = app.try_get<sync::SyncService>()) sync->set_enabled(false);
  log::info(kTarget, "Auth session cleared");
  if (held && old_slug != "anon") {
    log::info(kTarget, "[auth] signed out of slug={}; restarting to anon scope", old_slug);
    app.shell().restart();
    return {};
  }
  telemetry::track_app_event(app, "signed_out", json::Json::object());
  return {};
}

}  // namespace

void emit_auth_changed(app::App& app) {
  auto service = app.try_get<auth::AuthService>();
  auto user = service ? service->current_user() : std::nullopt;
  app.emit_json("auth-changed", user ? json::dump(auth::user_info_json(*user)) : "null");
}

void register_auth_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("set_auth_session", {"session"}, set_auth_session));
  // The front-end asks at its start when its own client lost the session, so that it adopts
  // the back end's copy instead of showing the sign-in screen.
  registry.add(app::sync_command("get_auth_session", {}, [](app::App& app) -> Result<app::RawJson> {
    auto service = app.try_get<auth::AuthService>();
    auto session = service ? service->session() : std::nullopt;
    if (!session) return app::RawJson{"null"};
    return app::RawJson{json::dump(auth::auth_session_json(*session))};
  }));
  registry.add(app::sync_command("set_supabase_config", {"url", "publishableKey"},
                                 [](app::App& app, std::string url, std::string key) -> Status {
                                   set_supabase_config(app, url, key);
                                   return {};
                                 }));
  registry.add(app::sync_command("clear_auth_session", {}, clear_auth_session));
  registry.add(app::sync_command("is_authenticated", {}, [](app::App& app) -> Result<bool> {
    auto service = app.try_get<auth::AuthService>();
    return service && service->is_authenticated();
  }));
  register_auth_callback_commands(registry);
}

}  // namespace vellumio::commands
