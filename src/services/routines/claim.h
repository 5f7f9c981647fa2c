// Routine run records: every execution of a routine is one row of `routine_runs` in the
// meetings database. This module holds the records read from that table, the single-flight
// claim that creates a run, and every statement that reads or changes one.
//
// No lock in the process guards runs: each operation opens its own connection (the database
// serialises writers, and every connection waits up to db::kBusyTimeoutMs for another's
// lock). The claim is the one multi-statement transaction, begun IMMEDIATE so that its
// active-run check and its insert are atomic; every other operation is one statement whose
// state condition settles races between writers.
//
// Times in the table are whole Unix seconds (UTC); "now" is read from the caller's Clock.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connectors/tool_access.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
class Statement;
}  // namespace vellumio::db

namespace vellumio::routines {

// ---- Tool access -------------------------------------------------------------------------

// Whether a tool call could change anything: "read" or "write".
using connectors::tool_access_name;
using connectors::ToolAccess;
// "read" or "write"; any other text is "unknown variant `<text>`, expected `read` or `write`",
// any other value an invalid-type error.
Result<ToolAccess> read_tool_access(const nlohmann::json& value);

// Whether one tool call can change something, in this order:
//   memory: write when `arguments` is an object whose "action" is a string other than "read";
//           read otherwise (no arguments, no "action", or an "action" that is not a string);
//   create_note, update_note, run_command, create_folder, write_meeting_section: write;
//   a connector tool (by its toolkit prefix): read exactly when its toolkit lists it as a
//           read action;
//   every other name: read (complete_action_item and the vault reading tools among them).
// `arguments` may be null (no arguments). Never fails.
ToolAccess classify_tool_access(std::string_view name, const nlohmann::json* arguments = nullptr);

// ---- Run state ---------------------------------------------------------------------------

enum class RunState { kQueued, kRunning, kWaitingForUser, kSucceeded, kFailed, kCancelled };
VELLUMIO_WIRE_WORDS(RunState, "queued", "running", "waiting_for_user", "succeeded", "failed",
                    "cancelled")

// "queued", "running", "waiting_for_user", "succeeded", "failed", "cancelled".
std::string_view run_state_text(RunState state);
// The five texts other than "cancelled" map exactly (letter case included); every other text
// reads as cancelled, so a row written by a newer build never fails a read.
RunState run_state_from_text(std::string_view text);
// succeeded, failed and cancelled.
bool is_terminal(RunState state);

// ---- Records -----------------------------------------------------------------------------

// What the trigger knew when it fired; stored as JSON text in `trigger_context`.
struct TriggerContext {
  std::optional<std::string> meeting_id;  // folder path relative to the vault's folders root
  std::optional<std::string> event_title;
  std::optional<int64_t> event_starts_at_ms;  // Unix milliseconds
  std::vector<std::string> attendees;         // e-mail addresses

  // {"meeting_id":…,"event_title":…,"event_starts_at_ms":…,"attendees":[…]}: all four keys,
  // absent values as null.
  std::string to_json_text() const;
  // Strict JSON text of one object (keys in any order, keys it does not name ignored) or of an
  // array of the four values in field order, with white space around it only. Refused: a key
  // given twice ("duplicate field `k`"), no `attendees` ("missing field `attendees`"), an array
  // of another length ("invalid length N, expected struct TriggerContext with 4 elements"), a
  // value of the wrong type; each message ends with the fault's line and column.
  static Result<TriggerContext> parse(std::string_view text);
  // The stored context, or the empty one when there is none or it does not read: a run is
  // never held up by what its trigger wrote.
  static TriggerContext parse_or_empty(const std::optional<std::string>& text);

  bool operator==(const TriggerContext&) const = default;
};

// Where a run's output was put. JSON: an object tagged by "kind" (written first), the other
// fields strings in declaration order.
struct DeliveredTo {
  struct Note {           // "note"
    std::string note_id;  // the note's file stem
    std::string folder_id;
    std::string title;
    bool operator==(const Note&) const = default;
  };
  struct MeetingSection {  // "meeting_section"
    std::string meeting_id;
    std::string section;
    bool operator==(const MeetingSection&) const = default;
  };
  struct MeetingDoc {  // "meeting_doc"
    std::string meeting_id;
    std::string file;
    std::string title;
    bool operator==(const MeetingDoc&) const = default;
  };
  std::variant<Note, MeetingSection, MeetingDoc> target;

  std::string to_json_text() const;
  // Strict JSON text holding one object (white space around it only). Unknown keys are
  // ignored; "missing field `x`", "duplicate field `x`", "unknown variant `k`, expected one of
  // `note`, `meeting_section`, `meeting_doc`" and non-string fields are errors.
  static Result<DeliveredTo> parse(std::string_view text);

  bool operator==(const DeliveredTo&) const = default;
};
VELLUMIO_WIRE_RECORD(DeliveredTo::Note, note_id, folder_id, title)
VELLUMIO_WIRE_RECORD(DeliveredTo::MeetingSection, meeting_id, section)
VELLUMIO_WIRE_RECORD(DeliveredTo::MeetingDoc, meeting_id, file, title)
VELLUMIO_WIRE_TAGGED_BY(DeliveredTo, target, "kind", "note", "meeting_section", "meeting_doc")
VELLUMIO_WIRE_NOTES(DeliveredTo,
                    {"note", " Saved as a note in a folder. `note_id` is the note's file stem."},
                    {"meeting_section", " Written into a managed section of a meeting's notes."},
                    {"meeting_doc", " Stored as a document with a meeting."})

// The select list every query that reads whole runs uses, in this order; it leaves out the
// claim and the trace (the expensive part, read only by read_run_steps). Note that
// `tool_calls` comes before `cached_tokens` here but after it in the JSON object.
inline constexpr std::string_view RUN_COLUMNS =
    "id, routine_id, state, trigger_kind, trigger_context, agent_chat_id, pending_approval, "
    "had_write_decision, queued_at, started_at, finished_at, error, answer, input_tokens, "
    "output_tokens, tool_calls, cached_tokens, writes, model, delivered_to";

// One run as the rest of the system sees it: every column but the claim and the trace.
struct RoutineRun {
  std::string id;
  std::string routine_id;
  RunState state = RunState::kQueued;
  std::string trigger_kind;
  std::optional<std::string> trigger_context;  // the stored JSON text
  std::optional<std::string> agent_chat_id;
  std::optional<std::string> pending_approval;  // the stored JSON text
  bool had_write_decision = false;
  int64_t queued_at = 0;
  std::optional<int64_t> started_at;
  std::optional<int64_t> finished_at;
  std::optional<std::string> error;
  std::optional<std::string> answer;
  std::optional<uint32_t> input_tokens;  // none: the provider reported none (not zero)
  std::optional<uint32_t> output_tokens;
  std::optional<uint32_t> cached_tokens;  // part of input_tokens
  uint32_t tool_calls = 0;
  uint32_t writes = 0;
  std::optional<std::string> model;
  std::optional<DeliveredTo> delivered_to;

  // The 20 keys in field order, absent values as null; stored JSON texts stay strings.
  std::string to_json_text() const;

  // The current row of a statement that selected RUN_COLUMNS, by position. A column of the
  // wrong storage type (or a counter outside 32 bits) fails the read; an unknown state text
  // reads as cancelled and an unreadable `delivered_to` as none.
  static Result<RoutineRun> from_row(const db::Statement& row);

  bool operator==(const RoutineRun&) const = default;
};
VELLUMIO_WIRE_RECORD(RoutineRun, id, routine_id, state, trigger_kind, trigger_context,
                     agent_chat_id, pending_approval, had_write_decision, queued_at, started_at,
                     finished_at, error, answer, input_tokens, output_tokens, cached_tokens,
                     tool_calls, writes, model, delivered_to)
VELLUMIO_WIRE_NOTES(
    RoutineRun, {"answer", " The run's final text; null for a run that never got that far."},
    {"input_tokens",
     " Tokens the provider billed; null when the provider reported none, which is not zero and "
     "must not be shown as \"free\"."},
    {"cached_tokens",
     " Of `input_tokens`, how many the prompt cache served: a part of them, not an addition."},
    {"writes",
     " How many of those tool calls could change something: the number that makes an "
     "unattended run reviewable, since a run with no writes is one a reader can skip."},
    {"model",
     " The model that actually ran it, kept per run because the routine's model setting can "
     "change later."},
    {"delivered_to",
     " Where the output was put, so that the log can link to it; null for a run only shown as a "
     "notification or delivered nowhere."})

// Every row of a statement that selected RUN_COLUMNS (its parameters bound), in the statement's
// order; the first row that does not read ends the reading with its error.
Result<std::vector<RoutineRun>> collect_runs(db::Statement& st);

// A successful claim. Only the holder of the token can start the run.
struct RunClaim {
  std::string run_id;
  std::string claim_token;
  bool operator==(const RunClaim&) const = default;
};

// What the agent execution reports when it records a run's result.
struct RunOutcome {
  struct TokenUsage {
    uint32_t input = 0;
    uint32_t output = 0;
    uint32_t cached = 0;
    bool operator==(const TokenUsage&) const = default;
  };
  std::optional<std::string> model;
  std::optional<TokenUsage> usage;  // present or absent as a whole
  uint32_t tool_calls = 0;          // totals: they replace the stored counts
  uint32_t writes = 0;
};

// How long a claim holds before the runner starts the run and sets its own lease.
inline constexpr int64_t kClaimLeaseSeconds = 600;

// ---- Operations --------------------------------------------------------------------------
//
// Each opens its own connection with MeetingDatabase::get_connection (a failure to open is
// returned as that error) and wraps a failing statement's error in the named context.

// Claims a run of `routine_id` unless it already has an active one: a queued or running run
// whose lease ends after now, or a waiting_for_user run whatever its lease. On success inserts
// a queued row (lease now + kClaimLeaseSeconds) and returns the new run's id and token; a
// refused claim is none, not an error, and logs nothing. Contexts: "begin claim transaction",
// "check for an active run", "insert queued run", "commit claim"; nothing is inserted on
// failure.
Result<std::optional<RunClaim>> claim_run(const db::MeetingDatabase& db,
                                          std::string_view routine_id,
                                          std::string_view trigger_kind,
                                          std::optional<std::string_view> trigger_context,
                                          const Clock& clock = SystemClock::instance());

// The routine's run with the latest `finished_at`, whatever its terminal state ("last finished
// run").
Result<std::optional<RoutineRun>> last_finished_run(const db::MeetingDatabase& db,
                                                    std::string_view routine_id);
// The latest `finished_at` (Unix seconds) among the routine's runs that finished by `now`. A
// run stamped while the clock ran ahead lies after now once the clock is set right; counting a
// schedule or a minimum gap from it would hold the routine back for as long as the clock was
// ahead ("last finished run").
Result<std::optional<int64_t>> last_finished_at_by(const db::MeetingDatabase& db,
                                                   std::string_view routine_id, int64_t now);
// The routine's runs, newest `queued_at` first, at most `limit`.
Result<std::vector<RoutineRun>> list_runs_for_routine(const db::MeetingDatabase& db,
                                                      std::string_view routine_id, uint32_t limit);
// "read run".
Result<std::optional<RoutineRun>> read_routine_run(const db::MeetingDatabase& db,
                                                   std::string_view run_id);
// "read run state".
Result<std::optional<RunState>> read_run_state(const db::MeetingDatabase& db,
                                               std::string_view run_id);
// Succeeded runs of the routine that reached a write decision ("count autonomy runs").
Result<uint32_t> count_autonomy_runs(const db::MeetingDatabase& db, std::string_view routine_id);
// The stored trace; none both for an unknown id and a NULL trace ("read run steps").
Result<std::optional<std::string>> read_run_steps(const db::MeetingDatabase& db,
                                                  std::string_view run_id);

// The lease the runner takes when it starts a claimed run.
inline constexpr int64_t kRunLeaseSeconds = 600;
// The error of a queued or running run whose lease ran out before it ended.
inline constexpr std::string_view kLeaseExpiredError = "Run did not complete (lease expired)";

// Starts a claimed run: running, `started_at` = now, `agent_chat_id`, and a fresh lease of
// kRunLeaseSeconds, only while the row is queued and still holds `claim_token`. False when no
// row matched (the claim was lost) ("start claim").
Result<bool> start_claimed_run(const db::MeetingDatabase& db, std::string_view run_id,
                               std::string_view claim_token, std::string_view agent_chat_id,
                               const Clock& clock = SystemClock::instance());
// Extends a running run's lease to now + kRunLeaseSeconds, only while the row is running: a run
// that is still working keeps its claim, so the lease sweep does not call it failed and no
// second run of the routine starts beside it ("renew lease").
Status renew_run_lease(const db::MeetingDatabase& db, std::string_view run_id,
                       const Clock& clock = SystemClock::instance());

// Ends a queued or running run in `state` (succeeded, failed or cancelled; any other state is
// refused): sets the error and `finished_at` = now and clears the claim. A run that is
// waiting_for_user, already terminal or unknown is left as it is, but for one the lease sweep
// failed (kLeaseExpiredError), which the run's own ending replaces; the result says whether a
// row changed, so a runner can tell that a cancellation came first ("finish run").
Result<bool> finish_run(const db::MeetingDatabase& db, std::string_view run_id, RunState state,
                        std::optional<std::string_view> error,
                        const Clock& clock = SystemClock::instance());

// Parks a run on a connector write: waiting_for_user with the pending call's JSON text. No
// state condition; the claim and lease stay as they are ("park for approval").
Status park_run_for_approval(const db::MeetingDatabase& db, std::string_view run_id,
                             std::string_view pending_approval);

// Takes a parked run back up once the user has answered: running, no pending approval, a write
// decision recorded and a fresh lease of kRunLeaseSeconds, only while it is waiting_for_user.
// False when no row matched: the run left waiting_for_user meanwhile (another answer came
// first, or it was given up) ("resume from approval").
Result<bool> resume_run_from_approval(const db::MeetingDatabase& db, std::string_view run_id,
                                      const Clock& clock = SystemClock::instance());

// Replaces the run's answer ("set run answer").
Status set_run_answer(const db::MeetingDatabase& db, std::string_view run_id,
                      std::string_view answer);

// Stores the trace with an approved (or declined) call appended: the whole trace, one more tool
// call, and one more write when `counts_as_write` ("record approved call").
Status record_approved_call(const db::MeetingDatabase& db, std::string_view run_id,
                            std::string_view steps_json, bool counts_as_write);

// Stores what the run did: the trace, the answer (none keeps the stored one), the usage (none
// stores NULL in all three token columns), the totals of tool calls and writes and the model
// ("record run outcome").
Status record_run_outcome(const db::MeetingDatabase& db, std::string_view run_id,
                          std::string_view steps_json, std::optional<std::string_view> answer,
                          const RunOutcome& outcome);

}  // namespace vellumio::routines
