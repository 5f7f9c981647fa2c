// The services start-up creates and registers: the dictation coordinator, telemetry, the shared
// vault state and the background-task hooks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "managers/meeting_session/session_manager.h"
#include "piped_app_fixture.h"
#include "scope_rebind/scope_rebind.h"
#include "startup/hooks.h"
#include "startup/services.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "telemetry/device_context.h"
#include "telemetry/install_id.h"
#include "telemetry/panic_hook.h"
#include "telemetry/shipper.h"
#include "transcription_coordinator/coordinator.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/panic.h"

namespace vellumio::startup {
namespace {
using namespace vellumio::scope_rebind;

namespace fs = std::filesystem;
using nlohmann::json;
using startup::testing::PipedAppFixture;
using transcription_coordinator::CoordinatorEvent;
using transcription_coordinator::CoordinatorFlags;
using transcription_coordinator::TranscriptionCoordinator;
using vellumio::testing::eventually;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// ---- dictation coordinator --------------------------------------------------------------------

TEST(CoordinatorTest, ThreadServesUntilTheCoordinatorGoesAndHasATwoMebibyteStack) {
  PipedAppFixture fx;
  // The sink is in place before the thread starts, so lines written from that other thread are
  // caught from its first moment on.
  log::CaptureSink logs;
  auto coordinator = TranscriptionCoordinator::spawn(fx.app());
  // Has to stop the test here: spawn gives a wrapped result, and each later line reaches through
  // it to the coordinator inside.
  ASSERT_TRUE(coordinator.has_value());
  EXPECT_FALSE((*coordinator)->recording());
  EXPECT_FALSE((*coordinator)->processing());
  (*coordinator)->send_input("transcribe", "CLI", true, false);
  // Spawned without its services: no binding has an action.
  EXPECT_TRUE(eventually(
      [&] { return logs.contains(log::Level::warn, "No action in ACTION_MAP for 'transcribe'"); }));
  // Resets the pointer held inside the result, not the result itself. Because the thread has been
  // joined by then, its exit line can be checked at once, without polling as for the warning
  // above.
  coordinator->reset();  // joins: the thread has ended when this returns
  EXPECT_TRUE(logs.contains(log::Level::debug, "Transcription coordinator exited"));
  // 2 * 1024 * 1024 = 2097152 bytes. This pins the constant only; the running thread's real stack
  // is not measured.
  EXPECT_EQ(transcription_coordinator::kCoordinatorStackBytes, 2u * 1024 * 1024);
}

// Covers the send path when nobody receives any more: the call has to come back normally and leave
// a warning as the only trace of the lost input.
TEST(CoordinatorTest, ClosedChannelDropsTheInputWithAWarning) {
  auto [tx, rx] = unbounded_channel<CoordinatorEvent>();
  // Built over a channel the test made itself, so the test decides when the receiving end goes.
  // Moving that end into the one-line block below destroys it at the closing brace, before any
  // input is sent.
  auto coordinator =
      TranscriptionCoordinator::over(std::move(tx), std::make_shared<CoordinatorFlags>());
  { auto gone = std::move(rx); }
  log::CaptureSink logs;
  coordinator->send_input("transcribe", "minibar", true, false);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Transcription coordinator channel closed"));
}

// Start-up may run its registration again on the same app; the second call must leave the managed
// object alone, because other code may already hold the first one.
TEST(CoordinatorTest, StartUpRegistersItOnceAndTheFirstStays) {
  PipedAppFixture fx;
  start_transcription_coordinator(fx.app());
  auto first = fx.app().try_get<TranscriptionCoordinator>();
  ASSERT_NE(first, nullptr);
  start_transcription_coordinator(fx.app());
  // Compares the pointers, so a second coordinator with equal state would still fail.
  EXPECT_EQ(fx.app().try_get<TranscriptionCoordinator>(), first);
}

// ---- telemetry -------------------------------------------------------------------------------

TEST(InstallIdTest, CreatedOnceThenReused) {
  TempDir tmp;
  std::string id = telemetry::load_or_create_install_id(tmp.path());
  EXPECT_TRUE(telemetry::is_uuid_text(id)) << id;
  // The groups of a UUID are 8-4-4-4-12 characters, so the dashes sit at 8 and 13 and index 14 is
  // the first digit of the third group, which carries the version.
  EXPECT_EQ(id[14], '4');  // version 4
  // The second call finds the file the first one wrote; a fresh random id here would mean that it
  // was not stored or not read back.
  EXPECT_EQ(telemetry::load_or_create_install_id(tmp.path()), id);
  EXPECT_EQ(json::parse(read_file(tmp / "telemetry.json"))["install_id"], id);
}

// Runs the loader over files left by earlier runs or damaged ones. A well-formed id is kept and
// its file left alone; anything else gets a new id, while the other members of a JSON object
// survive the rewrite.
TEST(InstallIdTest, StoredFiles) {
  const std::string kept = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string file;
    bool reused;
    json other_members;  // members the rewritten file must still hold
  };
  // Beyond the good file, the rows are: no id, a malformed id, an empty id, an id of the wrong
  // type, text that is no JSON, and JSON that is no object. For the last three there are no other
  // members to keep, so their expected set is empty.
  const std::vector<Case> cases = {
      {R"({"install_id":")" + kept + R"(","mode":"x"})", true, {{"mode", "x"}}},
      {R"({"mode":"x","opt_out":true})", false, {{"mode", "x"}, {"opt_out", true}}},
      {R"({"install_id":"not-a-uuid","mode":"x"})", false, {{"mode", "x"}}},
      {R"({"install_id":"","mode":"x"})", false, {{"mode", "x"}}},
      {R"({"install_id":42})", false, json::object()},
      {R"(not json)", false, json::object()},
      {R"([1,2])", false, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    write_file(tmp / "telemetry.json", c.file);
    std::string id = telemetry::load_or_create_install_id(tmp.path());
    // Checks both directions: the good id must come back, and in the other rows the new id must
    // differ from it.
    EXPECT_EQ(id == kept, c.reused);
    EXPECT_TRUE(telemetry::is_uuid_text(id));
    if (c.reused) {
      // Compares the bytes, not the parsed JSON, so even a rewrite with the same members in
      // another layout or order would show.
      EXPECT_EQ(read_file(tmp / "telemetry.json"), c.file);  // untouched
      continue;
    }
    // Parsing throws on text that is still broken, and looking up a name in an array throws too,
    // so the rows with "not json" and "[1,2]" pass only if the file was replaced by a proper
    // object.
    json stored = json::parse(read_file(tmp / "telemetry.json"));
    EXPECT_EQ(stored["install_id"], id);
    for (const auto& [k, v] : c.other_members.items()) EXPECT_EQ(stored[k], v) << k;
  }
}

TEST(InstallIdTest, UnwritableFolderStillGivesAnIdForThisRun) {
  TempDir tmp;
  // A regular file stands at the path given as the folder, so nothing can be created below it.
  // This fails for root as well, which removed write permissions would not.
  write_file(tmp / "base", "a file where the folder should be");
  log::CaptureSink logs;
  std::string id = telemetry::load_or_create_install_id(tmp / "base");
  EXPECT_TRUE(telemetry::is_uuid_text(id));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[telemetry] failed to store the install id"));
}

// Offers 300 events, e0 to e299, while nothing takes them out. The first 256 fill the queue and
// the other 44 are refused, so offering an event neither blocks nor pushes out an older one.
TEST(AnalyticsTest, ChannelNeverHoldsMoreThan256) {
  auto [tx, rx] = telemetry::make_analytics_channel();
  // The same switch goes to both the sink and the state. It must be on here, since the test is
  // about the limit of the queue and not about events held back by the mode.
  auto on = telemetry::make_analytics_switch(telemetry::kTelemetryFull);
  telemetry::TelemetryState state(
      nullptr, "id", telemetry::kTelemetryFull,
      std::make_shared<telemetry::ChannelAnalyticsSink>(std::move(tx), on), on);
  log::CaptureSink logs;
  for (int i = 0; i < 300; ++i)
    telemetry::track_event(state, "e" + std::to_string(i), json::object());
  // The events past the 256th are dropped without a word: the sink names each offered event
  // and says nothing else.
  for (const auto& line : logs.lines())
    EXPECT_NE(line.text.find("offered"), std::string::npos) << line.text;
  size_t held = 0;
  std::string last;
  // Takes without waiting and ends at the first empty answer. The sending side is still alive
  // inside the state, so waiting for the channel to close would not end.
  while (auto e = rx.try_recv()) {
    ++held;
    last = e->name;
  }
  EXPECT_EQ(held, 256u);
  // Counting starts at e0, so the 256th event is e255. An e299 here would mean that old events
  // made room for new ones.
  EXPECT_EQ(last, "e255");  // the newest ones were dropped, the queue kept its order
}

TEST(AnalyticsTest, TokenIsKeyDotIdentifierOf47Characters) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto token = telemetry::ingest_token("AbCdE12345", id);
  ASSERT_TRUE(token.has_value());
  // 10 characters of key, 1 dot and 36 of identifier make 47.
  EXPECT_EQ(token->size(), 47u);
  EXPECT_EQ(*token, "AbCdE12345." + id);
  // One fault per row: a key of 9 characters, one of 11, one with a character that is neither
  // letter nor digit, an identifier of 35 characters, and one of the right length with a dash
  // replaced by a letter.
  for (auto [key, ident] : std::vector<std::pair<std::string, std::string>>{
           {"AbCdE1234", id},
           {"AbCdE123456", id},
           {"AbCdE1234!", id},
           {"AbCdE12345", "0f8fad5b-d9cb-469f-a165-70867728950"},
           {"AbCdE12345", "0f8fad5bxd9cb-469f-a165-70867728950e"}})
    EXPECT_FALSE(telemetry::ingest_token(key, ident).has_value()) << key << " " << ident;
  // A bare host name gets https in front.
  EXPECT_EQ(telemetry::ingest_address("events.example.test", *token),
            "https://events.example.test/api/v1/s2s/event?token=" + *token);
  // An address that brings its own scheme keeps it, which lets tests use plain http on the
  // loopback, and its trailing slash is not doubled before the path.
  EXPECT_EQ(telemetry::ingest_address("http://127.0.0.1:9/", *token),
            "http://127.0.0.1:9/api/v1/s2s/event?token=" + *token);
}

// Sets the three variables for one scope.
struct AnalyticsEnv {
  // A null argument removes that variable, so a case can describe a missing setting whatever the
  // surrounding environment holds.
  AnalyticsEnv(const char* host, const char* key, const char* id) {
    set("VELLUMIO_ANALYTICS_HOST", host);
    set("VELLUMIO_ANALYTICS_KEY", key);
    set("VELLUMIO_ANALYTICS_ID", id);
  }
  // Leaves all three variables unset, whatever they held before the scope; earlier values are not
  // put back.
  ~AnalyticsEnv() {
    for (auto n : {"VELLUMIO_ANALYTICS_HOST", "VELLUMIO_ANALYTICS_KEY", "VELLUMIO_ANALYTICS_ID"})
      unsetenv(n);
  }
  // Null and the empty string are different cases: null unsets the variable, while "" sets it to
  // an empty value, and the configuration test below uses both.
  static void set(const char* name, const char* v) {
    if (v)
      setenv(name, v, 1);
    else
      unsetenv(name);
  }
};

// Starts from one complete row, then takes away each variable in turn, and ends with a key of the
// wrong length and an empty host. Each of those must give no configuration at all, not a partial
// one.
TEST(AnalyticsTest, ConfigurationNeedsAllThreeWellFormed) {
  const char* id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char *host, *key, *ident;
    bool configured;
  };
  for (const auto& c : std::vector<Case>{{"h.test", "AbCdE12345", id, true},
                                         {nullptr, "AbCdE12345", id, false},
                                         {"h.test", nullptr, id, false},
                                         {"h.test", "AbCdE12345", nullptr, false},
                                         {"h.test", "short", id, false},
                                         {"", "AbCdE12345", id, false}}) {
    // Declared inside the loop, so its destructor clears the variables before the next row sets
    // its own.
    AnalyticsEnv env(c.host, c.key, c.ident);
    log::CaptureSink logs;
    auto config = telemetry::ingest_config_from_environment();
    EXPECT_EQ(config.has_value(), c.configured) << (c.host ? c.host : "-") << (c.key ? c.key : "-");
    if (config) {
      EXPECT_EQ(config->key, "AbCdE12345");
    }
    // Has weight in the row whose key is the word "short"; the other rows do not contain that
    // text.
    EXPECT_EQ(logs.count("short"), 0u);  // a malformed key is never logged
  }
}

// Start-up installs the process's panic hook: this runs in a child process of its own.
TEST(AnalyticsDeathTest, StartWithoutConfigurationSendsNothing) {
  // In this style the child runs the program anew up to this test instead of being a bare fork, so
  // it starts without threads or process-wide state left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vellumio::testing::HttpStandIn ingest;
        std::string host = ingest.url();
        AnalyticsEnv env(host.c_str(), nullptr, nullptr);  // a host alone is no configuration
        PipedAppFixture fx;
        setenv("XDG_DATA_HOME", fx.tmp().path().c_str(), 1);
        start_telemetry(fx.app(), settings::TelemetryMode::kFull);
        auto state = fx.app().try_get<telemetry::TelemetryState>();
        auto check = [](bool ok, const char* what) {
          // A failed gtest expectation inside the child would not reach the parent. The reason
          // therefore goes to stderr and the exit code 1 breaks the expected 0.
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::_Exit(1);
          }
        };
        check(state != nullptr, "state managed");
        check(state->mode()->load() == telemetry::kTelemetryFull, "mode");
        check(telemetry::is_uuid_text(state->install_id()), "install id");
        check(fs::exists(fx.tmp() / "com.vellumio.desktop" / "telemetry.json"), "telemetry.json");
        {
          std::lock_guard l(state->crash_reporter_mutex);
          check(state->crash_reporter == nullptr, "empty crash-reporter slot");
        }
        for (int i = 0; i < 400; ++i)
          telemetry::track_app_event(fx.app(), "opened", json::object());
        check(!ingest.wait_for_requests(1, std::chrono::milliseconds(300)), "no request");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The early event finds no managed state and must be neither an error nor kept for later: once the
// state exists, the recording sink sees the late event alone.
TEST(AnalyticsTest, AnEventBeforeTheStateExistsIsDropped) {
  PipedAppFixture fx;
  telemetry::track_app_event(fx.app(), "early", json{{"k", 1}});
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx.app().manage(std::make_shared<telemetry::TelemetryState>(sink));
  telemetry::track_app_event(fx.app(), "late", json::object());
  EXPECT_EQ(sink->events(), (std::vector<telemetry::RecordedAnalyticsEvent>{{"late", "{}"}}));
}

// The switch start-up creates follows the stored mode; the install id is the process's one.
TEST(AnalyticsDeathTest, StartUpSwitchIsOnExactlyInTheFullMode) {
  // A process started anew matters here, because the install id is remembered for the whole
  // process and XDG_DATA_HOME has to be set before it is first asked for.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir data;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        auto check = [](bool ok, const char* what) {
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            std::_Exit(1);
          }
        };
        std::string first_id;
        for (auto [mode, on] : std::vector<std::pair<settings::TelemetryMode, bool>>{
                 {settings::TelemetryMode::kErrorsOnly, false},
                 {settings::TelemetryMode::kOff, false},
                 {settings::TelemetryMode::kFull, true}}) {
          // A new app for each mode, so the state found below belongs to this pass. The install
          // id, by contrast, has to outlive the apps.
          PipedAppFixture fx;
          start_telemetry(fx.app(), mode);
          auto state = fx.app().try_get<telemetry::TelemetryState>();
          check(state && state->analytics_switch(), "switch created");
          check(state->analytics_switch()->load() == on, "switch follows the mode");
          // Taken in the first pass, where the check that follows is trivially true; the second
          // and third passes are the real comparison.
          if (first_id.empty()) first_id = state->install_id();
          check(state->install_id() == first_id, "one install id per process");
        }
        check(telemetry::load_or_create_install_id() == first_id, "remembered");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With no ingest configuration the shipper must still take events out, and it must end on its own
// once the sending side is gone.
TEST(AnalyticsTest, ShipperDrainsAndEndsWhenTheChannelCloses) {
  auto [tx, rx] = telemetry::make_analytics_channel();
  for (int i = 0; i < 10; ++i) tx.try_send({"e", json::object()});
  // The receiver moves into the thread, and std::nullopt stands for the missing configuration. The
  // sender is destroyed in the block below; without that the channel would stay open and the join
  // would wait forever.
  std::thread shipper(telemetry::run_usermaven_shipper, std::move(rx), std::nullopt, "id",
                      telemetry::device_context());
  { auto gone = std::move(tx); }
  shipper.join();  // returns: the channel closed and every event was taken
  SUCCEED();
}

TEST(DeviceContextTest, ComputedOnceAndDescribesThisSystem) {
  const auto& a = telemetry::device_context();
  // The same address twice shows that one stored object is handed out, so callers may keep the
  // reference.
  EXPECT_EQ(&a, &telemetry::device_context());
  EXPECT_EQ(a.app_name, "Vellumio");
  // The distribution's name, or "Linux" where it does not say.
  std::string expected_name = "Linux";
  if (fs::exists("/etc/os-release"))
    expected_name = telemetry::parse_os_release(read_file("/etc/os-release")).name;
  EXPECT_EQ(a.os_name, expected_name);
  EXPECT_FALSE(a.arch.empty());
  EXPECT_EQ(a.to_json()["os_name"], expected_name);
}

// Fixture for tests whose child process dies on purpose. The child leaves its evidence in the log
// file and on stderr, and the parent checks both after the child has ended.
class PanicHookDeathTest : public ::testing::Test {
 protected:
  // Forked: the child writes to the parent's temporary folder, which the parent then reads.
  void SetUp() override {
    // A bare fork copies this fixture, path included. The threadsafe style would run the test anew
    // in the child and give it a temporary folder of its own, and the parent would then find no
    // log.
    GTEST_FLAG_SET(death_test_style, "fast");
    // ggml's terminate handler, which the hook chains to in this program, would otherwise
    // attach a debugger for a backtrace on every terminate.
    setenv("GGML_NO_BACKTRACE", "1", 1);
  }
  // In the child: the program's log file in the temporary folder, and the hook.
  void install_with_log_file() {
    // Logging is configured first, since it yields the path that the hook is given. The console is
    // off, so stderr shows what the hook and the handlers write and not the logger's copy.
    log::Config config;
    config.stream = log::ConsoleStream::none;
    config.file_dir = tmp.path();
    auto file = log::configure(config);
    telemetry::install_panic_hook(telemetry::device_context(), file);
  }
  static size_t count_of(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  }
  // A missing file reads as empty text, so a test can state "nothing was logged" whether or not
  // the file was ever created.
  std::string log_text() const {
    return fs::exists(tmp / "vellumio.log") ? read_file(tmp / "vellumio.log") : std::string();
  }
  // Outlives the child's end: the children finish by a signal or by _Exit, neither of which runs
  // destructors, so only the parent removes the folder.
  TempDir tmp;
};

TEST_F(PanicHookDeathTest, FatalSignalWritesOneLineAndDiesOfTheSameSignal) {
  // Handed straight to the hook, with no logger configured in this test, so the line in the file
  // is the hook's own work.
  fs::path file = tmp / "vellumio.log";
  EXPECT_EXIT(
      {
        telemetry::install_panic_hook(telemetry::device_context(), file);
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "\\[panic\\] Vellumio .*: fatal signal SIGSEGV");
  std::string text = read_file(file);
  // One newline means one line: the signal is reported once, although the process then dies of
  // that same signal.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("fatal signal SIGSEGV"), std::string::npos);
}

// The line of an exception that reached std::terminate in a thread of no name of its own,
// then the handler installed before the hook (the runtime's, which names the exception).
TEST_F(PanicHookDeathTest, TerminateWritesItsReasonOnceThenAborts) {
  // An exception leaving a std::thread body calls std::terminate. The hook logs its line first,
  // then the earlier handler prints the exception to stderr and aborts, which is why the parent
  // expects SIGABRT and the text "what(): boom".
  EXPECT_EXIT(
      {
        install_with_log_file();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "what\\(\\): +boom");
  std::string text = log_text();
  // The abort that follows raises a signal too; it must not add a second line, as the last check
  // of this test also states.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("[vellumio_app_lib::telemetry::panic_hook][ERROR] [panic] thread "
                      "'<unnamed>' panicked: boom at "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("panic_hook.cpp:"), std::string::npos) << text;  // where it was caught
  EXPECT_EQ(text.find("fatal signal"), std::string::npos);
}

// Threads started through spawn_named_thread contain what their body throws: one line is logged
// under the thread's name and the process lives on, unlike the plain std::thread above.
TEST_F(PanicHookDeathTest, ThreadBodiesThatThrowEndOnlyTheirThread) {
  struct Case {
    const char* thread;
    std::function<void()> body;
    std::string line;  // the line's text from the thread's name to the location's file
  };
  // The panic's line is counted from the line that names it: the formatter keeps their layout.
  // clang-format off
  const int panic_line = __LINE__ + 3;
  // The first row also covers the clean-up of the message: each run of line breaks, tabs and
  // spaces, the no-break and the ideographic space included, becomes one space, and the end is
  // trimmed. In the last row the name is cut to 15 characters, the most Linux keeps for a thread.
  const std::vector<Case> cases = {
      {"worker-a",
       [] { vellumio::panic("one\n  two\r\n\tthree\u00a0four \u3000 "); },
       "thread 'worker-a' panicked: one two three four at " __FILE__ ":" +
           std::to_string(panic_line) + ":"},
      {"worker-b", [] { throw 42; }, "thread 'worker-b' panicked: non-string panic payload at "},
      {"a-rather-long-thread-name", [] { throw std::runtime_error("boom"); },
       "thread 'a-rather-long-t' panicked: boom at "},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    // All rows share one folder. A log left by the previous row would satisfy the wait in the
    // child at once and add to the count below.
    fs::remove(tmp / "vellumio.log");
    EXPECT_EXIT(
        {
          install_with_log_file();
          std::atomic<bool> after{false};
          (void)managers::spawn_named_thread(c.thread, [&] { c.body(); });
          bool seen = eventually([&] {
            auto t = read_file(tmp / "vellumio.log");
            return t.find("[panic]") != std::string::npos;
          });
          after = true;  // the process goes on after the thread ended
          std::_Exit(seen && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::string text = log_text();
    // Counts the word and not the newlines, so other lines in the log do no harm, while a second
    // report of the same panic would.
    EXPECT_EQ(count_of(text, "panicked"), 1u) << text;  // one line, the hook's
    EXPECT_NE(text.find("[panic] " + c.line), std::string::npos) << text;
  }
}

// clang-format off
constexpr int kInvariantLine = __LINE__ + 1;
// Has to stay on one line directly below the constant, which is computed as the line that follows
// it. A panic reports the place that raised it, whereas a foreign exception is reported at the
// place where it was caught.
[[noreturn]] void break_an_invariant() { vellumio::panic("invariant broken"); }
// clang-format on

TEST_F(PanicHookDeathTest, APanicOnTheMainThreadNamesMainAndItsOwnPlace) {
  const int panic_line = kInvariantLine;
  // The noexcept lambda turns the escaping panic into std::terminate. Without it the exception
  // would leave the statement, and gtest would report a child that threw instead of one that died.
  EXPECT_EXIT(
      {
        install_with_log_file();
        // Out of a function that lets nothing escape, as from a thread's body.
        []() noexcept { break_an_invariant(); }();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string text = log_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("[panic] thread 'main' panicked: invariant broken at " __FILE__ ":" +
                      std::to_string(panic_line) + ":"),
            std::string::npos)
      << text;
}

// A handler installed before the hook, which says that it ran and ends the process.
[[noreturn]] void previous_terminate_handler() {
  // Written with a plain write because _Exit does not flush stdio buffers; the size less one
  // leaves out the terminating zero.
  static const char kSaid[] = "previous handler ran\n";
  (void)::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  // Code 3 tells this ending apart from an abort and from the 0 and 1 the other children use.
  std::_Exit(3);
}

TEST_F(PanicHookDeathTest, WithLoggingOffNothingIsLoggedAndThePreviousHandlerRuns) {
  // The order matters: the previous handler must be set before the hook, which remembers it at
  // installation, and logging is turned off last because configuring it comes with the
  // installation.
  EXPECT_EXIT(
      {
        std::set_terminate(previous_terminate_handler);
        install_with_log_file();
        log::set_level(log::Level::off);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(3), "previous handler ran");
  EXPECT_EQ(log_text(), "");
}

TEST_F(PanicHookDeathTest, ASecondInstallKeepsOneHook) {
  // The second installation must report false and leave the terminate handler as it was. A hook
  // chained to itself would log the panic twice or not reach the handler set before it.
  EXPECT_EXIT(
      {
        std::set_terminate(previous_terminate_handler);
        install_with_log_file();
        std::terminate_handler hook = std::get_terminate();
        bool again = telemetry::install_panic_hook(telemetry::device_context(), std::nullopt);
        if (again || std::get_terminate() != hook) std::_Exit(1);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(3), "previous handler ran");
  std::string text = log_text();
  // The log path from the first installation is still in use, although the second call passed
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("panicked: boom"), std::string::npos) << text;
}

TEST_F(PanicHookDeathTest, InstalledOncePerProcess) {
  // The forked child inherits the parent's state, so the first call can return true only if the
  // parent process has not installed the hook itself.
  EXPECT_EXIT(
      {
        bool first = telemetry::install_panic_hook(telemetry::device_context(), std::nullopt);
        bool second = telemetry::install_panic_hook(telemetry::device_context(), std::nullopt);
        std::_Exit(first && !second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- shared vault state ------------------------------------------------------------------------

// Records the registry the watcher was started with and starts nothing.
class RecordingWatcherFactory final : public VaultWatcherFactory {
 public:
  // Stays null until a watcher is asked for, which lets the test tell registering the state from
  // starting the watcher.
  std::shared_ptr<SelfWriteRegistry> seen;
  Result<Started> create_vault_watcher(const fs::path&,
                                       std::shared_ptr<SelfWriteRegistry> registry) override {
    seen = std::move(registry);
    // The failure ends the start right after the registry has been noted, so no file watching
    // begins in the test.
    return fail("not in tests");
  }
  void spawn_refresher(Receiver<vault::VaultEvent>, fs::path, fs::path,
                       CancellationToken) override {}
};

TEST(SharedVaultStateTest, TheInstalledRegistryIsManagedAndGivenToTheWatcher) {
  PipedAppFixture fx;
  auto factory = std::make_shared<RecordingWatcherFactory>();
  // A runtime registered first stays (the shell's rule); start-up's own is dropped.
  fx.app().manage(std::make_shared<VaultRuntime>(
      factory, [&]() -> Result<fs::path> { return fx.tmp() / "scope"; }));
  // The process keeps the first registry installed, which may come from an earlier test. The next
  // line therefore reads back the one in force instead of trusting the object made here.
  SelfWriteRegistry::install(std::make_shared<SelfWriteRegistry>());
  auto installed = SelfWriteRegistry::installed();
  register_shared_vault_state(fx.app());
  EXPECT_EQ(SelfWriteRegistry::installed(), installed);  // the first stays
  EXPECT_EQ(fx.app().try_get<SelfWriteRegistry>(), installed);
  EXPECT_EQ(factory->seen, nullptr);  // the watcher starts apart, on start-up's vault thread
  start_shared_vault_watcher(fx.app());
  // App, process and watcher must share one registry: writes recorded in one object would be
  // unknown to a watcher that looks into another.
  EXPECT_EQ(factory->seen, installed);
  auto token = fx.app().try_get<CancellationToken>();
  ASSERT_NE(token, nullptr);
  // The watcher could not be created, yet the shared token must remain usable for the other
  // background tasks.
  EXPECT_FALSE(token->is_cancelled());
}

// ---- background-task hooks ---------------------------------------------------------------------

TEST(StartupHooksTest, EmptySlotsSpawnNothingAndLogNothing) {
  PipedAppFixture fx;
  // The hooks are one table for the whole process, reached by reference. The copy taken here lets
  // the test put them back, so later tests do not run with its slots.
  StartupHooks saved = startup_hooks();
  startup_hooks() = StartupHooks{};
  log::CaptureSink logs;
  spawn_sync_queue_compaction(fx.app());
  startup_hooks() = saved;
  EXPECT_TRUE(logs.lines().empty());
}

TEST(StartupHooksTest, CompactionGetsTheCacheQueueAndAClonedToken) {
  PipedAppFixture fx;
  // Points the data folder at the fixture's temporary one, from which the path of the queue is
  // derived.
  setenv("XDG_DATA_HOME", fx.tmp().path().c_str(), 1);
  fx.app().manage(std::make_shared<CancellationToken>());
  StartupHooks saved = startup_hooks();
  // The hook may run on another thread, so both the lambda and the waiting test take this mutex
  // around the captured values.
  std::mutex m;
  std::optional<std::pair<fs::path, CancellationToken>> got;
  startup_hooks().sync_queue_compaction_task = [&](app::App&, fs::path queue,
                                                   CancellationToken token) {
    std::lock_guard l(m);
    got.emplace(queue, token);
  };
  spawn_sync_queue_compaction(fx.app());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return got.has_value();
  }));
  // Restored only after the hook has run: the lambda refers to locals of this test and must not
  // stay in the table beyond them.
  startup_hooks() = saved;
  unsetenv("XDG_DATA_HOME");
  std::lock_guard l(m);
  // Checks just the last two parts of the path, cache/sync-queue.jsonl, since the folder above
  // them is temporary.
  EXPECT_EQ(got->first.filename(), "sync-queue.jsonl");
  EXPECT_EQ(got->first.parent_path().filename(), "cache");
  // The hook holds its own copy, but it must be tied to the app's managed token, so that
  // cancelling that one also reaches the compaction.
  EXPECT_TRUE(got->second.same_as(*fx.app().try_get<CancellationToken>()));
}

// The drain's flag is the process's, and an earlier test's start-up in this process may have
// set it already: this runs in a child process of its own.
TEST(StartupHooksDeathTest, PendingSummaryDrainRunsOncePerProcess) {
  // The program run anew starts with the once-only flag clear; a bare fork would inherit it
  // already set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child starts the drain twice and exits with 0 only if it ran exactly once. The count is
  // printed as well, so a failure shows how many runs there were.
  EXPECT_EXIT(
      {
        PipedAppFixture fx;
        std::atomic<int> runs{0};
        startup_hooks().drain_pending_summaries = [&](app::App&) { ++runs; };
        start_pending_summary_drain(fx.app());
        start_pending_summary_drain(fx.app());
        const bool ran = eventually([&] { return runs.load() >= 1; });
        fx.app().pool().submit([] {}).wait();
        std::fprintf(stderr, "drain runs: %d\n", runs.load());
        std::_Exit(ran && runs.load() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "drain runs: 1");
}

}  // namespace
}  // namespace vellumio::startup
