// The webhook delivery drain: one pass leases the due rows of the delivery queue
// (webhook/queue.h), posts them signed, all at once, and records each outcome.
//
// A pass runs as a background task on the app's pool. The routine scheduler starts one on each
// tick unless the previous pass still runs (start_webhook_drain and WEBHOOK_DRAIN_RUNNING). No
// lock in the process guards the rows: the lease and every failure booking are immediate
// transactions, every other update is one statement guarded by "state = 'pending'", and every
// step opens its own connection.
//
// Log lines start with "[webhook] " (target vellumio_app_lib::routines::webhook::worker) and
// name a URL by its host only: a catch-hook path is a credential. Secrets never reach them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "routines/webhook/queue.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/http/http.h"

namespace vellumio::app {
class App;
}
namespace vellumio::platform {
class SecretStore;
}

namespace vellumio::routines::webhook {

// Set while a drain pass runs: whoever starts a pass sets it (only when it was clear), and the
// pass clears it when it ends, on every path.
extern std::atomic<bool> WEBHOOK_DRAIN_RUNNING;

struct WorkerOptions {
  // Unix seconds (leases, back-off, signing timestamps, delivered_at); null: the system clock.
  const Clock* clock = nullptr;
  // Total time allowed for one POST, response included. Only unit tests shorten it; the stored
  // error text of a time-out stays "no response within 10s".
  std::chrono::milliseconds post_timeout{POST_TIMEOUT_SECONDS * 1000};
  // The per-user data folder (parent of the vault); empty: the meetings database's own root.
  db::UserRootResolver user_scope;
  // Where the signing secrets are kept; null: the credential store of the settings store.
  std::shared_ptr<platform::SecretStore> secrets;
};

// One drain pass over the managed MeetingDatabase: lease up to DRAIN_BATCH_LIMIT due rows
// (oldest next_attempt_at, then created_at, first), hold the rows whose routine or signing
// secret is missing, refuse rows whose URL breaks the destination rule, and post the rest
// concurrently, waiting for all. Every failure is logged. Clears WEBHOOK_DRAIN_RUNNING when it
// ends.
void webhook_delivery_worker(app::App& app, const WorkerOptions& options = {});

// Sets WEBHOOK_DRAIN_RUNNING and queues a pass on the app's pool, unless the flag was already
// set (a pass still runs): then nothing is started and the result is false.
bool start_webhook_drain(app::App& app, WorkerOptions options = {});

// One POST of one leased row and the recording of its outcome: the row's own URL (checked
// against the destination rule first) and stored payload bytes, the signing headers with a fresh
// timestamp, no redirects followed. Failures are logged.
void post_webhook_delivery(const db::MeetingDatabase& db, const WebhookDelivery& delivery,
                           const std::optional<std::string>& secret,
                           const WorkerOptions& options = {});

// The signed POST of a webhook body: the signing headers in their order (signed only with a
// secret), the body as given, a total time-out, no redirects followed, no "Expect" wait, and the
// URL kept out of transport logs (a catch-hook path is a credential).
http::Request webhook_post_request(std::string url, std::string_view event,
                                   std::string_view delivery_id, std::string body,
                                   int64_t timestamp, const std::optional<std::string>& secret,
                                   std::chrono::milliseconds timeout);

// The start of a response body kept with a failure or shown with a test: none when the body was
// lost or is empty; bytes that are not UTF-8 are repaired first, then cut at a character boundary.
std::optional<std::string> response_body_snippet(const http::Response& resp);

// Books a retryable failure in one immediate transaction: attempt + 1 and the next try after
// RETRY_DELAYS_SECONDS[attempt], or failed once the count reaches MAX_ATTEMPTS. A row that is no
// longer pending is left alone. Logs its outcome; on error the row keeps its lease.
void record_delivery_failure(const db::MeetingDatabase& db, const WebhookDelivery& delivery,
                             std::optional<uint16_t> status, std::string_view error_text,
                             std::optional<std::string> snippet,
                             const Clock& clock = SystemClock::instance());

// Holds a pending row for HOLD_SECONDS with `reason` as its last_error; attempt unchanged.
Status defer_delivery(const db::MeetingDatabase& db, std::string_view delivery_id,
                      std::string_view reason, const Clock& clock = SystemClock::instance());

}  // namespace vellumio::routines::webhook
