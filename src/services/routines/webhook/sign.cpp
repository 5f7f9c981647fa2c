#include "routines/webhook/sign.h"

#include <fmt/core.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "platform/secret_store/secret_store.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/text.h"
#include "util/version.h"

namespace vellumio::routines::webhook {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::routines::webhook::sign"};
constexpr std::string_view kEmptyRef = "webhook secret_ref must not be empty";

// Held across the move of an earlier version's row and across every write, so that a move can
// never put an old secret back over one the user has just stored or removed.
std::mutex& secrets_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The settings row an earlier version kept the secret in.
std::string legacy_key(std::string_view ref) {
  return std::string(kSecretKeyPrefix) + std::string(ref);
}

Status delete_legacy_row(const db::MeetingDatabase& db, std::string_view ref) {
  db::Connection conn = VL_TRY(db.get_connection());
  return conn.execute("DELETE FROM settings WHERE key = ?1", legacy_key(ref));
}

std::optional<std::string> unless_blank(std::optional<std::string> value) {
  if (!value || text::trim(*value).empty()) return std::nullopt;
  return value;
}

// The secret an earlier version left in the settings table, moved into the credential store.
// REQUIRES: secrets_mutex() held.
Result<std::optional<std::string>> move_legacy_secret(const db::MeetingDatabase& db,
                                                      platform::SecretStore& secrets,
                                                      std::string_view ref,
                                                      const std::string& slot) {
  // A write that came between the caller's look and the lock wins over the old row.
  if (std::optional<std::string> stored = VL_TRY(secrets.get(slot)))
    return unless_blank(std::move(stored));
  std::optional<std::string> row = unless_blank(VL_TRY(db.get_setting(legacy_key(ref))));
  if (!row) return row;
  if (Status moved = secrets.set(slot, *row); !moved) {
    // Deliveries stay signed with the row's secret; the next read tries the move again.
    log::warn(kLog,
              "[webhook] could not move the signing secret of '{}' into the {}: {}; it stays in "
              "the meetings database until it can",
              ref, secrets.describe(), moved.error().full_message());
    return row;
  }
  if (Status removed = delete_legacy_row(db, ref); !removed) {
    log::warn(kLog,
              "[webhook] moved the signing secret of '{}' into the {}, but could not remove its "
              "old copy from the meetings database: {}",
              ref, secrets.describe(), removed.error().full_message());
  } else {
    log::info(kLog, "[webhook] moved the signing secret of '{}' into the {}", ref,
              secrets.describe());
  }
  return row;
}

}  // namespace

std::string sign_webhook_payload(std::string_view secret, int64_t timestamp,
                                 std::string_view payload) {
  std::string signed_text = std::to_string(timestamp);
  signed_text += '.';
  signed_text += payload;
  return "sha256=" + crypto::hmac_sha256_hex(secret, signed_text);
}

Headers webhook_request_headers(std::string_view event, std::string_view delivery_id,
                                std::string_view payload, int64_t timestamp,
                                const std::optional<std::string>& secret) {
  Headers headers = {
      {"Content-Type", "application/json"},
      {"User-Agent", "Vellumio/" + std::string(kProgramVersion)},
      {"X-Vellumio-Event", std::string(event)},
      {"X-Vellumio-Delivery", std::string(delivery_id)},
      {"X-Vellumio-Timestamp", std::to_string(timestamp)},
  };
  if (secret) {
    headers.emplace_back("X-Vellumio-Signature", sign_webhook_payload(*secret, timestamp, payload));
  }
  return headers;
}

Result<std::string> webhook_secret_slot(const db::MeetingDatabase& db, std::string_view ref) {
  const std::filesystem::path dir = VL_TRY(db.user_data_dir()).lexically_normal();
  // "users/<slug>/" names its folder in the part before the trailing separator.
  std::string scope = dir.filename().string();
  if (scope.empty()) scope = dir.parent_path().filename().string();
  if (scope.empty()) return fail("the user data folder {} has no name", dir.string());
  return fmt::format("{}{}/{}", kSecretKeyPrefix, scope, ref);
}

Result<std::optional<std::string>> load_webhook_secret(const db::MeetingDatabase& db,
                                                       platform::SecretStore& secrets,
                                                       std::string_view secret_ref) {
  std::string_view ref = text::trim(secret_ref);
  if (ref.empty()) return fail(kEmptyRef);
  const std::string slot = VL_TRY(webhook_secret_slot(db, ref));
  if (std::optional<std::string> stored = VL_TRY(secrets.get(slot)))
    return unless_blank(std::move(stored));
  std::lock_guard lock(secrets_mutex());
  return move_legacy_secret(db, secrets, ref, slot);
}

Status put_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                          std::string_view ref, std::string_view secret) {
  const std::string slot = VL_TRY(webhook_secret_slot(db, ref));
  std::lock_guard lock(secrets_mutex());
  VL_TRY(secrets.set(slot, secret));
  // The stored secret is the one in force; an old copy left behind is only logged, and a later
  // store or removal tries again.
  if (Status removed = delete_legacy_row(db, ref); !removed)
    log::warn(kLog,
              "[webhook] could not remove the old copy of the signing secret of '{}' from the "
              "meetings database: {}",
              ref, removed.error().full_message());
  return {};
}

Status drop_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                           std::string_view ref) {
  const std::string slot = VL_TRY(webhook_secret_slot(db, ref));
  std::lock_guard lock(secrets_mutex());
  // The old row first: when it cannot go, nothing has changed, and a later read could not move
  // it back into the store after the store's entry was removed.
  VL_TRY(delete_legacy_row(db, ref));
  return secrets.remove(slot);
}

}  // namespace vellumio::routines::webhook
