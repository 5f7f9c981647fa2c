// The routine scheduler: the routines engine's one long-lived task. At start it fails the runs
// a previous process left open; then every 30 s (from the end of one tick to the start of the
// next) it fails runs whose lease expired, cancels approvals nobody answered within a day,
// starts a webhook drain unless one still runs, fires scheduled routines that are due and
// calendar routines whose event enters their lead window (preparing the event's meeting where
// the answer goes into it), and on every 120th tick removes old deliveries.
//
// It decides only when to fire; dispatch_routine does the firing. Everything is derived afresh
// on each tick from the routine files, `routine_runs`, `routine_deliveries` and the calendar;
// in memory it keeps only the calendar firings already made and when it first saw each
// routine (one that never fired counts from when its file was last written, if that is
// earlier). Logs under "vellumio_app_lib::routines::scheduler". One thread owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calendar/calendar_event.h"
#include "db/meeting_database.h"
#include "routines/definition.h"
#include "routines/scheduler/stub.h"
#include "routines/webhook/worker.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::routines {

inline constexpr std::chrono::milliseconds kRoutineTick{30'000};
inline constexpr uint64_t kPruneEveryTicks = 120;
inline constexpr int64_t kApprovalLimitSeconds = 86'400;
inline constexpr int64_t kDeliveredRetentionSeconds = 2'592'000;
inline constexpr int64_t kFailedRetentionSeconds = 7'776'000;
// Added to the largest lead time; also the whole window when no routine sets a lead.
inline constexpr uint32_t kCalendarWindowExtraMinutes = 5;
inline constexpr uint32_t kDefaultCalendarWindowMinutes = 35;
// Calendar firings whose event started longer ago than this are forgotten.
inline constexpr int64_t kForgetFiredEventAfterMs = 86'400'000;

struct RoutineSchedulerOptions {
  // Null: the system clock.
  const Clock* clock = nullptr;
  // Waits before each tick; the loop ends when it returns false (only tests end it). Empty: the
  // thread sleeps.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // The upcoming calendar events of the next `window_minutes`. Empty: the cloud calendar
  // client with its 15 s time-out.
  std::function<Result<std::vector<calendar::CalendarEvent>>(uint32_t window_minutes)> fetch_events;
  // Writes a prepared meeting's file. Empty: the meeting file writer on the app's pool.
  StubFileWriter write_stub_file;
  // Passed to each drain pass.
  webhook::WorkerOptions drain;
  // Told once, when the restart repair is done (or cannot run): start-up waits for it before it
  // serves commands, so that the repair never fails a run this process has just claimed.
  std::function<void()> on_restart_repaired;
};

class RoutineScheduler {
 public:
  RoutineScheduler(app::App& app, db::MeetingDatabase db, RoutineSchedulerOptions options = {});
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  // Fails the queued and running runs of a previous process ("Interrupted by app restart").
  void reconcile_after_restart();
  // One tick, then the pruning when the tick count reaches a multiple of kPruneEveryTicks.
  void tick();
  // Removes delivered rows older than 30 days and failed rows older than 90.
  void prune_deliveries();

  uint64_t ticks() const { return ticks_; }
  const std::set<std::string>& fired_events() const { return fired_events_; }

 private:
  void sweep();
  void fire_schedules(const std::filesystem::path& vault, const std::vector<Routine>& routines,
                      Clock::Wall now);
  void fire_calendar(const std::filesystem::path& user_scope, const std::vector<Routine>& routines);
  std::optional<Clock::Wall> schedule_anchor(const Routine& routine, int64_t now);
  // True when a run of the routine was made for the event (by its start and title), in this
  // process or an earlier one.
  bool ran_for_event(std::string_view routine_id, const calendar::CalendarEvent& event);
  Result<std::vector<calendar::CalendarEvent>> fetch_events(uint32_t window_minutes);

  app::App& app_;
  db::MeetingDatabase db_;
  RoutineSchedulerOptions options_;
  const Clock& clock_;
  uint64_t ticks_ = 0;
  std::set<std::string> fired_events_;
  std::map<std::string, int64_t> fired_event_starts_;  // key -> event start (ms), for forgetting
  std::map<std::string, Clock::Wall> first_seen_;      // routine id -> first tick that saw it
};

// The task: the restart repair, then a tick every kRoutineTick for ever. Uses the managed
// MeetingDatabase; without one it logs and ends. `on_restart_repaired` is called in both cases.
void routine_scheduler_loop(app::App& app, RoutineSchedulerOptions options = {});

}  // namespace vellumio::routines
