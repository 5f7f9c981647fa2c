// The webhook delivery queue: the `routine_deliveries` table of the meetings database.
//
// Every webhook firing is one row holding the exact bytes to send; a drain (webhook/worker)
// leases the due rows, posts them and records the outcome. The table is the whole queue: nothing
// is kept in memory between drains. Times are whole Unix seconds (UTC) in INTEGER columns.
//
// Row states: "pending" until a POST is accepted ("delivered") or the row gives up ("failed").
// delivered and failed are terminal; every statement that ends an attempt is guarded by
// "state = 'pending'" so it never touches a terminal row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class Statement;
}

namespace vellumio::routines::webhook {

// Most rows one drain leases.
inline constexpr int64_t DRAIN_BATCH_LIMIT = 20;
// How far a leased row's next_attempt_at is pushed: well beyond one POST's time-out, so a second
// drain never posts a row whose POST is still in flight.
inline constexpr int64_t LEASE_SECONDS = 60;
// How far a held row (routine gone, secret missing) is pushed; holding uses no attempt.
inline constexpr int64_t HOLD_SECONDS = 900;
// Total time allowed for one POST, response included.
inline constexpr int64_t POST_TIMEOUT_SECONDS = 10;
// Cap of a stored response snippet, in bytes, cut at a character boundary.
inline constexpr size_t RESPONSE_SNIPPET_BYTES = 512;
// Delay before the next POST, indexed by the attempt count after a failure (entry 0 unused).
inline constexpr std::array<int64_t, 6> RETRY_DELAYS_SECONDS = {0, 30, 120, 600, 3600, 21600};
// The failure that brings the attempt count to this gives up.
inline constexpr uint32_t MAX_ATTEMPTS = 6;

enum class WebhookDeliveryState { Pending, Delivered, Failed };
VELLUMIO_WIRE_WORDS(WebhookDeliveryState, "pending", "delivered", "failed")

// "pending", "delivered", "failed".
std::string_view to_string(WebhookDeliveryState state);
// Exactly "pending" and "delivered" are themselves; any other text reads as failed.
WebhookDeliveryState webhook_delivery_state_from(std::string_view text);

// One row of `routine_deliveries`, fields in column order.
struct WebhookDelivery {
  std::string id;  // also the X-Vellumio-Delivery header and the payload's "id"
  std::string routine_id;
  std::string event;
  std::optional<std::string> dedup_key;
  std::string url;      // snapshot taken when the firing was queued
  std::string payload;  // the exact bytes signed and sent; never rebuilt
  WebhookDeliveryState state = WebhookDeliveryState::Pending;
  uint32_t attempt = 0;
  int64_t next_attempt_at = 0;
  std::optional<uint16_t> last_status;
  std::optional<std::string> last_error;
  std::optional<std::string> response_snippet;
  int64_t created_at = 0;
  std::optional<int64_t> delivered_at;
  bool operator==(const WebhookDelivery&) const = default;
};
VELLUMIO_WIRE_RECORD(WebhookDelivery, id, routine_id, event, dedup_key, url, payload, state,
                     attempt, next_attempt_at, last_status, last_error, response_snippet,
                     created_at, delivered_at)
VELLUMIO_WIRE_NOTES(
    WebhookDelivery,
    {"id",
     " Also the `X-Vellumio-Delivery` header, and the `id` inside the payload — which is why the "
     "caller supplies it rather than the queue minting it: the body is built around the id before "
     "the row exists."},
    {"payload", " The exact bytes to sign and send. Never rebuilt."},
    {"attempt", " POSTs made so far. Zero until the worker first picks the row up."},
    {"last_status",
     " HTTP status of the last attempt. `None` for a network or TLS failure, which is not the same "
     "as a zero status."})

// The select list of every query that reads whole rows, in WebhookDelivery's field order.
inline constexpr std::string_view DELIVERY_COLUMNS =
    "id, routine_id, event, dedup_key, url, payload, state, attempt, next_attempt_at, "
    "last_status, last_error, response_snippet, created_at, delivered_at";

// Maps the current row of a statement that selected DELIVERY_COLUMNS. A column of the wrong type
// (or a number out of its field's range) is an error naming the column.
Result<WebhookDelivery> webhook_delivery_from_row(const db::Statement& row);

// The longest prefix of `text` of at most RESPONSE_SNIPPET_BYTES bytes that ends on a UTF-8
// character boundary; none for an empty result.
std::optional<std::string> cut_response_snippet(std::string_view text);

}  // namespace vellumio::routines::webhook
