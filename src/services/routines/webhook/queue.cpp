/*
 * Turns rows of `routine_deliveries` into WebhookDelivery values and prepares response text for
 * storage. The row mapper reads by position through small typed readers, and the first column that
 * does not fit ends the mapping with an error naming it. The snippet cutter stands apart and works
 * on bytes alone.
 */
#include "routines/webhook/queue.h"

#include <boost/pfr.hpp>
#include <limits>

#include "db/connection.h"

namespace vellumio::routines::webhook {
namespace {

// The type is checked before the read because SQLite lets a column hold a value of another type; a
// number here becomes an error instead of being converted to text.
Result<std::string> text_column(const db::Statement& row, int col, std::string_view name) {
  db::ColumnType type = row.column_type(col);
  if (type != db::ColumnType::kText)
    return fail("column {} of routine_deliveries: expected text, found {}", name,
                db::column_type_name(type));
  return row.column_text(col);
}

Result<std::optional<std::string>> optional_text_column(const db::Statement& row, int col,
                                                        std::string_view name) {
  if (row.is_null(col)) return std::optional<std::string>();
  return VL_TRY(text_column(row, col, name));
}

// An integer column that must fit [lo, hi].
Result<int64_t> int_column(const db::Statement& row, int col, std::string_view name,
                           int64_t lo = std::numeric_limits<int64_t>::min(),
                           int64_t hi = std::numeric_limits<int64_t>::max()) {
  db::ColumnType type = row.column_type(col);
  if (type != db::ColumnType::kInteger)
    return fail("column {} of routine_deliveries: expected an integer, found {}", name,
                db::column_type_name(type));
  int64_t v = row.column_int64(col);
  if (v < lo || v > hi) return fail("column {} of routine_deliveries: {} is out of range", name, v);
  return v;
}

// NULL is the one value read as none; a wrong type or an out-of-range number still fails through
// int_column.
Result<std::optional<int64_t>> optional_int_column(
    const db::Statement& row, int col, std::string_view name,
    int64_t lo = std::numeric_limits<int64_t>::min(),
    int64_t hi = std::numeric_limits<int64_t>::max()) {
  if (row.is_null(col)) return std::optional<int64_t>();
  return VL_TRY(int_column(row, col, name, lo, hi));
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WebhookDelivery);

std::string_view to_string(WebhookDeliveryState state) { return wire::word_of(state); }

// Text outside the known words falls to the terminal state, so a row with a damaged state is not
// taken for one that may still be sent.
WebhookDeliveryState webhook_delivery_state_from(std::string_view text) {
  return wire::from_word<WebhookDeliveryState>(text).value_or(WebhookDeliveryState::Failed);
}

// The indexes 0 to 13 follow DELIVERY_COLUMNS; a change to that list must be made here too. The
// bounds given to int_column make the narrowing casts lossless: an `attempt` of -1 or a
// `last_status` of 70000 is an error, not a wrapped number.
Result<WebhookDelivery> webhook_delivery_from_row(const db::Statement& row) {
  WebhookDelivery d;
  d.id = VL_TRY(text_column(row, 0, "id"));
  d.routine_id = VL_TRY(text_column(row, 1, "routine_id"));
  d.event = VL_TRY(text_column(row, 2, "event"));
  d.dedup_key = VL_TRY(optional_text_column(row, 3, "dedup_key"));
  d.url = VL_TRY(text_column(row, 4, "url"));
  d.payload = VL_TRY(text_column(row, 5, "payload"));
  d.state = webhook_delivery_state_from(VL_TRY(text_column(row, 6, "state")));
  d.attempt = static_cast<uint32_t>(
      VL_TRY(int_column(row, 7, "attempt", 0, std::numeric_limits<uint32_t>::max())));
  d.next_attempt_at = VL_TRY(int_column(row, 8, "next_attempt_at"));
  if (auto s = VL_TRY(
          optional_int_column(row, 9, "last_status", 0, std::numeric_limits<uint16_t>::max())))
    d.last_status = static_cast<uint16_t>(*s);
  d.last_error = VL_TRY(optional_text_column(row, 10, "last_error"));
  d.response_snippet = VL_TRY(optional_text_column(row, 11, "response_snippet"));
  d.created_at = VL_TRY(int_column(row, 12, "created_at"));
  d.delivered_at = VL_TRY(optional_int_column(row, 13, "delivered_at"));
  return d;
}

std::optional<std::string> cut_response_snippet(std::string_view text) {
  size_t end = std::min(text.size(), RESPONSE_SNIPPET_BYTES);
  // Only a shortened text is inspected, since text[end] would otherwise lie past the end. With 513
  // bytes whose last two form one character, text[512] is a continuation byte, so the cut moves
  // back to 511 and drops the whole character.
  if (end < text.size()) {
    // Back off continuation bytes (10xxxxxx) so the cut lands before a character's lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  if (end == 0) return std::nullopt;
  return std::string(text.substr(0, end));
}

}  // namespace vellumio::routines::webhook
