/*
 * Trims and checks the inputs of the two secret writes before passing them to the routines'
 * webhook code, and turns delivery rows into list records. A blank input comes back as a failure,
 * not as a write. The row reader depends on the column order of the SELECT in
 * list_webhook_deliveries, and the first column that fails to read ends the row.
 */
#include "commands/webhooks/secrets.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "db/column_read.h"
#include "db/meeting_database.h"
#include "routines/webhook/sign.h"
#include "util/http/http.h"
#include "util/text.h"

namespace vellumio::commands::webhooks {
namespace {

namespace wh = vellumio::routines::webhook;

constexpr std::string_view kEmptySecret =
    "webhook secret must not be empty \u2014 clear it instead to send unsigned";
constexpr std::string_view kEmptyRef = "webhook secret_ref must not be empty";

}  // namespace

Status store_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                            std::string_view secret_ref, std::string_view secret) {
  std::string_view value = text::trim(secret);
  if (value.empty()) return fail(kEmptySecret);
  std::string_view ref = text::trim(secret_ref);
  if (ref.empty()) return fail(kEmptyRef);
  return wh::put_webhook_secret(db, secrets, ref, value);
}

Status remove_webhook_secret(const db::MeetingDatabase& db, platform::SecretStore& secrets,
                             std::string_view secret_ref) {
  // The database comes first, so that an unavailable one is reported even for a blank reference.
  VL_TRY(db.get_connection());
  std::string_view ref = text::trim(secret_ref);
  if (ref.empty()) return fail(kEmptyRef);
  return wh::drop_webhook_secret(db, secrets, ref);
}

Result<WebhookDeliverySummary> WebhookDeliverySummary::from_row(const db::Statement& row) {
  WebhookDeliverySummary s;
  // Positions count from 0 in the SELECT's order, so a column put in the middle there shifts the
  // reads after it.
  s.id = VL_TRY(db::text_at(row, 0));
  s.routine_id = VL_TRY(db::text_at(row, 1));
  s.event = VL_TRY(db::text_at(row, 2));
  // The whole URL is read, but only its host is kept in the record.
  s.host = http::url_host(VL_TRY(db::text_at(row, 3)));
  if (s.host.empty()) s.host = "unknown";
  s.state = wh::webhook_delivery_state_from(VL_TRY(db::text_at(row, 4)));
  s.attempt = static_cast<uint32_t>(VL_TRY(db::int_at(row, 5)));
  // A NULL reads as an empty optional and skips the assignment, while an error in the read itself
  // still leaves through VL_TRY.
  if (auto status = VL_TRY(db::opt_int_at(row, 6))) s.last_status = static_cast<uint16_t>(*status);
  s.last_error = VL_TRY(db::opt_text_at(row, 7));
  s.response_snippet = VL_TRY(db::opt_text_at(row, 8));
  s.created_at = VL_TRY(db::int_at(row, 9));
  s.next_attempt_at = VL_TRY(db::int_at(row, 10));
  s.delivered_at = VL_TRY(db::opt_int_at(row, 11));
  return s;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WebhookDeliverySummary);

}  // namespace vellumio::commands::webhooks
