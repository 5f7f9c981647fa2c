// The account commands in-process: analytics of sign-in and sign-out, the hosted auth project's
// address rules, the rebinding that must always end the front-end's wait, and stopping sync.
#include "commands/auth/auth_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command.h"
#include "app_handle/app_events.h"
#include "auth/service.h"
#include "auth/store.h"
#include "dispatch_fixture.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "scope_rebind/scope_rebind.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;

// Counts the events of one name that reach the app-wide listeners, and waits for them.
class EventCounter {
 public:
  // The listener captures this, so a counter must stay where it was built, and it sees just the
  // events sent after this point. Tests therefore create it before the call they watch.
  EventCounter(app::App& app, std::string name) : app_(app) {
    id_ = app.listen(std::move(name), [this](std::string_view payload) {
      std::lock_guard l(m_);
      payloads_.emplace_back(payload);
      cv_.notify_all();
    });
  }
  // Taken off the app before the members go, since a later event would otherwise write into a
  // destroyed list. The app has to outlive the counter.
  ~EventCounter() { app_.unlisten(id_); }
  std::vector<std::string> payloads() {
    std::lock_guard l(m_);
    return payloads_;
  }
  // False after 10 seconds without n events. Events that arrived before the wait count too, and a
  // surplus still passes, so tests that need an exact number compare payloads() afterwards.
  bool wait_for(size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return payloads_.size() >= n; });
  }

 private:
  app::App& app_;
  app::ListenerId id_{};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> payloads_;
};

class AuthCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::set_portable_data_dir(tmp_.path() / "data");
    portable::set_current_user_slug("anon");
    settings::KvStore::Options o;
    o.background_save = false;
    kv_ = std::make_shared<settings::KvStore>(tmp_.path() / "data" / "supabase-auth.json", o);
    // The service's events are passed on to the fixture's app, which is how an EventCounter sees
    // them.
    auth_ = std::make_shared<auth::AuthService>(
        [this](std::string_view name, std::string_view payload) {
          fx_.app.emit_json(name, payload);
        },
        std::make_shared<auth::AuthStore>(kv_, secrets_), std::nullopt, nullptr);
    fx_.app.manage(auth_);
    fx_.app.manage(std::make_shared<telemetry::TelemetryState>(sink_));
    register_auth_commands(fx_.registry);
  }
  void TearDown() override {
    fx_.app.pool().shutdown();  // the reindex task ends before the folders go
    // These settings are process-wide and would carry over into the next test. They are cleared
    // after the pool has ended, so no task sees its data folder change while it runs.
    portable::set_portable_data_dir(std::nullopt);
    portable::clear_active_user_slug();
  }

  // Runs a command through the registry and blocks for its first answer. A missing answer turns
  // into a failed one with the text "no answer", so the caller's check on ok reports it instead of
  // reading an empty list.
  app::testing::Answer call(const std::string& name, json args) {
    app::testing::Answers answers;
    fx_.call(answers, name, std::move(args));
    auto got = answers.wait_for(1);
    return got.empty() ? app::testing::Answer{false, "no answer"} : got[0];
  }

  static json session(const std::string& user, const std::string& token) {
    return {{"access_token", token},
            {"refresh_token", "r"},
            {"expires_at", 2000000000},
            {"user", {{"id", user}, {"email", "a@b.c"}, {"provider", "google"}}}};
  }

  // Declared first and so destroyed last, after the stores whose files lie in it.
  testing::TempDir tmp_;
  app::testing::AppFixture fx_;
  std::shared_ptr<settings::KvStore> kv_;
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  std::shared_ptr<auth::AuthService> auth_;
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
};

TEST_F(AuthCommandsTest, SignInIsCountedOncePerSignInNotPerRefresh) {
  EventCounter changed(fx_.app, "auth-changed"), rebinding(fx_.app, "auth-scope-rebinding"),
      scope_changed(fx_.app, "user-scope-changed");
  log::CaptureSink logs;
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-123", "t1")}}).ok);
  // The rebinding may still be going on when the command answers, so its closing event is awaited
  // before the next session.
  ASSERT_TRUE(scope_changed.wait_for(1));
  // The refreshed session of the same user, twice.
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-123", "t2")}}).ok);
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-123", "t3")}}).ok);
  EXPECT_EQ(changed.payloads().size(), 3u);
  EXPECT_EQ(json::parse(changed.payloads()[2])["id"], "user-123");
  EXPECT_EQ(rebinding.payloads(), std::vector<std::string>{"null"});
  EXPECT_EQ(auth_->session()->access_token, "t3");
  EXPECT_EQ(portable::current_user_slug(), "fcdec6df4d44dbc6");
  EXPECT_EQ(sink_->events(),
            (std::vector<RecordedAnalyticsEvent>{{"signed_in", R"({"provider":"google"})"}}));

  // Another user: rebound, counted, and the first user's tokens leave the credential store.
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-456", "u1")}}).ok);
  EXPECT_TRUE(scope_changed.wait_for(2));
  EXPECT_EQ(rebinding.payloads().size(), 2u);
  EXPECT_EQ(sink_->events().size(), 2u);
  EXPECT_FALSE(secrets_->get(auth::session_secret_slot("user-123"))->has_value());
  EXPECT_TRUE(secrets_->get(auth::session_secret_slot("user-456"))->has_value());
  EXPECT_TRUE(logs.contains(log::Level::info, "Auth session set"));
}

// Signing in as another account while sync runs for the first: the running sync held the first
// account's storage client (fetched with its token), so it stops and starts again with the new
// account's; it had gone on storing the new account's meetings with the first one's.
TEST_F(AuthCommandsTest, SigningInAsAnotherAccountWhileSyncRunsStartsItAgainAsThatAccount) {
  vellumio::testing::TempDir settings_dir;
  settings::SettingsStore store{
      std::make_shared<settings::KvStore>(settings_dir.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      secrets_};
  // Registers a pointer to a local object for the whole process. It must be reset before store
  // goes out of scope, as the last line does.
  settings::use_settings_store(&store);
  // No call here switches sync on directly: with this setting on, the sign-in itself has to start
  // it.
  settings::update([](settings::AppSettings& a) { a.sync_enabled = true; });
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> started_with;  // guarded by m
  // The function given here takes the place of a real start. It leaves the marks a running service
  // has, and notes which token was current at that moment.
  auto sync = std::make_shared<sync::SyncService>(
      std::make_shared<app::AppEventSink>(fx_.app), nullptr, [&](sync::SyncService& s) {
        s.set_upload_sender(unbounded_channel<sync::SyncJob>().first);
        s.set_running(true);
        std::lock_guard l(m);
        started_with.push_back(auth_->current_access_token().value_or("none"));
        cv.notify_all();
      });
  fx_.app.manage(sync);
  auto starts = [&](size_t n) {
    std::unique_lock l(m);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return started_with.size() >= n; });
    return started_with;
  };

  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-123", "t1")}}).ok);
  EXPECT_EQ(starts(1), std::vector<std::string>{"t1"});
  // A refreshed session of the same account leaves the running sync alone.
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-123", "t2")}}).ok);
  EXPECT_TRUE(call("set_auth_session", {{"session", session("user-456", "u1")}}).ok);
  // Also the check on the refresh: had it restarted sync, "t2" would stand between "t1" and "u1".
  EXPECT_EQ(starts(2), (std::vector<std::string>{"t1", "u1"}));
  EXPECT_TRUE(sync->is_running());
  EXPECT_TRUE(sync->holds_upload_sender());
  settings::use_settings_store(nullptr);
}

TEST_F(AuthCommandsTest, ArgumentErrorsComeFromTheDecoder) {
  json no_user = session("u", "t");
  no_user.erase("user");
  json no_token = session("u", "t");
  no_token.erase("access_token");
  // The error text is itself a JSON string, so it is parsed to drop the quotes before comparing.
  EXPECT_EQ(json::parse(call("set_auth_session", {{"session", no_user}}).text),
            "invalid args `session` for command `set_auth_session`: missing field `user`");
  EXPECT_EQ(json::parse(call("set_auth_session", {{"session", no_token}}).text),
            "invalid args `session` for command `set_auth_session`: missing field `access_token`");
  EXPECT_FALSE(auth_->is_authenticated());
}

TEST_F(AuthCommandsTest, SigningOutWhileSignedOutIsTrackedAndDoesNotRestart) {
  EventCounter changed(fx_.app, "auth-changed");
  auto sync =
      std::make_shared<sync::SyncService>(std::make_shared<app::AppEventSink>(fx_.app), nullptr);
  fx_.app.manage(sync);
  auto answer = call("clear_auth_session", json::object());
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(changed.payloads(), std::vector<std::string>{"null"});
  EXPECT_EQ(sink_->events(), (std::vector<RecordedAnalyticsEvent>{{"signed_out", "{}"}}));
}

TEST_F(AuthCommandsTest, HostedAuthAddressRules) {
  struct Case {
    std::string url, key, stored;  // stored "" : the earlier config stays
  };
  // Blanks and trailing slashes are cut off before storing. Plain http is accepted for loopback
  // hosts alone, and the host must be the whole name: "127.0.0.1.example.com" starts like one and
  // is refused, as is an address with a user part.
  const std::vector<Case> cases = {
      {"  https://proj.example.com//  ", " pk ", "https://proj.example.com"},
      {"HTTPS://proj.example.com", "pk", ""},
      {"ftp://proj.example.com", "pk", ""},
      {"https://proj.example.com", "  ", ""},
      {"http://example.com", "pk", ""},  // would send the refresh token in clear
      {"http://127.0.0.1:54321/", "pk", "http://127.0.0.1:54321"},
      {"http://localhost:8000", "pk", "http://localhost:8000"},
      {"http://[::1]:8000", "pk", "http://[::1]:8000"},
      {"http://127.0.0.1.example.com", "pk", ""},
      {"http://user@127.0.0.1:80", "pk", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Put back for each case, so a refused address shows as the earlier one still in place and not
    // as the result of the previous case.
    auth_->set_supabase_config(auth::SupabaseConfig{"https://earlier", "k0"});
    log::CaptureSink logs;
    auto answer = call("set_supabase_config", {{"url", c.url}, {"publishableKey", c.key}});
    // Accepted and refused addresses get the same null answer; a refusal shows in the log alone.
    EXPECT_EQ(answer.text, "null");
    auto config = auth_->supabase_config();
    ASSERT_TRUE(config);
    if (c.stored.empty()) {
      EXPECT_EQ(config->url, "https://earlier");
      EXPECT_TRUE(logs.contains(log::Level::warn, "ignoring incomplete Supabase config"));
    } else {
      EXPECT_EQ(config->url, c.stored);
      EXPECT_EQ(config->publishable_key, "pk");
    }
  }
}

TEST(ScopeRebind, AnUnusableScopeStillEndsTheFrontEndsWait) {
  testing::TempDir tmp;
  app::testing::AppFixture fx;
  portable::set_portable_data_dir(tmp.path());
  // No folder can be created below a regular file, so laying out the scope under "users" is bound
  // to fail.
  testing::write_file(tmp.path() / "users", "a file where the scopes belong");
  EventCounter scope_changed(fx.app, "user-scope-changed");
  log::CaptureSink logs;
  scope_rebind::rebind_user_scope(fx.app, "fcdec6df4d44dbc6");
  EXPECT_TRUE(scope_changed.wait_for(1));
  // Lets the pool's work finish before the log is read, so the lines looked for are there.
  fx.app.pool().shutdown();
  EXPECT_TRUE(logs.contains(log::Level::warn, "[scope] ensure_vault_layout failed:"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[scope] rebinding services to 'fcdec6df4d44dbc6'"));
  portable::set_portable_data_dir(std::nullopt);
  portable::clear_active_user_slug();
}

TEST(SyncService, SwitchingOffTwiceStopsOnceAndReportsDisabled) {
  app::testing::AppFixture fx;
  EventCounter status(fx.app, std::string(sync::kSyncStatusEvent));
  int starts = 0;
  sync::SyncService service(
      std::make_shared<app::AppEventSink>(fx.app), nullptr, [&](sync::SyncService& s) {
        ++starts;
        s.set_upload_sender(unbounded_channel<sync::SyncJob>().first);
        s.set_storage_client(
            std::make_shared<sync::S3Client>("http://127.0.0.1:9", "b", "auto", "AK", "SK"));
        s.set_running(true);
      });
  bool worker_closed = false;
  service.set_enabled(true);
  service.set_enabled(true);  // running already
  EXPECT_EQ(starts, 1);
  service.set_upload_worker_closer([&] { worker_closed = true; });

  log::CaptureSink logs;
  // One stop closes the worker, gives up sender and storage client, and sends one status. The
  // status is compared as text, so its member order counts.
  service.set_enabled(false);
  EXPECT_TRUE(worker_closed);
  EXPECT_FALSE(service.is_running());
  EXPECT_FALSE(service.holds_upload_sender());
  EXPECT_FALSE(service.holds_storage_client());
  EXPECT_EQ(
      status.payloads(),
      std::vector<std::string>{
          R"({"state":"disabled","last_sync_at":null,"pending_uploads":0,"pending_downloads":0,"error":null})"});
  service.set_enabled(false);  // stopped already: nothing
  // The second stop returns without reporting or logging again: one status and one log line in
  // total.
  EXPECT_EQ(status.payloads().size(), 1u);
  EXPECT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.contains(log::Level::info, "Sync: service stopped"));
}

// Sign-out stops sync from the window's thread: a start still fetching its credentials is not
// waited for, and stops what it built once it is done, so no sync runs after the stop.
TEST(SyncService, AStopAskedWhileAStartFetchesItsCredentialsUndoesThatStart) {
  app::testing::AppFixture fx;
  std::promise<void> fetching, answered;
  // Shared and, once set, ready for good: the first start blocks on it, the second passes straight
  // through.
  auto answer = answered.get_future().share();
  int starts = 0;
  auto service = std::make_shared<sync::SyncService>(
      std::make_shared<app::AppEventSink>(fx.app), nullptr, [&](sync::SyncService& s) {
        ++starts;
        fetching.set_value();
        answer.wait();
        s.set_upload_sender(unbounded_channel<sync::SyncJob>().first);
        s.set_running(true);
      });
  std::thread starting([&] { service->set_enabled(true); });
  // Makes sure the start is inside its function before the stop is asked; otherwise the stop could
  // come first and find nothing to undo.
  fetching.get_future().wait();
  service->set_enabled(false);  // returns while the start still waits
  answered.set_value();
  // After the join the start has run to its end, so starts and the service's state can be read
  // without a race.
  starting.join();
  EXPECT_EQ(starts, 1);
  // The start set its sender and running flag after the stop had returned, so the service must
  // take them back itself once the function ends.
  EXPECT_FALSE(service->is_running());
  EXPECT_FALSE(service->holds_upload_sender());
  // Started again afterwards, it runs.
  std::promise<void>().swap(fetching);
  // A promise can be set just once, and the function sets fetching on each start; without the
  // fresh promise swapped in above, its set_value would throw.
  service->set_enabled(true);
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(service->is_running());
}

}  // namespace
}  // namespace vellumio::commands
