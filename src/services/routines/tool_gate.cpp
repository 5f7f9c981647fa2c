/*
 * Refuses every call put to it, since nobody is present to approve one, and turns the first
 * refusal into a parked run. approve stores the pending call in the database, announces it as an
 * event and raises the stop flag it may share with the creator of the gate. stop_error then tells
 * a run that used up its parks from one that is merely waiting.
 */
#include "routines/tool_gate.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "llm/agent/guards.h"
#include "routines/claim.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::routines {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineApprovalNeeded);

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::commands::routines"};
}

// A null `stop_flag` is replaced by a private one, so the other methods can use it unchecked.
RoutineToolGate::RoutineToolGate(std::string run_id, std::string routine_name,
                                 const db::MeetingDatabase& db, EventSink& events,
                                 uint32_t park_seq, std::shared_ptr<std::atomic<bool>> stop_flag)
    : run_id_(std::move(run_id)),
      routine_name_(std::move(routine_name)),
      db_(db),
      events_(events),
      park_seq_(park_seq),
      stop_flag_(stop_flag ? std::move(stop_flag) : std::make_shared<std::atomic<bool>>(false)) {}

bool RoutineToolGate::approve(const llm::agent::GatedToolCall& call) {
  // Letting the call through here would run a write nobody approved; ending the run is the
  // only safe answer once the run has used up its parks.
  if (park_seq_ >= kMaxRunParks) {
    // exchange returns the previous value, so the warning appears only if the flag was still down.
    if (!stop_flag_->exchange(true))
      log::warn(kTarget, "[routines] run {} asked for approval again after {} parks; ending it",
                run_id_, park_seq_);
    too_many_ = true;
    return false;
  }
  // Further calls after the first are refused here, which keeps them from overwriting the pending
  // one.
  if (stop_flag_->exchange(true)) return false;

  nlohmann::ordered_json pending;
  pending["tool"] = call.name;
  pending["args"] = call.raw_arguments;
  // A failed park is logged, and the call is still refused.
  if (auto parked = park_run_for_approval(db_, run_id_, json::dump(pending)); !parked)
    log::warn(kTarget, "[routines] could not park for approval: {}", parked.error().message());
  (void)llm::agent::mark_write_decision(db_, run_id_);

  const RoutineApprovalNeeded payload{run_id_, std::string(call.name), routine_name_};
  (void)emit_event(events_, kApprovalNeededEvent, wire::dump(payload));
  return false;
}

std::optional<std::string> RoutineToolGate::stop_error() const {
  if (too_many_) return std::string(kTooManyApprovals);
  return std::nullopt;
}

}  // namespace vellumio::routines
