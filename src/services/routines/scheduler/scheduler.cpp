/*
 * Decides on each tick which routines are due and hands them to dispatch_routine. A tick first
 * settles stale runs and starts the webhook drain, then loads the routine files once and passes
 * that list to the schedule pass and the calendar pass. The schedule pass works from the last
 * recorded firing; the calendar pass works from fetched events and from in-memory keys of firings
 * already made. Failures of the database repairs are logged and do not end the loop. The in-memory
 * maps have no lock, so ticks must not overlap.
 */
#include "routines/scheduler/scheduler.h"

#include <thread>

#include "app_handle/app.h"
#include "autorecord/event_filters.h"
#include "calendar/calendar_client.h"
#include "db/connection.h"
#include "routines/claim.h"
#include "routines/dispatch.h"
#include "routines/email_domains.h"
#include "routines/schedule.h"
#include "util/http/http.h"
#include "util/log.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::routines {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::routines::scheduler"};

// Rounds towards zero to whole seconds, the unit of the run and delivery columns, while event
// starts are compared in milliseconds: 1,700,000,000.9 s becomes 1,700,000,000. Mixing the two
// units would put a comparison out by a factor of a thousand.
int64_t unix_seconds(Clock::Wall t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
int64_t unix_millis(Clock::Wall t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Clock::Wall from_unix_seconds(int64_t s) { return Clock::Wall(std::chrono::seconds(s)); }

// Runs one statement and answers how many rows it changed.
template <class... Args>
Result<int64_t> changed_rows(db::Connection& conn, std::string_view context, std::string_view sql,
                             const Args&... args) {
  VL_TRY_CTX(conn.execute(sql, args...), "{}", context);
  // The count belongs to the latest statement on this connection, so it has to be read before
  // anything else runs on it.
  return conn.changes();
}

}  // namespace

// clock_ is initialised from options_, which works because options_ is declared before it in the
// class; members are set up in declaration order.
RoutineScheduler::RoutineScheduler(app::App& app, db::MeetingDatabase db,
                                   RoutineSchedulerOptions options)
    : app_(app),
      db_(std::move(db)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::instance()) {
  // Taking the address of the reference gives the address of the clock object itself, not of a
  // member of the scheduler. Drain passes and ticks then read the same time, including a clock set
  // by the caller.
  if (!options_.drain.clock) options_.drain.clock = &clock_;
}

// Looks at no lease: every queued or running row is taken to belong to a dead process, so this
// must run before this process claims a run. Runs waiting for the user are left alone; only sweep
// ends those, by age.
void RoutineScheduler::reconcile_after_restart() {
  auto repaired = [&]() -> Result<int64_t> {
    db::Connection conn = VL_TRY(db_.get_connection());
    return changed_rows(conn, "reconcile after restart",
                        "UPDATE routine_runs SET state = 'failed', finished_at = ?1, "
                        "error = 'Interrupted by app restart', claim_token = NULL, "
                        "claim_expires_at = NULL WHERE state IN ('queued', 'running')",
                        unix_seconds(clock_.wall_now()));
  }();
  if (!repaired) {
    log::warn(kTarget, "[routines] restart reconcile failed: {}", repaired.error().message());
  } else if (*repaired > 0) {
    log::info(kTarget, "[routines] failed {} run(s) interrupted by restart", *repaired);
  }
}

// Both repairs share one connection and one reading of the clock. An error in the first returns at
// once, so the second then waits for the next tick, which repeats both.
void RoutineScheduler::sweep() {
  auto swept = [&]() -> Status {
    db::Connection conn = VL_TRY(db_.get_connection());
    const int64_t now = unix_seconds(clock_.wall_now());
    // A row whose claim_expires_at is NULL is not touched, because a comparison with NULL is not
    // true in SQL. A lease that ends exactly at `now` counts as expired.
    VL_TRY(changed_rows(conn, "reconcile expired leases",
                        "UPDATE routine_runs SET state = 'failed', finished_at = ?1, "
                        "error = ?2, claim_token = NULL, claim_expires_at = NULL "
                        "WHERE state IN ('queued', 'running') AND claim_expires_at <= ?1",
                        now, kLeaseExpiredError));
    // The day is counted from queued_at, not from when the question was asked. With now =
    // 1,000,000 the cutoff is 913,600, and a run queued at that second is already cancelled.
    VL_TRY(changed_rows(conn, "reconcile abandoned approvals",
                        "UPDATE routine_runs SET state = 'cancelled', finished_at = ?1, "
                        "error = 'Approval was never answered', claim_token = NULL, "
                        "claim_expires_at = NULL "
                        "WHERE state = 'waiting_for_user' AND queued_at <= ?2",
                        now, now - kApprovalLimitSeconds));
    return {};
  }();
  if (!swept) log::warn(kTarget, "[routines] reconcile failed: {}", swept.error().message());
}

void RoutineScheduler::prune_deliveries() {
  auto pruned = [&]() -> Result<int64_t> {
    db::Connection conn = VL_TRY(db_.get_connection());
    const int64_t now = unix_seconds(clock_.wall_now());
    // Age runs from the delivery time, or from created_at when no delivery time was stored, so
    // that such a row can still grow old enough to be removed.
    const int64_t delivered =
        VL_TRY(changed_rows(conn, "prune delivered deliveries",
                            "DELETE FROM routine_deliveries WHERE state = 'delivered' "
                            "AND COALESCE(delivered_at, created_at) <= ?1",
                            now - kDeliveredRetentionSeconds));
    const int64_t failed = VL_TRY(
        changed_rows(conn, "prune failed deliveries",
                     "DELETE FROM routine_deliveries WHERE state = 'failed' AND created_at <= ?1",
                     now - kFailedRetentionSeconds));
    return delivered + failed;
  }();
  if (!pruned) {
    log::warn(kTarget, "[webhook] prune failed: {}", pruned.error().message());
  } else if (*pruned > 0) {
    log::info(kTarget, "[webhook] pruned {} old deliveries", *pruned);
  }
}

// Finds the last firing at or before `now`. A failed lookup and a routine without any firing both
// give nullopt, and fire_schedules then counts from never_fired_since.
std::optional<Clock::Wall> RoutineScheduler::schedule_anchor(const Routine& routine, int64_t now) {
  if (routine.frontmatter.webhook()) {
    // A webhook firing writes a delivery, never a run: its newest delivery is its last firing.
    auto conn = db_.get_connection();
    if (!conn) return std::nullopt;
    // One queued while the clock ran ahead lies after now and is no firing yet.
    auto st = conn->prepare(
        "SELECT MAX(created_at) FROM routine_deliveries WHERE routine_id = ?1 AND created_at <= "
        "?2");
    if (!st || !st->bind_all(routine.frontmatter.id, now)) return std::nullopt;
    auto row = st->step();
    // MAX over no matching rows still yields one row, holding NULL, so the null test is what
    // detects a routine without deliveries.
    if (!row || !*row || st->is_null(0)) return std::nullopt;
    return from_unix_seconds(st->column_int64(0));
  }
  auto last = last_finished_at_by(db_, routine.frontmatter.id, now);
  if (!last || !*last) return std::nullopt;
  return from_unix_seconds(**last);
}

// Dispatches at most one occurrence per routine and tick. For `0 9 * * *` in UTC with a last run
// finished Monday 09:02 and a start on Thursday 08:00, the next firing is Tuesday 09:00, which is
// due and is dispatched once; a run finishing Thursday 08:01 then moves the next one to Thursday
// 09:00. No mark of a dispatch is kept here: until the anchor moves, a later tick finds the same
// occurrence and calls dispatch_routine again.
void RoutineScheduler::fire_schedules(const fs::path& vault, const std::vector<Routine>& routines,
                                      Clock::Wall now) {
  for (const Routine& routine : routines) {
    const RoutineFrontmatter& fm = routine.frontmatter;
    if (!fm.enabled || fm.trigger.kind != TriggerKind::Schedule || !fm.schedule) continue;
    auto schedule = parse_schedule(*fm.schedule);
    if (!schedule) {
      log::warn(kTarget, "[routines] {} has an unparseable schedule", fm.id);
      continue;
    }
    // Without any earlier firing the routine counts from when its file was last written (or
    // from the first tick that saw it, when that came first), so a new routine fires at its
    // first occurrence instead of never, and an occurrence missed while the program was closed
    // fires once at the first tick after start, as it does for a routine that has run before.
    const Clock::Wall seen = first_seen_.try_emplace(fm.id, now).first->second;
    std::optional<Clock::Wall> anchor = schedule_anchor(routine, unix_seconds(now));
    const Clock::Wall after =
        anchor ? *anchor
               : never_fired_since(vault, fm.id,
                                   std::chrono::time_point_cast<time::TimePoint::duration>(seen));
    // Kept apart from `after` because the fallback time is not a finished run: next_fire_after
    // must be able to tell that there was none.
    std::optional<time::TimePoint> anchor_tp;
    if (anchor) anchor_tp = std::chrono::time_point_cast<time::TimePoint::duration>(*anchor);
    auto next =
        next_fire_after(*schedule, std::chrono::time_point_cast<time::TimePoint::duration>(after),
                        resolve_time_zone(fm.timezone), anchor_tp);
    // No next firing is the normal end of a one-shot: set for 10:00 with its run finished at
    // 10:01, nothing lies strictly later, so it stays quiet.
    if (!next || !*next) continue;
    if (**next > std::chrono::time_point_cast<time::TimePoint::duration>(now)) continue;
    dispatch_routine(app_, db_, routine, TriggerKind::Schedule, TriggerContext{}, std::nullopt,
                     clock_);
  }
}

// A failed query answers false, so in doubt the event is treated as not yet handled and the
// routine fires.
bool RoutineScheduler::ran_for_event(std::string_view routine_id,
                                     const calendar::CalendarEvent& event) {
  // The firings remembered above are lost with the process; the run an earlier process made for
  // the event is not. The run keeps the event's start and title, not its id.
  auto conn = db_.get_connection();
  if (!conn) return false;
  // The title is compared with IS because `=` is never true for NULL, and an event may have no
  // title.
  auto st = conn->prepare(
      "SELECT 1 FROM routine_runs WHERE routine_id = ?1 AND trigger_kind = 'event_upcoming' "
      "AND json_extract(trigger_context, '$.event_starts_at_ms') = ?2 "
      "AND json_extract(trigger_context, '$.event_title') IS ?3 LIMIT 1");
  if (!st || !st->bind_all(routine_id, event.starts_at_ms, event.title)) return false;
  auto row = st->step();
  return row && *row;
}

Result<std::vector<calendar::CalendarEvent>> RoutineScheduler::fetch_events(
    uint32_t window_minutes) {
  if (options_.fetch_events) return options_.fetch_events(window_minutes);
  const http::Client client(calendar::calendar_client_options());
  return calendar::fetch_upcoming_events(client, app_, window_minutes, clock_);
}

// Works in two passes: the first picks the calendar routines and the longest lead, so that one
// fetch serves them all; the second matches each routine against each event. Without calendar
// routines nothing is fetched.
void RoutineScheduler::fire_calendar(const fs::path& user_scope,
                                     const std::vector<Routine>& routines) {
  std::vector<const Routine*> upcoming;
  std::optional<uint32_t> longest_lead;
  for (const Routine& r : routines) {
    if (!r.frontmatter.enabled || r.frontmatter.trigger.kind != TriggerKind::EventUpcoming)
      continue;
    upcoming.push_back(&r);
    if (auto lead = r.frontmatter.trigger.lead_minutes)
      longest_lead = std::max(longest_lead.value_or(0), *lead);
  }
  if (upcoming.empty()) return;
  // Leads of 10 and 45 minutes give a window of 50.
  const uint32_t window =
      longest_lead ? *longest_lead + kCalendarWindowExtraMinutes : kDefaultCalendarWindowMinutes;
  auto events = fetch_events(window);
  // Nothing has been marked as fired yet, so after a failed fetch the next tick simply tries
  // again.
  if (!events || events->empty()) return;

  // Gathered from the whole batch, so the filters for one event also know the domains of accounts
  // that other events came through.
  std::vector<std::string> own_addresses;
  for (const auto& e : *events)
    if (e.integration_email) own_addresses.push_back(*e.integration_email);
  const std::vector<std::string> own_domains = email_domains(own_addresses);

  // Read after the fetch, which can take seconds, so that the lead is measured from the present
  // and not from the start of the tick.
  const int64_t now_ms = unix_millis(clock_.wall_now());
  for (const Routine* routine : upcoming) {
    const RoutineFrontmatter& fm = routine->frontmatter;
    if (!fm.trigger.lead_minutes) continue;
    for (const calendar::CalendarEvent& event : *events) {
      const int64_t ahead = event.starts_at_ms - now_ms;
      // An event starting right now is too late, one exactly at the lead is in: for 10 minutes,
      // 600,000 ms ahead passes and 600,001 waits for a later tick. The lead is widened first
      // because a 32-bit product would wrap above 71,582 minutes.
      if (ahead <= 0 || ahead > int64_t{*fm.trigger.lead_minutes} * 60'000) continue;
      if (!autorecord::matches(fm.trigger.filters, event, own_domains)) continue;
      const std::string key = fmt::format("{}:{}:{}", fm.id, event.id, event.starts_at_ms);
      // The key holds the start, so an event moved to another time can fire again. It is stored
      // before the dispatch, so each key gets one attempt per process whatever the outcome.
      // Filters come earlier, which lets an event that matches only later still fire.
      if (!fired_events_.insert(key).second) continue;
      // Must stay in step with fired_events_: tick finds the keys to forget through this map
      // alone.
      fired_event_starts_[key] = event.starts_at_ms;
      // Webhook routines skip the query because their firings leave no run to find. For the others
      // it runs once per key, since the key is already stored.
      if (!fm.webhook() && ran_for_event(fm.id, event)) continue;

      TriggerContext context;
      context.event_title = event.title;
      context.event_starts_at_ms = event.starts_at_ms;
      for (const auto& a : event.attendees) context.attendees.push_back(a.email);
      if (!fm.webhook() && fm.delivery.into_meeting) {
        const StubFileWriter& write = options_.write_stub_file;
        auto folder_id = prepare_event_meeting(
            user_scope, db_, event,
            write ? write : StubFileWriter([](const db::MeetingDatabase& db, std::string_view id) {
              // On the scheduler's own thread: no pool task to wait for.
              return vault::markdown::write_meeting_file(db, id, {});
            }),
            clock_);
        if (folder_id) {
          context.meeting_id = *folder_id;
        } else {
          // The routine is still dispatched, only without a meeting_id in its context.
          log::warn(kTarget, "[routines] could not prepare a meeting for {}: {}",
                    event.title.value_or(""), folder_id.error().full_message());
        }
      }
      dispatch_routine(app_, db_, *routine, TriggerKind::EventUpcoming, std::move(context),
                       std::nullopt, clock_);
    }
  }
}

void RoutineScheduler::tick() {
  sweep();
  (void)webhook::start_webhook_drain(app_, options_.drain);

  // The lambda confines the early return: when the data directory is unavailable, the tick is
  // still counted and pruning still comes round.
  [&] {
    auto scope = db_.user_data_dir();
    if (!scope) {
      log::warn(kTarget, "[routines] tick failed: {}", scope.error().message());
      return;
    }
    const std::vector<Routine> routines = load_routines(*scope / "vault");
    const Clock::Wall now = clock_.wall_now();
    // Calendar firings of events long past can never repeat: their keys hold the start.
    const int64_t forget_before = unix_millis(now) - kForgetFiredEventAfterMs;
    for (auto it = fired_event_starts_.begin(); it != fired_event_starts_.end();) {
      if (it->second < forget_before) {
        // The set entry goes first, because the key is read through the iterator that the next
        // line invalidates.
        fired_events_.erase(it->first);
        it = fired_event_starts_.erase(it);
      } else {
        ++it;
      }
    }
    fire_schedules(*scope / "vault", routines, now);
    fire_calendar(*scope, routines);
  }();

  ++ticks_;
  // Counting comes before the test, so the first pruning is on tick 120, about an hour after
  // start, and not on the first tick.
  if (ticks_ % kPruneEveryTicks == 0) prune_deliveries();
}

void routine_scheduler_loop(app::App& app, RoutineSchedulerOptions options) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) {
    log::warn(kTarget, "[routines] scheduler not started: the meetings database is not available");
    if (options.on_restart_repaired) options.on_restart_repaired();
    return;
  }
  auto sleep = options.sleep ? options.sleep : [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  // Taken out before `options` is moved into the scheduler, as `sleep` was above; afterwards
  // neither could be relied on to be there.
  std::function<void()> repaired = std::move(options.on_restart_repaired);
  RoutineScheduler scheduler(app, *db, std::move(options));
  scheduler.reconcile_after_restart();
  if (repaired) repaired();
  while (sleep(kRoutineTick)) scheduler.tick();
}

}  // namespace vellumio::routines
