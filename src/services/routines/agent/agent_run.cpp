/*
 * Runs one routine through the language-model agent loop and keeps its run row current while it
 * works. The loop reports each step to a RunStepRecorder, which updates the shared RunProgress,
 * persists it, renews the lease and emits an event. The tool gate and the loop share a stop flag;
 * once it is set, the conversation is stored with the pending approval so that a later call can
 * resume it. A resumed call first loads the stored steps and counts, since each write replaces the
 * whole trace. After the loop the outcome is recorded, and an answer also goes to the
 * conversation.
 */
#include "routines/agent/agent_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <variant>

#include "app_handle/app.h"
#include "harness/environment.h"
#include "llm/agent/interactive.h"
#include "llm/tool_scope.h"
#include "portable/portable.h"
#include "processing/chat_llm.h"
#include "routines/claim.h"
#include "routines/tool_gate.h"
#include "settings/store.h"
#include "util/crypto.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/chat/chat.h"

namespace vellumio::routines {

namespace {

namespace agent_llm = vellumio::llm::agent;
using agent_llm::AgentStep;
using nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::commands::routines"};
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

// The test subtracts instead of adding, so it cannot wrap itself: with a at kMax32 - 1 and b at 5,
// 5 > 1 holds and the result is kMax32.
uint32_t add_saturating(uint32_t a, uint32_t b) { return b > kMax32 - a ? kMax32 : a + b; }

int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
      .count();
}

// Usage is left out until some has been reported, which keeps "not known" apart from zero tokens.
// The caller must hold the progress lock when other threads can reach p.
RunOutcome outcome_of(const RunProgress& p, const std::string& model_label) {
  RunOutcome out;
  out.model = model_label;
  if (p.usage_seen)
    out.usage = RunOutcome::TokenUsage{p.input_tokens, p.output_tokens, p.cached_tokens};
  out.tool_calls = p.tool_calls;
  out.writes = p.writes;
  return out;
}

// A resumed run goes on from what the run row holds (the approved call included), so that its
// first persisted step does not wipe the trace and the counts of the part before the park.
void seed_from_stored_run(RunProgress& p, const db::MeetingDatabase& db, std::string_view run_id) {
  if (auto steps = read_run_steps(db, run_id); steps && *steps)
    p.steps = RunStep::deserialize_list(**steps);
  auto run = read_routine_run(db, run_id);
  if (!run || !*run) return;
  const RoutineRun& r = **run;
  p.tool_calls = r.tool_calls;
  p.writes = r.writes;
  // Tests presence, not size: a stored count of 0 still marks usage as seen.
  if (r.input_tokens || r.output_tokens || r.cached_tokens) {
    p.usage_seen = true;
    p.input_tokens = r.input_tokens.value_or(0);
    p.output_tokens = r.output_tokens.value_or(0);
    p.cached_tokens = r.cached_tokens.value_or(0);
  }
}

// The pending approval rewritten with the conversation to resume from and the next park count.
void store_parked_conversation(const db::MeetingDatabase& db, std::string_view run_id,
                               agent_llm::SharedConversation& snapshot, uint32_t park_seq) {
  std::vector<json> messages;
  {
    std::lock_guard lock(snapshot.m);
    // Copied under the lock so that the parsing and the database work below run without it.
    messages = snapshot.messages;
  }
  // Without messages there is nothing to resume from, and the stored approval is left as it is.
  if (messages.empty()) return;
  auto run = read_routine_run(db, run_id);
  if (!run || !*run || !(*run)->pending_approval) return;
  json stored = json::parse(*(*run)->pending_approval, nullptr, false);
  if (stored.is_discarded()) return;
  // A missing key, or a stored value that is not an object, gives null instead of an error.
  auto member = [&](const char* key) {
    return stored.is_object() && stored.contains(key) ? nlohmann::ordered_json(stored[key])
                                                      : nlohmann::ordered_json(nullptr);
  };
  // The ordered type keeps the keys in the order they are set here.
  nlohmann::ordered_json pending;
  pending["tool"] = member("tool");
  pending["args"] = member("args");
  pending["messages"] = nlohmann::ordered_json(json(messages));
  // A run started with park_seq 0 stores 1.
  pending["park_seq"] = park_seq + 1;
  if (auto r = park_run_for_approval(db, run_id, vellumio::json::dump(pending)); !r)
    log::warn(kTarget, "[routines] could not store the parked conversation: {}",
              r.error().message());
}

// Steps and counts are taken under one lock, so they describe the same moment; the write happens
// after it is released. A failed write is only logged and does not change the result of the run.
void record_outcome(const db::MeetingDatabase& db, std::string_view run_id, RunProgress& progress,
                    const std::string& model_label, std::optional<std::string_view> answer) {
  std::string steps_json;
  RunOutcome outcome;
  {
    std::lock_guard lock(progress.m);
    steps_json = run_steps_to_json(progress.steps);
    outcome = outcome_of(progress, model_label);
  }
  if (auto r = record_run_outcome(db, run_id, steps_json, answer, outcome); !r)
    log::warn(kTarget, "[routines] could not record run outcome: {}", r.error().message());
}

// Appends the answer to the run's conversation. Nothing else creates a routine run's
// conversation, and appending refuses a conversation without a file, so the first answer
// creates it with its meta line (the routine's name as title) instead of being lost.
Status save_run_transcript(const std::string& conversation_id, const std::string& title,
                           const vault::ChatMessage& message) {
  auto path = VL_TRY(vault::conversation_path(conversation_id));
  {
    // Held over both the check and the append, so that two holders of this lock cannot each find
    // the file absent and write a second meta line. It is released before the message itself is
    // saved.
    std::lock_guard lock(vault::conversation_lock(conversation_id));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      VL_TRY(vault::append_chat_message(
          path, vault::conversation_meta_line(conversation_id, title, message.created_at)));
  }
  return vault::save_conversation_message(conversation_id, message);
}

// The loop used when the services supply none. It moves the options out of c, so they must not be
// read afterwards.
Result<std::string> program_loop(RoutineLoopCall& c) {
  return agent_llm::run_agent_loop(c.steps, c.gate, c.run_tool, c.llm, "", {}, c.user_message,
                                   c.tools, c.approval_required, std::move(c.options));
}

}  // namespace

// The database, event sink and clock are kept by reference and must outlive the recorder, which
// the step callback holds through a shared_ptr.
RunStepRecorder::RunStepRecorder(std::string run_id, std::string model_label,
                                 std::shared_ptr<RunProgress> progress,
                                 const db::MeetingDatabase& db, EventSink& events,
                                 const Clock& clock)
    : run_id_(std::move(run_id)),
      model_label_(std::move(model_label)),
      progress_(std::move(progress)),
      db_(db),
      events_(events),
      clock_(clock) {}

// Handles one step from bookkeeping to event. The lock covers the database writes as well, so an
// older step list cannot overwrite a newer one; the event is sent after its release, so a slow
// sink does not hold up other users of the progress.
void RunStepRecorder::record(AgentStep step) {
  {
    RunProgress& p = *progress_;
    std::lock_guard lock(p.m);
    const int64_t now = unix_seconds(clock_);
    std::optional<ToolAccess> access;
    if (auto* call = std::get_if<AgentStep::ToolCall>(&step.kind)) {
      p.tool_calls = add_saturating(p.tool_calls, 1);
      json parsed = json::parse(call->args, nullptr, false);
      // The index is the place this step takes when it is pushed further down, under the same
      // lock. Arguments that are not valid JSON stay unset, and the call is classified by its name
      // alone.
      RunProgress::OpenCall open{.index = p.steps.size()};
      if (!parsed.is_discarded()) open.arguments = std::move(parsed);
      access = classify_tool_access(call->name, open.arguments ? &*open.arguments : nullptr);
      p.open_calls[call->id] = std::move(open);
    } else if (auto* result = std::get_if<AgentStep::ToolResult>(&step.kind)) {
      access = classify_tool_access(result->name);
      // A result whose call is not open is still stored as a step, but it sets no duration and
      // counts no write. Open calls are not restored on a resume.
      if (auto it = p.open_calls.find(result->id); it != p.open_calls.end()) {
        RunProgress::OpenCall open = std::move(it->second);
        p.open_calls.erase(it);
        if (open.index < p.steps.size()) {
          RunStep& call_step = p.steps[open.index];
          // Whole seconds as milliseconds; 0 when the clock went backwards.
          const int64_t elapsed = std::max<int64_t>(call_step.at ? now - *call_step.at : 0, 0);
          // A call at second 100 with its result at 103 gets 3000 ms. Beyond 4294967 seconds the
          // product would no longer fit 32 bits, so the maximum is stored.
          call_step.ms =
              elapsed > int64_t{kMax32 / 1000} ? kMax32 : static_cast<uint32_t>(elapsed * 1000);
        }
        // A write counts only once it has succeeded. The result carries no arguments, so those
        // kept from the call are used to classify it.
        if (result->ok &&
            classify_tool_access(result->name, open.arguments ? &*open.arguments : nullptr) ==
                ToolAccess::kWrite)
          p.writes = add_saturating(p.writes, 1);
      }
    } else if (auto* usage = std::get_if<AgentStep::Usage>(&step.kind)) {
      p.input_tokens = add_saturating(p.input_tokens, usage->input_tokens);
      p.output_tokens = add_saturating(p.output_tokens, usage->output_tokens);
      p.cached_tokens = add_saturating(p.cached_tokens, usage->cached_tokens);
      p.usage_seen = true;
      // Held for the next stored step. If usage of 100/20 and then 50/10 arrives before a tool
      // call, the step shows 50/10 while the totals grow by 150/30.
      p.pending_usage = std::pair{usage->input_tokens, usage->output_tokens};
    }
    // Usage gets no entry of its own in the trace, yet it is persisted, renews the lease and is
    // emitted like other steps.
    if (!std::holds_alternative<AgentStep::Usage>(step.kind)) {
      RunStep stored;
      stored.at = now;
      stored.access = access;
      // Copied, not moved: the event below still needs the step.
      stored.step = step;
      if (p.pending_usage) {
        stored.tokens_in = p.pending_usage->first;
        stored.tokens_out = p.pending_usage->second;
        p.pending_usage.reset();
      }
      p.steps.push_back(std::move(stored));
    }
    // Saved at each step, so a run cut short leaves its trace in the row. The answer is passed as
    // absent until the run has ended.
    if (auto r = record_run_outcome(db_, run_id_, run_steps_to_json(p.steps), std::nullopt,
                                    outcome_of(p, model_label_));
        !r)
      log::warn(kTarget, "[routines] could not persist run progress: {}", r.error().message());
    // Every step shows the run is still at work: its lease is the 600 s after the latest one.
    if (auto r = renew_run_lease(db_, run_id_, clock_); !r)
      log::warn(kTarget, "[routines] could not renew the lease of {}: {}", run_id_,
                r.error().message());
  }
  const std::string payload = vellumio::wire::dump(agent_llm::AgentStepEvent{run_id_, step});
  if (auto r = emit_event(events_, kStepEvent, payload); !r)
    log::warn(kTarget, "[routines] step emit failed: {}", r.error().message());
}

// Prepares model, progress, gate and tool scope, runs the loop on the calling thread and stores
// what came of it. Failures before the loop return at once; failures to store the result are only
// logged.
Result<std::string> run_routine_with_agent(const AgentRunServices& s,
                                           const RoutineAgentCall& call) {
  const Routine& routine = call.routine;
  settings::AppSettings settings = settings::get_settings();
  agent_llm::ChatLlm llm = VL_TRY(processing::resolve_chat_llm(s.app, settings));
  const auto& routine_model = routine.frontmatter.model;
  // Replaces only the model; the provider and the key stay those of the settings.
  if (routine_model && !text::trim(*routine_model).empty()) llm.model = *routine_model;

  auto scope_dir = portable::user_scope_dir();
  if (!scope_dir) return fail("Failed to resolve app data dir: {}", scope_dir.error().message());

  auto progress = std::make_shared<RunProgress>();
  // Must come before the first step is recorded, or that step would overwrite the stored trace.
  if (call.resume_messages) seed_from_stored_run(*progress, s.db, call.run_id);
  // Shared by the gate, the loop and the code after it, where a set flag means the run was parked.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto snapshot = std::make_shared<agent_llm::SharedConversation>();
  auto recorder = std::make_shared<RunStepRecorder>(std::string(call.run_id), llm.model, progress,
                                                    s.db, s.events, s.clock);
  RoutineToolGate gate(std::string(call.run_id), routine.frontmatter.display_name, s.db, s.events,
                       call.park_seq, stop_flag);
  const llm::agent::AgentToolContext tool_context{s.app, *scope_dir / "vault",
                                                  *scope_dir / "cache"};

  // A resumed run skips the planner and keeps this ceiling; a fresh run asks the planner, with the
  // routine's own model, and uses its scope instead.
  ToolScope scope = llm::routine_scope_ceiling();
  if (!call.resume_messages) {
    ScopePlannerModel planner{llm.provider, llm.api_key, llm.model};
    const auto names = scope_tool_names(call.toolset.definitions);
    scope = s.plan_scope ? s.plan_scope(planner, names, routine.instructions)
                         : plan_tool_scope(planner, names, routine.instructions);
  }

  const settings::HarnessSettings harness = settings::get_settings().harness;
  // Both ways through this block return a failure, so with the local agent enabled for routines
  // the loop below is not reached.
  if (harness.enabled && harness.enabled_for_routines) {
    auto readiness = harness::harness_environment(harness.backend_id);
    if (!std::holds_alternative<vellumio::harness::readiness::Ready>(readiness)) {
      log::warn(kTarget, "[routines] local agent unavailable ({}); parking the run",
                vellumio::harness::debug_form(readiness));
      std::string message = harness::harness_unavailable_message(readiness);
      // Recorded as a step, so the message is persisted in the trace and emitted as well as
      // returned.
      recorder->record(AgentStep{AgentStep::Error{message}});
      return fail(Error(std::move(message)));
    }
    const std::string label =
        harness.model.empty()
            ? fmt::format("local agent ({})", harness.backend_id)
            : fmt::format("local agent ({}) · {}", harness.backend_id, harness.model);
    // Names the local agent as the model of the run, in place of the model resolved above.
    record_outcome(s.db, call.run_id, *progress, label, std::nullopt);
    return fail(Error(std::string(harness::kLocalAgentUnavailableHere)));
  }

  const llm::agent::AgentToolBodies& bodies =
      s.bodies ? *s.bodies : llm::agent::program_agent_tool_bodies();
  RoutineLoopCall loop_call{
      .steps = [recorder](AgentStep step) { recorder->record(std::move(step)); },
      .gate = gate,
      .run_tool =
          [&bodies, &tool_context](std::string_view name, const json& args) {
            return llm::agent::execute_agent_tool(bodies, tool_context, name, args, "routine",
                                                  nullptr);
          },
      .llm = llm,
      .user_message = call.prompt,
      .tools = call.toolset.definitions,
      .approval_required = call.toolset.needs_approval,
      .options = {}};
  // Empty for a fresh run; for a resumed one, the conversation to go on from.
  loop_call.options.initial_messages = call.resume_messages;
  loop_call.options.session_id = call.conversation_id;
  loop_call.options.tool_scope = std::move(scope);
  loop_call.options.stop_flag = stop_flag;
  loop_call.options.conversation_snapshot = snapshot;
  Result<std::string> answer = s.loop ? s.loop(loop_call) : program_loop(loop_call);

  // Read only after the loop has returned, when the snapshot is no longer being extended by it.
  if (stop_flag->load()) store_parked_conversation(s.db, call.run_id, *snapshot, call.park_seq);
  // Done on failure too, so the steps and counts reach the row before the error is returned. Only
  // this write carries the answer.
  record_outcome(s.db, call.run_id, *progress, recorder->model_label(),
                 answer ? std::optional<std::string_view>(*answer) : std::nullopt);
  if (!answer) return answer;

  vault::ChatMessage message;
  message.id = crypto::uuid_v4();
  message.role = "assistant";
  message.content = *answer;
  message.created_at = time::format_rfc3339_utc(s.clock.wall_now());
  // A failed save does not fail the run: the answer is already in the outcome and is still
  // returned.
  if (auto r = save_run_transcript(call.conversation_id, routine.frontmatter.display_name, message);
      !r)
    log::warn(kTarget, "[routines] could not persist run transcript: {}", r.error().message());
  return answer;
}

RunnerServices routine_runner_services(const AgentRunServices& services) {
  return RunnerServices{.app = services.app,
                        .db = services.db,
                        .events = services.events,
                        .run_agent =
                            [services](const RoutineAgentCall& call) {
                              return run_routine_with_agent(services, call);
                            },
                        .clock = services.clock};
}

RoutineAgentHook routine_agent_hook() {
  return RoutineAgentHook{.make_agent = [](app::App& app, const db::MeetingDatabase& db,
                                           EventSink& events) -> RoutineAgent {
    // Scope planner, tool bodies, loop and clock keep their defaults here.
    const AgentRunServices services{.app = app, .db = db, .events = events};
    return
        [services](const RoutineAgentCall& call) { return run_routine_with_agent(services, call); };
  }};
}

}  // namespace vellumio::routines
