/*
 * Takes one firing down one of two paths. The agent path checks its guards, claims a run in the
 * database and posts the runner to the pool; the webhook path checks the URL, builds the payload
 * and inserts a pending row. Errors are logged where they occur and end the firing there, so
 * callers get no result. The claim on one path and the dedup key on the other keep repeated
 * firings from piling up.
 */
#include "routines/dispatch.h"

#include <date/tz.h>

#include <chrono>
#include <utility>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "connectors/catalog.h"
#include "connectors/service.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "routines/schedule.h"
#include "routines/webhook/payload.h"
#include "util/crypto.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::routines {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::dispatch"};

// Rounds to whole seconds, the unit in which the gap check, the lookup of the last finished run
// and the delivery rows hold their times.
int64_t unix_seconds(Clock::Wall t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The runner of a claimed agent run, on its own pool task: the dispatcher does not wait.
void start_detached_run(app::App& app, const db::MeetingDatabase& db, const Routine& routine,
                        RunClaim claim, TriggerContext context, const Clock& clock) {
  // The task may start after the dispatcher has returned, so it owns copies of the database handle
  // and routine and takes over the claim and context. The application and the clock are held by
  // reference and must outlive the task.
  app.pool().post(
      [&app, db, routine, claim = std::move(claim), context = std::move(context), &clock]() {
        app::AppEventSink events(app);
        RoutineAgent agent;
        // The hook is looked up when the task runs, not when the firing was dispatched.
        if (auto hook = app.try_get<RoutineAgentHook>(); hook && hook->make_agent)
          agent = hook->make_agent(app, db, events);
        // The run is already claimed here, so a missing agent is replaced by one that returns an
        // error. The runner then still receives the claim and can handle the failure like any
        // other.
        if (!agent)
          agent = [](const RoutineAgentCall&) -> Result<std::string> {
            return fail("{}", kNoRoutineAgentMessage);
          };
        const RunnerServices services{
            .app = app, .db = db, .events = events, .run_agent = std::move(agent), .clock = clock};
        (void)execute_routine_run(services, routine, claim.run_id, claim.claim_token, context);
      });
}

void dispatch_agent(app::App& app, const db::MeetingDatabase& db, const Routine& routine,
                    TriggerKind kind, TriggerContext context, const Clock& clock) {
  const RoutineFrontmatter& fm = routine.frontmatter;
  std::optional<int64_t> last_finished_at;
  // These are the kinds for which firing_suppressed applies the minimum gap; the two conditions
  // must change together. Other kinds skip the database read.
  if (kind == TriggerKind::Schedule || kind == TriggerKind::EventUpcoming) {
    // A failed read counts as no earlier run: the gap then holds nothing back.
    if (auto last = last_finished_at_by(db, fm.id, unix_seconds(clock.wall_now())); last)
      last_finished_at = *last;
  }
  // The guards come before the claim, so a suppressed firing takes no claim and leaves only a
  // debug line.
  if (auto reason = firing_suppressed(fm, kind, last_finished_at, clock.wall_now())) {
    log::debug(kTarget, "[routines] {} suppressed: {}", fm.id, suppress_reason_name(*reason));
    return;
  }

  // Stays empty when no connector service is managed; accounts_all_disconnected reads that as
  // unknown and lets the firing go on.
  std::optional<std::vector<std::string>> active;
  if (auto service = app.try_get<connectors::ConnectorsService>())
    active = service->active_connector_toolkits();
  if (accounts_all_disconnected(fm.tools, active)) {
    log::debug(kTarget, "[routines] {} paused: every account it uses is disconnected", fm.id);
    return;
  }

  // The text goes to the claim, while the context itself is moved into the task further down.
  const std::string context_json = context.to_json_text();
  auto claim = claim_run(db, fm.id, trigger_kind_text(kind), context_json, clock);
  if (!claim) {
    log::warn(kTarget, "[routines] {} claim failed for {}: {}", trigger_kind_text(kind), fm.id,
              claim.error().message());
    return;
  }
  // No claim: an active run absorbs this firing.
  if (!*claim) return;
  // The first dereference opens the result, the second the optional claim; both were checked
  // above.
  start_detached_run(app, db, routine, std::move(**claim), std::move(context), clock);
}

// Releases the key a given-up row holds, then inserts; a key held by a pending or delivered
// row makes the insert a no-op. True when a row was inserted.
Result<bool> enqueue_delivery(const db::MeetingDatabase& db, std::string_view delivery_id,
                              std::string_view routine_id, std::string_view event,
                              const std::optional<std::string>& dedup_key, std::string_view url,
                              std::string_view payload, int64_t now) {
  db::Connection conn = VL_TRY(db.get_connection());
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can get
  // between releasing the key and inserting the row.
  auto tx = VL_TRY_CTX(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate),
                       "begin enqueue transaction");
  if (dedup_key) {
    VL_TRY_CTX(conn.execute("UPDATE routine_deliveries SET dedup_key = NULL "
                            "WHERE dedup_key = ?1 AND state = 'failed'",
                            *dedup_key),
               "release the dedup key held by a failed delivery");
  }
  // The seventh parameter fills both next_attempt_at and created_at, so a new row is due at once.
  VL_TRY_CTX(conn.execute("INSERT OR IGNORE INTO routine_deliveries (id, routine_id, event, "
                          "dedup_key, url, payload, state, attempt, next_attempt_at, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', 0, ?7, ?7)",
                          delivery_id, routine_id, event, dedup_key, url, payload, now),
             "enqueue delivery");
  // An ignored insert changes no row, which gives 0 here. The count belongs to the latest write on
  // this connection, so it is read before anything else is written.
  const bool inserted = conn.changes() > 0;
  VL_TRY_CTX(tx.commit(), "commit enqueue");
  return inserted;
}

void dispatch_webhook(const db::MeetingDatabase& db, const Routine& routine, TriggerKind kind,
                      const TriggerContext& context, const std::optional<fs::path>& meeting_folder,
                      const Clock& clock) {
  const RoutineFrontmatter& fm = routine.frontmatter;
  // Dereferenced without a check: dispatch_routine comes here only when the routine has a webhook.
  const WebhookAction& action = *fm.webhook();
  std::string host = http::url_host(action.url);
  if (host.empty()) host = "<unparseable>";
  const std::string_view event = webhook::webhook_event_name(kind);

  // Routine files are read without their validity rules, so a hand-edited file may name a
  // destination the editor would have refused; it is never queued.
  if (auto valid = validate_webhook_url(action.url); !valid) {
    log::warn(kTarget, "[routines] {}: refusing a {} delivery to {}: {}", fm.id, event, host,
              valid.error().message());
    return;
  }

  // One clock reading serves both the payload's firing time and the times in the queued row.
  const Clock::Wall now = clock.wall_now();
  webhook::PayloadInput input;
  input.routine_id = fm.id;
  input.routine_name = fm.display_name;
  // The same id goes into the payload and the row, so the two can be matched.
  input.delivery_id = crypto::uuid_v4();
  input.include = action.include;
  input.meeting_folder = meeting_folder;
  input.fired_at = std::chrono::time_point_cast<time::TimePoint::duration>(now);
  input.trigger_kind = kind;
  auto payload = webhook::build_webhook_payload(input);
  if (!payload) {
    log::warn(kTarget, "[routines] {}: could not build a {} payload: {}", fm.id, event,
              payload.error().full_message());
    return;
  }

  // The finished bytes are stored, so the queued body reflects the meeting as it was at this
  // moment.
  auto inserted =
      enqueue_delivery(db, input.delivery_id, fm.id, event, delivery_dedup_key(fm.id, context),
                       action.url, payload->bytes(), unix_seconds(now));
  if (!inserted) {
    log::warn(kTarget, "[routines] {}: could not queue a {} delivery: {}", fm.id, event,
              inserted.error().full_message());
  } else if (*inserted) {
    log::info(kTarget, "[routines] {}: queued a {} delivery to {}", fm.id, event, host);
  } else {
    log::debug(kTarget, "[routines] {}: a {} delivery for this meeting is already queued", fm.id,
               event);
  }
}

}  // namespace

std::string_view suppress_reason_name(SuppressReason reason) {
  return reason == SuppressReason::MinGap ? "MinGap" : "QuietHours";
}

std::string_view trigger_kind_text(TriggerKind kind) { return to_wire(kind); }

// The zone's local time is relabelled as system time, so that cutting it at whole days finds local
// midnight instead of UTC midnight. With 23:30 UTC in a zone two hours ahead, local time is 01:30
// and the result is 90.
unsigned local_minute_of_day(std::string_view zone_name, Clock::Wall now) {
  using namespace std::chrono;
  const auto instant = time_point_cast<seconds>(now);
  sys_seconds local_as_sys = instant;
  if (const date::time_zone* zone = resolve_time_zone(zone_name)) {
    const auto local = zone->to_local(instant);
    local_as_sys = sys_seconds(local.time_since_epoch());
  }
  const auto since_midnight = local_as_sys - floor<days>(local_as_sys);
  return unsigned(duration_cast<minutes>(since_midnight).count());
}

std::optional<SuppressReason> firing_suppressed(const RoutineFrontmatter& routine, TriggerKind kind,
                                                std::optional<int64_t> last_finished_at,
                                                Clock::Wall now) {
  const Trigger& trigger = routine.trigger;
  const bool gap_applies = kind == TriggerKind::Schedule || kind == TriggerKind::EventUpcoming;
  // A gap of 30 minutes is 1800 seconds: a run that ended 1799 seconds ago holds the firing back,
  // one that ended 1800 seconds ago does not. An absent or zero gap, or no earlier run, holds
  // nothing back. The widening to 64 bits comes before the multiplication.
  if (gap_applies && trigger.min_gap_minutes && *trigger.min_gap_minutes != 0 && last_finished_at &&
      unix_seconds(now) - *last_finished_at < int64_t{*trigger.min_gap_minutes} * 60)
    return SuppressReason::MinGap;
  // Quiet hours apply to every kind, read in the routine's own time zone.
  if (trigger.quiet_hours &&
      quiet_hours_contain(*trigger.quiet_hours, local_minute_of_day(routine.timezone, now)))
    return SuppressReason::QuietHours;
  return std::nullopt;
}

bool accounts_all_disconnected(const std::vector<std::string>& tools,
                               const std::optional<std::vector<std::string>>& active) {
  if (!active) return false;
  bool any_toolkit = false;
  // Tools that belong to no known toolkit are skipped, and one active toolkit settles the answer.
  // With tools from two toolkits of which one is active the result is false; with no toolkit at
  // all it is also false.
  for (const std::string& tool : tools) {
    const connectors::ToolkitDef* toolkit = connectors::toolkit_for_tool_slug(tool);
    if (!toolkit) continue;
    any_toolkit = true;
    for (const std::string& slug : *active)
      if (text::equals_ascii_ci(slug, toolkit->slug)) return false;
  }
  return any_toolkit;
}

std::optional<std::string> delivery_dedup_key(std::string_view routine_id,
                                              const TriggerContext& context) {
  // Without a meeting the key is stored as null, so scheduled firings are not held to be repeats
  // of each other.
  if (!context.meeting_id) return std::nullopt;
  return fmt::format("{}:{}", routine_id, *context.meeting_id);
}

void dispatch_routine(app::App& app, const db::MeetingDatabase& db, const Routine& routine,
                      TriggerKind kind, TriggerContext context,
                      const std::optional<fs::path>& meeting_folder, const Clock& clock) {
  if (routine.frontmatter.webhook()) {
    dispatch_webhook(db, routine, kind, context, meeting_folder, clock);
    return;
  }
  dispatch_agent(app, db, routine, kind, std::move(context), clock);
}

}  // namespace vellumio::routines
