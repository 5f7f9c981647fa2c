/*
 * Runs the live summary loop against a scripted model, a fake clock and a temporary meeting
 * folder, then checks what reached the model, the events, the log, the database and the disk. The
 * fixture wires services whose callbacks capture the fixture, so a test steers a run by changing
 * the answers, the settings, the transcript or the shared stop flag. A test fills the transcript
 * and script first, calls run(), which blocks until the loop ends by itself or sees the flag, and
 * then reads the recorded calls and events. Separate tests cover the output sanitizer, the real
 * model call over HTTP and the wording of the fixed prompt.
 */
#include "llm/live_summary.h"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <regex>

#include "db/db_fixture.h"
#include "db/session_artifacts.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/markdown/transcript.h"

namespace vellumio::llm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vault::markdown::transcript::TranscriptSegment;

// Builds a segment without its index; write_segments numbers the list when it is written. A
// speaker of nullopt stands for a line nobody was assigned to.
TranscriptSegment segment(std::optional<std::string> speaker, std::string text,
                          bool partial = false) {
  TranscriptSegment s;
  s.speaker = std::move(speaker);
  s.text = std::move(text);
  s.is_partial = partial;
  return s;
}

// A model answer: the text, or the error when `error` is set.
struct Answer {
  std::string text;
  bool error = false;
};
Answer ok(std::string text) { return {std::move(text), false}; }
Answer err(std::string text) { return {std::move(text), true}; }

// Keeps the payload twice: parsed for looking up single fields, and raw for exact comparison,
// because nlohmann::json sorts object keys and would hide the order in which they were written.
struct Event {
  std::string name;
  nlohmann::json payload;
  std::string raw;
};

// The loop on the test's thread in virtual time: every 500 ms sleep moves the fake clock; the
// model answers from a script and may change the transcript or raise the stop flag.
class LiveSummaryTest : public db::testing::DbTest {
 protected:
  void SetUp() override {
    db_ = init_db();
    db::MeetingSession s;
    s.id = "s1";
    s.started_at = "2024-01-01T09:00:00Z";
    s.status = "recording";
    ASSERT_TRUE(db_.insert_session(s));
    // The transcript is written into this folder, so it has to exist before a test calls
    // write_segments or append_segments.
    fs::create_directories(folder());

    services_.database = db_;
    // Reads settings_ at the moment of the call, so a test can change the settings after SetUp and
    // still have the loop see them.
    services_.settings = [this] { return settings_; };
    services_.api_key = [](const settings::AppSettings&) -> std::optional<std::string> {
      return "sk-live";
    };
    // Records the call and its time since run() began, then plays the next scripted answer. An
    // exhausted script keeps answering "Overview.", so a test that needs no special text can leave
    // answers_ empty.
    services_.model =
        [this](const LiveSummaryCall& call) -> std::expected<std::string, std::string> {
      calls_.push_back(call);
      call_times_.push_back(clock_.monotonic_now() - start_);
      // The answer is copied out before the queue is popped, because popping destroys the front
      // element.
      Answer a = answers_.empty() ? ok("Overview.") : answers_.front();
      if (!answers_.empty()) answers_.pop_front();
      // Runs before the answer is returned, so a stop flag or new segments set here are already in
      // place when the loop handles this answer. The call was recorded first, so the count passed
      // in is 1 for the first call.
      if (after_call_) after_call_(calls_.size());
      if (a.error) return std::unexpected(a.text);
      return a.text;
    };
    services_.emit = [this](std::string_view name, std::string_view payload) {
      events_.push_back({std::string(name), nlohmann::json::parse(payload), std::string(payload)});
    };
    services_.clock = &clock_;
    // Returns at once and only moves the fake clock, so a 300 s interval costs 600 quick steps of
    // 500 ms instead of real waiting.
    services_.sleep = [this](std::chrono::milliseconds d) {
      clock_.advance(d);
      ++sleeps_;
    };
    inputs_.session_id = "s1";
    inputs_.meeting_folder = folder();
    inputs_.interval = 300s;
    // The loop's inputs and the fixture share one flag through the shared_ptr, which is how a
    // callback can end a run that is under way.
    inputs_.stop = stop_;
  }

  // A fresh database, folder and script for the next case of a table.
  void reset() {
    fs::remove_all(root());
    fs::remove_all(folder());
    settings_ = {};
    // The new flag has to exist before SetUp() runs below, since SetUp copies the pointer into
    // inputs_. With the old flag, still raised by the previous case, the next run would end at
    // once.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    services_ = LiveSummaryServices();
    inputs_ = {};
    answers_.clear();
    after_call_ = nullptr;
    calls_.clear();
    call_times_.clear();
    events_.clear();
    sleeps_ = 0;
    SetUp();
  }
  fs::path folder() const { return tmp_.path() / "meeting"; }
  // Replaces the whole transcript and numbers the segments by position from 0. The list is taken
  // by value, so a case table's own segments stay unchanged.
  void write_segments(std::vector<TranscriptSegment> segs) {
    for (size_t i = 0; i < segs.size(); ++i) segs[i].i = i;
    ASSERT_TRUE(
        vault::markdown::transcript::write_transcript_file(folder(), "transcript.jsonl", segs));
  }
  void append_segments(size_t n) {
    auto segs = vault::markdown::transcript::read_transcript_segments(folder(), "transcript.jsonl");
    std::vector<TranscriptSegment> all = segs ? *segs : std::vector<TranscriptSegment>{};
    for (size_t k = 0; k < n; ++k)
      all.push_back(segment("You", "line " + std::to_string(all.size())));
    write_segments(std::move(all));
  }
  // Raises the stop flag during the given model call, counted from 1, and again during later ones.
  // It takes the place of any after_call_ set before.
  void stop_after(size_t calls) {
    after_call_ = [this, calls](size_t n) {
      if (n >= calls) stop_->store(true);
    };
  }
  // Call times are measured from here, which keeps them comparable between cases although the
  // clock runs on.
  void run() {
    start_ = clock_.monotonic_now();
    live_summary_loop(services_, inputs_);
  }
  // A failed query is reported as a test failure and gives an empty list, so callers can go on
  // without checking for an error.
  std::vector<db::SessionArtifact> artifacts() {
    auto rows = db::list_session_artifacts(db_, "s1", std::nullopt);
    EXPECT_TRUE(rows) << rows.error().full_message();
    return rows ? *rows : std::vector<db::SessionArtifact>{};
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

  db::MeetingDatabase db_;
  FakeClock clock_;
  Clock::Monotonic start_;
  settings::AppSettings settings_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  LiveSummaryServices services_;
  LiveSummaryInputs inputs_;
  std::deque<Answer> answers_;
  std::function<void(size_t)> after_call_;
  std::vector<LiveSummaryCall> calls_;
  // Parallel to calls_: the entry at an index is the virtual time from the start of run() to that
  // call.
  std::vector<std::chrono::steady_clock::duration> call_times_;
  std::vector<Event> events_;
  // Stays 0 when the loop ends before its first wait, which the stop tests rely on.
  size_t sleeps_ = 0;
};

// Ten new segments are enough for an update at the first interval, 300 s. With nine the loop lets
// that interval pass and calls at the second, 600 s, even though nothing was added meanwhile.
TEST_F(LiveSummaryTest, FewNewSegmentsWaitOneMoreIntervalTenGoAtOnce) {
  struct Case {
    size_t segments;
    std::chrono::seconds earliest;
  };
  for (const Case c : {Case{9, 600s}, Case{10, 300s}}) {
    reset();
    append_segments(c.segments);
    stop_after(1);
    run();
    ASSERT_EQ(calls_.size(), 1u) << c.segments;
    EXPECT_GE(call_times_[0], c.earliest) << c.segments;
    // One second of slack covers two sleep steps, so the call may come slightly late but not a
    // whole interval late.
    EXPECT_LT(call_times_[0], c.earliest + 1s) << c.segments;
  }
}

// Partial and blank segments are left out, and text and names are trimmed. Diarization labels
// count from 0 in either letter case and are shown from 1: SPEAKER_0 becomes "Speaker 1" and
// speaker_4 becomes "Speaker 5". A missing speaker reads "Unknown".
TEST_F(LiveSummaryTest, OnlyFinishedNonBlankSegmentsReachTheModel) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    const char* transcript;
  };
  // In the second case no segment survives the filter, yet the model is still called, with nothing
  // after the transcript label.
  const std::vector<Case> cases = {
      {"mixed",
       {segment("You", "still speaking", true), segment("SPEAKER_0", "  Hello there  "),
        segment("You", " \t "), segment(std::nullopt, "Who is this?"), segment("speaker_4", "Me."),
        segment("  Alice ", "Hi.")},
       "Speaker 1: Hello there\nUnknown: Who is this?\nSpeaker 5: Me.\nAlice: Hi."},
      {"all partial", {segment("You", "a", true), segment("SPEAKER_1", "b", true)}, ""},
  };
  for (const Case& c : cases) {
    reset();
    write_segments(c.segments);
    stop_after(1);
    run();
    ASSERT_EQ(calls_.size(), 1u) << c.name;
    // Compares the whole message, so the placeholder for a first update, the blank line and the
    // lack of a final newline are all fixed here.
    EXPECT_EQ(calls_[0].user_message,
              std::string("CURRENT SUMMARY:\n(none yet \u2014 this is the first update)\n\n"
                          "NEW TRANSCRIPT:\n") +
                  c.transcript)
        << c.name;
  }
}

// The new transcript lines may take 8,000 bytes. Beyond that whole lines are dropped from the
// oldest end, but the newest line is sent even if it is over the budget alone.
TEST_F(LiveSummaryTest, DeltaBudgetDropsOldestLines) {
  // "You: " is 5 bytes; each line counts its length plus one.
  auto line = [](size_t counted) { return segment("You", std::string(counted - 6, 'x')); };
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> segments;
    size_t sent_lines;
    const char* warning;  // "" for none
  };
  // Ten lines of 800 make exactly 8,000 and all pass. Making the first one 801 gives 8,001, so
  // that line is dropped and nine lines, 7,200 bytes, remain.
  std::vector<TranscriptSegment> at_8000(9, line(800));
  at_8000.insert(at_8000.begin(), line(800));
  std::vector<TranscriptSegment> at_8001 = at_8000;
  at_8001[0] = line(801);
  const std::vector<Case> cases = {
      {"8,000 bytes", at_8000, 10, ""},
      {"8,001 bytes", at_8001, 9, "live-summary: delta over budget; dropped 1 oldest segments"},
      {"one oversize line", {line(9000)}, 1, ""},
      {"oversize line last",
       {line(10), line(10), line(9000)},
       1,
       "live-summary: delta over budget; dropped 2 oldest segments"},
  };
  for (const Case& c : cases) {
    reset();
    write_segments(c.segments);
    stop_after(1);
    log::CaptureSink logs;
    run();
    ASSERT_EQ(calls_.size(), 1u) << c.name;
    const std::string& message = calls_[0].user_message;
    // 16 is the length of the label including its newline, so delta starts at the first transcript
    // line.
    const std::string delta = message.substr(message.find("NEW TRANSCRIPT:\n") + 16);
    // Lines are joined without a final newline, so ten lines contain nine newlines; hence the plus
    // one.
    EXPECT_EQ(std::count(delta.begin(), delta.end(), '\n') + 1, ptrdiff_t(c.sent_lines)) << c.name;
    EXPECT_TRUE(delta.ends_with(c.segments.back().text)) << c.name;
    if (*c.warning) {
      EXPECT_TRUE(logs.contains(log::Level::warn, c.warning)) << c.name;
    } else {
      EXPECT_EQ(logs.count("delta over budget"), 0u) << c.name;
    }
  }
}

TEST_F(LiveSummaryTest, ProviderAndKeyComeFromTheSettingsOfEachCall) {
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> provider;
  };
  // A provider id of only blanks is treated like one that was not chosen: both reach the model
  // call as nullopt.
  for (const Case& c :
       {Case{std::nullopt, std::nullopt}, Case{" \t", std::nullopt}, Case{"groq", "groq"}}) {
    reset();
    settings_.meeting_processing_provider_id = c.chosen;
    append_segments(10);
    stop_after(1);
    run();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].provider_id, c.provider);
    EXPECT_EQ(calls_[0].api_key, "sk-live");
    EXPECT_EQ(calls_[0].session_id, "s1");
  }
}

// The loop makes ten updates and then ends. Ten fresh segments after each call make every interval
// due, and twelve answers are scripted so that two are left over when the budget, not the script,
// ends the run.
TEST_F(LiveSummaryTest, TenUpdatesThenFreezeWithOneArtifactRow) {
  append_segments(10);
  for (int i = 1; i <= 12; ++i) answers_.push_back(ok(" Overview " + std::to_string(i) + ".\n"));
  after_call_ = [this](size_t) { append_segments(10); };
  log::CaptureSink logs;
  run();
  ASSERT_EQ(calls_.size(), 10u);  // ends by itself, without the stop flag
  // The second request carries the first answer back as the current summary, already trimmed: "
  // Overview 1.\n" was returned and "Overview 1." is sent.
  EXPECT_TRUE(
      calls_[1].user_message.starts_with("CURRENT SUMMARY:\nOverview 1.\n\nNEW TRANSCRIPT:\n"));
  EXPECT_TRUE(logs.contains(log::Level::info, "live-summary: reached 10 refresh budget for 's1'"));
  EXPECT_EQ(vellumio::testing::read_file(folder() / "live-summary.md"), "Overview 10.");
  EXPECT_TRUE(logs.contains(log::Level::info, "live-summary: froze raw summary to " +
                                                  (folder() / "live-summary.md").string()));

  // Ten updates leave a single row under an id derived from the session id, holding the last text.
  // Model, provider and prompt stay unset.
  auto rows = artifacts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "s1-live-summary");
  EXPECT_EQ(rows[0].session_id, "s1");
  EXPECT_EQ(rows[0].kind, "live_summary");
  EXPECT_EQ(rows[0].content, "Overview 10.");
  EXPECT_EQ(rows[0].model, std::nullopt);
  EXPECT_EQ(rows[0].provider_id, std::nullopt);
  EXPECT_EQ(rows[0].prompt_id, std::nullopt);
  EXPECT_EQ(rows[0].created_at, rows[0].updated_at);
  // Accepts a fraction of 0, 3, 6 or 9 digits and requires the offset written as +00:00, not Z.
  EXPECT_TRUE(std::regex_match(
      rows[0].created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}){0,3}\+00:00)")))
      << rows[0].created_at;
  auto when = time::parse_rfc3339(rows[0].created_at);
  ASSERT_TRUE(when);
  // Parsing and formatting again must give the same string, which shows that the stored time is in
  // the project's own format and loses no digits.
  EXPECT_EQ(time::format_rfc3339_utc_offset(*when), rows[0].created_at);

  auto updates = events_named(kLiveSummaryUpdatedEvent);
  ASSERT_EQ(updates.size(), 10u);
  // Compared as raw text, which fixes the key order and ties the time in the last event to the
  // row's updated_at.
  EXPECT_EQ(updates.back().raw, R"({"session_id":"s1","markdown":"Overview 10.","updated_at":")" +
                                    rows[0].updated_at + "\"}");
  EXPECT_TRUE(events_named(kLiveSummaryErrorEvent).empty());
}

// Five failures in a row end the loop without the stop flag. An error and an answer that is empty
// after cleaning both count, but only the error sends an event; a success sets the count back to
// 0.
TEST_F(LiveSummaryTest, FailuresInARowEndTheThread) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<bool> gave_up;  // the error events in order
    size_t updates;
  };
  // In the second case the lead-in line cleans to nothing, so five failures give four events, the
  // last with gave_up set. In the third the count runs 1, 2, 0, 1, 2, 3, 4, 5, so eight calls give
  // seven error events and one update.
  const std::vector<Case> cases = {
      {"five errors",
       {err("e1"), err("e2"), err("e3"), err("e4"), err("LLM API call failed: 500")},
       {false, false, false, false, true},
       0},
      {"an empty answer counts without an event",
       {err("e1"), ok("Here is the updated summary:"), err("e3"), err("e4"), err("e5")},
       {false, false, false, true},
       0},
      {"a success resets the count",
       {err("e1"), err("e2"), ok("Overview."), err("e4"), err("e5"), err("e6"), err("e7"),
        err("e8")},
       {false, false, false, false, false, false, true},
       1},
  };
  for (const Case& c : cases) {
    reset();
    append_segments(10);
    answers_.assign(c.answers.begin(), c.answers.end());
    // Keeps at least ten new segments waiting after a call, so the next interval makes another
    // one.
    after_call_ = [this](size_t) { append_segments(10); };
    log::CaptureSink logs;
    run();
    EXPECT_EQ(calls_.size(), c.answers.size()) << c.name;
    auto errors = events_named(kLiveSummaryErrorEvent);
    ASSERT_EQ(errors.size(), c.gave_up.size()) << c.name;
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].payload["gave_up"], c.gave_up[i]) << c.name << " " << i;
      EXPECT_EQ(errors[i].payload["session_id"], "s1");
    }
    // The event carries the model's error text unchanged.
    EXPECT_EQ(errors.back().payload["message"], c.answers.back().text) << c.name;
    EXPECT_EQ(events_named(kLiveSummaryUpdatedEvent).size(), c.updates) << c.name;
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "live-summary: disabled for 's1' after 5 consecutive failures"))
        << c.name;
    EXPECT_TRUE(logs.contains(log::Level::warn, "live-summary: refresh failed for 's1' (1/5): e1"))
        << c.name;
    // Giving up still writes the summary file if an earlier call succeeded, as in the third case;
    // without a success there is no file.
    EXPECT_EQ(fs::exists(folder() / "live-summary.md"), c.updates > 0) << c.name;
  }
}

// An empty code fence cleans to nothing. The failure shows up in the log only, so the event list
// stays empty.
TEST_F(LiveSummaryTest, EmptyAnswerIsLoggedWithoutAnEvent) {
  append_segments(10);
  answers_.push_back(ok("```\n```"));
  stop_after(1);
  log::CaptureSink logs;
  run();
  EXPECT_TRUE(logs.contains(log::Level::warn, "live-summary: LLM returned empty output for 's1'"));
  EXPECT_TRUE(events_.empty());
}

// Without one successful update the loop writes neither the file nor the row, whether it is
// stopped before, during or after its first wait.
TEST_F(LiveSummaryTest, StoppedBeforeAnySuccessLeavesNothing) {
  struct Case {
    const char* name;
    bool stop_at_start;
    std::vector<Answer> answers;
  };
  for (const Case& c : {Case{"stopped at once", true, {}}, Case{"stopped while waiting", false, {}},
                        Case{"stopped after a failure", false, {err("down")}}}) {
    reset();
    append_segments(10);
    answers_.assign(c.answers.begin(), c.answers.end());
    if (c.stop_at_start) {
      stop_->store(true);
    } else if (c.answers.empty()) {
      // Raises the flag in the third sleep, long before the first interval is over, so the model
      // is never asked. It must be set after reset(), which installs the normal sleep again.
      services_.sleep = [this](std::chrono::milliseconds d) {
        clock_.advance(d);
        if (++sleeps_ == 3) stop_->store(true);
      };
    } else {
      stop_after(1);
    }
    run();
    EXPECT_EQ(calls_.size(), c.answers.size()) << c.name;
    EXPECT_FALSE(fs::exists(folder() / "live-summary.md")) << c.name;
    EXPECT_TRUE(artifacts().empty()) << c.name;
    // The flag is checked before the first sleep, so a loop that is stopped from the start does
    // not wait at all.
    if (c.stop_at_start) EXPECT_EQ(sleeps_, 0u);
  }
}

// The sanitizer gets the model's output and the summary it was asked to update, and removes
// labels, lead-ins, fences and repeated copies around the new summary.
TEST(LiveSummarySanitizer, CleansWhatWrapsTheSummary) {
  const std::string summary = "Budget review.\n### Key points\n- Costs are up";
  struct Case {
    const char* name;
    std::string output;
    std::string previous;
    std::string expected;
  };
  // An opening "Where we are:" stays because a colon alone does not make a lead-in. A repeated old
  // summary is cut only when a new one with headings follows; plain prose after it leaves the
  // output whole. When "### Key points" occurs twice, the last copy wins together with the prose
  // directly above it, but a list item of the first copy is not taken for such an overview.
  const std::vector<Case> cases = {
      {"clean", summary, "", summary},
      {"here is", "Here is the updated summary:\n\n" + summary, "", summary},
      {"here's, any case", "HERE'S WHAT CHANGED\n" + summary, "", summary},
      {"summary label", "Updated Summary:\n" + summary, "", summary},
      {"echoed request label", "NEW TRANSCRIPT:\n" + summary, "", summary},
      {"current summary label", "current summary:\n" + summary, "", summary},
      {"colon without the word stays", "Where we are:\n- a", "", "Where we are:\n- a"},
      {"code fence", "```markdown\n" + summary + "\n```", "", summary},
      {"lead-in inside a fence", "```\nHere is the summary:\n" + summary + "\n```", "", summary},
      {"old summary repeated first",
       "Old.\n### Key points\n- a\n\nNew overview.\n### Key points\n- a\n- b",
       "Old.\n### Key points\n- a", "New overview.\n### Key points\n- a\n- b"},
      {"old summary followed by prose only", "Old.\n### Key points\n- a\nand more",
       "Old.\n### Key points\n- a", "Old.\n### Key points\n- a\nand more"},
      {"two copies keep the last with its overview",
       "First take.\n### Key points\n- a\n### Decisions\n- d\n\nSecond take\ngoes on.\n\n"
       "### Key points\n- b\n### Open questions\n- q",
       "", "Second take\ngoes on.\n\n### Key points\n- b\n### Open questions\n- q"},
      {"two copies without an overview above", "### Key points\n- a\n### Key points\n- b", "",
       "### Key points\n- b"},
      {"only a lead-in", "Here is the summary:", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_live_summary(c.output, c.previous), c.expected) << c.name;
  }
}

// The logged sizes are taken after outer blanks are removed: "Here is it", a newline and "Body"
// make 10 + 1 + 4 = 15, and 4 remain.
TEST(LiveSummarySanitizer, LogsWhenItShortensTheOutput) {
  log::CaptureSink logs;
  EXPECT_EQ(sanitize_live_summary("  Here is it\nBody  ", ""), "Body");
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "live-summary: sanitizer trimmed model output 15 -> 4 chars"));
  EXPECT_EQ(sanitize_live_summary("Body", ""), "Body");
  // The count is still 1, so the clean second call logged nothing.
  EXPECT_EQ(logs.count("sanitizer trimmed"), 1u);
}

// Goes through the real client: the provider is found by id in the settings inside the call, its
// model in the map under the same id, and the key comes from the call itself.
TEST(LiveSummaryModelCall, SendsTheFixedPromptAndTheMessage) {
  vellumio::testing::HttpStandIn server;
  server.push(vellumio::testing::ScriptedResponse::json(
      200, R"({"choices":[{"message":{"content":"Overview."}}]})"));
  vellumio::testing::TempDir root;
  LiveSummaryCall call;
  call.session_id = "s1";
  call.user_message = "CURRENT SUMMARY:\nx\n\nNEW TRANSCRIPT:\nYou: hi";
  settings::PostProcessProvider provider;
  provider.id = "remote";
  provider.label = "Remote";
  provider.base_url = server.url("/v1");
  provider.requires_api_key = true;
  call.settings.post_process_providers = {provider};
  call.settings.post_process_models = {{"remote", "model-r"}};
  call.provider_id = "remote";
  call.api_key = "sk-r";
  auto out = call_live_summary_model([p = root.path()]() -> Result<fs::path> { return p; }, call);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "Overview.");
  ASSERT_EQ(server.request_count(), 1u);
  auto body = nlohmann::json::parse(server.requests()[0].body);
  // The system prompt is the first message and the user message the second, both unaltered.
  EXPECT_EQ(body["messages"][0]["content"], std::string(LIVE_SUMMARY_SYSTEM_PROMPT));
  EXPECT_EQ(body["messages"][1]["content"], call.user_message);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-r");

  // The same call now meets a server error, which comes back as an error text with a fixed start
  // and not as a summary.
  server.push(vellumio::testing::ScriptedResponse::json(500, "boom"));
  auto failed =
      call_live_summary_model([p = root.path()]() -> Result<fs::path> { return p; }, call);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("LLM API call failed: ")) << failed.error();
}

// Each search starts where the last heading was found, so a heading that stands earlier in the
// prompt than its predecessor fails the test.
TEST(LiveSummaryPrompt, CarriesTheSkeletonInOrder) {
  const std::string_view p = LIVE_SUMMARY_SYSTEM_PROMPT;
  size_t at = 0;
  for (std::string_view heading :
       {"### Key points", "### Decisions", "### Action items", "### Open questions"}) {
    size_t found = p.find(heading, at);
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found;
  }
  for (std::string_view part :
       {"CURRENT SUMMARY", "NEW TRANSCRIPT", "SPEAKER_1", "\"You\"", "Never copy it"}) {
    EXPECT_NE(p.find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace vellumio::llm
