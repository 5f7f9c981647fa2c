// The download and delete commands through the dispatcher: product analytics (a cancelled
// download counts as a success) and the deselection that happens before the lookup fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "commands/models/model_commands.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/eventually.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/events.h"

namespace vellumio::commands::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;
using vellumio::testing::Serve;
using vellumio::testing::ServedModel;

// Runs the commands in-process against a one-model list, a local model server and recording sinks.
// The analytics state is left out on purpose, so a test that wants analytics registers it itself.
class DownloadCommandTest : public ::testing::Test {
 protected:
  DownloadCommandTest() {
    // Settings access goes through a process-wide pointer, so the fixture's store has to be
    // installed before a command or select() uses it.
    settings::use_settings_store(&store_);
    server_.serve("a.bin", {vellumio::testing::pattern_bytes(1000)});
    managers::ModelInfo a;
    a.id = "a";
    a.name = "A";
    a.filename = "a.bin";
    a.url = server_.url("a.bin");
    // The list holds just "a"; other ids used by the tests, such as "nope" or "zzz", fail the
    // lookup.
    models_ =
        std::make_shared<managers::ModelManager>(std::vector<managers::ModelInfo>{a}, data_.path());
    models_->set_event_sink(events_);
    fx_.app.manage(models_);
    fx_.app.manage(std::make_shared<managers::TranscriptionManager>(events_, models_));
    register_model_download_commands(fx_.registry);
  }
  // The destructor body runs before the members are destroyed, so the global pointer is cleared
  // while store_ still exists.
  ~DownloadCommandTest() override { settings::use_settings_store(nullptr); }

  void select(std::string id) {
    settings::update([&](settings::AppSettings& s) { s.selected_model = std::move(id); });
  }
  // `total` counts the answers since the start of the test, not those of this call, because
  // answers_ is not emptied in between. The second call of a test therefore waits for 2 and finds
  // its own answer at index 1.
  std::vector<app::testing::Answer> call(std::string name, json args, size_t total) {
    fx_.call(answers_, std::move(name), std::move(args));
    return answers_.wait_for(total);
  }

  vellumio::testing::TempDir data_;
  vellumio::testing::TempDir settings_dir_;
  // Background saving is off, so no deferred write is left to run while the temporary directory
  // goes away.
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  vellumio::testing::ModelServer server_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::shared_ptr<managers::ModelManager> models_;
  app::testing::AppFixture fx_;
  app::testing::Answers answers_;
};

TEST_F(DownloadCommandTest, AnalyticsReportEachAttempt) {
  // Without the analytics state nothing is reported and the download still works.
  auto first = call("download_model", {{"modelId", "a"}}, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].ok) << first[0].text;

  // Registered after the first download, so that attempt is missing from the list of events at the
  // end.
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx_.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
  // Already on disk: null at once, both events.
  auto present = call("download_model", {{"modelId", "a"}}, 2);
  EXPECT_TRUE(present[1].ok);
  // A failure.
  auto missing = call("download_model", {{"modelId", "nope"}}, 3);
  EXPECT_FALSE(missing[2].ok);
  EXPECT_EQ(json::parse(missing[2].text), "Model not found: nope");
  // A cancelled download counts as a success.
  fs::remove(data_.path() / "a.bin");
  ServedModel drip{vellumio::testing::pattern_bytes(1000), Serve::Drip};
  // The pauses keep the 1000-byte transfer running long enough for the cancel to meet it.
  drip.drip_pause = std::chrono::milliseconds(100);
  server_.serve("a.bin", drip);
  // Sent without waiting, since this download answers after it has been cancelled.
  fx_.call(answers_, "download_model", json{{"modelId", "a"}});
  ASSERT_TRUE(vellumio::testing::eventually([&] { return models_->is_download_running("a"); }));
  // A running download has not necessarily written yet; waiting for its partial file makes sure
  // the cancel hits a transfer that has begun.
  ASSERT_TRUE(
      vellumio::testing::eventually([&] { return fs::exists(data_.path() / "a.bin.partial"); }));
  // Five in total: three earlier answers, the download's and the cancel's. The last two may arrive
  // in either order, so both are checked alike.
  auto cancelled = call("cancel_download", {{"modelId", "a"}}, 5);
  ASSERT_EQ(cancelled.size(), 5u);
  // Both the download and the cancel answer null.
  EXPECT_TRUE(cancelled[3].ok && cancelled[4].ok);
  EXPECT_EQ(cancelled[3].text, "null");
  EXPECT_EQ(cancelled[4].text, "null");

  // Two events for each of the three attempts made with the sink in place. The cancel command adds
  // none of its own, and the aborted third attempt still ends with success true.
  EXPECT_EQ(sink->events(),
            (std::vector<RecordedAnalyticsEvent>{
                {"model_download_started", R"({"model_id":"a"})"},
                {"model_download_completed", R"({"model_id":"a","success":true})"},
                {"model_download_started", R"({"model_id":"nope"})"},
                {"model_download_completed", R"({"model_id":"nope","success":false})"},
                {"model_download_started", R"({"model_id":"a"})"},
                {"model_download_completed", R"({"model_id":"a","success":true})"},
            }));
}

TEST_F(DownloadCommandTest, SelectedModelIsDeselectedEvenWhenTheLookupFails) {
  // "x" is selected without being in the model list, so the deselection cannot depend on the
  // lookup.
  select("x");
  auto answers = call("delete_model", {{"modelId", "x"}}, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(json::parse(answers[0].text), "Model not found: x");
  EXPECT_EQ(settings::get_settings().selected_model, "");
  // One event in spite of the error reply: the unloading is announced although nothing was
  // deleted.
  ASSERT_EQ(events_->events().size(), 1u);
  EXPECT_EQ(events_->events()[0].name, "model-state-changed");
  EXPECT_EQ(json::parse(events_->events()[0].payload)["event_type"], "unloaded");

  // A model that is not the selected one is not unloaded.
  select("a");
  auto other = call("delete_model", {{"modelId", "zzz"}}, 2);
  EXPECT_EQ(json::parse(other[1].text), "Model not found: zzz");
  // Still the single event of the first deletion, and the selection of "a" is untouched.
  EXPECT_EQ(events_->events().size(), 1u);
  EXPECT_EQ(settings::get_settings().selected_model, "a");
}

}  // namespace
}  // namespace vellumio::commands::models
