/*
 * Settles whose data this run works on. init_user_scope gets the user id from signed_in_user_id,
 * which reads the portable folder's own file in portable mode and the key-value store otherwise,
 * turns it into a slug, and publishes that slug only after the legacy move was tried.
 * stored_sign_in_damage opens the same store on its own and sets no scope; it only explains a
 * sign-in that gave no user.
 */
#include "startup/user_scope.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "portable/hosted_auth.h"
#include "portable/legacy_move.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::portable"};

// Through the shell's key-value store, as the account service keeps the file.
std::optional<std::string> stored_session_user_id() {
  auto session = read_stored_session_entry();
  if (!session || !session->is_object()) return std::nullopt;
  auto id = session->find("user_id");
  if (id == session->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

std::optional<json::Json> read_stored_session_entry() {
  auto base = portable::resolve_app_data_dir();
  if (!base) return std::nullopt;
  auto store = settings::KvStore::open(*base / std::string(portable::kHostedAuthFile));
  if (!store) return std::nullopt;
  return store->get(portable::kStoredSessionKey);
}

std::optional<SignInDamage> stored_sign_in_damage() {
  if (portable::portable_data_dir()) return std::nullopt;
  auto base = portable::resolve_app_data_dir();
  if (!base) return std::nullopt;
  auto store = settings::KvStore::open(*base / std::string(portable::kHostedAuthFile));
  if (!store) return std::nullopt;
  // Asked before the session lookup: a store opened over a damaged file may simply lack the key,
  // which would otherwise pass for a plain signed-out state.
  if (const auto& damage = store->damage_at_open())
    return SignInDamage{damage->cause, damage->kept_as};
  auto session = store->get(portable::kStoredSessionKey);
  if (!session) return std::nullopt;
  // For an entry that is not an object the end iterator is only a placeholder; the condition below
  // tests is_object first and so does not read through it.
  auto id = session->is_object() ? session->find("user_id") : session->end();
  if (!session->is_object() || id == session->end() || !id->is_string())
    return SignInDamage{fmt::format("`{}` names no user", portable::kStoredSessionKey),
                        std::nullopt};
  return std::nullopt;
}

std::optional<std::string> signed_in_user_id() {
  if (auto data = portable::portable_data_dir()) return portable::read_portable_auth_user_id(*data);
  return stored_session_user_id();
}

void init_user_scope(const FileOps& ops) {
  if (portable::active_user_slug()) return;
  std::string slug = portable::slug_for_account(signed_in_user_id().value_or(""));
  // A failed move is logged and the slug is set all the same, so start-up goes on in the new
  // scope.
  if (auto r = portable::move_legacy_data(slug, ops); !r) {
    log::warn(kTarget, "[scope] legacy data migration failed: {}", r.error().message());
  }
  log::info(kTarget, "[scope] user slug = {}", slug);
  portable::set_current_user_slug(slug);
}

}  // namespace vellumio::startup
