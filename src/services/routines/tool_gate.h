// The approval gate of a routine run. Nobody watches a routine while it runs, so a call that
// needs the user's approval is never waited for: the run is parked (its row moves to
// waiting_for_user with the call it wanted to make), the front-end is told, and the loop ends
// at its next turn. The routines engine keeps the conversation and resumes the run once the
// user has decided.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/agent/loop.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio {
class EventSink;
}

namespace vellumio::routines {

inline constexpr std::string_view kApprovalNeededEvent = "routines://approval-needed";
// Its payload: the parked run, the tool that waits and the routine's name.
struct RoutineApprovalNeeded {
  std::string run_id;
  std::string tool;
  std::string routine_name;
};
VELLUMIO_WIRE_RECORD(RoutineApprovalNeeded, run_id, tool, routine_name)
// A run is parked at most this many times; asked once more, it ends instead.
inline constexpr uint32_t kMaxRunParks = 5;
inline constexpr std::string_view kTooManyApprovals = "routine asked for approval too many times";

class RoutineToolGate final : public llm::agent::ToolApprovalGate {
 public:
  // `park_seq`: how many times the run has been parked already. `stop_flag` is the loop's.
  RoutineToolGate(std::string run_id, std::string routine_name, const db::MeetingDatabase& db,
                  EventSink& events, uint32_t park_seq,
                  std::shared_ptr<std::atomic<bool>> stop_flag);

  // Never lets a call run. The first gated call of a run parks it and sets the stop flag; later
  // ones find the flag set and are only denied. A run parked kMaxRunParks times is not parked
  // again: the flag is set and the run ends with kTooManyApprovals, the call never executed.
  bool approve(const llm::agent::GatedToolCall& call) override;
  std::optional<std::string> stop_error() const override;

 private:
  std::string run_id_;
  std::string routine_name_;
  const db::MeetingDatabase& db_;
  EventSink& events_;
  uint32_t park_seq_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  bool too_many_ = false;
};

}  // namespace vellumio::routines
