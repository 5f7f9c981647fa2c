// A per-user data folder with a real meetings database, vault and settings store, an
// application with the stage registry and a recording analytics sink, and a loopback model
// server: what automatic processing and the pending-summary drain run against.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch_fixture.h"
#include "app_handle/app_events.h"
#include "db/meeting_database.h"
#include "managers/processing_progress.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "vault/templates/template.h"

namespace vellumio::commands::testing {

namespace fs = std::filesystem;

// Builds the smallest chat-completion body: content "hi" gives
// {"choices":[{"message":{"content":"hi"}}]}. The dump escapes quotes and line breaks, so a whole
// JSON object can travel as the content string.
inline std::string chat_reply(std::string_view content) {
  return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The tests tell old from new by these texts: "Old summary" must stay when a summary step fails,
// and "Mine" under Notes must outlive a new summary.
inline constexpr const char* kMeetingFile =
    "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
    "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\nOld summary\n\n## Notes\n\n"
    "Mine\n\n## Transcript\n\n**You** (00:00)\nWe ship the budget on Friday.\n";

// Events of the application, in arrival order.
class EventLog {
 public:
  // The callback keeps a pointer to this log. A payload has to be valid JSON, because parse throws
  // on anything else.
  void listen(app::App& app, const std::string& name) {
    app.listen(name, [this, name](std::string_view payload) {
      std::lock_guard lock(m_);
      events_.emplace_back(name, nlohmann::json::parse(payload));
    });
  }
  // Returns a copy taken under the lock, so a test can index and loop over it while a background
  // thread still adds events.
  std::vector<std::pair<std::string, nlohmann::json>> all() const {
    std::lock_guard lock(m_);
    return events_;
  }
  // "<event> <kind>" for the processing events, in order.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : all()) {
      std::string line = name;
      // A payload with kind "summary" gives "session-processing-started summary"; one without a
      // kind gives the bare event name.
      if (payload.contains("kind")) line += " " + payload["kind"].get<std::string>();
      out.push_back(std::move(line));
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class AutoProcessingFixture : public ::testing::Test {
 protected:
  explicit AutoProcessingFixture(std::string model_host = "127.0.0.1") : model(model_host) {}

  // The order matters: init() takes no path, so the settings store, user slug and data folder are
  // put in place before it. A failed assertion here makes gtest skip the test body, while TearDown
  // still runs.
  void SetUp() override {
    settings::use_settings_store(&store_);
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    auto db = db::MeetingDatabase::init();
    ASSERT_TRUE(db);
    db_.emplace(*db);
    fx.app.manage(std::make_shared<db::MeetingDatabase>(*db_));
    registry =
        std::make_shared<managers::ProcessingRegistry>(std::make_shared<app::AppEventSink>(fx.app));
    // The application and the fixture share one registry, so tests read through it the stages that
    // a run writes.
    fx.app.manage(registry);
    analytics = std::make_shared<telemetry::RecordingAnalyticsSink>();
    fx.app.manage(std::make_shared<telemetry::TelemetryState>(analytics));
    for (const char* e :
         {"session-processing-started", "session-processing-completed", "session-processing-failed",
          "session-processing-blocked", "session-speakers-need-review"})
      events.listen(fx.app, e);
    use_provider(model.url("/v1"));
    log::set_level(log::Level::debug);
  }
  // These settings are process-wide and outlive the test. The store pointer in particular must be
  // cleared before store_ is destroyed.
  void TearDown() override {
    log::set_level(log::Level::trace);  // back to the floor every test starts from
    portable::set_portable_data_dir(std::nullopt);
    settings::use_settings_store(nullptr);
  }

  // The provider "standin" at `base_url`, model "m1", with the built-in action-items template.
  void use_provider(std::string base_url, std::string id = "standin") {
    // The same id goes into the provider, the selection and the model map; a lookup by id needs
    // all three to agree.
    change_settings([&](settings::AppSettings& s) {
      settings::PostProcessProvider p;
      p.id = id;
      p.label = "Stand-in";
      p.base_url = std::move(base_url);
      p.requires_api_key = false;
      s.post_process_providers = {p};
      s.post_process_provider_id = id;
      s.meeting_processing_provider_id.reset();
      s.post_process_models = {{id, "m1"}};
      s.default_meeting_action_items_template_id = "builtin_action_items";
    });
    // The lambda needs this->scope(), because the bare name would mean the local variable being
    // initialised.
    vault::ScopeResolver scope = [this]() -> Result<fs::path> { return this->scope(); };
    ASSERT_TRUE(vault::reset_builtin_template_file(scope, "builtin_action_items"));
  }
  template <class F>
  void change_settings(F change) {
    // A failed assertion leaves only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(store_.update([&](settings::AppSettings& s) -> Status {
      change(s);
      return {};
    }));
  }

  // Must match the data folder and the slug "anon" set in SetUp. For example, folder("Work/a") is
  // data/users/anon/vault/folders/Work/a under the temporary folder.
  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  fs::path cache() const { return scope() / "cache"; }
  fs::path folder(const std::string& folder_id) const {
    return scope() / "vault" / "folders" / folder_id;
  }

  // A completed meeting in folder `folder_id` with its meeting file and one transcript line.
  void add_meeting(const std::string& id, const std::string& folder_id,
                   std::optional<std::string> metadata = std::nullopt) {
    db::MeetingSession s;
    s.id = id;
    s.title = "Weekly sync";
    s.started_at = "2024-05-01T09:30:00Z";
    s.status = "completed";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    s.folder_id = folder_id;
    s.metadata = std::move(metadata);
    ASSERT_TRUE(db_->insert_session(s));
    vellumio::testing::write_file(folder(folder_id) / "index.md", kMeetingFile);
    vellumio::testing::write_file(
        folder(folder_id) / "transcript.jsonl",
        R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"We ship the budget on Friday."})"
        "\n");
  }
  // Tests index the stages in this order: 0 is the summary, 1 the title, 2 the action items.
  void begin_stages(const std::string& id) {
    registry->begin(id,
                    {{"summary", true}, {"title", true}, {"template:builtin_action_items", false}});
  }
  // A database error and a missing row both come back as nullopt.
  std::optional<db::MeetingSession> row(const std::string& id) const {
    auto r = db_->get_session(id);
    return r && *r ? std::optional(**r) : std::nullopt;
  }

  // Declared first, so it exists before kv_ takes a path in it and is destroyed after every other
  // member.
  vellumio::testing::TempDir tmp_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  app::testing::AppFixture fx;
  std::optional<db::MeetingDatabase> db_;
  std::shared_ptr<managers::ProcessingRegistry> registry;
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics;
  EventLog events;
  vellumio::testing::HttpStandIn model;
};

}  // namespace vellumio::commands::testing
