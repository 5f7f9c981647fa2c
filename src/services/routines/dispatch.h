// The one entry through which a trigger fires a routine.
//
// An agent routine passes its guards (minimum gap, quiet hours, connected accounts), claims a
// run and starts the runner as a detached worker-pool task; a webhook routine builds its
// payload and queues one durable delivery row, which the webhook drain sends later. Dispatch
// never fails towards its caller: every outcome ends in a log line (target
// "vellumio_app_lib::routines::dispatch", tag "[routines]") or a started task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/claim.h"
#include "routines/definition.h"
#include "routines/runner.h"
#include "util/clock.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio {
class EventSink;
}

namespace vellumio::routines {

// The agent that carries out a claimed run. Its execution lives in routines/agent, above
// this area, so start-up manages one of these; tests manage a fake. Without one a claimed run
// fails with kNoRoutineAgentMessage.
struct RoutineAgentHook {
  std::function<RoutineAgent(app::App& app, const db::MeetingDatabase& db, EventSink& events)>
      make_agent;
};
inline constexpr std::string_view kNoRoutineAgentMessage = "the routine agent is not available";

// Why a firing was held back; logged by these names.
enum class SuppressReason { MinGap, QuietHours };
std::string_view suppress_reason_name(SuppressReason reason);

// The text stored as a run's trigger kind: "schedule", "event_upcoming", "meeting_started",
// "meeting_ended" (and "manual", which never passes through dispatch).
std::string_view trigger_kind_text(TriggerKind kind);

// The minute of the day (0-1439) of `now` in the IANA zone `zone_name`; a name the zone
// database does not hold reads as UTC.
unsigned local_minute_of_day(std::string_view zone_name, Clock::Wall now);

// The guards of an agent firing, minimum gap first: none when the firing may go on.
// `last_finished_at` is the end of the routine's last finished run, in Unix seconds.
std::optional<SuppressReason> firing_suppressed(const RoutineFrontmatter& routine, TriggerKind kind,
                                                std::optional<int64_t> last_finished_at,
                                                Clock::Wall now);

// Whether every connector account the routine's tools use is disconnected: true only when its
// tools name at least one toolkit, the statuses are known (`active` present) and none of those
// toolkits is among `active` (ASCII case ignored).
bool accounts_all_disconnected(const std::vector<std::string>& tools,
                               const std::optional<std::vector<std::string>>& active);

// "<routine id>:<meeting id>" when the context names a meeting.
std::optional<std::string> delivery_dedup_key(std::string_view routine_id,
                                              const TriggerContext& context);

// Fires `routine` for a firing of `kind` (any kind but manual). `meeting_folder` is the
// meeting the firing concerns (absent for schedule and calendar firings); it feeds the webhook
// payload. The detached run keeps a copy of `db` and refers to `clock`, which must outlive it.
void dispatch_routine(app::App& app, const db::MeetingDatabase& db, const Routine& routine,
                      TriggerKind kind, TriggerContext context,
                      const std::optional<std::filesystem::path>& meeting_folder,
                      const Clock& clock = SystemClock::instance());

}  // namespace vellumio::routines
