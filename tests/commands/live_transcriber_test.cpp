/*
 * Starts live transcribers through a table of replaceable callbacks and checks which sink comes
 * back, what request the callback behind it received and which warnings were logged. The fixture's
 * callbacks record their requests in shared members, and its spawn callback runs each stream body
 * on a real thread. The start helper joins those threads before it returns, so a test can read the
 * records straight away. A null sink stands for the fallback to batch transcription, with the
 * reason in the log. The last tests check the bias terms, first from fake lists and then from
 * files read by the program's own services.
 */
#include "meeting_start/live_transcriber.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "stt/live_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::commands::meeting {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// What a voice-activity sink from the fake starter records.
class FakeSink final : public meeting_start::LiveAudioSink {
 public:
  explicit FakeSink(std::string id) : id_(std::move(id)) {}
  std::string provider_id() const override { return id_; }
  void push_system_samples(std::span<const float>) override {}
  void push_mic_samples(std::span<const float>, uint32_t) override {}
  Result<stt::LiveStopSummary> stop() override { return stt::LiveStopSummary{}; }

 private:
  std::string id_;
};

// Only warn lines are kept, in the order they were logged. Lines of other levels, errors included,
// are dropped, so an empty result says nothing about them.
std::vector<std::string> warnings(const log::CaptureSink& logs) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines())
    if (line.level == log::Level::warn) out.push_back(line.text);
  return out;
}

// The callbacks capture `this` and may run on threads held in threads_, so the threads must be
// joined while the other members are still alive. The destructor does that before any member is
// destroyed.
class LiveTranscriberTest : public ::testing::Test {
 protected:
  LiveTranscriberTest() {
    // The blanks around the key are part of the setup: tests that keep this default still get a
    // Deepgram stream from it.
    settings_.meeting_stt_api_keys = {{"deepgram", "  dg-key \t"}};
    settings_.meeting_stt_models = {};
    // Reads settings_ at the time of the call, so a test can change the settings after
    // construction, even between two starts.
    services_.settings = [this] { return settings_; };
    // The two entries differ only in case and blanks, and the merged bias terms hold just one
    // "Acme".
    services_.vocabulary = [] { return Strings{"Acme", " acme "}; };
    services_.recent_meeting_terms = [] { return Strings{"Dana Lee"}; };
    // The request is recorded before the error is looked at, so a failing start is counted too.
    // The sink is named after the cloud provider, or "local_batch" when the request has none.
    services_.start_vad = [this](const meeting_start::VadLiveRequest& r)
        -> Result<std::shared_ptr<meeting_start::LiveAudioSink>> {
      vad_requests_.push_back(r);
      if (vad_error_) return fail("{}", *vad_error_);
      return std::make_shared<FakeSink>(r.cloud_provider ? r.cloud_provider->id() : "local_batch");
    };
    // Runs on a spawned thread, hence the lock. Moving the request into deepgram_ also keeps its
    // audio receiver alive after the thread has ended, so a test can still read what the sink
    // queues.
    services_.run_deepgram_live = [this](meeting_start::DeepgramLiveRequest r) {
      std::lock_guard l(m_);
      deepgram_.push_back(std::move(r));
    };
    // The name is noted before the error check, so thread_names_ lists attempts, not just threads
    // that ran. An empty list therefore proves that no spawn was tried.
    services_.spawn = [this](std::string_view name, std::function<void()> body) -> Status {
      thread_names_.emplace_back(name);
      if (spawn_error_) return fail("{}", *spawn_error_);
      threads_.emplace_back(std::move(body));
      return {};
    };
  }
  ~LiveTranscriberTest() override { join(); }

  // Clearing the list makes a second call harmless, which matters because both start() and the
  // destructor call this. Joining the same std::thread twice would throw.
  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Joins before returning, so the worker must end by itself. One that waits for a message from
  // the sink would block here for good, since the caller does not have the sink yet.
  std::shared_ptr<meeting_start::LiveAudioSink> start(
      std::string_view provider, std::optional<stt::SttOverride> override = std::nullopt) {
    auto sink = meeting_start::start_live_transcriber(services_, "s1", provider, override);
    join();
    return sink;
  }

  settings::AppSettings settings_;
  meeting_start::LiveTranscriberServices services_;
  std::optional<std::string> vad_error_;
  std::optional<std::string> spawn_error_;
  std::vector<meeting_start::VadLiveRequest> vad_requests_;
  // Guards deepgram_ while worker threads may append to it. The tests read it without the lock
  // only after the join.
  std::mutex m_;
  std::vector<meeting_start::DeepgramLiveRequest> deepgram_;
  std::vector<std::string> thread_names_;
  std::vector<std::thread> threads_;
};

// Plain "deepgram" goes to the voice-activity starter with a cloud provider, like the other cloud
// ids. Only "deepgram_live", tested further down, opens a stream.
TEST_F(LiveTranscriberTest, ProviderTable) {
  struct Case {
    std::string provider;
    std::optional<std::string> cloud;  // the provider handed to the voice-activity starter
    Strings warnings;
  };
  // An unknown id gives two warnings in this order: one from the provider lookup, one for the
  // fallback to local transcription. A sink is still expected.
  auto unknown = [](const std::string& id) {
    return Strings{
        "Unknown cloud STT provider '" + id + "' for live transcription",
        "No cloud provider available for '" + id + "', falling back to local VAD transcription"};
  };
  // "local_batch" is the one id that gets no cloud provider without a warning. "Groq" is unknown
  // although "groq" is not, so ids are matched with case, and the empty id counts as unknown too.
  const std::vector<Case> cases = {
      {"local_batch", std::nullopt, {}},
      {"groq", "groq", {}},
      {"deepgram", "deepgram", {}},
      {"openai_stt", "openai_stt", {}},
      {"vellumio_cloud", "vellumio_cloud", {}},
      {"", std::nullopt, unknown("")},
      {"pending", std::nullopt, unknown("pending")},
      {"Groq", std::nullopt, unknown("Groq")},
  };
  // One override for all cases: it must reach the starter unchanged even where it names another
  // provider than the one asked for, or where the run is local.
  const stt::SttOverride override{"groq", "whisper-large-v3"};
  for (const Case& c : cases) {
    // The fixture lives through the whole loop, so the size check below needs a fresh list for
    // each case.
    vad_requests_.clear();
    log::CaptureSink logs;
    auto sink = start(c.provider, override);
    ASSERT_TRUE(sink) << c.provider;
    ASSERT_EQ(vad_requests_.size(), 1u) << c.provider;
    const meeting_start::VadLiveRequest& r = vad_requests_[0];
    EXPECT_EQ(r.session_id, "s1");
    EXPECT_EQ(r.cloud_provider ? std::optional(r.cloud_provider->id()) : std::nullopt, c.cloud)
        << c.provider;
    ASSERT_TRUE(r.stt_override) << c.provider;
    EXPECT_EQ(r.stt_override->provider, "groq");
    EXPECT_EQ(r.stt_override->model, "whisper-large-v3");
    EXPECT_EQ(warnings(logs), c.warnings) << c.provider;
  }
  EXPECT_TRUE(deepgram_.empty());
}

// The warning names the provider for every id but "local_batch". For "mystery" the local fallback
// is still tried after the two lookup warnings, so its failure adds a third.
TEST_F(LiveTranscriberTest, StarterErrorsFallBackToBatch) {
  vad_error_ = "VAD creation failed: no model";
  struct Case {
    std::string provider;
    Strings warnings;
  };
  const std::vector<Case> cases = {
      {"local_batch",
       {"Failed to create VAD live transcriber, falling back to batch: VAD creation failed: no "
        "model"}},
      {"groq",
       {"Failed to create VAD live transcriber for 'groq', falling back to batch: VAD creation "
        "failed: no model"}},
      {"mystery",
       {"Unknown cloud STT provider 'mystery' for live transcription",
        "No cloud provider available for 'mystery', falling back to local VAD transcription",
        "Failed to create VAD live transcriber for 'mystery', falling back to batch: VAD "
        "creation failed: no model"}},
  };
  for (const Case& c : cases) {
    log::CaptureSink logs;
    EXPECT_EQ(start(c.provider), nullptr) << c.provider;
    EXPECT_EQ(warnings(logs), c.warnings) << c.provider;
  }
}

// The key is trimmed, and a blank one counts as missing. The model is the first non-empty one of
// "deepgram_live", then "deepgram", then the default "nova-3": with both entries set to "" the
// request carries "nova-3".
TEST_F(LiveTranscriberTest, DeepgramStreamKeyModelAndThread) {
  struct Case {
    const char* name;
    settings::StringMap keys;
    settings::StringMap models;
    std::optional<std::string> model;  // none: no stream
  };
  const std::vector<Case> cases = {
      {"no key", {}, {}, std::nullopt},
      {"blank key", {{"deepgram", " \t "}}, {}, std::nullopt},
      {"no models", {{"deepgram", " dg-key "}}, {}, "nova-3"},
      {"empty models",
       {{"deepgram", "dg-key"}},
       {{"deepgram_live", ""}, {"deepgram", ""}},
       "nova-3"},
      {"batch model only",
       {{"deepgram", "dg-key"}},
       {{"deepgram", "nova-2-meeting"}},
       "nova-2-meeting"},
      {"live model first",
       {{"deepgram", "dg-key"}},
       {{"deepgram", "nova-2-meeting"}, {"deepgram_live", "nova-3-medical"}},
       "nova-3-medical"},
  };
  for (const Case& c : cases) {
    settings_.meeting_stt_api_keys = c.keys;
    settings_.meeting_stt_models = c.models;
    // vad_requests_ is not cleared along with these, because it must stay empty through all the
    // cases.
    deepgram_.clear();
    thread_names_.clear();
    log::CaptureSink logs;
    // The per-meeting override is not the stream's.
    auto sink = start("deepgram_live", stt::SttOverride{"deepgram_live", "override-model"});
    EXPECT_TRUE(vad_requests_.empty()) << c.name;
    if (!c.model) {
      EXPECT_EQ(sink, nullptr) << c.name;
      EXPECT_EQ(warnings(logs), Strings{"Failed to create Deepgram live transcriber, falling back "
                                        "to batch: Deepgram API key is not configured"})
          << c.name;
      // The key is checked before any thread is asked for.
      EXPECT_TRUE(thread_names_.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(sink) << c.name;
    EXPECT_EQ(sink->provider_id(), "deepgram_live");
    EXPECT_TRUE(warnings(logs).empty()) << c.name;
    EXPECT_EQ(thread_names_, Strings{"deepgram-live-s1"}) << c.name;
    ASSERT_EQ(deepgram_.size(), 1u) << c.name;
    const meeting_start::DeepgramLiveRequest& r = deepgram_[0];
    EXPECT_EQ(r.session_id, "s1");
    EXPECT_EQ(r.api_key, "dg-key") << c.name;
    EXPECT_EQ(r.model, *c.model) << c.name;
    // The vocabulary comes first, then the two fixed product spellings, then the recent meeting
    // terms. "Acme" and " acme " have become one term.
    EXPECT_EQ(r.bias_terms, (Strings{"Acme", "Vellumeo", "Vellumio", "Dana Lee"}));
    // The fake runner does not touch this flag, so the code that calls it must set it once the
    // runner returns. The join in start() makes the value final by now.
    EXPECT_TRUE(r.finished->load()) << c.name;
  }
}

TEST_F(LiveTranscriberTest, DeepgramStreamThatCannotStart) {
  struct Case {
    const char* name;
    bool has_runner;
    std::optional<std::string> spawn_error;
    std::string warning;
  };
  // The order matters: the second case sets the runner to null and nothing puts it back, so a case
  // that needs a runner must come before it.
  const std::vector<Case> cases = {
      {"no thread", true, "Resource temporarily unavailable",
       "Failed to create Deepgram live transcriber, falling back to batch: Failed to spawn "
       "Deepgram live transcriber: Resource temporarily unavailable"},
      {"not in this build", false, std::nullopt,
       "Failed to create Deepgram live transcriber, falling back to batch: Deepgram live "
       "streaming is not available in this build"},
  };
  for (const Case& c : cases) {
    if (!c.has_runner) services_.run_deepgram_live = nullptr;
    // Assigned in every round, so the second case runs without the first one's spawn error and its
    // warning can only come from the absent runner.
    spawn_error_ = c.spawn_error;
    log::CaptureSink logs;
    EXPECT_EQ(start("deepgram_live"), nullptr) << c.name;
    EXPECT_EQ(warnings(logs), Strings{c.warning}) << c.name;
  }
}

TEST_F(LiveTranscriberTest, DeepgramSinkQueuesMarkedCopiesForTheStream) {
  auto sink = start("deepgram_live");
  ASSERT_TRUE(sink);
  ASSERT_EQ(deepgram_.size(), 1u);
  // The worker has already returned, but its request still holds the receiving end. The reference
  // stays valid as long as deepgram_ is not changed.
  Receiver<stt::LiveMessage>& audio = deepgram_[0].audio;
  std::vector<float> block = {0.25f, -0.5f};
  sink->push_system_samples(block);
  sink->push_mic_samples(block, 44100);
  sink->push_system_samples({});
  sink->push_mic_samples({}, 48000);
  block[0] = 9.0f;  // the queued blocks are copies

  // try_recv does not wait, so a block that was not queued shows up as a failed check, not as a
  // hang. Blocks come out in the order they were pushed.
  auto first = audio.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<stt::live_message::SystemSamples>(*first));
  EXPECT_EQ(std::get<stt::live_message::SystemSamples>(*first).samples,
            (std::vector<float>{0.25f, -0.5f}));
  auto second = audio.try_recv();
  ASSERT_TRUE(second && std::holds_alternative<stt::live_message::MicSamples>(*second));
  EXPECT_EQ(std::get<stt::live_message::MicSamples>(*second).samples,
            (std::vector<float>{0.25f, -0.5f}));
  // The block was pushed with 44100, yet the message carries 0.
  EXPECT_EQ(std::get<stt::live_message::MicSamples>(*second).sample_rate, 0u);  // takes no rate
  EXPECT_FALSE(audio.try_recv());  // empty blocks were never queued
}

TEST_F(LiveTranscriberTest, DeepgramSinkStopTextsWithAFakeWorker) {
  // Stop measures its wait on this clock, which is what allows the exact comparison with 30s
  // below.
  stt::testing::VirtualTiming timing;
  services_.timing = &timing;
  struct Case {
    const char* name;
    std::function<void(meeting_start::DeepgramLiveRequest)> worker;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"worker gone", [](meeting_start::DeepgramLiveRequest) {},
       "Deepgram live transcriber worker is unavailable"},
      {"silent for 30 s",
       [this](meeting_start::DeepgramLiveRequest r) {
         // Keeping the request leaves the queue open, so the stop message can be sent but is never
         // answered, and stop runs into its time limit.
         std::lock_guard l(m_);
         deepgram_.push_back(std::move(r));
       },
       "Deepgram live transcriber stop timed out after 30s"},
  };
  for (const Case& c : cases) {
    services_.run_deepgram_live = c.worker;
    auto sink = start("deepgram_live");
    ASSERT_TRUE(sink) << c.name;
    const auto before = timing.clock().monotonic_now();
    auto stopped = sink->stop();
    ASSERT_FALSE(stopped) << c.name;
    EXPECT_EQ(stopped.error().message(), c.error);
    if (c.name == std::string_view("silent for 30 s")) {
      EXPECT_EQ(timing.clock().monotonic_now() - before, 30s);
    }
  }

  // A worker that takes the stop and lets go of its reply, on a thread of its own.
  services_.timing = nullptr;
  // recv waits until stop has sent its message. When the lambda returns, the message is destroyed
  // with the reply it carries, which is an error of its own, apart from the absent worker and the
  // timeout.
  services_.run_deepgram_live = [](meeting_start::DeepgramLiveRequest r) {
    auto message = r.audio.recv();
    EXPECT_TRUE(message && std::holds_alternative<stt::live_message::Stop>(*message));
  };
  services_.spawn = [this](std::string_view name, std::function<void()> body) -> Status {
    thread_names_.emplace_back(name);
    threads_.emplace_back(std::move(body));
    return {};
  };
  // Called directly and not through start(), whose join would wait for a worker that is itself
  // waiting for the stop sent below.
  auto sink = meeting_start::start_live_transcriber(services_, "s1", "deepgram_live", std::nullopt);
  ASSERT_TRUE(sink);
  // Stop must come before join, because the worker ends only after it has received the stop
  // message.
  auto stopped = sink->stop();
  join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Deepgram live transcriber worker dropped the stop response");
}

// ---- Bias terms ------------------------------------------------------------------------------

TEST(LiveBiasTerms, MergedFromVocabularyAndRecentMeetings) {
  meeting_start::LiveTranscriberServices s;
  s.vocabulary = [] { return Strings{" Kubernetes ", "Acme", "kubernetes"}; };
  s.recent_meeting_terms = [] { return Strings{"Dana Lee", "acme"}; };
  EXPECT_EQ(meeting_start::live_bias_terms(s),
            (Strings{"Kubernetes", "Acme", "Vellumeo", "Vellumio", "Dana Lee"}));
}

TEST(LiveTranscriberProgramServices, UnreadableBiasListsCountAsEmpty) {
  vellumio::testing::TempDir tmp;
  const fs::path root = tmp / "user";
  fs::create_directories(root / "vault/.vocabulary.yml");  // a folder: cannot be read
  vellumio::testing::write_file(root / "cache/meetings-index.json", "{not json");
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  {
    // The inner block ends the app, which was given this descriptor for both directions, before
    // the descriptor is closed.
    app::App app(std::make_shared<app::HeadlessShell>(null_fd, null_fd), 1);
    db::MeetingDatabase db([root]() -> Result<fs::path> { return root; });
    meeting_start::LiveTranscriberServices s = meeting_start::live_transcriber_services(app, db);
    EXPECT_EQ(meeting_start::live_bias_terms(s), (Strings{"Vellumeo", "Vellumio"}));

    // Readable lists are used as they are.
    fs::remove(root / "vault/.vocabulary.yml");
    vellumio::testing::write_file(root / "vault/.vocabulary.yml", "terms:\n- Acme\n");
    // The services are the ones built before the file existed, so the vocabulary is read at each
    // call and not once at the start. The meeting index is still broken and adds nothing.
    EXPECT_EQ(meeting_start::live_bias_terms(s), (Strings{"Acme", "Vellumeo", "Vellumio"}));

    // The program's voice-activity starter is the live local transcriber itself: without a
    // transcription manager it cannot load a model, and the meeting goes to batch.
    log::CaptureSink logs;
    EXPECT_EQ(meeting_start::start_live_transcriber(s, "s1", "local_batch", std::nullopt), nullptr);
    EXPECT_EQ(warnings(logs), Strings{"Failed to create VAD live transcriber, falling back to "
                                      "batch: Model is not loaded for transcription."});
  }
  ::close(null_fd);
}

}  // namespace
}  // namespace vellumio::commands::meeting
