#include "routines/webhook/sign.h"

#include <string>

#include "db/meeting_database.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/version.h"

namespace vellumio::routines::webhook {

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

Result<std::optional<std::string>> load_webhook_secret(const db::MeetingDatabase& db,
                                                       std::string_view secret_ref) {
  std::string_view ref = text::trim(secret_ref);
  if (ref.empty()) return fail("webhook secret_ref must not be empty");
  std::optional<std::string> value =
      VL_TRY(db.get_setting(std::string(kSecretKeyPrefix) + std::string(ref)));
  if (!value || text::trim(*value).empty()) return std::optional<std::string>();
  return value;
}

}  // namespace vellumio::routines::webhook
