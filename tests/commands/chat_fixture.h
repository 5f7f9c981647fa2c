// An in-process application for the chat commands: a data folder of its own, settings that
// point the chat at a loopback stand-in model ("custom", model "m1"), analytics through the
// recording fake, and the chat commands registered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatch_fixture.h"
#include "commands/chat/chat_model.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"

namespace vellumio::commands::chat::testing {

// Gives each chat test an application wired to temporary storage and a scripted model server. The
// constructor points process-wide settings and paths at the fixture's own members, and the
// destructor withdraws them again, so two rigs must not be alive at once. A test scripts the model
// with reply(), sends a command through call() and looks at the vault or the recorded analytics.
class ChatRig : public ::testing::Test {
 protected:
  ChatRig() {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    // Comes before update(), so that the provider below is written to this rig's store.
    settings::use_settings_store(&store_);
    settings::update([&](settings::AppSettings& s) {
      settings::PostProcessProvider p;
      p.id = "custom";
      p.label = "Custom";
      p.base_url = model_.url("/v1");
      s.post_process_providers = {p};
      s.post_process_provider_id = "custom";
      s.post_process_models = {{"custom", "m1"}};
    });
    fx_.app.manage(std::make_shared<telemetry::TelemetryState>(analytics_));
    register_chat_commands(fx_.registry);
  }
  ~ChatRig() override {
    // The pool stops first, while the store and the data folder its work may use are still in
    // place.
    fx_.app.pool().shutdown();
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  // The "anon" part has to match the user slug set in the constructor.
  std::filesystem::path vault() const { return tmp_.path() / "data/users/anon/vault"; }

  // Calls `name` and waits for its answer.
  app::testing::Answer call(const std::string& name, nlohmann::json args) {
    app::testing::Answers answers;
    fx_.call(answers, name, std::move(args));
    return answers.wait_for(1).at(0);
  }

  // The extra brace layer makes "choices" an array holding one object; with one layer fewer it
  // would be the object itself.
  static vellumio::testing::ScriptedResponse reply(std::string_view text) {
    return vellumio::testing::ScriptedResponse::json(
        200, nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump());
  }

  // Declaration order matters here: kv_ takes its path from tmp_ and store_ is built from kv_, so
  // each must follow the one it uses.
  vellumio::testing::TempDir tmp_;
  vellumio::testing::HttpStandIn model_;
  app::testing::AppFixture fx_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<telemetry::RecordingAnalyticsSink> analytics_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
};

}  // namespace vellumio::commands::chat::testing
