// The transcription manager's engine slot: loading with its events, serialised loads, engines
// taken out for a run, unloading, and the idle watcher in virtual time. Engines are real: a
// tiny random-weight Whisper model and a junk file whisper.cpp refuses.
#include "managers/transcription/transcription_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "managers/models/model.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcription.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/events.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Expected payloads go through model_state_event_json, so the tests compare whole strings and an
// extra or absent field shows up as a difference.
std::string event(const char* type, std::optional<std::string> id = {},
                  std::optional<std::string> name = {}, std::optional<std::string> error = {}) {
  return model_state_event_json({type, std::move(id), std::move(name), std::move(error)});
}

// The idle watcher's sleep under the test's control: each tick lets the watcher take one look
// and returns once it sleeps again.
class VirtualSleeper {
 public:
  // The duration asked for is ignored: the thread stays here until a tick releases this very
  // sleep. The first call raises entered_ to 1 while released_ is 0, so it blocks until tick makes
  // released_ 1.
  void sleep(milliseconds) {
    std::unique_lock l(m_);
    ++entered_;
    cv_.notify_all();
    // Both ends are tested in the predicate, so a release or wake that comes before the wait
    // starts is not lost.
    cv_.wait(l, [&] { return released_ >= entered_ || woken_; });
  }
  // The flag stays set, so later sleeps return at once too. A watcher that is told to stop can
  // therefore not get stuck in another sleep.
  void wake() {
    std::lock_guard l(m_);
    woken_ = true;
    cv_.notify_all();
  }
  // With entered_ at 1 and released_ at 0, target is 2: the first sleep is released, the watcher
  // takes its look, and its next sleep raises entered_ to 2. What the look did is then complete
  // and can be checked without real waiting. A watcher that never sleeps again would block this
  // call for good.
  void tick() {
    std::unique_lock l(m_);
    // Without this wait, a tick ahead of the watcher's first sleep would compute target 1. That
    // first sleep would already satisfy it, and the look would run only after tick had returned.
    cv_.wait(l, [&] { return entered_ > released_; });  // the watcher is asleep
    const int target = entered_ + 1;
    ++released_;
    cv_.notify_all();
    // This waits for the notification sent by the next sleep, not for the end of the released one,
    // which comes before the look.
    cv_.wait(l, [&] { return entered_ >= target; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;   // guarded by m_
  int released_ = 0;  // guarded by m_
  // Also read and written under m_; once true it is not reset.
  bool woken_ = false;
};

// A models folder with built-in "small" (ggml-small.bin), "tiny" (a real model) and a custom
// "mine".
class SlotTest : public ::testing::Test {
 protected:
  // Both model files are written before the download status is refreshed, so the catalogue finds
  // them in the folder and lists both models as downloaded.
  SlotTest() {
    vellumio::testing::write_tiny_whisper_model(dir_.path() / "tiny.bin");
    auto models = built_in_models("http://127.0.0.1:9");
    ModelInfo tiny;
    tiny.id = "tiny";
    tiny.name = "Tiny";
    tiny.filename = "tiny.bin";
    models.push_back(tiny);
    ModelInfo mine;  // a Whisper file of the user's own
    mine.id = "mine";
    mine.name = "Mine";
    mine.filename = "mine.bin";
    mine.is_custom = true;
    models.push_back(mine);
    // The text is no Whisper model, which is enough here: the one test that loads "mine" deletes
    // the file first.
    write_file(dir_.path() / "mine.bin", "the user's own model");
    catalogue_ = std::make_shared<ModelManager>(std::move(models), dir_.path());
    catalogue_->update_download_status();
  }

  // A manager whose builds are counted and may be held at a gate.
  std::unique_ptr<TranscriptionManager> manager(TranscriptionManagerOptions options = {}) {
    // The builder replaces one passed in by the caller and holds a pointer to the fixture, so a
    // manager must not use it after the fixture is gone.
    options.build = [this](EngineType type, const fs::path& path) {
      // Counted before the gate and before the real build, so held and failed builds count as
      // well.
      builds_.fetch_add(1);
      if (hold_builds_) {
        // A promise can be set only once. A second held build in the same test would throw here,
        // so hold_builds_ suits tests that expect a single build.
        building_.set_value();
        gate_.wait();
      }
      auto engine = build_engine(type, path);
      using Built = engines::EngineResult<std::unique_ptr<LoadedEngine>>;
      // A refused file keeps its own error, which the manager turns into the message that
      // LoadingEventsAndErrors expects.
      if (!engine) return Built(std::unexpected(engine.error()));
      // The first member stays empty because the builder gets only an engine type and a path, and
      // so knows no model id.
      return Built(std::make_unique<LoadedEngine>(LoadedEngine{{}, std::move(*engine)}));
    };
    return std::make_unique<TranscriptionManager>(events_, catalogue_, std::move(options));
  }
  // Returns a fresh copy on each call and checks every event's name on the way, so the tests need
  // to compare only payloads.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events()) {
      EXPECT_EQ(e.name, "model-state-changed");
      out.push_back(e.payload);
    }
    return out;
  }

  TempDir dir_;
  std::shared_ptr<ModelManager> catalogue_;
  // Shared by the managers a test creates and not emptied in between, so tests with several loads
  // remember the earlier count and compare only what came after it.
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::atomic<int> builds_{0};
  // A plain bool, so it has to be set before a load can run on another thread.
  bool hold_builds_ = false;
  std::promise<void> building_;
  // Must be given a valid future before a held build starts, since waiting on an empty one is
  // undefined.
  std::shared_future<void> gate_;
};

// Walks one manager through a good load, a repeated load and six failing ones. Each failure must
// leave "tiny" in the slot.
TEST_F(SlotTest, LoadingEventsAndErrors) {
  auto m = manager();
  EXPECT_FALSE(m->is_model_loaded());
  ASSERT_TRUE(m->load_model("tiny"));
  // The start event carries only the id; the display name comes with completion.
  EXPECT_EQ(payloads(), (std::vector<std::string>{event("loading_started", "tiny"),
                                                  event("loading_completed", "tiny", "Tiny")}));
  EXPECT_TRUE(m->is_model_loaded());
  EXPECT_EQ(m->current_model_id(), "tiny");

  {  // Already loaded: no event, a debug line.
    log::CaptureSink logs;
    ASSERT_TRUE(m->load_model("tiny"));
    EXPECT_TRUE(logs.contains(log::Level::debug, "Model tiny already loaded; skipping reload"));
    EXPECT_EQ(payloads().size(), 2u);
    EXPECT_EQ(builds_.load(), 1);
  }

  // The file is complete but junk, and the .partial beside it makes the model count as incomplete.
  // The first "small" case fails on that, and the second removes the .partial so that the engine
  // gets to see the junk.
  write_file(dir_.path() / "ggml-small.bin", "not a whisper model");
  write_file(dir_.path() / "ggml-small.bin.partial", "half");
  catalogue_->update_download_status();
  const std::string kNotDownloaded =
      "The model Whisper Medium is not downloaded. Download it under Settings, Models, or "
      "choose another model there.";
  const std::string kGone =
      "The model Whisper Small is no longer in the models folder. Download it again under "
      "Settings, Models, or choose another model there.";
  const std::string kOwnGone =
      "The model file mine.bin is no longer in the models folder. Put it back there, or choose "
      "another model under Settings, Models.";
  const std::string junk_failure =
      "Failed to load whisper model small: inference error: Failed to create a new whisper "
      "context. The model's files may be damaged: delete the model under Settings, Models and "
      "download it again.";
  // The before step runs just ahead of its own load and its change to the folder stays for the
  // later cases, so the order of the rows matters.
  struct Case {
    const char* id;
    std::string error;
    std::vector<std::string> events;  // after "loading_started"
    std::function<void()> before = {};
  };
  // An unknown id and an incomplete file give a start event and no failure event; the other rows
  // give both.
  const Case cases[] = {
      {"x", "Model not found: x", {}},
      {"medium",
       kNotDownloaded,
       {event("loading_failed", "medium", "Whisper Medium", kNotDownloaded)}},
      {"small", "Complete model file not found: small", {}},
      {"small",
       junk_failure,
       {event("loading_failed", "small", "Whisper Small", junk_failure)},
       [&] { fs::remove(dir_.path() / "ggml-small.bin.partial"); }},
      // Deleted by hand while the catalogue still lists it: the person is told what to do.
      {"small",
       kGone,
       {event("loading_failed", "small", "Whisper Small", kGone)},
       [&] { fs::remove(dir_.path() / "ggml-small.bin"); }},
      {"mine",
       kOwnGone,
       {event("loading_failed", "mine", "Mine", kOwnGone)},
       [&] { fs::remove(dir_.path() / "mine.bin"); }},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    // Marks where this load's events begin. The first good load left 2 payloads, so "x" starts at
    // 2 and adds one, "medium" starts at 3 and adds two, and the next case starts at 5.
    const size_t seen = payloads().size();
    auto r = m->load_model(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message(), c.error);
    // Kept in a variable because both iterators below must come from the same vector, and each
    // call to payloads() returns a new one.
    auto all = payloads();
    std::vector<std::string> expected = {event("loading_started", c.id)};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), expected) << c.error;
    // The previous model stays loaded and current.
    EXPECT_TRUE(m->is_model_loaded());
    EXPECT_EQ(m->current_model_id(), "tiny");
  }
  // The catalogue knows it is gone: the Models page offers its download again.
  EXPECT_FALSE(catalogue_->get_model_info("small")->is_downloaded);
}

// Holds the first load inside its build while a second load of the same model arrives, then lets
// both finish.
TEST_F(SlotTest, ConcurrentLoadsOfOneModelBuildOnce) {
  // The flag and the gate are set before the manager exists, so the loading threads see both.
  hold_builds_ = true;
  std::promise<void> open;
  gate_ = open.get_future().share();
  auto m = manager();
  auto first = std::async(std::launch::async, [&] { return m->load_model("tiny"); });
  // Returns once the first load is inside the builder, so the second call surely comes while a
  // build is running.
  building_.get_future().wait();
  // A thread that is slow to start also gives a timeout below, so the check cannot fail by chance
  // on a busy machine.
  auto second = std::async(std::launch::async, [&] { return m->load_model("tiny"); });
  // The second load is waiting for the first (give it a moment to get there).
  EXPECT_EQ(second.wait_for(milliseconds(100)), std::future_status::timeout);
  open.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // The second load found the finished engine in the slot and neither built nor announced
  // anything.
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(payloads().size(), 2u);  // one start, one completion
}

// Taking an engine out empties the slot but keeps the current model id, so the two answers differ
// while a run is going on.
TEST_F(SlotTest, EngineTakenOutForARun) {
  auto m = manager();
  ASSERT_TRUE(m->load_model("tiny"));
  {
    // The lease owns the engine until the end of this block and hands it back when it is
    // destroyed.
    auto lease = m->check_out_engine();
    ASSERT_TRUE(lease);
    EXPECT_EQ((*lease)->model_id, "tiny");
    EXPECT_TRUE(std::holds_alternative<engines::WhisperCppEngine>((*lease)->engine));
    EXPECT_FALSE(m->is_model_loaded());
    EXPECT_EQ(m->current_model_id(), "tiny");
    EXPECT_FALSE(m->check_out_engine());
    // The slot reads empty: a load of the same model builds it again.
    ASSERT_TRUE(m->load_model("tiny"));
    // One build from the first load and one for the refill, since the engine that is out on lease
    // cannot serve the new load.
    EXPECT_EQ(builds_.load(), 2);
    EXPECT_TRUE(m->is_model_loaded());
  }
  // The run's engine came back to a filled slot: exactly one engine is there.
  auto one = m->check_out_engine();
  // If both engines had been kept, the second check-out below would succeed as well.
  ASSERT_TRUE(one);
  EXPECT_FALSE(m->check_out_engine());
  EXPECT_FALSE(m->is_model_loaded());
}

// The first block returns an engine to an untouched slot. The second unloads while the engine is
// out, and then its return must not bring the model back.
TEST_F(SlotTest, EngineGoesBackUnlessUnloadedMeanwhile) {
  auto m = manager();
  ASSERT_TRUE(m->load_model("tiny"));
  { auto lease = m->check_out_engine(); }
  EXPECT_TRUE(m->is_model_loaded());
  {
    auto lease = m->check_out_engine();
    // The lease is still alive here and ends at the closing brace, so the unload comes before the
    // engine's return.
    m->unload_model();
  }
  // Slot and current model agree: both empty.
  EXPECT_FALSE(m->is_model_loaded());
  EXPECT_EQ(m->current_model_id(), std::nullopt);
}

TEST_F(SlotTest, UnloadAndUnloadAfterUse) {
  // Captured by reference below, so assigning to it later changes the setting under the running
  // manager. It is declared before m and so outlives it.
  settings::ModelUnloadTimeout timeout = settings::ModelUnloadTimeout::kMin2;
  TranscriptionManagerOptions options;
  options.unload_timeout = [&] { return timeout; };
  auto m = manager(std::move(options));
  {  // Nothing loaded: still announced and logged.
    log::CaptureSink logs;
    m->unload_model();
    EXPECT_EQ(payloads(), std::vector<std::string>{event("unloaded")});
    EXPECT_TRUE(logs.contains(log::Level::debug, "Starting to unload model"));
    EXPECT_TRUE(logs.contains(log::Level::debug, "Model unloaded manually (took "));
  }
  ASSERT_TRUE(m->load_model("tiny"));
  // With a two-minute timeout the end of a use unloads nothing; that is left to the idle watcher.
  m->maybe_unload_after_use("transcription");
  EXPECT_TRUE(m->is_model_loaded());
  // Only this value makes the same call unload at once. The word passed in ends up in the log
  // line.
  timeout = settings::ModelUnloadTimeout::kImmediately;
  log::CaptureSink logs;
  m->maybe_unload_after_use("transcription");
  EXPECT_FALSE(m->is_model_loaded());
  EXPECT_EQ(m->current_model_id(), std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::info, "Immediately unloading model after transcription"));
  EXPECT_EQ(payloads().back(), event("unloaded"));
}

TEST_F(SlotTest, IdleWatcherInVirtualTime) {
  using T = settings::ModelUnloadTimeout;
  // The second value is the idle limit; nullopt marks settings under which the watcher must leave
  // the model alone. Immediately is one of them, as it acts after a use and not on idle time.
  const std::pair<T, std::optional<milliseconds>> cases[] = {{T::kNever, std::nullopt},
                                                             {T::kImmediately, std::nullopt},
                                                             {T::kMin2, milliseconds(120'000)},
                                                             {T::kMin5, milliseconds(300'000)},
                                                             {T::kMin10, milliseconds(600'000)},
                                                             {T::kMin15, milliseconds(900'000)},
                                                             {T::kHour1, milliseconds(3'600'000)},
                                                             {T::kSec5, milliseconds(5'000)}};
  for (const auto& [setting, after] : cases) {
    SCOPED_TRACE(static_cast<int>(setting));
    // The clock and the sleeper are declared before the manager that refers to them, so they are
    // destroyed after it in each round.
    FakeClock clock;
    VirtualSleeper sleeper;
    TranscriptionManagerOptions options;
    options.clock = &clock;
    options.sleep = [&](milliseconds d) { sleeper.sleep(d); };
    // Lets the manager end a sleep that no further tick would release.
    options.wake = [&] { sleeper.wake(); };
    options.unload_timeout = [setting] { return setting; };
    auto m = manager(std::move(options));
    ASSERT_TRUE(m->load_model("tiny"));
    // The event sink is shared by all rounds of the loop, so each round compares only what follows
    // its own load.
    const size_t loaded_events = payloads().size();
    if (!after) {
      clock.advance(std::chrono::hours(100));
      sleeper.tick();
      EXPECT_TRUE(m->is_model_loaded());
      EXPECT_EQ(payloads().size(), loaded_events);
      continue;
    }
    // The limit itself is still within bounds: for two minutes the model stays at 120,000 ms and
    // goes at 120,001 ms.
    clock.advance(*after);  // exactly the limit: not yet
    sleeper.tick();
    EXPECT_TRUE(m->is_model_loaded());
    log::CaptureSink logs;
    clock.advance(milliseconds(1));
    sleeper.tick();
    EXPECT_FALSE(m->is_model_loaded());
    // One idle unload announces "unloaded" twice: it goes through the ordinary unload, which logs
    // "manually", and then reports the inactivity itself.
    auto all = payloads();
    EXPECT_EQ(std::vector<std::string>(all.begin() + loaded_events, all.end()),
              (std::vector<std::string>{event("unloaded"), event("unloaded")}));
    EXPECT_TRUE(logs.contains(log::Level::debug, "Starting to unload model due to inactivity"));
    EXPECT_TRUE(logs.contains(log::Level::debug, "Model unloaded manually (took "));
    EXPECT_TRUE(logs.contains(log::Level::debug, "Model unloaded due to inactivity (took "));
    // Unloaded stays unloaded: later looks announce nothing more.
    clock.advance(std::chrono::hours(1));
    sleeper.tick();
    EXPECT_EQ(payloads().size(), all.size());
  }
}

// The activity at 4,000 ms restarts the count. At 8,000 ms the model has been idle for 4,000 ms
// and stays; at 9,001 ms it has been idle for 5,001 ms and goes.
TEST_F(SlotTest, ActivityResetsTheIdleTime) {
  FakeClock clock;
  VirtualSleeper sleeper;
  TranscriptionManagerOptions options;
  options.clock = &clock;
  options.sleep = [&](milliseconds d) { sleeper.sleep(d); };
  options.wake = [&] { sleeper.wake(); };
  options.unload_timeout = [] { return settings::ModelUnloadTimeout::kSec5; };
  auto m = manager(std::move(options));
  ASSERT_TRUE(m->load_model("tiny"));
  clock.advance(milliseconds(4'000));
  // Without this the look at 8,000 ms would already be past the five-second limit.
  m->record_activity();
  clock.advance(milliseconds(4'000));
  sleeper.tick();
  EXPECT_TRUE(m->is_model_loaded());
  clock.advance(milliseconds(1'001));
  sleeper.tick();
  EXPECT_FALSE(m->is_model_loaded());
}

// Pre-load reads the selected model from the settings store.
class PreloadTest : public SlotTest {
 protected:
  // The store is a member and so already built when this body runs. The destructor unsets it
  // before the members go, so the global pointer does not outlast the store.
  PreloadTest() { settings::use_settings_store(&store_); }
  ~PreloadTest() override { settings::use_settings_store(nullptr); }

  // The order of these members matters: the key-value store needs the folder, and the settings
  // store needs the key-value store.
  TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
};

// Pre-loading returns before the load is done, so the results are polled for. A failure has no
// caller to go to and shows up in the log.
TEST_F(PreloadTest, LoadsTheSelectedModelInTheBackground) {
  std::shared_ptr<TranscriptionManager> m = manager();
  settings::update([](settings::AppSettings& s) { s.selected_model = "tiny"; });
  preload_selected_model(m);
  EXPECT_TRUE(vellumio::testing::eventually([&] { return m->is_model_loaded(); }));
  EXPECT_EQ(m->current_model_id(), "tiny");

  // Capturing starts after the good load, so the error found can only come from the second one.
  log::CaptureSink logs;
  settings::update([](settings::AppSettings& s) { s.selected_model = "x"; });
  preload_selected_model(m);
  EXPECT_TRUE(vellumio::testing::eventually([&] {
    return logs.contains(log::Level::error, "Failed to load model: Model not found: x");
  }));
  EXPECT_EQ(m->current_model_id(), "tiny");
}

// The part before the first "-" or "_" is lower-cased. "auto" or an empty part falls back to the
// app language, treated the same way, and then to "en": "-x" with "it_IT" gives "it". The test for
// "auto" is case-sensitive, so "Auto" comes out as the code "auto", and lower-casing reaches
// beyond ASCII.
TEST(BaseLanguageCode, Table) {
  struct Case {
    const char* setting;
    const char* app;
    const char* expected;
  };
  const Case cases[] = {
      {"pt-BR", "de_DE", "pt"}, {"auto", "de_DE", "de"}, {"auto", "", "en"},    {"", "", "en"},
      {"EN", "fr", "en"},       {"zh-Hans", "en", "zh"}, {"-x", "it_IT", "it"}, {"-x", "", "en"},
      {"Auto", "de", "auto"},   {"ÉN_x", "", "én"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base_language_code(c.setting, c.app), c.expected) << c.setting << " / " << c.app;
}

// Unlike base_language_code, which turns the same input into "pt".
TEST(NormalizeLanguage, RegionCodesStay) { EXPECT_EQ(normalize_language("pt-BR"), "pt-BR"); }

}  // namespace
}  // namespace vellumio::managers
