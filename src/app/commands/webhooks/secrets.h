// The two writes of a webhook signing secret, and the delivery list's rows.
//
// A secret lives only in the credential store (routines/webhook/sign.h has its key), under the
// trimmed reference (the routine commands pass the routine id); a routine file names the
// reference alone. Both writes also remove the settings row an earlier version kept the secret
// in. Neither write logs the secret, puts it in an error or returns it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "routines/webhook/queue.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
class Statement;
}  // namespace vellumio::db
namespace vellumio::platform {
class SecretStore;
}

namespace vellumio::commands::webhooks {

using vellumio::routines::webhook::WebhookDeliveryState;

// Stores the secret, trimmed of Unicode white space, in the credential store, replacing an
// earlier one. The secret is checked before the reference and nothing is opened before both
// pass: "webhook secret must not be empty — clear it instead to send unsigned", "webhook
// secret_ref must not be empty", else the user data folder's or the credential store's error
// (an earlier secret then stays).
Status store_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                            std::string_view secret_ref, std::string_view secret);

// Deletes the reference's secret from the credential store and the database; a reference without
// one is no error. The connection comes first, so an unavailable database is reported even for a
// blank reference.
Status remove_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                             std::string_view secret_ref);

// One entry of the delivery list. It carries the destination's host only: for a catch-hook URL
// the path is the credential, and the payload stays in the detail.
struct WebhookDeliverySummary {
  std::string id;
  std::string routine_id;
  std::string event;
  std::string host;  // bracketed for IPv6; "unknown" when the URL has none or does not parse
  WebhookDeliveryState state = WebhookDeliveryState::Pending;
  uint32_t attempt = 0;
  std::optional<uint16_t> last_status;  // none: a network or TLS failure, not status 0
  std::optional<std::string> last_error;
  std::optional<std::string> response_snippet;
  int64_t created_at = 0;
  int64_t next_attempt_at = 0;
  std::optional<int64_t> delivered_at;

  // A row selecting id, routine_id, event, url, state, attempt, last_status, last_error,
  // response_snippet, created_at, next_attempt_at, delivered_at, by position. Exactly "delivered"
  // and "pending" are themselves, any other word failed; numbers are narrowed to the fields'
  // widths as stored. A NULL or mistyped required column fails the row.
  static Result<WebhookDeliverySummary> from_row(const db::Statement& row);

  bool operator==(const WebhookDeliverySummary&) const = default;
};
VELLUMIO_WIRE_RECORD(WebhookDeliverySummary, id, routine_id, event, host, state, attempt,
                     last_status, last_error, response_snippet, created_at, next_attempt_at,
                     delivered_at)
VELLUMIO_WIRE_NOTES(WebhookDeliverySummary,
                    {"host",
                     " Host only. It identifies the destination without printing the path, which "
                     "for a catch-hook URL *is* the credential."})

}  // namespace vellumio::commands::webhooks
