/*
 * Alternates between asking a model for a reply and running the tools it calls, until a text
 * answer, an error or a limit ends the run. run_agent_loop builds the opening messages and hands
 * them to Run, which owns the transcript and the guard state for that one run. The calls of a
 * reply are all prepared first, then run in order, and their results join the transcript together.
 * When the loop stops without an answer, one more request without tools asks for a summary, and
 * the last text the model wrote alongside tool calls serves as a fallback.
 */
#include "llm/agent/loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "llm/agent/guards.h"
#include "llm/scrub.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::llm::agent {

namespace {

using nlohmann::json;

constexpr log::Target kTarget{"vellumio_app_lib::llm::agent"};

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

json text_message(std::string_view role, std::string_view content) {
  return json{{"role", role}, {"content", content}};
}

// One tool call of a reply, ready to run or already answered.
struct PreparedCall {
  std::string id;
  std::string name;  // after repair
  std::string raw_arguments;
  json arguments;                    // what it runs with, when it runs
  std::optional<std::string> fixed;  // the answer of a call that does not run
};

// The note is kept apart from the text so that the turn budget can shorten the text without
// cutting the note.
struct CallResult {
  std::string id;
  std::string text;
  std::optional<std::string> note;
};

// The names the tool definitions give under "function"."name", sorted by bytes.
std::vector<std::string> tool_names_of(const std::vector<json>& tools) {
  std::vector<std::string> names;
  for (const json& tool : tools) {
    if (!tool.is_object()) continue;
    auto function = tool.find("function");
    if (function == tool.end() || !function->is_object()) continue;
    auto name = function->find("name");
    if (name != function->end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> join_notes(std::optional<std::string> scope_note,
                                      std::optional<std::string> warning) {
  if (scope_note && warning) return *scope_note + "\n" + *warning;
  return scope_note ? std::move(scope_note) : std::move(warning);
}

// Finds a note only when given the arguments the gate returned. The entry is erased, so a note is
// reported once.
std::optional<std::string> take_scope_note(AgentToolState& state, std::string_view name,
                                           const json& arguments) {
  auto it = state.scope_notes.find(call_key(name, arguments));
  if (it == state.scope_notes.end()) return std::nullopt;
  std::string note = std::move(it->second);
  state.scope_notes.erase(it);
  return note;
}

// The user message that shows the model the images its tools queued, or none when no item
// carries image data.
std::optional<json> image_message(const std::vector<json>& items) {
  json parts = json::array();
  // The intro goes in first, so a list that still has one part at the end means no item had image
  // data, and no message is made.
  parts.push_back(json{{"type", "text"}, {"text", kImagesIntro}});
  for (const json& item : items) {
    if (!item.is_object()) continue;
    auto data = item.find("data");
    // Items without data are dropped before their filename is added, so no name appears without
    // its image.
    if (data == item.end() || !data->is_string() || data->get_ref<const std::string&>().empty())
      continue;
    auto filename = item.find("filename");
    if (filename != item.end() && filename->is_string())
      parts.push_back(json{{"type", "text"}, {"text", *filename}});
    auto mime = item.find("mimeType");
    std::string mime_type =
        mime != item.end() && mime->is_string() ? mime->get<std::string>() : "image/png";
    // The data is placed in the URL as it came, so it must already be base64. Without a "mimeType"
    // string it is labelled as PNG: "data:image/png;base64,...".
    parts.push_back(json{{"type", "image_url"},
                         {"image_url",
                          {{"url", fmt::format("data:{};base64,{}", mime_type,
                                               data->get_ref<const std::string&>())}}}});
  }
  if (parts.size() == 1) return std::nullopt;
  return json{{"role", "user"}, {"content", std::move(parts)}};
}

// Holds references to what the caller passed in, so it must not outlive the run_agent_loop call
// that creates it. The flags and streaks are never reset as a whole, which makes an object good
// for one run.
class Run {
 public:
  Run(const AgentStepSink& steps, ToolApprovalGate& gate, const AgentToolRunner& run_tool,
      const ChatLlm& llm, const std::vector<json>& tools,
      const std::set<std::string>& approval_required, AgentLoopOptions options,
      AgentTurnSource& turns)
      : steps_(steps),
        gate_(gate),
        run_tool_(run_tool),
        llm_(llm),
        tools_(tools),
        approval_required_(approval_required),
        options_(std::move(options)),
        turns_(turns),
        tool_names_(tool_names_of(tools)),
        tool_name_set_(tool_names_.begin(), tool_names_.end()),
        state_(new_agent_tool_state(approval_required, options_.max_result_chars,
                                    options_.run_budget_chars, options_.stop_flag)) {
    state_.scope_rules = options_.tool_scope;
  }

  Result<std::string> run(std::vector<json> messages) {
    messages_ = std::move(messages);
    // Each request made in this loop uses up a turn, including silent re-rolls and nudged ones, so
    // those cannot extend the run. Cancellation is checked first and ends the run without a
    // summary.
    while (turn_ < options_.max_iterations) {
      const uint64_t index = turn_++;
      if (stopped()) return end_stopped();
      // These were set while handling the previous reply. By now its tool results are in the
      // transcript, so the forced summary can draw on them.
      if (halted_ || malformed_streak_ >= options_.max_malformed_streak ||
          unknown_tool_streak_ >= options_.max_unknown_tool_streak)
        break;
      prune();
      auto reply = turns_.next_turn(turn_args(tools_));
      if (!reply) return end_with_provider_error(reply.error().message());
      if (auto answer = take_reply(std::move(*reply), index)) return std::move(*answer);
      if (go_to_summary_) break;
    }
    return forced_summary();
  }

 private:
  void record(AgentStep::Kind kind) { steps_(AgentStep{std::move(kind)}); }

  // Without a flag the run cannot be cancelled this way.
  bool stopped() const { return options_.stop_flag && options_.stop_flag->load(); }

  Result<std::string> done(std::string text) {
    record(AgentStep::Done{text});
    return text;
  }
  Result<std::string> error(std::string message) {
    record(AgentStep::Error{message});
    return fail(Error(std::move(message)));
  }

  // A reason given by the gate comes first, then the last text as a normal answer, and the plain
  // cancellation error only when there is neither.
  Result<std::string> end_stopped() {
    if (auto reason = gate_.stop_error()) return error(std::move(*reason));
    if (!last_text_.empty()) return done(last_text_);
    return error(std::string(kCancelledError));
  }

  // Text already written is not lost to a failed request: it becomes the answer, with the error
  // added as a note.
  Result<std::string> end_with_provider_error(const std::string& e) {
    if (!last_text_.empty()) return done(provider_error_answer(last_text_, e));
    return error(e);
  }

  AgentTurnArgs turn_args(const std::vector<json>& tools) const {
    AgentTurnArgs args;
    args.provider = llm_.provider;
    args.api_key = llm_.api_key;
    args.model = llm_.model;
    args.messages = messages_;
    args.tools = tools;
    args.session_id = options_.session_id;
    args.max_retries = options_.max_attempts;
    return args;
  }

  void prune() {
    if (estimate_context_chars(messages_) <= options_.context_threshold_chars) return;
    uint64_t n = prune_tool_results(messages_);
    if (n == 0) return;
    // Pruned characters go back to the run budget. The value is unsigned, so removing 6000 from a
    // charge of 5000 must stop at 0 instead of wrapping round to a huge number.
    state_.charged = state_.charged > n ? state_.charged - n : 0;
    log::info(kTarget, "[agent] pruned {} chars of old tool results before turn", n);
  }

  void record_usage(const std::optional<TokenUsage>& usage) {
    if (usage) record(AgentStep::Usage{usage->input, usage->output, usage->cached});
  }

  // Handles one reply; an answer when the run ends here. Sets go_to_summary_ when the loop
  // must give way to the forced summary.
  std::optional<Result<std::string>> take_reply(AgentTurnReply reply, uint64_t index) {
    // Recorded before anything else, so the tokens of a reply that is dropped below are reported
    // too.
    record_usage(reply.usage);
    // Reasoning is held back until it is clear that the reply is kept; a silent re-roll leaves no
    // thinking step behind.
    std::vector<std::string> thinking;
    if (reply.reasoning && !reply.reasoning->empty()) thinking.push_back(*reply.reasoning);
    ScrubbedReply scrubbed = scrub_think_blocks(reply.content.value_or(""));
    if (scrubbed.reasoning) thinking.push_back(std::move(*scrubbed.reasoning));
    std::string cleaned = std::move(scrubbed.answer);

    const bool has_calls = !reply.tool_calls.empty();
    // The placeholder is used only for a blank reply without calls. A reply with calls may keep
    // empty content.
    json assistant = text_message(
        "assistant", !has_calls && is_blank(cleaned) ? kEmptyAssistantContent : cleaned);
    if (has_calls) assistant["tool_calls"] = tool_calls_to_json(reply.tool_calls);

    if (!has_calls) {
      for (auto& t : thinking) record(AgentStep::Thinking{std::move(t)});
      messages_.push_back(std::move(assistant));
      if (!is_blank(cleaned)) return done(std::move(cleaned));
      // One nudge is allowed until the model calls tools again. On the last turn a nudge would
      // never be answered: with 3 iterations, a blank reply at index 2 goes straight to the
      // summary.
      if (nudged_ || index + 1 >= options_.max_iterations) {
        go_to_summary_ = true;
        return std::nullopt;
      }
      nudged_ = true;
      messages_.push_back(text_message("user", kEmptyReplyNudge));
      return std::nullopt;
    }

    TurnMarks marks;
    std::vector<PreparedCall> calls = prepare(reply.tool_calls, marks);
    // When each call had unreadable arguments, the whole reply is dropped and the next turn sends
    // the transcript without it. Such calls never reach the gate, so no counter has to be undone.
    // A call to an unknown tool is not counted as malformed, so one of those in the reply leads to
    // the normal path.
    if (marks.malformed_calls == calls.size() && silent_rerolls_ < options_.max_silent_rerolls) {
      ++silent_rerolls_;
      if (!cleaned.empty()) last_text_ = cleaned;
      log::info(kTarget, "[agent] all {} tool calls malformed — silent re-roll ({}/{})",
                calls.size(), silent_rerolls_, options_.max_silent_rerolls);
      return std::nullopt;
    }
    // One readable call restores the full allowance of re-rolls.
    if (marks.parsed_calls > 0) silent_rerolls_ = 0;
    for (auto& t : thinking) record(AgentStep::Thinking{std::move(t)});
    // Must come before the results are appended, because tool messages answer the calls listed in
    // the assistant message before them.
    messages_.push_back(std::move(assistant));
    nudged_ = false;
    if (!cleaned.empty()) {
      last_text_ = cleaned;
      record(AgentStep::Message{cleaned});
    }
    // Counts replies, not calls: one bad call among three good ones still raises the streak by 1.
    // Replies without calls and silent re-rolls leave it unchanged.
    malformed_streak_ = marks.malformed ? malformed_streak_ + 1 : 0;
    unknown_tool_streak_ = marks.unknown_tool ? unknown_tool_streak_ + 1 : 0;

    std::vector<CallResult> results;
    results.reserve(calls.size());
    // Calls run one after another in the model's order. Their gate verdicts are already fixed, so
    // a failure here affects the next reply's calls and not the rest of this one.
    for (PreparedCall& call : calls) results.push_back(run_call(call));
    append_results(std::move(results));
    return std::nullopt;
  }

  struct TurnMarks {
    bool malformed = false;
    bool unknown_tool = false;
    size_t malformed_calls = 0;
    size_t parsed_calls = 0;
  };

  std::vector<PreparedCall> prepare(const std::vector<ToolCall>& tool_calls, TurnMarks& marks) {
    // Duplicates are judged within one reply, so the set must be emptied before its first call is
    // gated.
    state_.calls_this_turn.clear();
    std::vector<PreparedCall> calls;
    calls.reserve(tool_calls.size());
    for (const ToolCall& tc : tool_calls) {
      PreparedCall call{
          .id = tc.id, .name = tc.function.name, .raw_arguments = tc.function.arguments};
      calls.push_back(std::move(call));
      PreparedCall& c = calls.back();
      // Once a call has halted the run, the later calls of the same reply are answered without
      // being looked at. Calls let through before it still run.
      if (halted_) {
        c.fixed = std::string(kHaltedResult);
        continue;
      }
      if (!tool_name_set_.contains(c.name)) {
        // Tried only for names that are not in the list. From here on `name` is the repaired one,
        // so the gate, the approval check and the counters all use the real tool.
        auto repaired = repair_tool_name(c.name, tool_names_, tool_name_set_, approval_required_);
        if (!repaired) {
          marks.unknown_tool = true;
          c.fixed = reject_empty_tool_name(c.name, tool_names_);
          continue;
        }
        log::info(kTarget, "[agent] auto-repaired tool name: '{}' -> '{}'", c.name, *repaired);
        c.name = std::move(*repaired);
      }
      ParsedToolArguments parsed = parse_tool_arguments(c.raw_arguments);
      if (std::holds_alternative<ParsedToolArguments::CutOff>(parsed.outcome)) {
        marks.malformed = true;
        ++marks.malformed_calls;
        c.fixed = std::string(kCutOffArguments);
      } else if (auto* bad = std::get_if<ParsedToolArguments::Invalid>(&parsed.outcome)) {
        marks.malformed = true;
        ++marks.malformed_calls;
        c.fixed = invalid_arguments_result(bad->message);
      } else {
        ++marks.parsed_calls;
        auto& value = std::get<ParsedToolArguments::Parsed>(parsed.outcome).value;
        ToolGateOutcome gate = tool_scope_gate(state_, c.name, value);
        if (auto* go = std::get_if<ToolGateOutcome::Proceed>(&gate.outcome)) {
          // Takes the arguments after scope rules, which may differ from what the model sent. The
          // runner, the recorders and the note lookup all have to use these.
          c.arguments = std::move(go->args);
        } else if (auto* refused = std::get_if<ToolGateOutcome::Refuse>(&gate.outcome)) {
          c.fixed = std::move(refused->text);
        } else {
          c.fixed = std::move(std::get<ToolGateOutcome::Halt>(gate.outcome).text);
          halted_ = true;
        }
      }
    }
    return calls;
  }

  // Records a ToolCall and a ToolResult step for each call, also for one that does not run, so
  // every id gets an answer. The order of the checks matters: the user is not asked about a call
  // that is already answered or whose run was cancelled.
  CallResult run_call(PreparedCall& call) {
    record(AgentStep::ToolCall{call.id, call.name, call.raw_arguments});
    CallResult result{.id = call.id};
    bool ok = false;
    if (call.fixed) {
      // Checked again before each call, so a cancellation during one tool keeps the next from
      // starting. The run itself ends at the top of the loop.
      result.text = std::move(*call.fixed);
    } else if (stopped()) {
      result.text = std::string(kCancelledResult);
    } else if (approval_required_.contains(call.name) &&
               !gate_.approve(GatedToolCall{call.name, call.raw_arguments, call.arguments})) {
      result.text = std::string(kDeniedResult);
      result.note = record_tool_decline(state_, call.name, call.arguments);
    } else {
      AgentToolOutcome outcome = run_tool_(call.name, call.arguments);
      ok = outcome.ok;
      result.text = std::move(outcome.text);
      // `charged` grows only in append_results, so the calls of one reply are all measured against
      // the same remaining budget. Their sum is dealt with there.
      const uint64_t cap =
          effective_tool_cap(options_.max_result_chars,
                             remaining_run_budget(options_.run_budget_chars, state_.charged));
      if (auto cut = truncate_tool_result(result.text, cap)) result.text = std::move(*cut);
      // Judged on the shortened text, so two results that differ only in the part cut off count as
      // the same.
      auto warning = record_tool_outcome(state_, call.name, call.arguments, ok, result.text);
      result.note =
          join_notes(take_scope_note(state_, call.name, call.arguments), std::move(warning));
    }
    record(AgentStep::ToolResult{call.id, call.name, ok, tool_result_preview(result.text)});
    return result;
  }

  void append_results(std::vector<CallResult> results) {
    std::vector<std::string> texts;
    texts.reserve(results.size());
    for (auto& r : results) texts.push_back(std::move(r.text));
    // Applied to all texts of the reply at once. It works in place, and the texts are matched to
    // their ids by position afterwards.
    apply_turn_budget(
        texts, effective_tool_cap(options_.turn_budget_chars,
                                  remaining_run_budget(options_.run_budget_chars, state_.charged)));
    for (size_t i = 0; i < results.size(); ++i) {
      std::string content = std::move(texts[i]);
      // Added after the budget was applied, so warnings reach the model whole. They are still
      // charged to the run.
      if (results[i].note) content += *results[i].note;
      state_.charged += char_size(content);
      messages_.push_back(
          json{{"role", "tool"}, {"tool_call_id", results[i].id}, {"content", std::move(content)}});
    }
    // The copy is taken once the calls have their results and before any image message, so the
    // images of this reply are not in it until the next one is taken.
    if (options_.conversation_snapshot) {
      std::lock_guard lock(options_.conversation_snapshot->m);
      options_.conversation_snapshot->messages = messages_;
    }
    if (options_.image_queue) {
      std::vector<json> items;
      {
        std::lock_guard lock(options_.image_queue->m);
        // The swap empties the queue under the lock, so each image is shown once and the message
        // is built without holding the lock.
        items.swap(options_.image_queue->parts);
      }
      // Goes after all tool messages, since a user message between them would separate calls from
      // their results.
      if (auto message = image_message(items)) messages_.push_back(std::move(*message));
    }
  }

  // An extra request beyond the turn limit. The empty tool list leaves the model nothing to call,
  // and tool calls in the reply would be ignored. A failed or blank reply falls back to the last
  // text, and without one the run ends in an error.
  Result<std::string> forced_summary() {
    messages_.push_back(text_message("user", kForcedSummaryRequest));
    auto reply = turns_.next_turn(turn_args({}));
    if (!reply) {
      log::warn(kTarget, "[agent] forced-summary call failed: {}", reply.error().message());
    } else {
      record_usage(reply->usage);
      std::string cleaned = scrub_think_blocks(reply->content.value_or("")).answer;
      if (!is_blank(cleaned)) return done(std::move(cleaned));
    }
    if (!last_text_.empty()) return done(last_text_);
    return error(turns_exhausted_error(options_.max_iterations));
  }

  const AgentStepSink& steps_;
  ToolApprovalGate& gate_;
  const AgentToolRunner& run_tool_;
  const ChatLlm& llm_;
  const std::vector<json>& tools_;
  const std::set<std::string>& approval_required_;
  // Declared before `state_`, whose initialiser reads the limits from this member after the
  // constructor's parameter has been moved from. In the same way `tool_names_` must stay ahead of
  // the set built from it.
  AgentLoopOptions options_;
  AgentTurnSource& turns_;

  std::vector<std::string> tool_names_;
  std::set<std::string> tool_name_set_;
  AgentToolState state_;
  std::vector<json> messages_;
  // Last non-empty text that came with tool calls, also from a dropped reply. It is the answer of
  // last resort when the run is cancelled, the provider fails or the summary stays blank.
  std::string last_text_;
  uint64_t turn_ = 0;
  uint32_t malformed_streak_ = 0;
  uint32_t unknown_tool_streak_ = 0;
  uint32_t silent_rerolls_ = 0;
  bool nudged_ = false;
  bool halted_ = false;
  bool go_to_summary_ = false;
};

}  // namespace

std::string invalid_arguments_result(std::string_view message) {
  // The doubled braces print as {} in the message; single ones would be read as a format field.
  return fmt::format(
      "Error: Invalid JSON arguments. {}. For tools with no required parameters, use an empty "
      "object: {{}}. Please retry with valid JSON.",
      message);
}

std::string turns_exhausted_error(uint64_t max_iterations) {
  return fmt::format("Agent stopped after {} turns without a final answer.", max_iterations);
}

std::string provider_error_answer(std::string_view last_text, std::string_view error) {
  return fmt::format("{}\n\n[Note: the run ended early due to a provider error: {}]", last_text,
                     error);
}

Result<AgentTurnReply> ProviderTurnSource::next_turn(const AgentTurnArgs& args) {
  return send_agent_turn(args, {}, env_);
}

Result<std::string> run_agent_loop(const AgentStepSink& steps, ToolApprovalGate& gate,
                                   const AgentToolRunner& run_tool, const ChatLlm& llm,
                                   std::string_view system_prompt,
                                   const std::vector<HistoryMessage>& history,
                                   std::string_view user_message,
                                   const std::vector<nlohmann::json>& tools,
                                   const std::set<std::string>& approval_required,
                                   AgentLoopOptions options, AgentTurnSource* turns) {
  std::vector<json> messages;
  // Given initial messages replace the system prompt, the history and the user message altogether.
  // They are copied here, before `options` is moved into the run.
  if (options.initial_messages) {
    messages = *options.initial_messages;
  } else {
    messages.push_back(text_message("system", system_prompt));
    for (const auto& m : history) messages.push_back(text_message(m.role, m.content));
    messages.push_back(text_message("user", user_message));
  }
  // Declared ahead of `run`, which may keep a reference to it, and used only when the caller
  // passed no turn source.
  ProviderTurnSource provider;
  Run run(steps, gate, run_tool, llm, tools, approval_required, std::move(options),
          turns ? *turns : provider);
  return run.run(std::move(messages));
}

}  // namespace vellumio::llm::agent
