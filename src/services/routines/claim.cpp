/*
 * Keeps the life of a routine run in the routine_runs table: claim_run inserts a queued row,
 * start_claimed_run makes it running, parking and resuming move it to waiting_for_user and back,
 * and finish_run gives it an ending. Starting, resuming and finishing test the current state
 * inside the UPDATE itself and report through the changed-row count whether they took effect, so
 * competing callers settle in the database. A lease in claim_expires_at keeps an abandoned run
 * from blocking its routine for good. Queries for whole runs share one column list, which
 * RoutineRun::from_row reads back by position.
 */
#include "routines/claim.h"

#include <array>
#include <boost/pfr.hpp>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "connectors/catalog.h"
#include "db/column_read.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_record.h"
#include "util/json_repeats.h"
#include "util/wire_json.h"

namespace vellumio::routines {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Indexed by the enum's numeric value: run_state_text casts a state to an index and
// run_state_from_text casts the index back. The SQL below spells the same words as literals, so
// renaming one means changing those statements too.
constexpr auto kStateTexts = wire::words_of<RunState>();

// Whole Unix seconds are the unit of the queue, start and finish times and of the leases written
// here; a lease length is simply added to this value.
int64_t unix_seconds_now(const Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// ---- Row reading by position -------------------------------------------------------------

using db::int_at;
using db::opt_int_at;
using db::opt_text_at;
using db::text_at;

// SQLite integers are signed 64-bit, so the range is checked before narrowing. Without the check a
// stored 4294967296 would read as 0 and -1 as 4294967295.
Result<uint32_t> u32_at(const db::Statement& row, int col) {
  int64_t v = VL_TRY(int_at(row, col));
  if (v < 0 || v > int64_t{std::numeric_limits<uint32_t>::max()})
    return fail("Integer {} out of range at index {}, name: {}", v, col, row.column_name(col));
  return uint32_t(v);
}

// NULL stays an empty optional, which keeps a count that was not recorded apart from a recorded 0;
// a stored number goes through the same range check.
Result<std::optional<uint32_t>> opt_u32_at(const db::Statement& row, int col) {
  if (row.is_null(col)) return std::optional<uint32_t>();
  return std::optional(VL_TRY(u32_at(row, col)));
}

// An empty optional is written as an explicit null, so the key is present in the output either
// way.
template <class T>
ordered_json optional_value(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// A string member of a record read from JSON: refused when named twice, missing or not a
// string.
Status read_string_field(const json& object, const vellumio::json::RepeatedKeys& repeats,
                         std::string_view key, std::string& out) {
  // A parsed object holds one value per key, so a repeated key can no longer be seen in it; the
  // repeats noted during parsing are the only trace. This test comes first so that a repeat is
  // refused instead of one of its values being taken.
  if (repeats.contains(object, key)) return fail("duplicate field `{}`", key);
  return vellumio::json::read_field(object, key, out);
}

// The one run a statement selecting RUN_COLUMNS gives, if any.
Result<std::optional<RoutineRun>> first_run(db::Statement& st) {
  // No row is an empty optional and not an error, so callers can tell a missing run from a failed
  // read.
  if (!VL_TRY(st.step())) return std::optional<RoutineRun>();
  return std::optional(VL_TRY(RoutineRun::from_row(st)));
}

// `rest` goes into the SQL as it stands, so it must be fixed text with ?n placeholders, and values
// are bound afterwards. The order of RUN_COLUMNS must match the indexes in RoutineRun::from_row.
std::string select_runs(std::string_view rest) {
  return fmt::format("SELECT {} FROM routine_runs {}", RUN_COLUMNS, rest);
}

}  // namespace

// Steps on from where the statement stands, so it must be bound but not yet stepped, or the first
// row is lost. One row that does not read fails the whole list.
Result<std::vector<RoutineRun>> collect_runs(db::Statement& st) {
  std::vector<RoutineRun> out;
  while (VL_TRY(st.step())) out.push_back(VL_TRY(RoutineRun::from_row(st)));
  return out;
}

// ---- Tool access -------------------------------------------------------------------------

Result<ToolAccess> read_tool_access(const nlohmann::json& value) {
  // The type is tested before get_ref, which throws when the value is not a string. The match
  // below is exact, so "Read" is refused.
  if (!value.is_string())
    return fail("invalid type: {}, expected `read` or `write`", value.type_name());
  const auto& s = value.get_ref<const std::string&>();
  if (s == "read") return ToolAccess::kRead;
  if (s == "write") return ToolAccess::kWrite;
  return fail("unknown variant `{}`, expected `read` or `write`", s);
}

// Decides by name, except for `memory`, where the action decides: {"action": "read"} is a read and
// any other action text is a write, while an absent or non-string action counts as a read. Other
// names go through the fixed list, then the connector catalog, and a name found in neither is a
// read.
ToolAccess classify_tool_access(std::string_view name, const nlohmann::json* arguments) {
  if (name == "memory") {
    if (!arguments || !arguments->is_object()) return ToolAccess::kRead;
    auto action = arguments->find("action");
    if (action == arguments->end() || !action->is_string()) return ToolAccess::kRead;
    return action->get_ref<const std::string&>() == "read" ? ToolAccess::kRead : ToolAccess::kWrite;
  }
  // Compared by whole name and without looking at the arguments, so run_command is a write
  // whatever command it carries.
  constexpr std::array<std::string_view, 5> kWritingTools = {
      "create_note", "update_note", "run_command", "create_folder", "write_meeting_section"};
  for (std::string_view w : kWritingTools)
    if (name == w) return ToolAccess::kWrite;
  return connectors::connector_tool_access(name).value_or(ToolAccess::kRead);
}

// ---- Run state ---------------------------------------------------------------------------

std::string_view run_state_text(RunState state) { return kStateTexts[size_t(state)]; }

// Text that matches no state reads as cancelled, which is terminal, so a row with an unknown state
// is not taken for a live run.
RunState run_state_from_text(std::string_view text) {
  for (size_t i = 0; i < kStateTexts.size(); ++i)
    if (kStateTexts[i] == text) return RunState(i);
  return RunState::kCancelled;
}

// finish_run accepts only these states, so this set decides which ones can be stored as an ending
// together with finished_at.
bool is_terminal(RunState state) {
  return state == RunState::kSucceeded || state == RunState::kFailed ||
         state == RunState::kCancelled;
}

// ---- Records -----------------------------------------------------------------------------

std::string TriggerContext::to_json_text() const {
  // ordered_json keeps keys in the order they are added here; plain json would sort them and put
  // attendees first.
  ordered_json o;
  o["meeting_id"] = optional_value(meeting_id);
  o["event_title"] = optional_value(event_title);
  o["event_starts_at_ms"] = optional_value(event_starts_at_ms);
  o["attendees"] = attendees;
  return vellumio::json::dump(o);
}

// The type_identity argument carries no data and only selects the overload for this type. The
// table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its keys repeat those of to_json_text, and a new field has to be added in both
// places to survive a round trip.
const vellumio::json::RecordTable<TriggerContext>& record_table(
    std::type_identity<TriggerContext>) {
  namespace vj = vellumio::json;
  static const vj::RecordTable<TriggerContext> table{
      "TriggerContext",
      {vj::field("meeting_id", &TriggerContext::meeting_id),
       vj::field("event_title", &TriggerContext::event_title),
       vj::field("event_starts_at_ms", &TriggerContext::event_starts_at_ms),
       vj::field("attendees", &TriggerContext::attendees)}};
  return table;
}

Result<TriggerContext> TriggerContext::parse(std::string_view text) {
  return vellumio::json::read_record<TriggerContext>(text);
}

// An absent context and a damaged one both come back empty; a caller that must tell them apart
// uses parse.
TriggerContext TriggerContext::parse_or_empty(const std::optional<std::string>& text) {
  if (!text) return {};
  auto read = parse(*text);
  return read ? std::move(*read) : TriggerContext{};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DeliveredTo::Note);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DeliveredTo::MeetingSection);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DeliveredTo::MeetingDoc);

std::string DeliveredTo::to_json_text() const { return vellumio::json::dump(ordered_json(*this)); }

// Reads `kind` first, because it decides which other fields are required. For example, kind
// "meeting_section" with meeting_id "m1" and section "Actions" gives a MeetingSection, and the
// same object without section is an error. Keys that the chosen kind does not use are not looked
// at.
Result<DeliveredTo> DeliveredTo::parse(std::string_view text) {
  vellumio::json::RepeatedKeys repeats;
  json v = VL_TRY(vellumio::json::parse_noting_repeats(text, repeats));
  if (!v.is_object())
    return fail("invalid type: {}, expected internally tagged enum DeliveredTo",
                vellumio::json::describe(v));
  std::string kind;
  VL_TRY(read_string_field(v, repeats, "kind", kind));
  auto field = [&](std::string_view key, std::string& out) {
    return read_string_field(v, repeats, key, out);
  };
  if (kind == "note") {
    Note n;
    VL_TRY(field("note_id", n.note_id));
    VL_TRY(field("folder_id", n.folder_id));
    VL_TRY(field("title", n.title));
    return DeliveredTo{std::move(n)};
  }
  if (kind == "meeting_section") {
    MeetingSection s;
    VL_TRY(field("meeting_id", s.meeting_id));
    VL_TRY(field("section", s.section));
    return DeliveredTo{std::move(s)};
  }
  if (kind == "meeting_doc") {
    MeetingDoc d;
    VL_TRY(field("meeting_id", d.meeting_id));
    VL_TRY(field("file", d.file));
    VL_TRY(field("title", d.title));
    return DeliveredTo{std::move(d)};
  }
  // The names in the message come from the type itself, but the branches above are written by
  // hand: a new alternative without a branch would be refused here while being listed as accepted.
  return fail(vellumio::json::unknown_variant(kind, wire::alternatives_of<DeliveredTo>()));
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineRun);

std::string RoutineRun::to_json_text() const { return vellumio::wire::dump(*this); }

// The numbers are positions in RUN_COLUMNS, so a column inserted in the middle of that list shifts
// every index after it. A column that fails to read fails the row, except for the target at the
// end. trigger_context and pending_approval are kept as raw text, so damaged JSON in them does not
// lose the run.
Result<RoutineRun> RoutineRun::from_row(const db::Statement& row) {
  RoutineRun r;
  r.id = VL_TRY(text_at(row, 0));
  r.routine_id = VL_TRY(text_at(row, 1));
  r.state = run_state_from_text(VL_TRY(text_at(row, 2)));
  r.trigger_kind = VL_TRY(text_at(row, 3));
  r.trigger_context = VL_TRY(opt_text_at(row, 4));
  r.agent_chat_id = VL_TRY(opt_text_at(row, 5));
  r.pending_approval = VL_TRY(opt_text_at(row, 6));
  r.had_write_decision = VL_TRY(int_at(row, 7)) != 0;
  r.queued_at = VL_TRY(int_at(row, 8));
  r.started_at = VL_TRY(opt_int_at(row, 9));
  r.finished_at = VL_TRY(opt_int_at(row, 10));
  r.error = VL_TRY(opt_text_at(row, 11));
  r.answer = VL_TRY(opt_text_at(row, 12));
  r.input_tokens = VL_TRY(opt_u32_at(row, 13));
  r.output_tokens = VL_TRY(opt_u32_at(row, 14));
  r.tool_calls = VL_TRY(u32_at(row, 15));
  r.cached_tokens = VL_TRY(opt_u32_at(row, 16));
  r.writes = VL_TRY(u32_at(row, 17));
  r.model = VL_TRY(opt_text_at(row, 18));
  // A target that does not read leaves the run without one: the run itself is still good.
  if (auto text = VL_TRY(opt_text_at(row, 19))) {
    if (auto target = DeliveredTo::parse(*text)) r.delivered_to = std::move(*target);
  }
  return r;
}

// ---- Operations --------------------------------------------------------------------------

Result<std::optional<RunClaim>> claim_run(const db::MeetingDatabase& db,
                                          std::string_view routine_id,
                                          std::string_view trigger_kind,
                                          std::optional<std::string_view> trigger_context,
                                          const Clock& clock) {
  db::Connection conn = VL_TRY(db.get_connection());
  // IMMEDIATE takes the write lock before the check, so two claims cannot both pass it.
  auto tx = VL_TRY_CTX(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate),
                       "begin claim transaction");
  // Read once the lock is held, so time spent waiting for it does not shorten the new lease. The
  // same value serves the check, queued_at and the lease: at 1000, a lease ending at 1001 still
  // blocks and one ending at 1000 does not.
  const int64_t now = unix_seconds_now(clock);

  // A queued or running run whose lease has passed (or has none) is abandoned and does not
  // block; a parked run blocks whatever its lease says, since its approval may come hours later.
  auto check = VL_TRY_CTX(conn.prepare("SELECT id FROM routine_runs WHERE routine_id = ?1 "
                                       "AND state IN ('queued', 'running', 'waiting_for_user') "
                                       "AND (state = 'waiting_for_user' OR claim_expires_at > ?2) "
                                       "LIMIT 1"),
                          "check for an active run");
  VL_TRY_CTX(check.bind_all(routine_id, now), "check for an active run");
  // An empty result means the routine is busy, which is not an error. Nothing has been written
  // yet, so leaving without a commit loses nothing.
  if (VL_TRY_CTX(check.step(), "check for an active run")) return std::optional<RunClaim>();

  // The second id is the claim token: start_claimed_run demands it beside the run id, so knowing
  // the run id alone does not start the run.
  RunClaim claim{crypto::uuid_v4(), crypto::uuid_v4()};
  VL_TRY_CTX(conn.execute("INSERT INTO routine_runs (id, routine_id, state, claim_token, "
                          "claim_expires_at, trigger_kind, trigger_context, queued_at) "
                          "VALUES (?1, ?2, 'queued', ?3, ?4, ?5, ?6, ?7)",
                          claim.run_id, routine_id, claim.claim_token, now + kClaimLeaseSeconds,
                          trigger_kind, trigger_context, now),
             "insert queued run");
  // The claim is handed out only after the commit, so the caller does not receive ids of a row
  // that was never stored.
  VL_TRY_CTX(tx.commit(), "commit claim");
  return std::optional(std::move(claim));
}

Result<std::optional<RoutineRun>> last_finished_run(const db::MeetingDatabase& db,
                                                    std::string_view routine_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  // Any ending counts, failed and cancelled included, since finish_run stamps finished_at for each
  // of them.
  auto st = VL_TRY_CTX(conn.prepare(select_runs("WHERE routine_id = ?1 AND finished_at IS NOT "
                                                "NULL ORDER BY finished_at DESC LIMIT 1")),
                       "last finished run");
  VL_TRY_CTX(st.bind_all(routine_id), "last finished run");
  return with_context(first_run(st), "last finished run");
}

Result<std::optional<int64_t>> last_finished_at_by(const db::MeetingDatabase& db,
                                                   std::string_view routine_id, int64_t now) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The upper bound leaves out endings stamped later than `now`: with endings at 100 and 200 and
  // `now` at 150, the answer is 100.
  auto st = VL_TRY_CTX(conn.prepare("SELECT MAX(finished_at) FROM routine_runs "
                                    "WHERE routine_id = ?1 AND finished_at <= ?2"),
                       "last finished run");
  VL_TRY_CTX(st.bind_all(routine_id, now), "last finished run");
  // MAX gives one row even when nothing matches, and its value is then NULL, so the null test is
  // what detects a routine with no finished run.
  if (!VL_TRY_CTX(st.step(), "last finished run") || st.is_null(0)) return std::optional<int64_t>();
  return std::optional(st.column_int64(0));
}

Result<std::vector<RoutineRun>> list_runs_for_routine(const db::MeetingDatabase& db,
                                                      std::string_view routine_id, uint32_t limit) {
  db::Connection conn = VL_TRY(db.get_connection());
  auto st =
      VL_TRY(conn.prepare(select_runs("WHERE routine_id = ?1 ORDER BY queued_at DESC LIMIT ?2")));
  // Widened to the signed 64-bit integer SQLite works with; a limit of 0 gives an empty list.
  VL_TRY(st.bind_all(routine_id, int64_t{limit}));
  return collect_runs(st);
}

Result<std::optional<RoutineRun>> read_routine_run(const db::MeetingDatabase& db,
                                                   std::string_view run_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  auto st = VL_TRY_CTX(conn.prepare(select_runs("WHERE id = ?1")), "read run");
  VL_TRY_CTX(st.bind_all(run_id), "read run");
  return with_context(first_run(st), "read run");
}

// Selects the state alone, so a run whose other columns do not read still gives an answer. A
// missing run is an empty optional, while unknown state text reads as cancelled.
Result<std::optional<RunState>> read_run_state(const db::MeetingDatabase& db,
                                               std::string_view run_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  auto st =
      VL_TRY_CTX(conn.prepare("SELECT state FROM routine_runs WHERE id = ?1"), "read run state");
  VL_TRY_CTX(st.bind_all(run_id), "read run state");
  if (!VL_TRY_CTX(st.step(), "read run state")) return std::optional<RunState>();
  return std::optional(run_state_from_text(VL_TRY_CTX(text_at(st, 0), "read run state")));
}

Result<uint32_t> count_autonomy_runs(const db::MeetingDatabase& db, std::string_view routine_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  // had_write_decision is set by resume_run_from_approval, which is not told the answer, so a run
  // with a declined call counts too, provided it went on to succeed.
  auto st = VL_TRY_CTX(conn.prepare("SELECT COUNT(*) FROM routine_runs WHERE routine_id = ?1 "
                                    "AND state = 'succeeded' AND had_write_decision = 1"),
                       "count autonomy runs");
  VL_TRY_CTX(st.bind_all(routine_id), "count autonomy runs");
  // COUNT(*) gives a row even for no matches, so only a failed step matters here.
  VL_TRY_CTX(st.step(), "count autonomy runs");
  return with_context(u32_at(st, 0), "count autonomy runs");
}

Result<std::optional<std::string>> read_run_steps(const db::MeetingDatabase& db,
                                                  std::string_view run_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  auto st =
      VL_TRY_CTX(conn.prepare("SELECT steps FROM routine_runs WHERE id = ?1"), "read run steps");
  VL_TRY_CTX(st.bind_all(run_id), "read run steps");
  // A missing run and a run without recorded steps both give an empty optional; the caller cannot
  // tell them apart from this result.
  if (!VL_TRY_CTX(st.step(), "read run steps")) return std::optional<std::string>();
  return with_context(opt_text_at(st, 0), "read run steps");
}

Result<bool> start_claimed_run(const db::MeetingDatabase& db, std::string_view run_id,
                               std::string_view claim_token, std::string_view agent_chat_id,
                               const Clock& clock) {
  db::Connection conn = VL_TRY(db.get_connection());
  const int64_t now = unix_seconds_now(clock);
  // Replaces the short-term claim lease with the run lease, counted from the start. Id, token and
  // queued state must all match, so a repeated start finds the row already running, changes
  // nothing and returns false.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET state = 'running', started_at = ?1, "
                          "agent_chat_id = ?2, claim_expires_at = ?3 "
                          "WHERE id = ?4 AND claim_token = ?5 AND state = 'queued'",
                          now, agent_chat_id, now + kRunLeaseSeconds, run_id, claim_token),
             "start claim");
  return conn.changes() == 1;
}

Status renew_run_lease(const db::MeetingDatabase& db, std::string_view run_id, const Clock& clock) {
  db::Connection conn = VL_TRY(db.get_connection());
  // Limited to running rows, so a late renewal does not put a lease back on a run that finish_run
  // has cleared. Matching no row is still a success.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET claim_expires_at = ?1 "
                          "WHERE id = ?2 AND state = 'running'",
                          unix_seconds_now(clock) + kRunLeaseSeconds, run_id),
             "renew lease");
  return {};
}

Result<bool> finish_run(const db::MeetingDatabase& db, std::string_view run_id, RunState state,
                        std::optional<std::string_view> error, const Clock& clock) {
  // Refused before a connection opens, so the row stays untouched; otherwise a run could get a
  // finish time while its state still says it is live.
  if (!is_terminal(state))
    return fail(Error(fmt::format("{} is not a terminal state", run_state_text(state)))
                    .context("finish run"));
  db::Connection conn = VL_TRY(db.get_connection());
  // Only a live run ends here. A parked run ends through its approval answer or the expiry of
  // unanswered approvals; a run that is already terminal keeps its ending, so a runner that
  // finishes after the user cancelled does not overwrite the cancellation. The one ending it
  // takes over is the lease sweep's: that one only guessed the run had died (the machine slept
  // through its lease), and the run that did end knows how it ended.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET state = ?1, finished_at = ?2, error = ?3, "
                          "claim_token = NULL, claim_expires_at = NULL "
                          "WHERE id = ?4 AND (state IN ('queued', 'running') "
                          "OR (state = 'failed' AND error = ?5))",
                          run_state_text(state), unix_seconds_now(clock), error, run_id,
                          kLeaseExpiredError),
             "finish run");
  // False means the row is missing, parked or keeps an earlier ending: for a cancelled run, a late
  // kSucceeded matches no row.
  return conn.changes() > 0;
}

Status park_run_for_approval(const db::MeetingDatabase& db, std::string_view run_id,
                             std::string_view pending_approval) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The lease is left as it was, since claim_run blocks on a parked run regardless of it, and
  // renew_run_lease no longer touches the row.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET state = 'waiting_for_user', "
                          "pending_approval = ?1 WHERE id = ?2",
                          pending_approval, run_id),
             "park for approval");
  return {};
}

Result<bool> resume_run_from_approval(const db::MeetingDatabase& db, std::string_view run_id,
                                      const Clock& clock) {
  db::Connection conn = VL_TRY(db.get_connection());
  // Erases pending_approval, so the caller must have read the pending call beforehand. A fresh
  // lease is needed because the old one may have run out while the run was parked, and claim_run
  // would then take the resumed run for abandoned and let a second one start beside it.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET state = 'running', pending_approval = NULL, "
                          "had_write_decision = 1, claim_expires_at = ?1 "
                          "WHERE id = ?2 AND state = 'waiting_for_user'",
                          unix_seconds_now(clock) + kRunLeaseSeconds, run_id),
             "resume from approval");
  return conn.changes() > 0;
}

Status set_run_answer(const db::MeetingDatabase& db, std::string_view run_id,
                      std::string_view answer) {
  db::Connection conn = VL_TRY(db.get_connection());
  // Overwrites whatever answer is stored, unlike record_run_outcome, which can keep it.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET answer = ?1 WHERE id = ?2", answer, run_id),
             "set run answer");
  return {};
}

Status record_approved_call(const db::MeetingDatabase& db, std::string_view run_id,
                            std::string_view steps_json, bool counts_as_write) {
  db::Connection conn = VL_TRY(db.get_connection());
  // The counters are raised inside the statement, so no earlier read is needed: 3 calls and 1
  // write become 4 and 2 for a writing call, or 4 and 1 otherwise. The steps are replaced whole,
  // so steps_json must already contain the earlier ones.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET steps = ?1, tool_calls = tool_calls + 1, "
                          "writes = writes + ?2 WHERE id = ?3",
                          steps_json, int64_t{counts_as_write ? 1 : 0}, run_id),
             "record approved call");
  return {};
}

Status record_run_outcome(const db::MeetingDatabase& db, std::string_view run_id,
                          std::string_view steps_json, std::optional<std::string_view> answer,
                          const RunOutcome& outcome) {
  db::Connection conn = VL_TRY(db.get_connection());
  // These stay empty when no usage was reported and are stored as NULL, which from_row reads back
  // as absent and not as 0.
  std::optional<int64_t> input, output, cached;
  if (outcome.usage) {
    input = outcome.usage->input;
    output = outcome.usage->output;
    cached = outcome.usage->cached;
  }
  // COALESCE keeps the stored answer when none is passed, while an empty string counts as an
  // answer and replaces it. The counters are set and not added to, so a resumed run's outcome must
  // include the calls and writes made before it, or those recorded by record_approved_call are
  // lost. The state is left for finish_run or parking to change.
  VL_TRY_CTX(conn.execute("UPDATE routine_runs SET steps = ?1, answer = COALESCE(?2, answer), "
                          "input_tokens = ?3, output_tokens = ?4, tool_calls = ?5, "
                          "cached_tokens = ?6, writes = ?7, model = ?8 WHERE id = ?9",
                          steps_json, answer, input, output, int64_t{outcome.tool_calls}, cached,
                          int64_t{outcome.writes}, outcome.model, run_id),
             "record run outcome");
  return {};
}

}  // namespace vellumio::routines
