/*
 * Drains the webhook queue: due rows are leased in a short transaction, matched with their routine
 * and its secret, posted together, and each answer is written back to its row. No transaction
 * stays open during the POSTs; the lease time stored in the row keeps other drains off it
 * meanwhile. A process-wide flag, set by the starter and cleared by the pass, stops a second drain
 * from being queued. Rows that cannot be sent yet are pushed back without using an attempt, while
 * failed POSTs either schedule a retry or end the row.
 */
#include "routines/webhook/worker.h"

#include <fmt/core.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "db/connection.h"
#include "routines/definition.h"
#include "routines/webhook/sign.h"
#include "settings/store.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::routines::webhook {

// Set by start_webhook_drain before the task is queued and cleared by DrainFlagGuard, or by the
// starter itself when the pool takes no task.
std::atomic<bool> WEBHOOK_DRAIN_RUNNING{false};

namespace {

constexpr log::Target kLog{"vellumio_app_lib::routines::webhook::worker"};

// A hold or lease longer than the last retry delay would match the second half of the due
// condition in lease_due, so the row would be picked up again at once instead of resting.
static_assert(HOLD_SECONDS <= RETRY_DELAYS_SECONDS.back() &&
                  LEASE_SECONDS <= RETRY_DELAYS_SECONDS.back(),
              "the due query takes a row due past the last retry delay as due now");

constexpr std::string_view kRoutineGone = "the routine that queued this no longer exists";
constexpr std::string_view kSecretMissing = "signing secret is not on this Mac";

int64_t unix_now(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
      .count();
}

const Clock& clock_of(const WorkerOptions& options) {
  return options.clock ? *options.clock : SystemClock::instance();
}

// Clears the drain flag when the pass ends, whichever way it ends.
struct DrainFlagGuard {
  DrainFlagGuard() = default;
  DrainFlagGuard(const DrainFlagGuard&) = delete;
  DrainFlagGuard& operator=(const DrainFlagGuard&) = delete;
  ~DrainFlagGuard() { WEBHOOK_DRAIN_RUNNING.store(false); }
};

// Reads the due rows and leases them, in one immediate transaction.
Result<std::vector<WebhookDelivery>> lease_due(const db::MeetingDatabase& db, const Clock& clock) {
  // The immediate transaction takes the write lock before the read, so two drains cannot both see
  // a row as due. Leasing leaves `attempt` alone: if the process dies during the POST, the row is
  // still pending and comes due again when the lease ends.
  db::Connection conn = VL_TRY(db.get_connection());
  db::Transaction tx = VL_TRY_CTX(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate),
                                  "begin due transaction");
  std::vector<WebhookDelivery> rows;
  {
    // With the clock at 100000, a row due at 100000 or earlier is taken, one due at 121600 (21600
    // s ahead) still waits, and one due at 121601 counts as due now. The oldest due time goes
    // first, so rows beyond the batch limit are left for a later drain.
    db::Statement st = VL_TRY_CTX(
        conn.prepare(fmt::format("SELECT {} FROM routine_deliveries WHERE state = 'pending' AND "
                                 "(next_attempt_at <= ?1 OR next_attempt_at > ?1 + ?3) "
                                 "ORDER BY next_attempt_at ASC, created_at ASC LIMIT ?2",
                                 DELIVERY_COLUMNS)),
        "read due deliveries");
    // No wait this worker sets is longer than the last retry delay: a row due further off was
    // scheduled while the clock ran ahead, and waiting for it would hold the delivery back for
    // as long as the clock had been ahead.
    VL_TRY_CTX(st.bind_all(unix_now(clock), DRAIN_BATCH_LIMIT, RETRY_DELAYS_SECONDS.back()),
               "read due deliveries");
    // All rows are collected before the first UPDATE, and the block ends the statement, so the
    // table is not changed under an open read. A row that cannot be mapped returns before the
    // commit, leaving the batch unleased.
    while (VL_TRY_CTX(st.step(), "read due deliveries")) {
      rows.push_back(VL_TRY_CTX(webhook_delivery_from_row(st), "read due deliveries"));
    }
  }
  // A lease taken at 1000 makes the row due again at 1060. Recording the outcome later replaces
  // this time with a retry time or makes the row terminal.
  int64_t lease_until = unix_now(clock) + LEASE_SECONDS;
  for (WebhookDelivery& row : rows) {
    VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET next_attempt_at = ?1 WHERE id = ?2",
                            lease_until, row.id),
               "lease delivery");
    row.next_attempt_at = lease_until;
  }
  VL_TRY_CTX(tx.commit(), "commit due");
  return rows;
}

// What the pass knows of a webhook routine.
struct RoutineSecret {
  bool missing = false;               // a secret_ref with no stored secret (or a failed lookup)
  std::optional<std::string> secret;  // none: posts unsigned
};

// Builds one entry per webhook routine, keyed by routine id. A routine absent from the table is
// treated by drain as gone, and an entry marked missing as waiting for its secret; both lead to a
// hold, not a failure.
std::map<std::string, RoutineSecret> webhook_routines(const db::MeetingDatabase& db,
                                                      const WorkerOptions& options) {
  std::map<std::string, RoutineSecret> table;
  std::shared_ptr<platform::SecretStore> secrets = options.secrets;
  auto root = options.user_scope ? options.user_scope() : db.user_data_dir();
  if (!root) {
    // Every due row is then held as if its routine were gone.
    log::debug(kLog, "[webhook] no user data folder: {}", root.error().full_message());
    return table;
  }
  for (const Routine& routine : load_routines(*root / "vault")) {
    const WebhookAction* action = routine.frontmatter.webhook();
    if (!action) continue;
    RoutineSecret entry;
    // Without a secret_ref the entry keeps its defaults, and the routine's rows are posted without
    // a signature header.
    if (action->secret_ref) {
      // The credential store is looked up at the first routine that names a secret, so a pass over
      // unsigned routines does not touch it. A store given in the options takes precedence.
      if (!secrets) secrets = settings::credential_store();
      // Starting from an error lets an unavailable store take the same path as a failed read
      // below.
      Result<std::optional<std::string>> secret = fail("the credential store is not available");
      if (secrets) secret = load_webhook_secret(db, *secrets, *action->secret_ref);
      // Two layers are tested: the lookup succeeded, and it found a secret. A successful lookup
      // that found none holds the rows without the warning about a failed read.
      if (secret && *secret) {
        entry.secret = std::move(**secret);
      } else {
        // A secret that cannot be read holds the rows like a missing one: never sent unsigned.
        if (!secret)
          log::warn(kLog, "[webhook] could not read the signing secret of {}: {}",
                    routine.frontmatter.id, secret.error().full_message());
        entry.missing = true;
      }
    }
    table.emplace(routine.frontmatter.id, std::move(entry));
  }
  return table;
}

// The reason also lands in the row's `last_error`. If the deferral cannot be written, the row
// keeps its lease time and is looked at again after that.
void hold(const db::MeetingDatabase& db, const WebhookDelivery& row, std::string_view reason,
          const Clock& clock) {
  log::warn(kLog, "[webhook] holding a {} delivery for {}: {}", row.event, row.routine_id, reason);
  if (auto r = defer_delivery(db, row.id, reason, clock); !r)
    log::warn(kLog, "[webhook] could not defer a held delivery: {}", r.error().full_message());
}

// Gives up on a row at once: attempt + 1, its status (none when nothing answered), its text and
// the answer's snippet.
Status mark_failed(const db::MeetingDatabase& db, const WebhookDelivery& row,
                   std::optional<uint16_t> status, std::string_view error_text,
                   const std::optional<std::string>& snippet) {
  // The count is raised in SQL, so it builds on the stored value rather than the caller's copy. A
  // row that is already terminal matches nothing, which still returns success.
  db::Connection conn = VL_TRY_CTX(db.get_connection(), "mark delivery failed");
  VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET state = 'failed', attempt = attempt + 1, "
                          "last_status = ?1, last_error = ?2, response_snippet = ?3 "
                          "WHERE id = ?4 AND state = 'pending'",
                          status ? std::optional<int64_t>(*status) : std::nullopt, error_text,
                          snippet, row.id),
             "mark delivery failed");
  return {};
}

// The POST of one row, or none when its URL breaks the destination rule (the row is then failed
// at once). The URL is a snapshot from when the firing was queued and routine files are read
// without their validity rules, so the rule is checked here, before any byte leaves.
std::optional<http::Request> request_for(const db::MeetingDatabase& db, const WebhookDelivery& row,
                                         const std::optional<std::string>& secret,
                                         const WorkerOptions& options) {
  if (auto valid = validate_webhook_url(row.url); !valid) {
    const std::string& reason = valid.error().message();
    log::warn(kLog, "[webhook] {} refused a {} delivery to {}: {}", row.routine_id, row.event,
              http::url_host(row.url), reason);
    // A refused URL ends the row with no status and no snippet, as nothing answered; another try
    // would send the same stored URL.
    if (auto r = mark_failed(db, row, std::nullopt, reason, std::nullopt); !r)
      log::warn(kLog, "[webhook] could not record a failed POST: {}", r.error().full_message());
    return std::nullopt;
  }
  // The timestamp is taken per attempt, so a retry carries a new timestamp and signature over the
  // same stored body.
  return webhook_post_request(row.url, row.event, row.id, row.payload, unix_now(clock_of(options)),
                              secret, options.post_timeout);
}

// Statuses that may pass with time: 408, 429 and 500 to 599. A 503 is tried again, while a 404 or
// a 302 ends the row on its first answer.
bool retryable(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// Records what one POST gave.
void record_outcome(const db::MeetingDatabase& db, const WebhookDelivery& row,
                    Result<http::Response> outcome, const Clock& clock) {
  // No response at all, such as a failed connection or a time-out, is booked without a status and
  // counts towards the attempt limit like a retryable status.
  if (!outcome) {
    const Error& e = outcome.error();
    std::string text = e.code() == std::make_error_code(std::errc::timed_out)
                           ? fmt::format("no response within {}s", POST_TIMEOUT_SECONDS)
                           : e.message();
    record_delivery_failure(db, row, std::nullopt, text, std::nullopt, clock);
    return;
  }
  const http::Response& resp = *outcome;
  std::optional<std::string> snippet = response_body_snippet(resp);
  auto status = static_cast<uint16_t>(resp.status);
  if (resp.ok()) {
    // The changed-row count tells the two successes apart: 1 means this POST completed the row, 0
    // that the pending guard found it already ended or gone.
    auto marked = [&]() -> Result<int64_t> {
      db::Connection conn = VL_TRY_CTX(db.get_connection(), "mark delivery delivered");
      VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET state = 'delivered', "
                              "attempt = attempt + 1, last_status = ?1, last_error = NULL, "
                              "delivered_at = ?2 WHERE id = ?3 AND state = 'pending'",
                              int64_t{status}, unix_now(clock), row.id),
                 "mark delivery delivered");
      return conn.changes();
    }();
    if (!marked) {
      log::warn(kLog, "[webhook] could not record a delivered POST: {}",
                marked.error().full_message());
    } else if (*marked == 0) {
      log::warn(kLog,
                "[webhook] a {} delivery for {} was already terminal when its POST landed — it "
                "may have been sent twice",
                row.event, row.routine_id);
    }
    return;
  }
  std::string text = fmt::format("HTTP {}", resp.status);
  // Retryable answers go through the attempt count and may still end the row there; what falls
  // past this branch is given up at once.
  if (retryable(resp.status)) {
    record_delivery_failure(db, row, status, text, std::move(snippet), clock);
    return;
  }
  // Redirects are not followed and other client errors will not change on a retry.
  if (auto r = mark_failed(db, row, status, text, snippet); !r) {
    log::warn(kLog, "[webhook] could not record a failed POST: {}", r.error().full_message());
    return;
  }
  log::warn(kLog, "[webhook] {} gave up on a {} delivery immediately: {}", row.routine_id,
            row.event, text);
}

http::ClientOptions client_options(const WorkerOptions& options) {
  http::ClientOptions o;
  o.timeouts.total = options.post_timeout;
  o.follow_redirects = false;
  return o;
}

// Leasing comes first because the routine files and secrets need reading only when something is
// due. From here on each leased row is held, refused or posted.
void drain(const db::MeetingDatabase& db, const WorkerOptions& options) {
  const Clock& clock = clock_of(options);
  auto leased = lease_due(db, clock);
  if (!leased) {
    log::warn(kLog, "[webhook] could not read due deliveries: {}", leased.error().full_message());
    return;
  }
  if (leased->empty()) return;

  http::Client client(client_options(options));
  auto routines = webhook_routines(db, options);

  // The two lists grow together, so posted[i] is the row behind requests[i] and outcomes[i]; held
  // and refused rows enter neither. The pointers refer into `leased`, which must not be resized
  // before the outcomes are recorded.
  std::vector<const WebhookDelivery*> posted;
  std::vector<http::Request> requests;
  for (const WebhookDelivery& row : *leased) {
    auto found = routines.find(row.routine_id);
    if (found == routines.end()) {
      hold(db, row, kRoutineGone, clock);
      continue;
    }
    if (found->second.missing) {
      hold(db, row, kSecretMissing, clock);
      continue;
    }
    if (auto req = request_for(db, row, found->second.secret, options)) {
      posted.push_back(&row);
      requests.push_back(std::move(*req));
    }
  }
  if (requests.empty()) return;
  std::vector<Result<http::Response>> outcomes = client.send_all(requests);
  for (size_t i = 0; i < posted.size(); ++i)
    record_outcome(db, *posted[i], std::move(outcomes[i]), clock);
}

}  // namespace

void webhook_delivery_worker(app::App& app, const WorkerOptions& options) {
  // Declared before the first early return, so a pass that finds no database still frees the flag
  // for the next start.
  DrainFlagGuard guard;
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) {
    log::warn(kLog, "[webhook] could not read due deliveries: the meetings database is not open");
    return;
  }
  drain(*db, options);
}

// Returns false both when a drain is already queued or running and when the pool takes no task.
// The task owns its options but holds `app` by reference, so the app must outlive it.
bool start_webhook_drain(app::App& app, WorkerOptions options) {
  // Exchange tests and sets in one step: of two threads calling together, one reads false and goes
  // on, the other reads true and leaves.
  if (WEBHOOK_DRAIN_RUNNING.exchange(true)) return false;
  bool queued = app.pool().post(
      [&app, options = std::move(options)] { webhook_delivery_worker(app, options); });
  if (!queued) WEBHOOK_DRAIN_RUNNING.store(false);
  return queued;
}

// Sends one row without leasing it or looking up its routine; the caller supplies the secret, and
// passing none posts unsigned. The outcome is recorded by the same rules as in a drain.
void post_webhook_delivery(const db::MeetingDatabase& db, const WebhookDelivery& delivery,
                           const std::optional<std::string>& secret, const WorkerOptions& options) {
  auto req = request_for(db, delivery, secret, options);
  if (!req) return;
  http::Client client(client_options(options));
  record_outcome(db, delivery, client.send(*req), clock_of(options));
}

// Books one failed attempt: reads the row's state and count, then either schedules the next POST
// or gives up, in one transaction. Errors are logged, not returned, and the log line is chosen
// after the transaction from what was booked.
void record_delivery_failure(const db::MeetingDatabase& db, const WebhookDelivery& delivery,
                             std::optional<uint16_t> status, std::string_view error_text,
                             std::optional<std::string> snippet, const Clock& clock) {
  std::optional<int64_t> status_value = status ? std::optional<int64_t>(*status) : std::nullopt;
  // The state the row is left in, or none when it was no longer pending.
  auto booked = [&]() -> Result<std::optional<WebhookDeliveryState>> {
    db::Connection conn = VL_TRY_CTX(db.get_connection(), "begin delivery failure transaction");
    // Read and update share the write lock, so two failures of the same row are counted one after
    // the other and neither overwrites the other's count.
    db::Transaction tx = VL_TRY_CTX(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate),
                                    "begin delivery failure transaction");
    std::string state;
    int64_t attempt = 0;
    {
      db::Statement st =
          VL_TRY_CTX(conn.prepare("SELECT state, attempt FROM routine_deliveries WHERE id = ?1"),
                     "read delivery before recording failure");
      VL_TRY_CTX(st.bind(1, delivery.id), "read delivery before recording failure");
      if (!VL_TRY_CTX(st.step(), "read delivery before recording failure"))
        return fail("delivery {} no longer exists", delivery.id);
      state = st.column_text(0);
      // The stored count is used rather than `delivery.attempt`, which was read earlier and may be
      // behind.
      attempt = st.column_int64(1);
    }
    if (webhook_delivery_state_from(state) != WebhookDeliveryState::Pending) {
      // Another attempt finished the row meanwhile; the transaction is abandoned.
      return std::optional<WebhookDeliveryState>();
    }
    // `n` counts this failure. A first failure gives n = 1 and a wait of 30 s, the fifth gives n =
    // 5 and 21600 s, and the sixth reaches MAX_ATTEMPTS and ends the row. The five waits add up to
    // 25950 s, a little over seven hours.
    int64_t n = attempt + 1;
    // The cut is applied here because callers may pass text of any length; a snippet already cut
    // by response_body_snippet comes through unchanged.
    std::optional<std::string> cut = snippet ? cut_response_snippet(*snippet) : std::nullopt;
    WebhookDeliveryState outcome;
    if (n >= MAX_ATTEMPTS) {
      VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET state = 'failed', attempt = ?1, "
                              "last_status = ?2, last_error = ?3, response_snippet = ?4 "
                              "WHERE id = ?5",
                              n, status_value, error_text, cut, delivery.id),
                 "give up on delivery");
      outcome = WebhookDeliveryState::Failed;
    } else {
      // The branch above keeps `n` at 5 or less, the last index of the delay table. The lower
      // clamp covers a negative stored count, which would become a huge index in the cast.
      int64_t next =
          unix_now(clock) + RETRY_DELAYS_SECONDS[static_cast<size_t>(std::max<int64_t>(n, 0))];
      VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET attempt = ?1, next_attempt_at = ?2, "
                              "last_status = ?3, last_error = ?4, response_snippet = ?5 "
                              "WHERE id = ?6",
                              n, next, status_value, error_text, cut, delivery.id),
                 "schedule delivery retry");
      outcome = WebhookDeliveryState::Pending;
    }
    // The outcome is reported only after the commit succeeds; a failed commit takes the error path
    // and logs no retry.
    VL_TRY_CTX(tx.commit(), "commit delivery failure");
    return std::optional<WebhookDeliveryState>(outcome);
  }();

  if (!booked) {
    log::warn(kLog, "[webhook] could not record a failed attempt: {}",
              booked.error().full_message());
  } else if (!*booked) {
    log::info(kLog,
              "[webhook] a {} delivery for {} had already ended when its failed attempt was "
              "booked: {}",
              delivery.event, delivery.routine_id, error_text);
  } else if (**booked == WebhookDeliveryState::Failed) {
    log::warn(kLog, "[webhook] {} gave up on a {} delivery after {} attempts: {}",
              delivery.routine_id, delivery.event, MAX_ATTEMPTS, error_text);
  } else {
    log::info(kLog, "[webhook] {} will retry a {} delivery: {}", delivery.routine_id,
              delivery.event, error_text);
  }
}

// Moves a pending row 900 s ahead, from 1000 to 1900 for example, and notes why. `attempt` stays
// as it is, so a row can be held again and again without nearing the limit. An unknown id or a
// terminal row changes nothing and is no error.
Status defer_delivery(const db::MeetingDatabase& db, std::string_view delivery_id,
                      std::string_view reason, const Clock& clock) {
  db::Connection conn = VL_TRY_CTX(db.get_connection(), "defer delivery");
  VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET next_attempt_at = ?1, last_error = ?2 "
                          "WHERE id = ?3 AND state = 'pending'",
                          unix_now(clock) + HOLD_SECONDS, reason, delivery_id),
             "defer delivery");
  return {};
}

http::Request webhook_post_request(std::string url, std::string_view event,
                                   std::string_view delivery_id, std::string body,
                                   int64_t timestamp, const std::optional<std::string>& secret,
                                   std::chrono::milliseconds timeout) {
  http::Request req;
  req.method = "POST";
  // The headers are built while `body` is still whole, since the signature covers its bytes;
  // moving it into the request before this loop would sign an emptied string.
  for (auto& [name, value] : webhook_request_headers(event, delivery_id, body, timestamp, secret))
    req.headers.push_back({std::move(name), std::move(value)});
  req.url = std::move(url);
  req.body = std::move(body);
  req.timeouts.total = timeout;
  // A redirect answer comes back as it is, so the signed body goes to the checked URL alone, and
  // record_outcome ends the row on the 3xx status.
  req.follow_redirects = false;
  // A status whose body is lost is still an answer.
  req.keep_answer_on_body_error = true;
  req.expect_continue = false;
  req.url_is_secret = true;
  return req;
}

// Gives the start of the answer's text for the row, or none when the body was lost or is empty.
// The status is kept either way.
std::optional<std::string> response_body_snippet(const http::Response& resp) {
  if (resp.body_error) return std::nullopt;
  std::string text = resp.text();
  // Repair comes before the cut because cut_response_snippet finds character boundaries by their
  // byte patterns, which holds for valid UTF-8.
  if (!text::is_valid_utf8(text)) text = text::repair_utf8(text);
  return cut_response_snippet(text);
}

}  // namespace vellumio::routines::webhook
