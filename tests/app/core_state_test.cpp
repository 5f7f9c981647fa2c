// The core-state step with fake factories: the order of the steps, each fatal text with nothing
// run after it, the always-on microphone that cannot open, the router's keys, the stored
// session, and the session threads as the system names them.
#include "startup/core_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "app_handle/app_events.h"
#include "audio/input_volume.h"
#include "auth/service.h"
#include "auth/store.h"
#include "connectors/service.h"
#include "db/db_fixture.h"
#include "dictation/streaming_state.h"
#include "integrations/service.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "managers/processing_progress.h"
#include "managers/transcription/dictation_runtime.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/audio_host/audio_host.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "startup/hooks.h"
#include "startup/managed_state.h"
#include "stt/local.h"
#include "stt/router.h"
#include "stt/session/session_service.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "sync/service.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

// The names `initialize_core_state` hands to its `journal` factory, in the order it must do so.
// The fatal-step test compares against a prefix of this list, so a new start-up step has to be
// added here at its exact place, and each name must stay unique for `std::find` to cut the list
// correctly.
const std::vector<std::string> kSteps = {"settings",
                                         "recording_manager",
                                         "model_manager",
                                         "transcription_manager",
                                         "history_manager",
                                         "meeting_database",
                                         "reconcile_sessions",
                                         "migrate_prompts",
                                         "migrate_markdown",
                                         "dictation_runtime",
                                         "session_runtime_states",
                                         "local_provider",
                                         "stt_router",
                                         "session_transcription",
                                         "session_manager",
                                         "auth_service",
                                         "integrations_service"};

// The names of this process's threads, as the kernel reports them.
std::multiset<std::string> thread_names() {
  // A multiset, because threads can share a name and the tests count how many carry it.
  std::multiset<std::string> names;
  // Linux lists one folder per live thread here. Its `comm` file holds the thread's name, which
  // the kernel cuts to 15 characters, so longer names must be looked up in their cut form.
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.insert(name);
  }
  return names;
}

class CoreStateTest : public db::testing::DbTest {
 protected:
  // The model catalogue reads and writes the settings record: a store of the test's own.
  CoreStateTest() { settings::use_settings_store(&settings_); }
  // Members are destroyed after this body, so the global pointer is cleared while `settings_`
  // still exists. Without it, later code would read settings through a dangling pointer.
  ~CoreStateTest() override { settings::use_settings_store(nullptr); }

  Result<fs::path> scope() const { return root(); }

  // The lambdas hold `this` and read the members when they are called, not when they are made, so
  // `always_on_`, `mic_error_` and `stored_` may be set up to the moment start-up runs. The
  // returned factories must not outlive the fixture.
  CoreStateFactories fakes() {
    CoreStateFactories f;
    f.journal = [this](std::string_view s) { journal_.emplace_back(s); };
    f.always_on_microphone = [this] { return always_on_; };
    f.recording_manager = [](bool on) {
      return std::make_shared<managers::AudioRecordingManager>(on, managers::AudioManagerDeps{});
    };
    // Counts the attempt before deciding its result, so a failed opening shows in `opened_` too.
    // The text is passed as an argument to "{}", which keeps braces in it from being read as
    // format fields.
    f.open_microphone = [this](managers::AudioRecordingManager&) -> Status {
      ++opened_;
      if (mic_error_) return fail("{}", *mic_error_);
      return {};
    };
    f.model_manager = [this] { return managers::ModelManager::create(root()); };
    f.transcription_manager = [](std::shared_ptr<managers::ModelManager> m) {
      return managers::TranscriptionManager::create(nullptr, std::move(m));
    };
    f.history_manager = [this] {
      return managers::HistoryManager::create(
          {[p = root()]() -> Result<fs::path> { return p; }, {}, {}, {}});
    };
    f.meeting_database = [this] { return db::MeetingDatabase::init(resolver()); };
    // The reconciliation and both migrations do no work here. They still have to be called for
    // their names to reach the journal, and the empty totals are what keeps the "Markdown
    // migration:" line out of the log.
    f.reconcile_sessions = [](const db::MeetingDatabase&) -> Result<size_t> { return 0; };
    f.migrate_prompts = [] {};
    f.migrate_markdown = [](const db::MeetingDatabase&) { return MarkdownMigrationTotals{}; };
    // The folder is captured by value as `p`, not through `this`: the session threads end in their
    // own time after the manager is dropped, so the resolver should not depend on the fixture
    // being alive.
    f.session_manager = [this](managers::SessionThreadInputs inputs) {
      return managers::start_session_manager([p = root()]() -> Result<fs::path> { return p; },
                                             std::move(inputs));
    };
    f.auth_store = [this] {
      settings::KvStore::Options o;
      o.background_save = false;
      auto kv = std::make_shared<settings::KvStore>(root() / "supabase-auth.json", o);
      // The entry is written before `AuthStore` gets the key-value store, as if an earlier run had
      // left it on disk. With `stored_` empty the key is absent altogether, which is a different
      // case from a malformed value.
      if (stored_) kv->set("vellumio_session", *stored_);
      return std::make_shared<auth::AuthStore>(kv, secrets_);
    };
    f.auth_http_client = []() -> Result<std::shared_ptr<http::Client>> {
      return std::make_shared<http::Client>();
    };
    f.integrations_service = [this] {
      return std::make_shared<integrations::IntegrationsService>(app_.app);
    };
    // Records the status and returns, where a real exit would not come back.
    // `initialize_core_state` therefore has to return an error after calling it, or the later
    // steps would run in these tests.
    f.exit = [this](int status) { exit_status_ = status; };
    return f;
  }

  app::testing::AppFixture app_;
  std::vector<std::string> journal_;
  bool always_on_ = false;
  int opened_ = 0;
  // Empty means the microphone opens; a value is the error text the opening fails with.
  std::optional<std::string> mic_error_;
  std::optional<json::Json> stored_;
  // One credential store for the whole test: tokens saved by one `initialize_core_state` call are
  // still there for the next, even when `root()` has been wiped in between.
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  // Empty means exit was not asked for, which keeps that apart from an exit with status 0.
  std::optional<int> exit_status_;
  // Must be declared before `settings_`, whose initializer uses its path. The reverse order of
  // destruction also lets the store go before its folder is removed.
  vellumio::testing::TempDir settings_dir_;
  settings::SettingsStore settings_{
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      std::make_shared<platform::FakeSecretStore>()};
};

TEST_F(CoreStateTest, StepsRunInOrderAndBuildEveryObject) {
  // Has to exist before start-up runs, since the log lines checked below are written during that
  // call.
  log::CaptureSink logs;
  auto s = initialize_core_state(fakes());
  ASSERT_TRUE(s) << s.error().full_message();
  // Comparing the whole list catches a step that is missing, repeated or swapped, not just one
  // that failed.
  EXPECT_EQ(journal_, kSteps);
  EXPECT_EQ(opened_, 0);  // on demand: no microphone at start-up
  EXPECT_TRUE(s->recording->is_on_demand());
  EXPECT_FALSE(s->recording->is_recording());
  EXPECT_FALSE(s->auth->is_authenticated());
  EXPECT_TRUE(fs::is_directory(root() / "models"));
  EXPECT_TRUE(fs::is_directory(root() / "recordings" / "meetings"));
  EXPECT_TRUE(fs::exists(root() / "history.db"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Initializing database at " + (root() / "history.db").string()));
  EXPECT_FALSE(s->session_manager->is_meeting_active());
  // These compare shared pointers, so they ask for the same object and not an equal one. A second
  // database or router built on the side would pass the other checks but leave its users with
  // separate state.
  EXPECT_EQ(s->dictation_runtime->meetings, s->meetings);
  EXPECT_EQ(s->transcription_service->router, s->router);
  EXPECT_EQ(s->local_provider->manager(), s->transcription);
  EXPECT_EQ(s->transcription->model_manager(), s->models);
  EXPECT_EQ(s->runtime_states->with([](const auto& m) { return m.size(); }), 0u);
  // The migrations' totals line appears only when something was migrated or failed.
  EXPECT_FALSE(logs.contains("Markdown migration:"));
}

TEST_F(CoreStateTest, RouterHoldsTheLocalProviderAndFiveCloudEntriesInOrder) {
  auto s = initialize_core_state(fakes());
  ASSERT_TRUE(s) << s.error().full_message();
  // Key and id are gathered separately because they differ for one entry: the key "deepgram_live"
  // holds a provider whose id is "deepgram". The key is what tells the two entries apart.
  std::vector<std::string> keys;
  std::vector<std::string> ids;
  for (const auto& [k, p] : s->router->cloud()) {
    keys.push_back(k);
    ids.push_back(p->id());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"deepgram", "deepgram_live", "openai_stt", "groq",
                                            "vellumio_cloud"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"deepgram", "deepgram", "openai_stt", "groq",
                                           "vellumio_cloud"}));
  // Two separate Deepgram objects.
  EXPECT_NE(s->router->cloud()[0].second, s->router->cloud()[1].second);
  EXPECT_EQ(s->router->local(), s->local_provider);
  EXPECT_EQ(s->router->local()->id(), "local_batch");
  // With an empty model catalogue the local provider is never chosen and says why when asked.
  stt::TranscriptionRequest request;
  EXPECT_FALSE(s->local_provider->is_available(request));
  auto r = s->local_provider->transcribe(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), stt::kNoMeetingModel);
}

TEST_F(CoreStateTest, EachFatalStepStopsWithItsText) {
  // `breaker` spoils one factory, `step` is the last name the journal may then hold, and `text` is
  // what the error must begin with. `step` has to be a name in `kSteps`, since the search below
  // does not handle a miss.
  struct Case {
    const char* step;
    std::function<void(CoreStateFactories&)> breaker;
    std::string text;
  };
  const Case cases[] = {
      {"model_manager",
       [](CoreStateFactories& f) {
         // The real `create` is given a path that could not be resolved, so the expected text also
         // covers the "Failed to get app data dir: " part that `create` puts in front.
         f.model_manager = [] { return managers::ModelManager::create(fail("no HOME")); };
       },
       "Failed to initialize model manager: Failed to get app data dir: no HOME"},
      {"transcription_manager",
       [](CoreStateFactories& f) {
         // Here the factory itself fails with a bare text, so the "Failed to initialize
         // transcription manager: " part has to come from the start-up step.
         f.transcription_manager =
             [](auto) -> Result<std::shared_ptr<managers::TranscriptionManager>> {
           return fail("Resource temporarily unavailable");
         };
       },
       "Failed to initialize transcription manager: Resource temporarily unavailable"},
      {"history_manager",
       [this](CoreStateFactories& f) {
         // A folder where the database file should be.
         fs::create_directories(root() / "history.db");
         // This is the same factory as in `fakes()`; what makes it fail is the folder created just
         // above. The expected text stops after the colon, leaving the database library's own
         // wording open.
         f.history_manager = [this] {
           return managers::HistoryManager::create(
               {[p = root()]() -> Result<fs::path> { return p; }, {}, {}, {}});
         };
       },
       "Failed to initialize history manager: "},
      {"meeting_database",
       [](CoreStateFactories& f) {
         // `InitError` can carry a plain error or a `DatabaseTooNew`. The plain one takes the
         // ordinary path, an error returned and no exit; the other is tested on its own further
         // down.
         f.meeting_database = []() -> std::expected<db::MeetingDatabase, db::InitError> {
           return std::unexpected(db::InitError(Error("database disk image is malformed")));
         };
       },
       "Failed to initialize meeting database: database disk image is malformed"},
      {"session_manager",
       [this](CoreStateFactories& f) {
         f.session_manager = [this](managers::SessionThreadInputs inputs) {
           return managers::start_session_manager(
               [p = root()]() -> Result<fs::path> { return p; }, std::move(inputs),
               [](std::string_view name, std::function<void()>) -> Status {
                 // Refuses the post-processing thread by name and reports success for any other
                 // without running its body, so this case starts no thread at all.
                 if (name == managers::kPostProcessThread) {
                   return fail("Resource temporarily unavailable");
                 }
                 return {};
               });
         };
       },
       "Failed to initialize session manager: Failed to spawn session post-processing thread: "
       "Resource temporarily unavailable"},
      {"session_manager",
       [this](CoreStateFactories& f) {
         f.session_manager = [this](managers::SessionThreadInputs inputs) {
           return managers::start_session_manager(
               [p = root()]() -> Result<fs::path> { return p; }, std::move(inputs),
               [](std::string_view name, std::function<void()> body) -> Status {
                 // Unlike the case before, any other thread goes to the real spawner and does run.
                 // This covers a manager that gives up when one of its threads may already have
                 // started.
                 if (name == managers::kSessionManagerThread) {
                   return fail("Resource temporarily unavailable");
                 }
                 return managers::spawn_named_thread(name, std::move(body));
               });
         };
       },
       "Failed to initialize session manager: Failed to spawn session manager thread: "
       "Resource temporarily unavailable"},
      {"session_manager",
       [this](CoreStateFactories& f) {
         // A file where the recordings folder should be.
         f.session_manager = [this](managers::SessionThreadInputs inputs) {
           // Done inside the factory, right before the manager starts, so no earlier step can
           // disturb it. The folder must go first, because a file cannot be opened for writing
           // where a folder stands. The temporary stream closes at the end of its statement, so
           // the file is complete by then.
           fs::remove_all(root() / "recordings");
           std::ofstream(root() / "recordings") << "x";
           return managers::start_session_manager([p = root()]() -> Result<fs::path> { return p; },
                                                  std::move(inputs));
         };
       },
       "Failed to initialize session manager: Failed to create "},
      {"session_manager",
       [](CoreStateFactories& f) {
         f.session_manager = [](managers::SessionThreadInputs inputs) {
           // The resolver's own text must come through behind the step's prefix, with nothing put
           // in between.
           return managers::start_session_manager(
               []() -> Result<fs::path> { return fail("Failed to resolve app data dir: gone"); },
               std::move(inputs));
         };
       },
       "Failed to initialize session manager: Failed to resolve app data dir: gone"},
      {"auth_service",
       [](CoreStateFactories& f) {
         // The one case whose expected text has no "Failed to initialize" prefix: this step passes
         // the client's error on as it is.
         f.auth_http_client = []() -> Result<std::shared_ptr<http::Client>> {
           return fail("TLS backend unavailable");
         };
       },
       "TLS backend unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // All cases share one fixture, so the names journaled by the previous case have to be dropped
    // before the lists are compared.
    journal_.clear();
    // Some cases leave obstacles behind, such as a folder named `history.db` or a file named
    // `recordings`. Left in place, they would make later cases fail at the wrong step.
    fs::remove_all(root());
    fs::create_directories(root());
    // A fresh set each time, so that exactly one factory is broken per case.
    CoreStateFactories f = fakes();
    c.breaker(f);
    auto s = initialize_core_state(f);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with(c.text)) << s.error().message();
    // A step is journaled before it runs, so the failing one is included, hence `at + 1`. For
    // "model_manager", the third name, the journal must be "settings", "recording_manager",
    // "model_manager" and nothing after.
    auto at = std::find(kSteps.begin(), kSteps.end(), c.step);
    EXPECT_EQ(journal_, std::vector<std::string>(kSteps.begin(), at + 1));
    // An ordinary failure is left to the caller to report; asking for the exit is kept for a
    // database that is too new.
    EXPECT_FALSE(exit_status_.has_value());
  }
}

TEST_F(CoreStateTest, NewerDatabaseEndsTheProcessBeforeAnyLaterStep) {
  CoreStateFactories f = fakes();
  f.meeting_database = []() -> std::expected<db::MeetingDatabase, db::InitError> {
    return std::unexpected(db::InitError(db::DatabaseTooNew{"/x/meetings.db", 99, 46}));
  };
  log::CaptureSink logs;
  auto s = initialize_core_state(f);
  // The fake exit returned, so the call must still end in an error and not go on with a database
  // it could not open.
  ASSERT_FALSE(s);
  EXPECT_EQ(exit_status_, 1);
  EXPECT_EQ(journal_.back(), "meeting_database");
  EXPECT_TRUE(logs.contains(log::Level::error, "Meeting database is newer than this build: "));
  // The session manager creates this folder when it starts, so its absence on disk confirms what
  // the journal says.
  EXPECT_FALSE(fs::exists(root() / "recordings" / "meetings"));
}

TEST_F(CoreStateTest, AnAlwaysOnMicrophoneThatCannotOpenIsLoggedAndStartUpGoesOn) {
  always_on_ = true;
  mic_error_ = "No input device found";
  log::CaptureSink logs;
  auto s = initialize_core_state(fakes());
  ASSERT_TRUE(s) << s.error().full_message();
  // One attempt and no retry: a missing device must not hold up start-up.
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(journal_, kSteps);
  // The failed opening leaves the mode alone. The manager is still handed over as always-on, not
  // switched to on-demand.
  EXPECT_FALSE(s->recording->is_on_demand());
  // `count` looks at the text at any level, so it rules out a second copy; the check after it pins
  // the level to error.
  EXPECT_EQ(logs.count("Failed to initialize recording manager: No input device found"), 1u);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Failed to initialize recording manager: No input device found"));
}

TEST_F(CoreStateTest, TheRecordingManagerOpensTheDefaultInputOnlyWhenThereIsOne) {
  // A file-backed audio host without any input device.
  const fs::path host = tmp_.path() / "audio";
  // The input folder exists but is empty, which makes the fake host report no device instead of
  // failing for lack of a folder.
  fs::create_directories(host / "input");
  managers::AudioManagerDeps deps;
  deps.host = [host] { return platform::make_fake_audio_host(host); };
  // No file is created at this path, and the detector below is null. The expected error is about
  // the device, so neither may be what stops the opening.
  deps.vad_model = [host]() -> Result<fs::path> { return host / "vad.onnx"; };
  deps.detector = [](const fs::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
    return std::unique_ptr<speech::VoiceActivityDetector>();
  };
  managers::AudioRecordingManager m(true, std::move(deps));
  auto r = m.start_microphone_stream();
  ASSERT_FALSE(r);
  // This prefix is the manager's own. Start-up adds another in front, so the program logs "Failed
  // to initialize recording manager: Failed to open recorder: No input device found".
  EXPECT_EQ(r.error().message(), "Failed to open recorder: No input device found");
  EXPECT_FALSE(m.is_stream_open());
  EXPECT_FALSE(m.is_on_demand());
}

TEST_F(CoreStateTest, StoredSessionDecidesSignedInSilently) {
  struct Case {
    const char* json;  // null: no store entry
    bool signed_in;
  } cases[] = {
      {R"({"access_token":"t","user_id":"u","email":"a@b","expires_at":17})", true},
      // No tokens in the credential store for this user (the first case stored some for "u").
      {R"({"access_token":"","user_id":"u2"})", false},
      {R"({"user_id":"u"})", false},
      {R"({"access_token":"t"})", false},
      {R"({"access_token":"t","user_id":7})", false},
      {R"({"access_token":"t","user_id":"u","expires_at":"soon"})", false},
      {R"("not an object")", false},
      {nullptr, false},
  };
  // The first case is the one accepted. An empty token is well formed and sends the lookup to the
  // credential store, hence the unused user "u2". A missing field, a number as the user or a text
  // as the expiry rejects the whole record, even when the token itself is present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "(absent)");
    // Removes the session file of the previous case. The fake credential store is not on disk and
    // keeps its tokens.
    fs::remove_all(root());
    stored_.reset();
    if (c.json) {
      auto v = json::parse(c.json);
      ASSERT_TRUE(v);
      stored_ = *v;
    }
    log::CaptureSink logs;
    auto s = initialize_core_state(fakes());
    ASSERT_TRUE(s) << s.error().full_message();
    EXPECT_EQ(s->auth->is_authenticated(), c.signed_in);
    // The session threads' own start-up lines aside, nothing mentions a session.
    size_t mentions = 0;
    // A rejected record must not be announced in the log. Lines beginning "Thread '" are left out
    // because the thread names themselves contain "session".
    for (const auto& l : logs.lines())
      if (l.text.find("session") != std::string::npos && !l.text.starts_with("Thread '"))
        ++mentions;
    EXPECT_EQ(mentions, 0u);
  }
}

TEST_F(CoreStateTest, SessionThreadsAreNamedAndEndWhenTheirChannelsClose) {
  // Neither folder exists yet, so starting the manager has to create the missing parents as well.
  const fs::path scope = root() / "deep" / "scope";
  // Threads of the earlier tests' managers may still be on their way out.
  ASSERT_TRUE(vellumio::testing::eventually([] {
    auto names = thread_names();
    // "session-post-pr" is a longer name cut to the kernel's 15 characters; "session-manager" has
    // exactly 15 and stays whole.
    return names.count("session-manager") == 0 && names.count("session-post-pr") == 0;
  }));
  auto before = thread_names();
  auto m = managers::start_session_manager([scope]() -> Result<fs::path> { return scope; },
                                           managers::SessionThreadInputs{});
  ASSERT_TRUE(m) << m.error().full_message();
  EXPECT_TRUE(fs::is_directory(scope / "recordings" / "meetings"));
  // Read once, without waiting, so both threads must carry their names by the time
  // `start_session_manager` returns.
  auto during = thread_names();
  EXPECT_EQ(during.count("session-manager"), 1u);
  EXPECT_EQ(during.count("session-post-pr"), 1u);
  // The thread answers: no session runs.
  auto active = (*m)->get_active_recording();
  ASSERT_TRUE(active) << active.error().message();
  EXPECT_EQ(*active, std::nullopt);

  // Empties the shared pointer inside the result; the result object itself lives on. Holding
  // another copy of the pointer here would keep the command channel open and the threads running.
  m->reset();  // the last command sender: both threads run out
  EXPECT_TRUE(vellumio::testing::eventually([&] {
    auto after = thread_names();
    return after.count("session-manager") == 0 && after.count("session-post-pr") == 0;
  }));
}

TEST(TranscriptionManagerWatcher, StartsOneUnnamedThreadAndJoinsItWhenDropped) {
  auto before = thread_names().size();
  {
    // Neither an app handle nor a model manager is needed for the watcher thread to start and
    // stop.
    auto m = managers::TranscriptionManager::create(nullptr, nullptr);
    ASSERT_TRUE(m) << m.error().full_message();
    // The thread has no name of its own to look for, so the total is compared. This holds as long
    // as no other thread starts or ends in between.
    EXPECT_EQ(thread_names().size(), before + 1);
    EXPECT_FALSE((*m)->is_model_loaded());
  }
  // Joined by the destructor: gone without waiting for the next wake-up. A joined thread can
  // stay listed by the kernel for a moment after the join returns.
  EXPECT_TRUE(vellumio::testing::eventually([&] { return thread_names().size() == before; },
                                            std::chrono::seconds(5)));
}

TEST(TranscriptionManagerWatcher, IdleDurationsFollowTheSetting) {
  using T = settings::ModelUnloadTimeout;
  using std::chrono::milliseconds;
  // `kNever` and `kImmediately` both give no duration, since neither waits for an idle period. The
  // others are plain milliseconds: two minutes is 2 * 60 * 1000 = 120,000.
  const std::pair<T, std::optional<milliseconds>> cases[] = {{T::kNever, std::nullopt},
                                                             {T::kImmediately, std::nullopt},
                                                             {T::kMin2, milliseconds(120'000)},
                                                             {T::kMin5, milliseconds(300'000)},
                                                             {T::kMin10, milliseconds(600'000)},
                                                             {T::kMin15, milliseconds(900'000)},
                                                             {T::kHour1, milliseconds(3'600'000)},
                                                             {T::kSec5, milliseconds(5'000)}};
  for (const auto& [setting, expected] : cases) {
    EXPECT_EQ(managers::idle_unload_after(setting), expected);
  }
}

// ---- managed state, cloud services and background tasks ----------------------------------------

const std::vector<std::string> kRegistrations = {"AudioRecordingManager",
                                                 "ModelManager",
                                                 "TranscriptionManager",
                                                 "StreamingDictationSlot",
                                                 "DictationVolumeBoost",
                                                 "StreamingDictationFlag",
                                                 "HistoryManager",
                                                 "AuthService",
                                                 "IntegrationsService",
                                                 "MeetingDatabase",
                                                 "DictationRuntime",
                                                 "SessionManager",
                                                 "SessionTranscriptionService",
                                                 "SttRouter",
                                                 "SyncService",
                                                 "ProcessingRegistry"};

// Restores the start-up hook table a test changed.
struct HooksGuard {
  // Copied when the guard is made, so the guard must be declared before a test changes a hook. The
  // destructor puts the table back even when an ASSERT leaves the test early.
  StartupHooks saved = startup_hooks();
  ~HooksGuard() { startup_hooks() = saved; }
};

TEST_F(CoreStateTest, RegistrationsFollowTheTableAndAFailedConnectorClientIsLoggedOnce) {
  struct Case {
    const char* name;
    bool client_builds;
  } cases[] = {{"client built", true}, {"client fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = initialize_core_state(fakes());
    ASSERT_TRUE(s) << s.error().full_message();
    // A new app for each case, so that a connector service registered in the first cannot be found
    // in the second.
    app::testing::AppFixture fx;
    std::vector<std::string> journal;
    ManagedStateDeps deps;
    deps.journal = [&](std::string_view t) { journal.emplace_back(t); };
    deps.connector_http_client = [&]() -> Result<std::shared_ptr<http::Client>> {
      if (!c.client_builds)
        return fail(Error("no TLS backend").context("build connector http client"));
      return std::make_shared<http::Client>();
    };
    log::CaptureSink logs;
    register_managed_state(fx.app, *s, deps);
    // The connector service belongs right before "MeetingDatabase", giving 17 names when its
    // client builds. When it does not, the other 16 must still be registered in the same order.
    std::vector<std::string> expected = kRegistrations;
    if (c.client_builds)
      expected.insert(std::find(expected.begin(), expected.end(), "MeetingDatabase"),
                      "ConnectorsService");
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(fx.app.try_get<connectors::ConnectorsService>() != nullptr, c.client_builds);
    size_t connector_lines = 0;
    for (const auto& l : logs.lines()) {
      if (l.text.starts_with("[connectors] service unavailable: ")) {
        ++connector_lines;
        EXPECT_EQ(l.level, log::Level::error);
        // An exact match: the line shows the outer context, and the cause "no TLS backend" is not
        // part of it.
        EXPECT_EQ(l.text, "[connectors] service unavailable: build connector http client");
      }
    }
    EXPECT_EQ(connector_lines, c.client_builds ? 0u : 1u);

    // One object per type, the one that was built; the new values are empty.
    EXPECT_EQ(fx.app.try_get<managers::AudioRecordingManager>(), s->recording);
    EXPECT_EQ(fx.app.try_get<db::MeetingDatabase>(), s->meetings);
    EXPECT_EQ(fx.app.try_get<auth::AuthService>(), s->auth);
    EXPECT_EQ(fx.app.try_get<stt::SttRouter>(), s->router);
    auto slot = fx.app.try_get<dictation::StreamingDictationSlot>();
    auto boost = fx.app.try_get<audio::DictationVolumeBoost>();
    auto flag = fx.app.try_get<dictation::StreamingDictationFlag>();
    auto processing = fx.app.try_get<managers::ProcessingRegistry>();
    auto sync = fx.app.try_get<sync::SyncService>();
    ASSERT_TRUE(slot && boost && flag && processing && sync);
    EXPECT_TRUE(slot->empty());
    EXPECT_FALSE(boost->take().has_value());
    EXPECT_FALSE(flag->get());
    EXPECT_TRUE(processing->empty());
    EXPECT_EQ(sync->meetings(), s->meetings);
    // The service holds a general event sink, so the cast checks its actual type, and the address
    // below checks that it sends to this app and not to the fixture's `app_`.
    auto* events = dynamic_cast<app::AppEventSink*>(sync->events().get());
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(&events->app(), &fx.app);
  }
}

TEST_F(CoreStateTest, SyncStartsOnlyWhenEnabledAndSignedIn) {
  struct Case {
    bool enabled;
    bool signed_in;
    bool started;
  } cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("enabled={} signed_in={}", c.enabled, c.signed_in));
    fs::remove_all(root());
    stored_.reset();
    if (c.signed_in) stored_ = *json::parse(R"({"access_token":"t","user_id":"u"})");
    // Written to the fixture's store, which outlives each round of the loop, so every case sets
    // the value explicitly, false included.
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& a) -> Status {
      a.sync_enabled = c.enabled;
      return {};
    }));
    auto s = initialize_core_state(fakes());
    ASSERT_TRUE(s) << s.error().full_message();
    // Checks the case's own premise first; otherwise a session that failed to load would make "not
    // started" pass for the wrong reason.
    ASSERT_EQ(s->auth->is_authenticated(), c.signed_in);

    HooksGuard guard;
    app::testing::AppFixture fx;
    int starts = 0;
    bool registered_at_start = false;
    // Takes the place of the real start, so no synchronization runs. It also notes whether the
    // service could already be found in the app when it was started.
    startup_hooks().start_sync_service = [&](app::App& app, sync::SyncService& service) {
      ++starts;
      registered_at_start = app.try_get<sync::SyncService>() != nullptr;
      EXPECT_EQ(service.meetings(), s->meetings);
    };
    register_managed_state(fx.app, *s, real_managed_state_deps());
    // Registered unstarted: start-up starts it once its data migrations are done.
    EXPECT_EQ(starts, 0);
    EXPECT_NE(fx.app.try_get<sync::SyncService>(), nullptr);
    start_sync_when_allowed(fx.app);
    EXPECT_EQ(starts, c.started ? 1 : 0);
    if (c.started) EXPECT_TRUE(registered_at_start);
  }
}

TEST_F(CoreStateTest, BackgroundTasksAreSpawnedOnceInOrderWithoutWaiting) {
  app::testing::AppFixture fx;
  HooksGuard guard;
  auto opened = db::MeetingDatabase::init(resolver());
  ASSERT_TRUE(opened);
  auto meetings = std::make_shared<db::MeetingDatabase>(std::move(*opened));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> ran;
  std::shared_ptr<db::MeetingDatabase> handed;
  // Every task blocks until the test lets it go: spawning must not wait for any of them.
  auto block = [&](std::string name) {
    // The lock is held while the name is recorded and given up while waiting, so the other tasks
    // can record theirs in the meantime.
    std::unique_lock l(m);
    ran.push_back(std::move(name));
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  startup_hooks().calendar_scheduler_loop = [&](app::App&) { block("calendar"); };
  // The routine loop reports its restart repair first: spawning waits for that, not the loop.
  startup_hooks().routine_scheduler_loop = [&](app::App&, std::function<void()> repaired) {
    // Has to come before `block`: spawning waits for this call, and `release` is set only after
    // spawning returns, so the other order would hang the test.
    repaired();
    block("routines");
  };
  startup_hooks().diarization_embedding_swap = [&](app::App&) { block("diarization"); };
  startup_hooks().meeting_folders_bootstrap = [&](app::App&,
                                                  std::shared_ptr<db::MeetingDatabase> db) {
    {
      // The inner scope frees the mutex before `block` locks it again; a `std::mutex` cannot be
      // taken twice by the same thread.
      std::lock_guard l(m);
      handed = db;
    }
    block("folders");
  };
  std::vector<std::string> spawned;
  spawn_background_tasks(fx.app, meetings, [&](std::string_view t) { spawned.emplace_back(t); });
  // The order of spawning is fixed and compared as a list. The order in which the tasks then run
  // is up to the scheduler, so `ran` is compared below as a multiset.
  EXPECT_EQ(spawned,
            (std::vector<std::string>{"calendar_scheduler_loop", "routine_scheduler_loop",
                                      "diarization_embedding_swap", "meeting_folders_bootstrap"}));
  {
    std::unique_lock l(m);
    // Since each task blocks after recording its name, four names appear only if all four run at
    // the same time. The 60 seconds are a limit for a slow machine, not an expected wait.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return ran.size() == 4; }));
    std::multiset<std::string> names(ran.begin(), ran.end());
    EXPECT_EQ(names,
              (std::multiset<std::string>{"calendar", "diarization", "folders", "routines"}));
    EXPECT_EQ(handed, meetings);
    // Set under the mutex the tasks wait with, so none can check the flag and then miss the
    // notification.
    release = true;
    cv.notify_all();
  }
  // After the release the pool must still accept a task and finish it.
  fx.app.pool().submit([] {}).wait();
}

TEST(BackgroundTasksTest, EmptyHooksSpawnNothingAndLogNothing) {
  app::testing::AppFixture fx;
  HooksGuard guard;
  // Clears every hook, including any that other code had installed; the guard above brings them
  // back.
  startup_hooks() = StartupHooks{};
  log::CaptureSink logs;
  std::vector<std::string> spawned;
  // A null database is acceptable here because no hook is left to receive it. A task without a
  // hook must not be journaled as spawned either.
  spawn_background_tasks(fx.app, nullptr, [&](std::string_view t) { spawned.emplace_back(t); });
  EXPECT_TRUE(spawned.empty());
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace vellumio::startup
