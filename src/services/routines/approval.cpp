/*
 * Carries out the user's answer to a run parked for approval. The stored approval record is read
 * back first, and its shape picks the path: with a conversation, the call's result is written into
 * the messages and the agent goes on from there; without one, the run ends on the call's own
 * outcome. Both paths first take the run out of its parked state through resume_run_from_approval,
 * and only then run the tool, extend the trace and announce the result. The database row holds the
 * state shared with the agent and with a cancelling user, so it is read again after the agent
 * returns.
 */
#include "routines/approval.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <chrono>
#include <limits>
#include <utility>

#include "llm/agent/guards.h"
#include "llm/agent/step.h"
#include "routines/definition.h"
#include "routines/section_write.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::routines {

namespace {

using llm::agent::AgentStep;
using llm::agent::AgentToolOutcome;
using nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::routines::approval"};

int64_t unix_seconds(const Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// Bookkeeping after the run's main action: a failure is noted and the resolution goes on.
template <class T>
void ignore_failure(const Result<T>& r, std::string_view what) {
  if (!r) log::debug(kTarget, "[routines] {} failed: {}", what, r.error().full_message());
}

// The name is used only in events, so a vault or routine file that cannot be read falls back to
// the routine id instead of stopping the resolution.
std::string routine_name_of(const ApprovalServices& s, const RoutineRun& run) {
  if (!s.vault_root) return run.routine_id;
  auto vault = s.vault_root();
  if (!vault) return run.routine_id;
  auto routine = load_routine(*vault, run.routine_id);
  return routine ? routine->frontmatter.display_name : run.routine_id;
}

// Points into `object`, so the result is good only while that value is neither changed nor
// destroyed. Null stands for a missing key.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both count as unequal, so callers need no checks of
// their own.
bool is_string_equal(const json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The id of the latest call of `tool` among the assistant messages, latest message first.
std::optional<std::string> parked_call_id(const std::vector<json>& messages,
                                          std::string_view tool) {
  // Both loops run backwards, because the same tool may have been called before. If one message
  // holds calls c1 and c2 of the tool, c2 is the one found. A matching call without a string id is
  // passed over and the search goes on to earlier ones.
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    if (!m->is_object()) continue;
    const json* calls = member(*m, "tool_calls");
    if (!calls || !calls->is_array() || calls->empty()) continue;
    for (auto c = calls->rbegin(); c != calls->rend(); ++c) {
      if (!c->is_object()) continue;
      const json* function = member(*c, "function");
      if (!function || !function->is_object() || !is_string_equal(member(*function, "name"), tool))
        continue;
      const json* id = member(*c, "id");
      if (id && id->is_string()) return id->get<std::string>();
    }
  }
  return std::nullopt;
}

// Appends the two steps of the resolved call to the run's trace and counts the call.
void record_resolved_call(const ApprovalServices& s, std::string_view run_id,
                          const PendingApproval& pending, const AgentToolOutcome& outcome) {
  // The stored steps are read first because record_approved_call is handed the whole list, old
  // steps and new, as one JSON text.
  std::vector<RunStep> steps;
  if (auto stored = read_run_steps(s.db, run_id); stored && *stored)
    steps = RunStep::deserialize_list(**stored);
  for (RunStep& step :
       resolved_call_steps(run_id, pending, outcome.ok, outcome.text, unix_seconds(s.clock)))
    steps.push_back(std::move(step));
  // A declined or failed call is not counted as a write, whatever its tool. The arguments take
  // part in the classification only when they were parsed; otherwise null is passed and the tool
  // name has to decide.
  const bool counts_as_write =
      outcome.ok &&
      classify_tool_access(pending.tool, pending.arguments_read ? &pending.arguments : nullptr) ==
          ToolAccess::kWrite;
  ignore_failure(record_approved_call(s.db, run_id, run_steps_to_json(steps), counts_as_write),
                 "record approved call");
}

// The state is stored before the events go out, so a listener that reads the run on hearing of its
// end looks at a row already updated. A failed update is logged and the events are still sent.
void end_run(const ApprovalServices& s, const RoutineRun& run, std::string_view routine_name,
             bool approved, RunState state, std::optional<std::string_view> error) {
  ignore_failure(finish_run(s.db, run.id, state, error, s.clock), "finish run");
  emit_resolution_events(s.events, run, routine_name, approved, run_state_text(state), error);
}

struct Roots {
  std::filesystem::path vault;
  std::filesystem::path cache;
};

// Either both folders are resolved or the caller gets an error, so a Roots value that came from
// here is never half filled.
Result<Roots> resolve_roots(const ApprovalServices& s) {
  if (!s.vault_root || !s.cache_root) return fail("the user data folders are not available");
  Roots roots;
  roots.vault = VL_TRY(s.vault_root());
  roots.cache = VL_TRY(s.cache_root());
  return roots;
}

AgentToolOutcome run_approved_call(const ApprovalServices& s, const Roots& roots,
                                   const PendingApproval& pending) {
  // A missing executor becomes a failed outcome, not an error: by now the run is out of its parked
  // state, and a failed outcome still gets recorded and lets the run reach an end.
  if (!s.run_call) return {false, fmt::format("{} is not available", pending.tool)};
  return s.run_call(roots.vault, roots.cache, pending.tool, pending.arguments);
}

// For an approval stored without its conversation. There is nothing for an agent to continue, so
// declining cancels the run and approving ends it with the result of the one call. `roots` must be
// set when `approved` is true.
Status resolve_legacy(const ApprovalServices& s, const RoutineRun& run,
                      std::string_view routine_name, const PendingApproval& pending, bool approved,
                      const std::optional<Roots>& roots) {
  // On false this returns success at once: no tool has run, and nothing has been recorded or
  // announced.
  if (!VL_TRY(resume_run_from_approval(s.db, run.id, s.clock))) return {};
  if (!approved) {
    ignore_failure(llm::agent::mark_write_decision(s.db, run.id), "mark write decision");
    const std::string error = fmt::format("You declined {}.", pending.tool);
    ignore_failure(finish_run(s.db, run.id, RunState::kCancelled, error, s.clock), "finish run");
    emit_resolution_events(s.events, run, routine_name, approved, "cancelled", std::nullopt);
    return {};
  }
  // `roots` can be dereferenced here because the declined case has already returned.
  const AgentToolOutcome outcome = run_approved_call(s, *roots, pending);
  record_resolved_call(s, run.id, pending, outcome);
  const std::string answer =
      outcome.ok ? fmt::format("You approved {}. {}", pending.tool, outcome.text)
                 : fmt::format("{} failed after you approved it: {}", pending.tool, outcome.text);
  // Stored before end_run announces the end, and for a failed call too, so the run has a readable
  // answer either way.
  ignore_failure(set_run_answer(s.db, run.id, answer), "set run answer");
  if (outcome.ok)
    end_run(s, run, routine_name, approved, RunState::kSucceeded, std::nullopt);
  else
    end_run(s, run, routine_name, approved, RunState::kFailed, outcome.text);
  return {};
}

// For an approval stored with its conversation. `pending.messages` must be set, since it is
// dereferenced unchecked, and `roots` must be set when `approved` is true. `pending` comes by
// value because its messages are moved out.
Status resolve_conversation(const ApprovalServices& s, const RoutineRun& run,
                            std::string_view routine_name, PendingApproval pending, bool approved,
                            const std::optional<Roots>& roots) {
  if (!VL_TRY(resume_run_from_approval(s.db, run.id, s.clock))) return {};
  ignore_failure(llm::agent::mark_write_decision(s.db, run.id), "mark write decision");

  // A refusal takes the form of a failed call whose text speaks to the model, so declined and
  // approved calls share the steps below: both are traced, and both are answered in the
  // conversation.
  const AgentToolOutcome outcome =
      approved ? run_approved_call(s, *roots, pending)
               : AgentToolOutcome{false, declined_call_result(pending.tool)};
  record_resolved_call(s, run.id, pending, outcome);
  // From here on `pending.messages` is moved from; only the tool name and park_seq are still read.
  std::vector<json> messages = std::move(*pending.messages);
  answer_parked_call(messages, pending.tool, outcome.text);

  // A routine whose file is gone cannot go on; what the call gave is all the run has.
  Result<Routine> routine = [&]() -> Result<Routine> {
    // A declined call arrives without resolved folders, so the vault is looked up here for it. A
    // failure at this point is handled like a routine that cannot be loaded, and the run still
    // ends.
    if (roots) return load_routine(roots->vault, run.routine_id);
    if (!s.vault_root) return fail("the vault is not available");
    return load_routine(VL_TRY(s.vault_root()), run.routine_id);
  }();
  if (!routine) {
    log::info(kTarget,
              "[routines] {}: routine {} cannot be loaded ({}); ending the run with the "
              "call's result",
              run.id, run.routine_id, routine.error().message());
    ignore_failure(set_run_answer(s.db, run.id, outcome.text), "set run answer");
    end_run(s, run, routine_name, approved, RunState::kSucceeded, std::nullopt);
    return {};
  }

  // The context stored with the run is used again, so the choice of answer target and the delivery
  // below follow the trigger that started it.
  const TriggerContext context = TriggerContext::parse_or_empty(run.trigger_context);
  auto toolset = build_routine_toolset(s.app, s.db, routine->frontmatter, s.toolset_sources);
  if (!toolset) {
    const std::string error =
        fmt::format("could not rebuild the routine's tools: {}", toolset.error().full_message());
    end_run(s, run, routine_name, approved, RunState::kFailed, error);
    return {};
  }
  // The toolset was just built afresh from the definition, so the note-creating tools have to be
  // taken out of it here whenever the answer goes to a target other than Standalone.
  if (answer_target(routine->frontmatter.delivery, context) != AnswerTarget::Standalone)
    remove_note_creation_tools(*toolset);

  // The prompt stays empty because the resumed messages already carry the conversation. The
  // conversation id is derived from the run, so run "42" gives "routine-42". park_seq is passed
  // along so that the count of parks continues instead of starting over.
  Result<std::string> answer =
      s.run_agent
          ? s.run_agent(RoutineAgentCall{.routine = *routine,
                                         .run_id = run.id,
                                         .toolset = std::move(*toolset),
                                         .prompt = {},
                                         .conversation_id = fmt::format("routine-{}", run.id),
                                         .resume_messages = std::move(messages),
                                         .park_seq = pending.park_seq})
          : fail("the routine agent is not available");

  // The row is consulted before the agent's return value, so a new park or a cancellation wins
  // even if the agent came back with an error. If the state cannot be read, the return value alone
  // decides.
  if (auto state = read_run_state(s.db, run.id); state && *state) {
    if (**state == RunState::kWaitingForUser) {
      // Parked anew: the run is the new approval's now, and it has not ended.
      emit_approval_resolved(s.events, run.id, approved);
      return {};
    }
    // Cancelled by the user while the resumed agent worked: the cancellation stands, and what
    // the agent produced after it is not delivered nor announced as a success.
    if (**state == RunState::kCancelled) {
      // No finish_run here, as the row already says cancelled; only the events are still owed.
      emit_resolution_events(s.events, run, routine_name, approved, "cancelled", "Cancelled");
      return {};
    }
  }

  if (!answer) {
    const std::string error = answer.error().full_message();
    end_run(s, run, routine_name, approved, RunState::kFailed, error);
    return {};
  }
  // end_run is not used for success because delivery belongs between its two halves: the answer is
  // stored, the run finished, the output delivered, and only then is the end announced.
  ignore_failure(set_run_answer(s.db, run.id, *answer), "set run answer");
  ignore_failure(finish_run(s.db, run.id, RunState::kSucceeded, std::nullopt, s.clock),
                 "finish run");
  deliver_run_output(DeliveryServices{.db = s.db, .events = s.events, .clock = s.clock}, *routine,
                     run.id, *answer, context);
  emit_resolution_events(s.events, run, routine_name, approved, "succeeded", std::nullopt);
  return {};
}

}  // namespace

// Never reports an error: a part that is absent or has the wrong type keeps its default, and the
// other parts are still read. With no usable record at all, the result has no messages, which
// sends the run down the path without a conversation.
PendingApproval read_pending_approval(const std::optional<std::string>& text) {
  PendingApproval out;
  if (!text) return out;
  // Lenient about repeated keys: the agent loop wrote this record, and a conversation that
  // holds one is still better resumed than dropped.
  const json v = json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return out;
  if (const json* tool = member(v, "tool"); tool && tool->is_string())
    out.tool = tool->get<std::string>();
  // The arguments are JSON text inside a JSON string, hence the second parse: "{\"n\":1}" becomes
  // an object with n = 1. If that parse fails, arguments_read stays false, which keeps the default
  // value from being classified as if it were the real arguments.
  if (const json* args = member(v, "args"); args && args->is_string()) {
    json parsed = json::parse(args->get_ref<const std::string&>(), nullptr, false);
    if (!parsed.is_discarded()) {
      out.arguments = std::move(parsed);
      out.arguments_read = true;
    }
  }
  // An empty array counts as no conversation, so `messages`, when set, holds at least one entry.
  if (const json* messages = member(v, "messages");
      messages && messages->is_array() && !messages->empty())
    out.messages = messages->get<std::vector<json>>();
  // A negative, fractional or non-numeric value is ignored and the default stays. As for the
  // limit, 4294967295 is kept as it is and 4294967296 becomes 4294967295.
  if (const json* seq = member(v, "park_seq"); seq && seq->is_number_unsigned()) {
    // Past 32 bits it saturates rather than wrapping to a small count, which would hand the
    // run a fresh allowance of parks.
    const uint64_t n = seq->get<uint64_t>();
    out.park_seq = n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                            : static_cast<uint32_t>(n);
  }
  return out;
}

// Written for the model: this text becomes the content of the call's result in the resumed
// conversation.
std::string declined_call_result(std::string_view tool) {
  return fmt::format(
      "The user declined {}. Do not try it again \u2014 continue without it, and say what you "
      "could not do.",
      tool);
}

// Replaces the content of the tool message already in place for the parked call, so the call keeps
// a single result and the order of the messages does not change.
void answer_parked_call(std::vector<json>& messages, std::string_view tool,
                        std::string_view result) {
  if (auto id = parked_call_id(messages, tool)) {
    for (json& m : messages) {
      if (!m.is_object() || !is_string_equal(member(m, "role"), "tool") ||
          !is_string_equal(member(m, "tool_call_id"), *id))
        continue;
      m["content"] = std::string(result);
      return;
    }
  }
  // Reached when no call of the tool has a string id, or no tool message carries the id found. A
  // tool message must name the call it answers, so the result goes in as a user message instead,
  // such as "Result of x: done".
  messages.push_back(
      json{{"role", "user"}, {"content", fmt::format("Result of {}: {}", tool, result)}});
}

// Both steps share one id made from the run id, which pairs the result with its call in the trace,
// and both carry the same time.
std::vector<RunStep> resolved_call_steps(std::string_view run_id, const PendingApproval& pending,
                                         bool ok, std::string_view result, int64_t at) {
  const std::string id = fmt::format("approved-{}", run_id);
  RunStep call;
  call.at = at;
  call.access =
      classify_tool_access(pending.tool, pending.arguments_read ? &pending.arguments : nullptr);
  call.step =
      AgentStep{AgentStep::ToolCall{id, pending.tool, vellumio::json::dump(pending.arguments)}};
  RunStep answer;
  answer.at = at;
  answer.access = classify_tool_access(pending.tool);
  // Only the trace copy is cut to kApprovedPreviewChars; the answer and the conversation get the
  // full text from the outcome.
  answer.step = AgentStep{AgentStep::ToolResult{
      id, pending.tool, ok, std::string(text::truncate_chars(result, kApprovedPreviewChars))}};
  return {std::move(call), std::move(answer)};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineApprovalResolved);

// A failed emit is only logged, so it cannot undo or stop a resolution that has already taken
// effect.
void emit_approval_resolved(EventSink& events, std::string_view run_id, bool approved) {
  const RoutineApprovalResolved resolved{approved, std::string(run_id)};
  if (auto r = emit_event(events, kApprovalResolvedEvent, vellumio::wire::dump(resolved)); !r)
    log::debug(kTarget, "[routines] emit failed: {}", r.error().message());
}

// Sends two events in a fixed order: first that the approval was answered, then that the run
// ended. Not for a run that parked again, which sends the first one alone.
void emit_resolution_events(EventSink& events, const RoutineRun& run, std::string_view routine_name,
                            bool approved, std::string_view state,
                            std::optional<std::string_view> error) {
  emit_approval_resolved(events, run.id, approved);
  RoutineRunEvent ended{run.routine_id, std::string(routine_name), run.id, std::string(state),
                        std::nullopt};
  if (error) ended.error = std::string(*error);
  // The end of a resumed run has always been written with its keys in byte order.
  if (auto r = emit_event(events, kRunEvent, vellumio::json::dump(json(ended))); !r)
    log::debug(kTarget, "[routines] emit failed: {}", r.error().message());
}

// An unknown run is an error, while a run that is no longer waiting is a success with nothing
// done, so answering a second time does no harm to the caller.
Status resume_parked_run(const ApprovalServices& s, std::string_view run_id, bool approved) {
  std::optional<RoutineRun> found = VL_TRY(read_routine_run(s.db, run_id));
  if (!found) return fail("{}", kRunNoLongerExists);
  const RoutineRun& run = *found;
  // Answered already, given up or cancelled meanwhile: nothing is left to resolve.
  if (run.state != RunState::kWaitingForUser) return {};

  PendingApproval pending = read_pending_approval(run.pending_approval);
  const std::string routine_name = routine_name_of(s, run);

  // The folders the approved call needs are resolved while the run is still parked: failing
  // after the resume update would leave it running with nobody driving it and lose the
  // user's answer, where failing here lets them answer again.
  std::optional<Roots> roots;
  // Left empty for a refusal, which runs no tool and so must not fail over a missing folder. Both
  // paths below rely on `approved` implying that `roots` is set.
  if (approved) roots = VL_TRY(resolve_roots(s));

  if (!pending.messages) return resolve_legacy(s, run, routine_name, pending, approved, roots);
  return resolve_conversation(s, run, routine_name, std::move(pending), approved, roots);
}

}  // namespace vellumio::routines
