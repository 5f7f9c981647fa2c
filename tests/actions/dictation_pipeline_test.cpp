/*
 * Drives a dictation from the end of recording to the pasted text, with every outside service
 * replaced by a hook that writes a line to one ordered record. A test sets the fixture's fields
 * (samples, speech-to-text result, route, rewrite and so on), calls run(), then compares the
 * record, so both the presence and the order of side effects are checked. The line "finished"
 * stands for the release of the coordinator, which has to come however the task ends. The
 * analytics helpers for seconds and length buckets are tested first, on their own.
 */
#include "actions/dictation_pipeline.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/log.h"
#include "util/worker_pool.h"

namespace vellumio::actions {
namespace {

using nlohmann::json;

TEST(DictationAnalyticsValues, AudioSecondsDurationAndBuckets) {
  // Samples are counted at 16 kHz and rounded to the nearest second, halves upward: 24,000 is 1.5
  // s and gives 2, 40,000 is 2.5 s and gives 3, while 7,999 falls just short of half a second and
  // gives 0.
  const std::vector<std::pair<uint64_t, int64_t>> secs = {
      {24'000, 2}, {8'000, 1}, {7'999, 0}, {0, 0}, {16'000, 1}, {23'999, 1}, {40'000, 3}};
  for (auto [n, want] : secs) EXPECT_EQ(dictation_audio_secs(n), want) << n;

  // Durations are cut down, not rounded: 10,999 - 1,000 = 9,999 ms gives 9. A start of zero or
  // below counts as unknown and gives 0.
  EXPECT_EQ(dictation_duration_secs(10'999, 1'000), 9);
  EXPECT_EQ(dictation_duration_secs(10'999, 0), 0);
  EXPECT_EQ(dictation_duration_secs(10'999, -5), 0);
  EXPECT_EQ(dictation_duration_secs(500, 1'000), 0);  // a start in the future

  auto repeat = [](std::string_view unit, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  // The upper bounds 40, 160, 600 and 2000 belong to the smaller bucket. Length is counted in code
  // points: 40 emoji take 160 bytes in UTF-8 and 80 units in UTF-16, yet must still be "xs".
  const std::vector<std::pair<size_t, std::string_view>> buckets = {
      {0, "xs"},  {40, "xs"}, {41, "s"},   {160, "s"},  {161, "m"},
      {600, "m"}, {601, "l"}, {2000, "l"}, {2001, "xl"}};
  for (auto [n, want] : buckets) {
    EXPECT_EQ(dictation_length_bucket(repeat("a", n)), want) << n;
    EXPECT_EQ(dictation_length_bucket(repeat("語", n)), want) << n << " three-byte";
    EXPECT_EQ(dictation_length_bucket(repeat("😀", n)), want) << n << " four-byte";
  }
}

// Services whose every call is written to one ordered record.
class DictationPipelineTest : public ::testing::Test {
 protected:
  // The hooks capture the fixture and read its fields when they are called, so a test may change
  // stt_, route_ or settings_ after construction. Replacing a hook itself has to happen before
  // run(), which copies services_.
  DictationPipelineTest() {
    settings_.dictation_stt_provider_id = "openai_stt";
    settings_.selected_model = "local-model";
    auto& s = services_;
    s.settings = [this] { return settings_; };
    s.stop_recording = [this](const std::string& binding) -> std::optional<std::vector<float>> {
      note("stop:" + binding);
      return samples_;
    };
    s.restore_input_volume = [this] { note("restore_volume"); };
    s.remove_sample_tap = [this] { note("remove_tap"); };
    s.transcribe = [this](const settings::AppSettings&,
                          std::vector<float> samples) -> Result<std::string> {
      // The call is noted before the throw, so a failing transcription still shows up in the
      // record.
      note("stt:" + std::to_string(samples.size()));
      if (stt_throws_) throw std::runtime_error("kaput");
      return stt_;
    };
    s.route = [this](const settings::AppSettings&, const std::optional<std::string>&,
                     const std::optional<std::string>&) { return route_; };
    // Stands in for the real converter with a single known pair; other text passes unchanged,
    // which lets tests tell converted from unconverted text.
    s.convert_script = [this](std::string text, std::string_view language) {
      return language == "zh-Hans" && text == "繁體" ? std::string("繁体") : text;
    };
    s.detect_action = [](const std::string& transcript,
                         const std::vector<std::string>&) -> std::optional<ActionCommand> {
      if (!transcript.starts_with("vella ")) return std::nullopt;
      // Drops the six characters of "vella ": "vella reply no" becomes the instruction "reply no".
      return ActionCommand{transcript.substr(6), false};
    };
    s.run_action = [this](const settings::AppSettings&, const ActionCommand& c,
                          const DictationRoute&) {
      note("action:" + c.instruction);
      return action_;
    };
    s.rewrite = [this](const settings::AppSettings&, const std::string& text,
                       const DictationRoute& r) -> std::optional<std::string> {
      // An absent template is written as "-", which keeps it apart from an empty one.
      note("rewrite:" + text + "|" + r.template_id.value_or("-"));
      return rewrite_;
    };
    s.polish_stream = [this](const settings::AppSettings&, const std::string& text,
                             const DictationRoute&,
                             const PolishChunk& chunk) -> Result<std::string> {
      note("stream:" + text);
      // The chunks are delivered before the result is returned, even when stream_ holds an error,
      // so a failing stream has already shown partial text.
      for (const auto& c : chunks_) chunk(c);
      return stream_;
    };
    s.polish_event = [this](const std::string& raw, const std::string& polished, bool done) {
      note("polish:" + raw + "|" + polished + "|" + (done ? "done" : "more"));
    };
    s.emit_route_applied = [this](const DictationRoute& r) -> Status {
      note("route_applied:" + std::string(surface_key(r.surface)));
      return route_applied_;
    };
    s.emit_transcription_error = [this](const std::string& m) { note("error_event:" + m); };
    s.track = [this](std::string_view name, json props) {
      note("track:" + std::string(name) + ":" + props.dump());
    };
    // Absent optionals are noted as "-" and empty strings as nothing, so "history:24000|hello
    // world||tpl" means a rewrite that is present but empty. The session is passed on through the
    // fixture's services_, not through the copy the pipeline holds.
    s.save_history = [this](std::vector<float> samples, std::string transcript,
                            std::optional<std::string> post, std::optional<std::string> prompt,
                            std::optional<managers::DictationSessionInput> session) {
      note("history:" + std::to_string(samples.size()) + "|" + transcript + "|" +
           post.value_or("-") + "|" + prompt.value_or("-"));
      // The program's hook saves the session row after the history row, as save_session would.
      if (session) services_.save_session(std::move(*session));
    };
    s.save_failed_audio = [this](std::vector<float> samples, std::string error) {
      note("failed_audio:" + std::to_string(samples.size()) + "|" + error);
    };
    s.save_session = [this](managers::DictationSessionInput in) {
      note("session:" + in.raw_text + "|" + in.stt_model + "|" +
           in.post_processed_text.value_or("-") + "|" + std::to_string(in.started_at_ms));
    };
    s.schedule_paste = [this](std::string text) -> Status {
      note("paste:" + text);
      return paste_queued_;
    };
    s.quick_ask_transcript = [this](const std::string& t) { note("quick_ask:" + t); };
    s.show_overlay = [this](std::string_view state) { note("overlay:" + std::string(state)); };
    s.set_overlay_expanded = [this](bool e) { note(e ? "expanded" : "collapsed"); };
    s.hide_overlay = [this] { note("hide_overlay"); };
    s.recompute_state = [this] { note("recompute"); };
    s.clock = &clock_;
  }

  // What the pipeline calls to let the coordinator go. Tests expect exactly one "finished" per
  // task, as the last line of the record.
  ReleaseCoordinator release() {
    return [this] { note("finished"); };
  }

  // Hooks may be called from a worker thread when a test uses a pool, hence the lock.
  void note(std::string line) {
    std::lock_guard l(m_);
    calls_.push_back(std::move(line));
  }
  std::vector<std::string> calls() const {
    std::lock_guard l(m_);
    return calls_;
  }
  // The calls starting with `prefix`.
  std::vector<std::string> calls(std::string_view prefix) const {
    // Works on the copy made by calls(), so the lock is taken once and released before filtering;
    // m_ is not recursive.
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // Returns the JSON properties of the event `name`, where `index` picks among events of the same
  // name: a delivered dictation sends dictation_completed twice, first for speech-to-text (0),
  // then for the whole dictation (1). A missing event gives JSON null, so a comparison on one of
  // its fields fails instead of reading past the end.
  json tracked(std::string_view name, size_t index = 0) const {
    auto lines = calls("track:" + std::string(name) + ":");
    if (index >= lines.size()) return nullptr;
    // "track::" has the length of the prefix and both colons without the name. For
    // "dictation_completed" that is 7 + 19 = 26 characters to skip before the JSON.
    return json::parse(lines[index].substr(std::string_view("track::").size() + name.size()));
  }

  // Runs one dictation on the calling thread over a snapshot of services_. The record is read as
  // soon as this returns, so the tests also depend on the pipeline not returning while a hook is
  // still at work.
  void run(DictationPipelineInput input = {}) {
    if (input.binding_id.empty()) input.binding_id = "transcribe";
    DictationPipeline task(std::move(input),
                           std::make_shared<const DictationPipelineServices>(services_), release());
    task.run();
  }

  // Mutable because the const calls() has to lock it.
  mutable std::mutex m_;
  std::vector<std::string> calls_;  // guarded by m_
  DictationPipelineServices services_;
  settings::AppSettings settings_;
  FakeClock clock_;
  // 1.5 s at 16 kHz, which explains the "24000" in the expected lines and the audio_secs of 2.
  std::optional<std::vector<float>> samples_ = std::vector<float>(24'000, 0.1f);
  Result<std::string> stt_ = std::string("hello world");
  bool stt_throws_ = false;
  DictationRoute route_;
  ActionOutcome action_;
  std::optional<std::string> rewrite_;
  std::vector<std::string> chunks_;
  Result<std::string> stream_ = std::string("polished");
  // Left at its default, a Status means success; tests of a failing event or paste assign an
  // error.
  Status route_applied_;
  Status paste_queued_;
};

TEST_F(DictationPipelineTest, PastedDictationRunsEveryStepInOrder) {
  // The wall clock stands 9,500 ms after the start passed below, so duration_secs is 9. The fake
  // clock does not advance during the run, which makes latency_ms 0.
  clock_.set_wall(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'009'500)));
  run({.binding_id = "transcribe", .started_at_ms = 1'700'000'000'000});
  // The order matters: input volume is restored and the sample tap removed before the slow
  // transcription, and history and session are saved before the paste, so the text is already kept
  // if pasting fails. Overlay and state calls are absent because a queued paste leaves them out of
  // the pipeline's hands. JSON keys appear sorted, as nlohmann::json stores them.
  EXPECT_EQ(
      calls(),
      (std::vector<std::string>{
          "stop:transcribe",
          "restore_volume",
          "remove_tap",
          "stt:24000",
          R"(track:dictation_completed:{"audio_secs":2,"empty":false,"latency_ms":0,"model":"whisper-1","success":true})",
          R"(track:dictation_completed:{"action_mode":false,"duration_secs":9,"length_bucket":"xs","post_processed":false,"provider":"openai_stt","sink":"cursor"})",
          "history:24000|hello world|-|-",
          "session:hello world|whisper-1|-|1700000000000",
          "paste:hello world",
          "finished",
      }));
}

TEST_F(DictationPipelineTest, AudioSecondsOfTheRecording) {
  // Even 7,999 samples, reported as 0 seconds, go through the pipeline and produce the event.
  for (auto [n, want] : std::vector<std::pair<size_t, int>>{{24'000, 2}, {8'000, 1}, {7'999, 0}}) {
    calls_.clear();
    samples_ = std::vector<float>(n, 0.f);
    run();
    EXPECT_EQ(tracked("dictation_completed")["audio_secs"], want) << n;
  }
}

TEST_F(DictationPipelineTest, TranscriptEdges) {
  struct Row {
    const char* what;
    std::string stt;
    bool quick_ask;
    std::vector<std::string> tail;  // the calls after the speech-to-text stage event
  };
  // Only a zero-length transcript ends the dictation early. Three spaces are saved and pasted as
  // they are, although analytics reports them as empty. A quick ask with no text still gets an
  // empty transcript, which ends the panel's wait. No row expects a session line because no start
  // time is given.
  const std::vector<Row> rows = {
      {"only spaces are delivered",
       "   ",
       false,
       {"track:dictation_completed", "history:24000|   |-|-", "paste:   ", "finished"}},
      {"zero length ends with nothing saved", "", false, {"hide_overlay", "recompute", "finished"}},
      {"zero length releases a waiting quick-ask panel",
       "",
       true,
       {"hide_overlay", "recompute", "quick_ask:", "finished"}},
      {"quick ask gets the text once",
       "hi",
       true,
       {"track:dictation_completed", "history:24000|hi|-|-", "quick_ask:hi", "hide_overlay",
        "recompute", "finished"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    calls_.clear();
    stt_ = r.stt;
    run({.quick_ask = r.quick_ask});
    // find_first_not_of gives npos for "" as well as for "   ", so both must be reported as empty.
    EXPECT_EQ(tracked("dictation_completed")["empty"],
              r.stt.find_first_not_of(' ') == std::string::npos);
    auto all = calls();
    // The first dictation_completed is the speech-to-text event; the rows describe what comes
    // after it.
    auto stage = std::find_if(all.begin(), all.end(), [](const std::string& c) {
      return c.starts_with("track:dictation_completed");
    });
    ASSERT_NE(stage, all.end());
    std::vector<std::string> tail(stage + 1, all.end());
    // The properties are cut off here, since other tests check them and the rows care about order.
    for (auto& c : tail) {
      if (c.starts_with("track:dictation_completed")) c = "track:dictation_completed";
    }
    EXPECT_EQ(tail, r.tail);
  }
}

TEST_F(DictationPipelineTest, NoRecordingEndsWithoutAnalyticsOrHistory) {
  // No value means there was no recording at all, unlike the empty vector in the next test. The
  // input volume is restored even so, but the tap removal is not expected on this path.
  samples_ = std::nullopt;
  run({.quick_ask = true});
  EXPECT_EQ(calls(), (std::vector<std::string>{"stop:transcribe", "restore_volume", "hide_overlay",
                                               "recompute", "quick_ask:", "finished"}));
}

// A dictation that ended before any speech was kept: no recording saved, nothing sent to
// speech-to-text, no history row, no session.
TEST_F(DictationPipelineTest, NoKeptSpeechSavesAndSendsNothing) {
  // A recording that exists but holds zero samples.
  samples_ = std::vector<float>{};
  run({.quick_ask = true});
  EXPECT_TRUE(calls("stt:").empty());
  EXPECT_TRUE(calls("history:").empty());
  EXPECT_TRUE(calls("failed_audio:").empty());
  EXPECT_TRUE(calls("session:").empty());
  EXPECT_EQ(calls("finished").size(), 1u);
}

TEST_F(DictationPipelineTest, FailedSpeechToText) {
  // services_ keeps a plain pointer, so the pool has to outlive each run that uses it.
  WorkerPool pool(2);
  services_.pool = &pool;
  struct Row {
    bool throws;
    std::string message;
  };
  // Two ways to fail: an error returned by the service is passed on as it is, while an exception
  // is caught and its text put after "Transcription task panicked: ".
  for (const auto& r : std::vector<Row>{{false, "Cloud dictation transcription failed: 500"},
                                        {true, "Transcription task panicked: kaput"}}) {
    SCOPED_TRACE(r.message);
    calls_.clear();
    stt_throws_ = r.throws;
    // Set in both rows, but the throwing row never reads it, so "kaput" in the message can only
    // come from the exception.
    stt_ = fail("Cloud dictation transcription failed: 500");
    log::CaptureSink logs;
    run({.quick_ask = true});
    EXPECT_TRUE(logs.contains(log::Level::error, "Transcription failed: " + r.message));
    EXPECT_EQ(
        tracked("dictation_completed"),
        json::parse(
            R"({"audio_secs":2,"empty":true,"latency_ms":0,"model":"whisper-1","success":false})"));
    EXPECT_EQ(tracked("dictation_failed"),
              json::parse(R"({"provider":"openai_stt","stage":"transcribe","sink":"quick_ask"})"));
    auto all = calls();
    // After the analytics, the user is told and the audio is kept under the same message, then the
    // interface is reset. The empty quick_ask releases the waiting panel before the coordinator is
    // let go.
    std::vector<std::string> tail(all.end() - 6, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"error_event:" + r.message,
                                              "failed_audio:24000|" + r.message, "hide_overlay",
                                              "recompute", "quick_ask:", "finished"}));
    EXPECT_TRUE(calls("history:").empty());
    EXPECT_TRUE(calls("session:").empty());
  }
}

TEST_F(DictationPipelineTest, StreamingPreviewText) {
  WorkerPool pool(2);
  services_.pool = &pool;
  struct Row {
    std::optional<std::string> preview;
    bool batch;
    std::string pasted;
  };
  // A missing preview or one of only whitespace falls back to transcribing the samples. Other
  // preview text is used as it stands, outer spaces included, and no batch transcription is made.
  for (const auto& r : std::vector<Row>{{std::nullopt, true, "hello world"},
                                        {" \t ", true, "hello world"},
                                        {" streamed ", false, " streamed "}}) {
    calls_.clear();
    // Captures the row by reference, which holds because the run ends within this pass of the
    // loop.
    services_.finish_streaming_preview = [&] { return r.preview; };
    run();
    EXPECT_EQ(calls("stt:").size(), r.batch ? 1u : 0u);
    EXPECT_EQ(calls("paste:"), std::vector<std::string>{"paste:" + r.pasted});
  }
}

TEST_F(DictationPipelineTest, StartTimeDecidesTheSessionRow) {
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'100)));
  // Without a start time there is nothing to date a session by: the history row is still written,
  // the session row is left out and the duration is 0.
  run({.started_at_ms = 0});
  EXPECT_TRUE(calls("session:").empty());
  EXPECT_EQ(calls("history:").size(), 1u);
  EXPECT_EQ(tracked("dictation_completed", 1)["duration_secs"], 0);

  calls_.clear();
  // With the local provider the session names the selected model, not the cloud model name seen in
  // the other tests. The clock is 100 s past the start, hence the duration below.
  settings_.dictation_stt_provider_id = "local";
  run({.started_at_ms = 1'700'000'000'000});
  EXPECT_EQ(calls("session:"),
            std::vector<std::string>{"session:hello world|local-model|-|1700000000000"});
  EXPECT_EQ(tracked("dictation_completed", 1)["duration_secs"], 100);

  calls_.clear();
  // An empty hook must cost the session row and nothing else; the history row still has to be
  // written.
  services_.save_session = nullptr;  // no meetings database
  run({.started_at_ms = 1'700'000'000'000});
  EXPECT_EQ(calls("history:").size(), 1u);
}

TEST_F(DictationPipelineTest, RewriteDecisions) {
  struct Row {
    const char* what;
    std::string stt;
    std::string language;
    bool post_process;
    std::optional<std::string> template_id;
    std::optional<std::string> rewrite;
    std::vector<std::string> steps;  // route_applied, overlay, rewrite calls
    std::string history;
    std::string pasted;
  };
  // A rewrite needs both the request and a template that is not blank. History keeps the raw
  // transcript first, then the text that replaced it: the rewrite, or the converted script when
  // that differs from the raw text, or "-". The template is recorded only if a rewrite came back.
  // An empty rewrite counts as one and is pasted, whereas no rewrite falls back to the converted
  // text.
  const std::vector<Row> rows = {
      {"rewrite",
       "hello world",
       "en",
       true,
       "tpl",
       "Hello, world.",
       {"route_applied:email", "overlay:processing", "rewrite:hello world|tpl"},
       "history:24000|hello world|Hello, world.|tpl",
       "paste:Hello, world."},
      {"blank template: no event, no rewrite",
       "hello world",
       "en",
       true,
       "  ",
       "x",
       {},
       "history:24000|hello world|-|-",
       "paste:hello world"},
      {"no template",
       "hello world",
       "en",
       true,
       std::nullopt,
       "x",
       {},
       "history:24000|hello world|-|-",
       "paste:hello world"},
      {"not asked",
       "hello world",
       "en",
       false,
       "tpl",
       "x",
       {},
       "history:24000|hello world|-|-",
       "paste:hello world"},
      {"blank template, converted text is the post-processed one",
       "繁體",
       "zh-Hans",
       true,
       "",
       "x",
       {},
       "history:24000|繁體|繁体|-",
       "paste:繁体"},
      {"rewrite gave nothing",
       "繁體",
       "zh-Hans",
       true,
       "tpl",
       std::nullopt,
       {"route_applied:email", "overlay:processing", "rewrite:繁体|tpl"},
       "history:24000|繁體|繁体|-",
       "paste:繁体"},
      {"an empty rewrite is still the rewrite",
       "hello world",
       "en",
       true,
       "tpl",
       "",
       {"route_applied:email", "overlay:processing", "rewrite:hello world|tpl"},
       "history:24000|hello world||tpl",
       "paste:"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    calls_.clear();
    stt_ = r.stt;
    settings_.selected_language = r.language;
    route_ = {DictationSurface::kEmail, r.template_id, std::nullopt};
    rewrite_ = r.rewrite;
    run({.binding_id = "transcribe_with_post_process", .post_process = r.post_process});
    std::vector<std::string> steps;
    // Picks out the three kinds of step in the order they came: the route event, the processing
    // overlay, then the rewrite, which must receive the converted text.
    for (const auto& c : calls()) {
      if (c.starts_with("route_applied") || c.starts_with("overlay:") || c.starts_with("rewrite:"))
        steps.push_back(c);
    }
    EXPECT_EQ(steps, r.steps);
    EXPECT_EQ(calls("history:"), std::vector<std::string>{r.history});
    EXPECT_EQ(calls("paste:"), std::vector<std::string>{r.pasted});
  }
}

TEST_F(DictationPipelineTest, PolishStream) {
  settings_.dictation_polish_streaming = true;
  settings_.dictation_streaming_enabled = true;
  route_ = {DictationSurface::kDocs, "tpl", "theme"};
  // Each event carries the text gathered so far, not the new piece: A, AB, ABC, then ABC once more
  // marked done.
  chunks_ = {"A", "B", "C"};
  stream_ = std::string("A\u200BB\uFEFFC");
  run({.post_process = true});
  EXPECT_EQ(calls("polish:"), (std::vector<std::string>{
                                  "polish:hello world|A|more", "polish:hello world|AB|more",
                                  "polish:hello world|ABC|more", "polish:hello world|ABC|done"}));
  // The overlay is expanded once for the stream, and the processing state and plain rewrite are
  // not used.
  EXPECT_EQ(calls("expanded").size(), 1u);
  EXPECT_TRUE(calls("rewrite:").empty());
  EXPECT_TRUE(calls("overlay:").empty());
  EXPECT_EQ(calls("paste:"), std::vector<std::string>{"paste:ABC"});
  EXPECT_EQ(calls("history:"), std::vector<std::string>{"history:24000|hello world|ABC|tpl"});

  // A failing stream: the error line, then the rewrite without streaming.
  calls_.clear();
  // The chunks still arrive before this error, so the test also shows that the partial ABC is not
  // what gets pasted.
  stream_ = fail("polish stream failed 500 Internal Server Error: boom");
  rewrite_ = "Rewritten.";
  log::CaptureSink logs;
  run({.post_process = true});
  bool logged = false;
  for (const auto& l : logs.lines()) {
    if (l.level == log::Level::error &&
        l.text ==
            "Streaming dictation template failed (template=tpl): polish stream failed 500 "
            "Internal Server Error: boom") {
      logged = true;
      EXPECT_EQ(l.target, "vellumio_app_lib::llm::dictation_adapter");
    }
  }
  EXPECT_TRUE(logged);
  // Keeps the calls from the stream onward without the preview events, so index 0 is the stream
  // call itself and 1 and 2 are the fallback steps.
  std::vector<std::string> after_stream;
  bool seen = false;
  for (const auto& c : calls()) {
    if (c.starts_with("stream:")) seen = true;
    if (seen && !c.starts_with("polish:")) after_stream.push_back(c);
  }
  ASSERT_GE(after_stream.size(), 3u);
  EXPECT_EQ(after_stream[1], "overlay:processing");
  EXPECT_EQ(after_stream[2], "rewrite:hello world|tpl");
  EXPECT_EQ(calls("paste:"), std::vector<std::string>{"paste:Rewritten."});
}

TEST_F(DictationPipelineTest, ActionMode) {
  struct Row {
    const char* what;
    std::string binding;
    bool action_dictation, action_mode_enabled;
    std::string stt;
    ActionOutcome outcome;
    std::vector<std::string> actions;
    std::string pasted;
    bool action_ran, post_processed;
  };
  using K = ActionOutcome::Kind;
  // An action starts either from the action binding, even with action mode off in the settings, or
  // from the wake phrase with action mode on. A blank instruction starts none. kFailed still
  // counts as an action and pastes the transcript unchanged; kNotRun makes it a normal dictation
  // again.
  const std::vector<Row> rows = {
      {"action binding",
       "action_dictation",
       true,
       false,
       " write a haiku ",
       {K::kSucceeded, "Haiku."},
       {"action:write a haiku"},
       "Haiku.",
       true,
       true},
      {"action binding, failed instruction",
       "action_dictation",
       true,
       false,
       "do it",
       {K::kFailed, ""},
       {"action:do it"},
       "do it",
       true,
       false},
      {"no meetings database: a normal dictation",
       "action_dictation",
       true,
       false,
       "do it",
       {K::kNotRun, ""},
       {"action:do it"},
       "do it",
       false,
       false},
      {"action binding with only spaces: a normal dictation",
       "action_dictation",
       true,
       false,
       "   ",
       {K::kSucceeded, "never"},
       {},
       "   ",
       false,
       false},
      {"wake phrase",
       "transcribe",
       false,
       true,
       "vella reply no",
       {K::kSucceeded, "No."},
       {"action:reply no"},
       "No.",
       true,
       true},
      {"wake phrase with action mode off",
       "transcribe",
       false,
       false,
       "vella reply no",
       {K::kSucceeded, "No."},
       {},
       "vella reply no",
       false,
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    calls_.clear();
    stt_ = r.stt;
    action_ = r.outcome;
    settings_.action_mode_enabled = r.action_mode_enabled;
    // With a template, a rewrite and post_process set, a normal dictation would paste "rewritten",
    // so that word shows that no action took over.
    route_ = {DictationSurface::kDefault, "tpl", std::nullopt};
    rewrite_ = "rewritten";
    run({.binding_id = r.binding, .action_dictation = r.action_dictation, .post_process = true});
    EXPECT_EQ(calls("action:"), r.actions);
    // The row's own pasted text applies only where an action ran; the other rows expect the
    // rewrite.
    EXPECT_EQ(calls("paste:"),
              std::vector<std::string>{"paste:" + (r.action_ran ? r.pasted : "rewritten")});
    EXPECT_EQ(calls("rewrite:").size(), r.action_ran ? 0u : 1u);
    EXPECT_EQ(tracked("dictation_completed", 1)["action_mode"], r.action_ran);
    if (r.action_ran) {
      EXPECT_EQ(tracked("dictation_completed", 1)["post_processed"], r.post_processed);
    }
  }
}

TEST_F(DictationPipelineTest, PasteThatCannotBeQueued) {
  paste_queued_ = fail("main thread gone");
  log::CaptureSink logs;
  run();
  EXPECT_TRUE(
      logs.contains(log::Level::error, "Failed to run paste on main thread: main thread gone"));
  auto all = calls();
  std::vector<std::string> tail(all.end() - 4, all.end());
  // When the paste is queued the pipeline leaves the overlay alone; when it cannot be, the
  // pipeline has to hide it and recompute the state itself, before releasing the coordinator.
  EXPECT_EQ(tail, (std::vector<std::string>{"paste:hello world", "hide_overlay", "recompute",
                                            "finished"}));
}

TEST_F(DictationPipelineTest, RouteAppliedFailureIsOnlyAWarning) {
  route_ = {DictationSurface::kEmail, "tpl", std::nullopt};
  rewrite_ = "R";
  route_applied_ = fail("no window");
  log::CaptureSink logs;
  // A failed route event must not stop the rewrite or the paste.
  run({.post_process = true});
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Failed to emit dictation://route-applied: no window"));
  EXPECT_EQ(calls("paste:"), std::vector<std::string>{"paste:R"});
}

TEST_F(DictationPipelineTest, TaskEndedAnyWayStillReleasesTheCoordinator) {
  // Copied before stop_recording is replaced further down, so the first and last blocks keep the
  // original hooks.
  auto services = std::make_shared<const DictationPipelineServices>(services_);
  {  // dropped before it ran: a pool that has stopped taking work
    WorkerPool pool(1);
    pool.shutdown();
    DictationPipeline task({.binding_id = "quick_ask_dictate", .quick_ask = true}, services,
                           release());
    // The refused task is destroyed without having run, and its destruction must release the
    // quick-ask panel and the coordinator. The record is read after the block, when nothing of the
    // task is left.
    EXPECT_FALSE(pool.post([t = std::move(task)]() mutable { t.run(); }));
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"quick_ask:", "finished"}));

  calls_.clear();
  {  // a step that throws while the task runs
    // This replacement notes nothing, and the throw skips the steps after it, so just the two
    // release lines may appear.
    services_.stop_recording = [](const std::string&) -> std::optional<std::vector<float>> {
      throw std::runtime_error("recorder gone");
    };
    WorkerPool pool(1);
    pool.post([t = DictationPipeline({.quick_ask = true},
                                     std::make_shared<const DictationPipelineServices>(services_),
                                     release())]() mutable { t.run(); });
    // The record is read next, so the test relies on shutdown letting the posted task finish
    // first.
    pool.shutdown();
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"quick_ask:", "finished"}));

  calls_.clear();
  {  // a moved-from task does nothing; the task it moved into acts once
    // Both objects are destroyed at the end of the block, b first; a second pair of lines would
    // mean the moved-from task had also released.
    DictationPipeline a({.quick_ask = true}, services, release());
    DictationPipeline b(std::move(a));
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"quick_ask:", "finished"}));
}

}  // namespace
}  // namespace vellumio::actions
