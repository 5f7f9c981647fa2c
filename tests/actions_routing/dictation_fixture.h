// The application a dictation feature runs in for these tests: a headless shell whose lines the
// test reads back, a settings store, the meetings database over a per-user root with a
// templates folder, and a chat-completions stand-in as the post-process provider.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_handle/app.h"
#include "auth/account.h"
#include "db/meeting_database.h"
#include "llm/template_fixture.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "support/http_stand_in.h"
#include "support/piped_shell.h"

namespace vellumio::actions::testing_support {

// An account that counts the token requests and answers a fixed token.
class CountingAuth : public auth::Account {
 public:
  explicit CountingAuth(std::string token) : token_(std::move(token)) {}
  Result<std::string> access_token() override { return token_; }
  Result<std::string> get_valid_access_token() override {
    ++calls;
    return token_;
  }
  std::optional<auth::UserInfo> current_user() override { return std::nullopt; }
  std::string get_or_create_device_id() override { return "device"; }
  std::atomic<int> calls{0};

 private:
  std::string token_;
};

inline settings::PostProcessProvider llm_provider(std::string id, std::string base_url,
                                                  bool managed) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.label = p.id;
  p.base_url = std::move(base_url);
  p.requires_api_key = false;
  p.managed_by_vellumio = managed;
  return p;
}

class DictationFixture : public ::testing::Test {
 protected:
  DictationFixture() {
    settings::use_settings_store(&store);
    app = std::make_unique<app::App>(shell.shell, 2);
    app->manage(std::make_shared<db::MeetingDatabase>(templates.resolver()));
    settings.post_process_providers = {
        llm_provider("local-llm", server.url("/v1"), false),
        llm_provider("vellumio_cloud", server.url("/cloud/v1"), true)};
    settings.post_process_provider_id = "local-llm";
    settings.post_process_models = {{"local-llm", "m1"}, {"vellumio_cloud", "m2"}};
  }
  ~DictationFixture() override {
    app.reset();
    settings::use_settings_store(nullptr);
  }

  // A chat-completions answer with `content` as the message.
  static vellumio::testing::ScriptedResponse reply(const std::string& content) {
    return vellumio::testing::ScriptedResponse::json(
        200,
        nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}
            .dump());
  }
  // The messages of the `i`-th request.
  nlohmann::json request_messages(size_t i) {
    return nlohmann::json::parse(server.requests().at(i).body).at("messages");
  }
  // The events the shell wrote so far, by name.
  std::vector<nlohmann::json> events(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& line : shell.lines())
      if (line.value("event", "") == name) out.push_back(line);
    return out;
  }
  void add_window(const std::string& label, bool visible) {
    app::WindowConfig c;
    c.label = label;
    c.visible = visible;
    ASSERT_TRUE(app->shell().create_window(c));
  }

  vellumio::testing::HttpStandIn server;
  llm::testing_support::TemplateDir templates;
  vellumio::testing::PipedShell shell;
  settings::SettingsStore store{
      std::make_shared<settings::KvStore>(templates.root / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      std::make_shared<platform::FakeSecretStore>()};
  std::unique_ptr<app::App> app;
  settings::AppSettings settings;
};

}  // namespace vellumio::actions::testing_support
