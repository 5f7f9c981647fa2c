// What a routine's trigger would have done, for the editor to show before the routine is saved:
// a schedule replayed over the last seven days, or the coming calendar events an event trigger
// would fire for, and the next firing. Reads nothing of the vault and writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "routines/definition.h"
#include "util/error.h"
#include "util/time.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::calendar {
struct CalendarEvent;
}

namespace vellumio::commands::routines {

// How far back a schedule is replayed, and the most firings counted.
inline constexpr int64_t kReplaySeconds = 604'800;
inline constexpr uint32_t kMaxReplayedFirings = 500;
// How far ahead calendar events are counted.
inline constexpr uint32_t kPreviewWindowMinutes = 10'080;
// The lead of an event trigger that names none.
inline constexpr int64_t kDefaultLeadMs = 1'800'000;

struct TriggerPreview {
  uint32_t would_have_run = 0;             // 0 whenever `unavailable` is set
  std::optional<int64_t> next_at;          // Unix seconds
  std::optional<std::string> unavailable;  // why the count is not knowable
  bool operator==(const TriggerPreview&) const = default;
};
VELLUMIO_WIRE_RECORD(TriggerPreview, would_have_run, next_at, unavailable)
VELLUMIO_WIRE_NOTES(
    TriggerPreview,
    {"would_have_run", " Firings over the last seven days, had this trigger been live."},
    {"next_at", " The next firing, for triggers that have a clock."},
    {"unavailable",
     " Set when the count is not knowable — an event trigger with no calendar connected, say. The "
     "UI shows this instead of a misleading zero."})

// The calendar as the event branch asks it.
class PreviewCalendar {
 public:
  virtual ~PreviewCalendar() = default;
  // False when no HTTP client can be made for the lookup.
  virtual bool connect() = 0;
  // The events of the coming `window_minutes` (the calendar cache may serve them).
  virtual Result<std::vector<vellumio::calendar::CalendarEvent>> upcoming(
      uint32_t window_minutes) = 0;
};
// The signed-in account's calendar through the calendar client (15 s per request).
std::unique_ptr<PreviewCalendar> program_preview_calendar(app::App& app);

// By the trigger's kind:
//   meeting_started, meeting_ended, manual: 0, null, "runs on demand";
//   schedule: "no schedule set" without one; the parser's error for a text it refuses (the
//     only failure); else the firings in (now - 7 days, now] replayed in the routine's zone
//     (an unknown or empty name is UTC), at most 500, and the next firing after now;
//   event_upcoming: "no calendar connected" without a client, "no upcoming events" when the
//     lookup fails or finds none; else the events the trigger's filters accept and the earliest
//     start minus the lead (which may lie in the past).
Result<TriggerPreview> preview_trigger(const vellumio::routines::RoutineFrontmatter& frontmatter,
                                       PreviewCalendar& calendar, time::TimePoint now);

}  // namespace vellumio::commands::routines
