/*
 * Runs the batch transcription of stored sessions and checks what it leaves behind: the chosen
 * audio route, the transcript file, the row's status and metadata, the log and the events. Most
 * tests store a session, write its WAV files, set an answer per stem and then call the service, in
 * that order, because the run reads the files and asks the provider at once. The concurrency tests
 * swap in a provider that holds its calls until released. The last test puts the real OpenAI
 * provider in front of a loopback server.
 */
#include "stt/session/session_service.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "managers/meeting_session/session_manager.h"
#include "platform/resource_dir.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "stt/attribution_fixture.h"
#include "stt/cloud/openai_stt.h"
#include "stt/fake_provider.h"
#include "stt/router.h"
#include "stt/session_service_fixture.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;

// Samples at 16 kHz, so 2 s gives 32,000 of them. Uniform noise up to 0.05 has an RMS of about
// 0.05 / √3 = 0.029, well above the 0.005 below which a system stem counts as near-silent. A fixed
// seed repeats the same signal, and different seeds keep two stems from being identical.
std::vector<float> noise(double seconds, float level, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-level, level);
  std::vector<float> v(size_t(seconds * 16000));
  for (float& x : v) x = u(rng);
  return v;
}

// The file a request names, told apart by the stem it was made from ("mic", "system", "mixed").
std::string part_of(const fs::path& audio) {
  // The name only has to contain the stem, and the first match in the order listed wins. A name
  // with none of them comes back whole, which finds no answer in the table and so turns into a
  // failed call.
  const std::string name = audio.filename().string();
  for (std::string part : {"mic", "system", "mixed"}) {
    if (name.find(part) != std::string::npos) return part;
  }
  return name;
}

SttTranscript transcript_of(std::vector<SttSegment> segments) {
  SttTranscript t;
  t.provider = "openai_stt";
  t.segments = std::move(segments);
  return t;
}

SttSegment spoken(std::string text, int64_t start, int64_t end,
                  std::optional<std::string> speaker = std::nullopt) {
  auto s = testing::segment(std::move(text), start, end);
  s.speaker = std::move(speaker);
  return s;
}

// The provider and the tests meet in `answers_`: a test sets what each stem should yield, and the
// provider looks it up by the file named in the request. Tests that need another provider replace
// the router through `use_provider`.
class SessionRun : public testing::SessionServiceTest {
 protected:
  void SetUp() override {
    // Must come first: it opens the database and fills in the service that the lines below build
    // on.
    SessionServiceTest::SetUp();
    // Both directories are settings of the whole process, not of this object, so `TearDown` has to
    // take them back.
    portable::set_portable_data_dir(tmp.path() / "appdata");
    platform::set_resource_dir(tmp.path() / "program");
    // No file is put into the models folder. The last test relies on that when it expects
    // diarization to be skipped as "models_missing".
    fs::create_directories(tmp.path() / "appdata/models");
    // The service fetches the settings through a function that reads this member, so a test can
    // change them between two runs and the next run sees it.
    settings = settings::get_default_settings();
    settings.user_name = "Ana";
    settings.auto_process_after_meeting = false;
    use_provider(std::make_shared<FakeProvider>(
        "openai_stt", true, [this](const TranscriptionRequest& r, size_t) -> Result<SttTranscript> {
          std::lock_guard lock(answers_m_);
          // An answer is looked up and not used up: it serves every later run until it is
          // replaced. A stem without one gives an ordinary provider error, not a crash.
          auto it = answers_.find(part_of(r.audio_path));
          if (it == answers_.end()) return fail("no answer for {}", r.audio_path.string());
          return it->second;
        }));
  }
  void TearDown() override {
    // Without this, later tests in the same process would keep paths into a temporary folder that
    // is gone.
    portable::set_portable_data_dir(std::nullopt);
    platform::set_resource_dir(std::nullopt);
  }

  void use_provider(SttProviderPtr openai) {
    // Stands in for a provider that cannot be used, and fails if it is called anyway. With all the
    // others built this way, a failure of the one under test has nowhere to fall back to.
    auto off = [](std::string id) {
      return std::make_shared<FakeProvider>(id, false, [](const auto&, size_t) {
        return Result<SttTranscript>(fail("unavailable"));
      });
    };
    // Replaces the whole router, so call it before the run starts.
    service.router = make_session_router(
        off("local_batch"),
        {off("deepgram"), off("deepgram_live"), openai, off("groq"), off("vellumio_cloud")});
  }
  void answer(std::string part, Result<SttTranscript> t) {
    std::lock_guard lock(answers_m_);
    answers_.insert_or_assign(std::move(part), std::move(t));
  }

  // File names relative to the session's folder. A nullopt stores no name at all, which is not the
  // same as a name whose file does not exist.
  struct Media {
    std::optional<std::string> mic, system, audio;
  };
  // A meeting of `id` in folder "M/<id>" with its stored media names.
  db::MeetingSession meeting(const std::string& id, Media media,
                             std::optional<std::string> metadata = std::nullopt,
                             db::SessionKind kind = db::SessionKind::kMeeting) {
    // Only names are stored here; `wav` writes the files, and a test may leave one out on purpose.
    // The manual policy with "openai_stt" leads the router to the provider under test. No duration
    // is set, which is why a log line can show it as "?".
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.capture_mode = db::CaptureMode::kDual;
    s.started_at = "2026-01-01T10:00:00Z";
    s.ended_at = "2026-01-01T10:00:20Z";
    s.status = "processing";
    s.folder_id = "M/" + id;
    s.stt_provider = "openai_stt";
    s.provider_policy = db::ProviderPolicy::kManual;
    s.mic_audio_path = media.mic;
    s.system_audio_path = media.system;
    s.audio_path = media.audio;
    s.metadata = std::move(metadata);
    EXPECT_TRUE(service.database.insert_session(s));
    fs::create_directories(folder(*s.folder_id));
    return s;
  }
  void wav(const db::MeetingSession& s, const std::string& name, const std::vector<float>& v) {
    testing::write_float_wav(folder(*s.folder_id) / name, 16000, v);
  }
  db::MeetingSession row(const std::string& id) {
    auto r = service.database.get_session(id);
    EXPECT_TRUE(r && *r);
    return **r;
  }
  std::string transcript_file(const db::MeetingSession& s) {
    return vellumio::testing::read_file(folder(*s.folder_id) / "transcript.jsonl");
  }
  std::vector<vault::markdown::transcript::TranscriptSegment> lines(const db::MeetingSession& s) {
    auto r = vault::markdown::transcript::read_transcript_segments(folder(*s.folder_id),
                                                                   "transcript.jsonl");
    EXPECT_TRUE(r);
    return r ? *r : std::vector<vault::markdown::transcript::TranscriptSegment>{};
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events->events()) out.push_back(e.name);
    return out;
  }

  // Held by `answer` and by the provider's lookup, whichever thread the service makes the call
  // from.
  std::mutex answers_m_;
  std::map<std::string, Result<SttTranscript>> answers_;
  // Captures from before `SetUp` to the end of the test, so a count covers all of its runs
  // together.
  log::CaptureSink logs;
};

// ---- The route
// ------------------------------------------------------------------------------------

TEST_F(SessionRun, TheRouteFollowsTheStoredMediaAndTheSystemStem) {
  // Each case stores other names over the same files on disk. Two stems are used only if both
  // exist, differ and the system side has sound; otherwise one file is transcribed.
  struct Case {
    std::string name;
    Media media;
    bool silent_system = false;
    SessionRoute::Kind kind;
    std::string file;  // the single file, or the system side of the stems
    bool in_person = false;
    std::string message;
  } cases[] = {
      {"both stems",
       {"mic.wav", "system.wav", "mixed.wav"},
       false,
       SessionRoute::Kind::kStems,
       "system.wav",
       false,
       "using stem-based transcription (sys=stem)"},
      {"mixed file for the system side",
       {"mic.wav", std::nullopt, "mixed.wav"},
       false,
       SessionRoute::Kind::kStems,
       "mixed.wav",
       false,
       "using stem-based transcription (sys=audio_path fallback)"},
      {"system stem links to the mic file",
       {"mic.wav", "link.wav", "mixed.wav"},
       false,
       SessionRoute::Kind::kSingleFile,
       "mixed.wav",
       false,
       "resolves to the mic file ("},
      {"system stem is the mic file, no mixed file",
       {"mic.wav", "mic.wav", std::nullopt},
       false,
       SessionRoute::Kind::kSingleFile,
       "mic.wav",
       false,
       "Falling back to single-file"},
      {"near-silent system stem",
       {"mic.wav", "system.wav", "mixed.wav"},
       true,
       SessionRoute::Kind::kSingleFile,
       "mic.wav",
       true,
       "is near-silent (max windowed RMS 0.00000 < 0.00500) — treating as an in-person meeting"},
      {"mic stem missing on disk",
       {"gone.wav", "system.wav", "mixed.wav"},
       false,
       SessionRoute::Kind::kSingleFile,
       "mixed.wav",
       false,
       ""},
      {"no mic stem",
       {std::nullopt, "system.wav", std::nullopt},
       false,
       SessionRoute::Kind::kSingleFile,
       "system.wav",
       false,
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto s = meeting("r" + std::to_string(n++), c.media);
    wav(s, "mic.wav", noise(2, 0.05f, 1));
    wav(s, "mixed.wav", noise(2, 0.05f, 2));
    // 32,000 zeros are 2 s of digital silence, whose RMS is the 0.00000 in the expected message.
    wav(s, "system.wav", c.silent_system ? std::vector<float>(32000, 0.0f) : noise(2, 0.05f, 3));
    // The link has its own name but leads to the mic file, so comparing names would not be enough.
    // Taken as a stem, it would have the microphone transcribed twice, once as the remote side.
    fs::create_symlink("mic.wav", folder(*s.folder_id) / "link.wav");
    auto route = choose_session_route(service, s);
    ASSERT_TRUE(route) << c.name;
    EXPECT_EQ(route->kind, c.kind) << c.name;
    // The mixed file may stand in for the system side of a stem route, so which field holds the
    // expected name depends on the kind.
    const fs::path& got = c.kind == SessionRoute::Kind::kStems ? route->system : route->file;
    EXPECT_EQ(got.filename(), c.file) << c.name;
    // Only a silent system stem makes a meeting in-person. One that is the mic file itself says
    // nothing about remote speakers and falls back without the flag.
    EXPECT_EQ(route->in_person, c.in_person) << c.name;
    if (c.kind == SessionRoute::Kind::kStems) EXPECT_EQ(route->mic.filename(), "mic.wav");
    if (!c.message.empty()) EXPECT_TRUE(logs.contains(c.message)) << c.name;
  }
  // Only a mic name is stored: there is neither a system side to pair it with nor a mixed file to
  // use instead.
  auto none = meeting("none", {"mic.wav", std::nullopt, std::nullopt});
  auto r = choose_session_route(service, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Session is missing an audio path");
}

TEST_F(SessionRun, RunsThatCannotStartLeaveTheRowAlone) {
  auto dictation = meeting("d", {std::nullopt, std::nullopt, "mixed.wav"}, R"({"k":1})",
                           db::SessionKind::kDictation);
  auto silent = meeting("n", {"mic.wav", std::nullopt, std::nullopt}, R"({"k":1})");
  // Four steps up from user/vault/folders/M/l arrive at user, so the path leaves the vault.
  auto lost = meeting("l", {std::nullopt, std::nullopt, "../../../../outside.wav"}, R"({"k":1})");
  for (const auto& s : {dictation, silent, lost}) service.transcribe_session(s);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Session batch transcription failed: Batch session transcription is "
                            "not available for dictation sessions"));
  EXPECT_TRUE(logs.contains(
      log::Level::error, "Session batch transcription failed: Session is missing an audio path"));
  // One failure for each session, including the third, whose reason is not compared.
  EXPECT_EQ(logs.count("Session batch transcription failed: "), 3u);
  for (std::string id : {"d", "n", "l"}) {
    // These runs end before any provider is asked. The row stays as it was and no event is sent,
    // unlike after a provider failure, which marks the session failed.
    EXPECT_EQ(row(id).status, "processing") << id;
    EXPECT_EQ(row(id).metadata, R"({"k":1})") << id;
  }
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(
      logs.contains("Starting batch transcription for session 'd': stt_provider='openai_stt', "
                    "audio_path=Some(\"mixed.wav\")"));
}

TEST_F(SessionRun, ARouterFailureMarksTheSessionFailed) {
  auto s = meeting("f", {std::nullopt, std::nullopt, "mixed.wav"});
  wav(s, "mixed.wav", noise(2, 0.05f, 1));
  // What a live pass cut short wrote: the failed pass leaves it for the person.
  const std::string live =
      R"({"i":0,"start_ms":0,"end_ms":1000,"text":"live line","is_partial":false})"
      "\n";
  vellumio::testing::write_file(folder("M/f") / "transcript.jsonl", live);
  answer("mixed", fail("quota exceeded"));  // then no local provider either
  service.transcribe_session(s);
  EXPECT_EQ(transcript_file(s), live);
  const auto stored = row("f");
  // The cloud's failure first, the local fallback's after it.
  const std::string error =
      "quota exceeded; the local fallback failed too: " + std::string(stt::kNoLocalTranscription);
  EXPECT_EQ(stored.status, "failed");
  // No provider delivered a transcript, so the stored one is "unresolved" and the error holds both
  // causes, the cloud's and the local fallback's.
  EXPECT_EQ(stored.metadata,
            R"({"transcription":{"error":")" + error + R"(","provider":"unresolved"}})");
  EXPECT_TRUE(logs.contains(log::Level::error, "Session batch transcription failed: " + error));
  EXPECT_EQ(event_names(), std::vector<std::string>{"session-lifecycle"});

  // A stem that fails fails the stem pass the same way.
  auto t = meeting("g", {"mic.wav", "system.wav", std::nullopt});
  wav(t, "mic.wav", noise(2, 0.05f, 1));
  wav(t, "system.wav", noise(2, 0.05f, 2));
  // The mic side succeeds and only the system side fails. The pass fails as a whole, and the mic
  // lines are not written as half a transcript.
  answer("mic", transcript_of({spoken("hello there", 0, 1000)}));
  answer("system", fail("boom"));
  service.transcribe_session(t);
  EXPECT_EQ(row("g").status, "failed");
  EXPECT_TRUE(
      logs.contains("Session batch transcription failed: Transcription of system.wav failed"));
  EXPECT_EQ(transcript_file(t), "");
}

TEST_F(SessionRun, AShortSystemStemIsWarnedAboutAndStillTakesTheStemRoute) {
  auto s = meeting("w", {"mic.wav", "system.wav", std::nullopt});
  // 15 s against 40 s is 37.5%, under the half at which the warning starts. It is a warning only:
  // the route stays and both stems are transcribed.
  wav(s, "mic.wav", noise(40, 0.05f, 1));
  wav(s, "system.wav", noise(15, 0.05f, 2));
  // The two sentences share no wording that could pass for an echo of one another, so both lines
  // remain.
  answer("mic", transcript_of({spoken("I can hear you fine", 1000, 3000)}));
  answer("system", transcript_of({spoken("Can everyone hear me", 5000, 7000)}));
  service.transcribe_session(s);
  EXPECT_TRUE(
      logs.contains("[batch-prep] session='w' mic_stem=40.0s sys_stem=15.0s "
                    "session_duration=?s"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[batch-prep] sys stem (15.0s) is <50% of mic stem (40.0s) — SCStream "
                            "audio likely died mid-recording."));
  EXPECT_EQ(row("w").status, "completed");
  EXPECT_EQ(lines(s).size(), 2u);
}

// The system stem is silent: the microphone alone is transcribed and diarized.
TEST_F(SessionRun, AnInPersonMeetingNamesItsOneDiarizedSpeakerAfterTheUser) {
  // In the first case one line has no label. It does not count as a second speaker, and it is
  // given the user's name like the rest. Two different labels cannot both be the user, so the
  // second case keeps them.
  struct Case {
    std::string id;
    std::vector<std::optional<std::string>> labels;
    std::vector<std::string> expected;
  } cases[] = {
      {"one", {"SPEAKER_0", std::nullopt, "SPEAKER_0"}, {"Ana", "Ana", "Ana"}},
      {"two", {"SPEAKER_0", "SPEAKER_1"}, {"SPEAKER_0", "SPEAKER_1"}},
  };
  settings.diarization_provider = "cloud";  // keeps the labels the provider returned
  for (const auto& c : cases) {
    auto s = meeting(c.id, {"mic.wav", "system.wav", std::nullopt});
    wav(s, "mic.wav", noise(2, 0.05f, 1));
    // Silence on the system side is what makes the session in-person and leaves the mic as the
    // only file.
    wav(s, "system.wav", std::vector<float>(32000, 0.0f));
    std::vector<SttSegment> said;
    // Segments start at 0, 20,000 and 40,000 ms and last 1 s, so wide gaps separate them and each
    // is expected back as its own line. They may run past the 2 s of audio because the fake
    // provider makes its answer without reading the file.
    for (size_t i = 0; i < c.labels.size(); ++i) {
      said.push_back(spoken("words " + std::to_string(i), int64_t(i) * 20000,
                            int64_t(i) * 20000 + 1000, c.labels[i]));
    }
    answer("mic", transcript_of(said));
    service.transcribe_session(s);
    std::vector<std::string> got;
    // A line without a speaker shows as "-", so a lost label cannot be mistaken for an expected
    // one.
    for (const auto& l : lines(s)) got.push_back(l.speaker.value_or("-"));
    EXPECT_EQ(got, c.expected) << c.id;
  }
  EXPECT_EQ(logs.count("In-person session 'one' diarized to one speaker; labelling it 'Ana'"), 1u);
  EXPECT_FALSE(logs.contains("In-person session 'two'"));
}

TEST_F(SessionRun, SingleFileCompletionKeepsOrWritesTheTranscript) {
  // An empty batch beside live lines keeps the file as it is.
  auto kept = meeting("k", {std::nullopt, std::nullopt, "mixed.wav"});
  wav(kept, "mixed.wav", noise(2, 0.05f, 1));
  const std::string live =
      R"({"i":0,"start_ms":0,"end_ms":1000,"text":"live line","is_partial":false})"
      "\n";
  vellumio::testing::write_file(folder("M/k") / "transcript.jsonl", live);
  // A transcript with no segments is a success, not an error: the session completes, and what is
  // left to decide is whether live lines exist that are worth keeping.
  answer("mixed", transcript_of({}));
  service.transcribe_session(kept);
  EXPECT_EQ(transcript_file(kept), live);
  EXPECT_EQ(row("k").status, "completed");
  EXPECT_EQ(row("k").metadata, R"({"transcription":{"batch_empty":true,"kept_live_segments":true,)"
                               R"("provider":"openai_stt"}})");
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Batch transcription returned 0 segments for 'k' but "
                            "live segments exist; keeping live transcript"));

  // An empty batch without live lines writes nothing and completes.
  auto empty = meeting("e", {std::nullopt, std::nullopt, "mixed.wav"});
  wav(empty, "mixed.wav", noise(2, 0.05f, 1));
  // The empty answer set above still applies. Only the live lines are missing this time, so
  // nothing is kept or written.
  service.transcribe_session(empty);
  EXPECT_EQ(transcript_file(empty), "");
  EXPECT_EQ(row("e").status, "completed");
  EXPECT_EQ(row("e").metadata, R"({"transcription":{"routing":{"preferred_provider":"openai_stt",)"
                               R"("provider_policy":"manual","resolved_provider":"openai_stt",)"
                               R"("session_kind":"meeting"}}})");

  // A segment ending at 0 ends with the session; live lines are replaced.
  auto ended = meeting("z", {std::nullopt, std::nullopt, "mixed.wav"});
  // Set on the value passed to the run after the row was stored, so the end time below comes from
  // that value and not from the row.
  ended.duration_seconds = 61.5;
  wav(ended, "mixed.wav", noise(2, 0.05f, 1));
  vellumio::testing::write_file(folder("M/z") / "transcript.jsonl", live);
  // An end of 0 lies before the start at 60,000 ms and is taken as not given. The line then ends
  // with the session: 61.5 s gives 61,500 ms.
  answer("mixed", transcript_of({spoken("to the end", 60000, 0)}));
  settings.diarization_enabled = false;
  service.transcribe_session(ended);
  const auto written = lines(ended);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].text, "to the end");
  EXPECT_EQ(written[0].end_ms, 61500u);
}

// A kept live transcript names the microphone as the per-stem pass does: the user's name when
// set, "You" otherwise; the remote lines keep their labels.
TEST_F(SessionRun, AKeptLiveTranscriptNamesTheMicrophoneLikeTheStemPass) {
  struct Case {
    std::string user_name;
    std::string mic_label;
  };
  // A name of blanks counts as no name, so the second case must fall back to "You" instead of
  // labelling lines with spaces.
  for (const Case& c : {Case{"Ana", "Ana"}, Case{"  ", "You"}}) {
    SCOPED_TRACE(c.user_name);
    settings.user_name = c.user_name;
    const std::string id = c.mic_label == "Ana" ? "named" : "unnamed";
    auto kept = meeting(id, {std::nullopt, std::nullopt, "mixed.wav"});
    wav(kept, "mixed.wav", noise(2, 0.05f, 1));
    vellumio::testing::write_file(
        folder("M/" + id) / "transcript.jsonl",
        R"({"i":0,"start_ms":0,"end_ms":900,"text":"hello there","speaker":"You","channel":0})"
        "\n"
        R"({"i":1,"start_ms":900,"end_ms":1800,"text":"hi","speaker":"SPEAKER_1","channel":1})"
        "\n");
    // The empty batch is what makes the service keep the live lines. Channel 0 is the microphone
    // and gets the new label; channel 1 is the remote side and is left alone.
    answer("mixed", transcript_of({}));
    service.transcribe_session(kept);
    const auto written = lines(kept);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].speaker, c.mic_label);
    EXPECT_EQ(written[1].speaker, "SPEAKER_1");
  }
}

// A provider that holds every call until the test lets it go.
class Blocking : public SttProvider {
 public:
  // Takes the id of the provider the stored sessions ask for, so the router picks it.
  std::string id() const override { return "openai_stt"; }
  bool is_available(const TranscriptionRequest&) const override { return true; }
  Result<SttTranscript> transcribe(const TranscriptionRequest&) const override {
    // On Linux a thread name has at most 15 characters plus the closing zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(m_);
    thread_name_ = name;
    ++started_;
    cv_.notify_all();
    // `released_` counts permits, and each call uses up one. A permit given before the call gets
    // here is therefore not lost, and `release(2)` lets exactly two calls go.
    cv_.wait(lock, [&] { return released_ > 0; });
    --released_;
    return transcript_of({spoken("done", 0, 1000)});
  }
  void release(int n) const {
    std::lock_guard lock(m_);
    released_ += n;
    // Wakes all waiters because n may cover several; those that find no permit left go back to
    // waiting.
    cv_.notify_all();
  }
  int started() const {
    std::lock_guard lock(m_);
    return started_;
  }
  // The system name of the thread that made the latest request.
  std::string thread_name() const {
    std::lock_guard lock(m_);
    return thread_name_;
  }

 private:
  // Mutable like the members below, because the provider interface makes its calls through const
  // methods.
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::string thread_name_;  // guarded by m_
  mutable int started_ = 0;          // guarded by m_
  mutable int released_ = 0;         // guarded by m_
};

// At most two sessions are transcribed at the same time, and a session that is already being
// handled is not taken a second time.
TEST_F(SessionRun, TwoRunsAtOnceAndOneRunPerSession) {
  auto blocking = std::make_shared<Blocking>();
  use_provider(blocking);
  settings.diarization_enabled = false;
  std::vector<db::MeetingSession> sessions;
  for (std::string id : {"a", "b", "c"}) {
    sessions.push_back(meeting(id, {std::nullopt, std::nullopt, "mixed.wav"}));
    wav(sessions.back(), "mixed.wav", noise(1, 0.05f, 1));
  }
  std::vector<std::jthread> runs;
  // Whatever fails below, the runs are let go before they are joined.
  struct LetGo {
    const Blocking& b;
    ~LetGo() { b.release(100); }
  };
  // The session is copied into the thread, since the loop's reference is gone once the iteration
  // ends.
  for (const auto& s : sessions) runs.emplace_back([&, s] { service.transcribe_session(s); });
  // Declared after `runs`, so it is destroyed first: the permits are out before the jthreads join.
  // The other way round, a failed assertion would leave the join waiting for calls nobody
  // releases.
  LetGo let_go{*blocking};
  // Two calls have reached the provider, yet all three sessions are in flight: a session is
  // entered there before it waits for its turn at the gate.
  ASSERT_TRUE(vellumio::testing::eventually([&] {
    return blocking->started() == 2 && service.in_flight->contains("a") &&
           service.in_flight->contains("b") && service.in_flight->contains("c");
  }));
  EXPECT_EQ(service.gate->running(), 2u);

  // The third waits at the gate; a second run of a running session is refused at once.
  service.transcribe_session(sessions[0]);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Batch transcription for session 'a' is already running; not starting "
                            "a second run"));
  // The refused run came back on this thread without reaching the provider. Had it waited for its
  // turn, the call above would not have returned.
  EXPECT_EQ(blocking->started(), 2);

  // One call ends and gives up its place, which the third session takes. The count rises to 3
  // while two calls are still held, and the next two permits end those.
  blocking->release(1);
  ASSERT_TRUE(vellumio::testing::eventually([&] { return blocking->started() == 3; }));
  blocking->release(2);
  // Joins the threads, so rows and files are final before they are read.
  runs.clear();
  for (const auto& s : sessions) {
    EXPECT_EQ(row(s.id).status, "completed") << s.id;
    EXPECT_EQ(lines(s).size(), 1u) << s.id;
  }
  // The places at the gate and the entry in flight are given back when a run ends; otherwise later
  // runs would wait or be refused.
  EXPECT_EQ(service.gate->running(), 0u);
  EXPECT_FALSE(service.in_flight->contains("a"));
}

TEST_F(SessionRun, AHandedOffSessionRunsOnItsOwnNamedThread) {
  auto blocking = std::make_shared<Blocking>();
  use_provider(blocking);
  settings.diarization_enabled = false;
  auto s = meeting("handoff", {std::nullopt, std::nullopt, "mixed.wav"});
  wav(s, "mixed.wav", noise(1, 0.05f, 1));
  // The real spawner, told when the worker's body has ended.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared with the closure and not borrowed from the test, so it is still there for a
  // worker that ends late.
  service.spawn_thread = [ended](std::string_view name, std::function<void()> body) {
    return managers::spawn_named_thread(name, [ended, body = std::move(body)] {
      body();
      *ended = true;
    });
  };
  struct LetGo {
    const Blocking& b;
    const std::atomic<bool>& ended;
    // The test does not join this thread, so it must see the body end before the service and the
    // database it uses are destroyed. After a normal pass the extra permit has no taker.
    ~LetGo() {
      b.release(1);
      EXPECT_TRUE(vellumio::testing::eventually([&] { return ended.load(); }));
    }
  };

  // Returns with the provider still holding the worker: nothing was transcribed on this thread.
  service.complete_session_transcription(s, std::nullopt);
  LetGo let_go{*blocking, *ended};
  ASSERT_TRUE(vellumio::testing::eventually([&] { return blocking->started() == 1; }));
  // "session-stt-" takes 12 of the 15 characters, which leaves three for the id "handoff".
  EXPECT_EQ(blocking->thread_name(), "session-stt-han");  // the system keeps 15 bytes
  EXPECT_EQ(row("handoff").status, "processing");

  blocking->release(1);
  // The flag is set after the whole body has returned, so status and transcript are both written
  // by then. Waiting for the provider call alone would be too early.
  ASSERT_TRUE(vellumio::testing::eventually([&] { return ended->load(); }));
  EXPECT_EQ(row("handoff").status, "completed");
  EXPECT_EQ(lines(s).size(), 1u);
}

// ---- End to end
// -----------------------------------------------------------------------------------

// The real OpenAI provider against a loopback stand-in that tells the two uploads apart by
// the file part's name.
TEST_F(SessionRun, TwoStemsThroughTheOpenAiStandIn) {
  vellumio::testing::HttpStandIn server;
  server.set_handler([](const vellumio::testing::RecordedRequest& r) {
    auto parts = vellumio::testing::parse_multipart(
        r.body, vellumio::testing::multipart_boundary(r.header("content-type")));
    // Stays empty if the body cannot be parsed. That is not "mic", so the request gets the system
    // reply.
    std::string file;
    if (parts) {
      for (const auto& p : *parts) {
        if (p.name == "file") file = p.file_name.value_or("");
      }
    }
    // The mic reply contains the system's sentence again, half a second later, as when a
    // microphone picks up the loudspeaker.
    if (part_of(file) == "mic") {
      return vellumio::testing::ScriptedResponse::json(
          200, R"({"segments":[{"text":"Thanks everyone. The budget review moved to Thursday )"
               R"(afternoon.","start":10.5,"end":14.0}]})");
    }
    return vellumio::testing::ScriptedResponse::json(
        200, R"({"segments":[{"text":"The budget review moved to Thursday afternoon.",)"
             R"("start":10.0,"end":13.0}]})");
  });
  for (auto& e : settings.meeting_stt_providers) {
    // Sends the real provider's requests to the loopback server.
    if (e.id == "openai_stt") e.base_url = server.url("/v1");
  }
  settings.meeting_stt_api_keys["openai_stt"] = "oa-key";
  CloudServices services{[this] { return settings; }, [] { return nullptr; }};
  use_provider(std::make_shared<OpenAiSttProvider>(services));

  // The expected speaker count is the user's own entry and has to survive the metadata update at
  // the end.
  auto s = meeting("e2e", {"mic.wav", "system.wav", std::nullopt},
                   R"({"expected_speakers":3,"expected_speakers_source":"user"})");
  // 20 s of sound on both sides reaches past the latest segment at 14 s and is loud enough for the
  // stem route.
  wav(s, "mic.wav", noise(20, 0.05f, 11));
  wav(s, "system.wav", noise(20, 0.05f, 12));

  service.transcribe_session(s);

  // One upload for each stem, with no retry and no third request for a mixed file.
  EXPECT_EQ(server.request_count(), 2u);
  const auto written = lines(s);
  ASSERT_EQ(written.size(), 2u) << transcript_file(s);
  // Lines are ordered by start, so the system line at 10,000 ms comes before the mic line at
  // 10,500 ms, whichever upload was answered first.
  EXPECT_EQ(written[0].speaker, "SPEAKER_1");
  EXPECT_EQ(written[0].channel, 1);
  EXPECT_EQ(written[0].start_ms, 10000u);
  EXPECT_EQ(written[0].end_ms, 13000u);
  EXPECT_EQ(written[0].text, "The budget review moved to Thursday afternoon.");
  EXPECT_EQ(written[1].speaker, "Ana");
  EXPECT_EQ(written[1].channel, 0);
  EXPECT_EQ(written[1].start_ms, 10500u);
  EXPECT_EQ(written[1].end_ms, 14000u);
  // The repeated sentence is removed from the mic line, since the system stem already has it. What
  // the user said remains, and the line keeps its original times.
  EXPECT_EQ(written[1].text, "Thanks everyone.");

  const auto stored = row("e2e");
  EXPECT_EQ(stored.status, "completed");
  EXPECT_EQ(stored.metadata,
            R"({"diarization":{"skipped":"models_missing"},"expected_speakers":3,)"
            R"("expected_speakers_source":"user","transcription":{"mic_segments":1,)"
            R"("mode":"stem_based","system_segments":1}})");
  // The order matters: diarization reports first, then each of the two lines brings a pair of
  // events, and the lifecycle event closes the run once everything else has been sent.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"session-diarization-status", "session-transcript",
                                      "meeting-transcript-segment", "session-transcript",
                                      "meeting-transcript-segment", "session-lifecycle"}));
  const auto all = events->events();
  EXPECT_EQ(all[0].payload, R"({"session_id":"e2e","status":"processing"})");
  EXPECT_EQ(nlohmann::json::parse(all.back().payload)["status"], "completed");
  EXPECT_TRUE(
      logs.contains("Both stems available for session 'e2e'; using stem-based "
                    "transcription (sys=stem)"));
}

}  // namespace
}  // namespace vellumio::stt
