// The media retention sweep: when the user sets `media_retention_days`, a background task
// evicts (vault/media/eviction.h, scope all, no override) the media of every meeting and recording
// older than that many days whose uploads are confirmed. The sweep keeps nothing between
// passes: whether a session still needs work is read each time from its `media_evicted_at`,
// so a session whose media wait for upload is looked at again on every pass.
//
// Log lines start with "[media-retention-sweep]"; every failure is a warning that ends the
// pass early or skips one session, never the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "db/meeting_database.h"
#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio {
class WorkerPool;
}

namespace vellumio::media_retention_sweep {

inline constexpr std::chrono::seconds kFirstPassDelay{300};
// Counted from the end of the previous pass.
inline constexpr std::chrono::seconds kPassInterval{86'400};

// What the sweep asks of the session manager: the session id of the meeting being recorded,
// nothing when none is, or an error when the session manager does not answer.
class ActiveRecordingSource {
 public:
  virtual ~ActiveRecordingSource() = default;
  virtual Result<std::optional<std::string>> get_active_recording() = 0;
};

// The application state a pass draws on. Pointers that are null stand for state that start-up
// has not registered yet.
struct SweepContext {
  // Reads the settings anew; empty means settings::get_settings.
  std::function<settings::AppSettings()> get_settings;
  const db::MeetingDatabase* database = nullptr;
  ActiveRecordingSource* session_manager = nullptr;
  // The user scope folder (holding "vault" and "cache"); empty means portable::user_scope_dir.
  db::UserRootResolver user_scope;
  // The cut-off and the eviction marks are taken from here; null means the system clock.
  const Clock* clock = nullptr;
};

// What one pass did, as its summary line reports it.
struct SweepSummary {
  uint32_t retention_days = 0;
  uint64_t examined = 0;      // meetings-index entries plus recordings read
  uint64_t evicted = 0;       // sessions whose eviction deleted at least one file
  uint64_t sync_blocked = 0;  // sessions whose eviction left at least one file unsynced
};

// One pass. Nothing (and no log line) when the setting is absent or the pass ended early;
// otherwise the summary it also logs ("[media-retention-sweep] retention_days=D examined=N
// evicted=N sync_blocked=N").
std::optional<SweepSummary> run(const SweepContext& ctx);

// Waits `delay` or until `stop` is requested; false when stopped.
using Waiter = std::function<bool(std::chrono::seconds delay, std::stop_token stop)>;
// Sleeps on a condition variable that the stop request wakes.
bool wait_or_stop(std::chrono::seconds delay, std::stop_token stop);

// The background task: waits kFirstPassDelay, runs a pass on `pool` and waits for it to end,
// then waits kPassInterval from its end, again and again, until `stop` is requested. `stop` is
// looked at only while waiting, never during a pass. A pass that throws or cannot be run is
// logged ("[media-retention-sweep] sweep task panicked/join error: <error>") and the loop goes
// on. `wait` is for tests in virtual time; empty means wait_or_stop.
void media_retention_loop(const SweepContext& ctx, WorkerPool& pool, std::stop_token stop,
                          Waiter wait = {});

}  // namespace vellumio::media_retention_sweep
