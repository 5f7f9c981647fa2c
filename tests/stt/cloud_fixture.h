// Shared set-up of the cloud provider tests: settings held by the test (every read counted), an
// account service whose answers the test sets, a loopback stand-in every provider entry points
// at, and a small audio file.
#pragma once

// Fixtures name only the WAV header fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "auth/account.h"
#include "settings/app_settings.h"
#include "settings/scoped_env.h"
#include "stt/cloud/cloud_common.h"
#include "stt/wav_fixture.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::stt::testing {

class FakeAuth : public auth::Account {
 public:
  std::optional<std::string> token;
  bool user = false;  // whether a signed-in user is reported
  std::atomic<int> device_id_calls{0};

  Result<std::string> access_token() override {
    if (!token) return fail("not signed in");
    return *token;
  }
  Result<std::string> get_valid_access_token() override { return access_token(); }
  std::optional<auth::UserInfo> current_user() override {
    if (!user) return std::nullopt;
    return auth::UserInfo{"u1", "u1@example.com", "U One", "", "email"};
  }
  std::string get_or_create_device_id() override {
    ++device_id_calls;
    return "device-1";
  }
};

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = settings::get_default_settings();
    for (auto& e : settings_.meeting_stt_providers) {
      if (e.id == "vellumio_cloud") {
        e.base_url = server_.url("/api/cloud-ai-proxy");
      } else if (e.id == "deepgram" || e.id == "openai_stt") {
        e.base_url = server_.url("/v1");
      } else if (e.id == "groq") {
        e.base_url = server_.url("/openai/v1");
      }
    }
    settings_.meeting_stt_api_keys = {
        {"deepgram", "dg-key"}, {"openai_stt", "oa-key"}, {"groq", "gq-key"}};
    audio_ = tmp_ / "rec.wav";
    write_wav(audio_, {.data = i16s({0, 1000, -1000, 32767})});
  }

  CloudServices services() {
    return {
        [this] {
          ++settings_reads_;
          return settings_;
        },
        [this]() -> std::shared_ptr<auth::Account> { return auth_registered_ ? auth_ : nullptr; }};
  }

  void set_base_url(std::string_view id, std::string url) {
    for (auto& e : settings_.meeting_stt_providers) {
      if (e.id == id) e.base_url = url;
    }
  }

  TranscriptionRequest request() {
    TranscriptionRequest r;
    r.audio_path = audio_;
    r.session_id = "s1";
    return r;
  }

  vellumio::testing::HttpStandIn server_;
  vellumio::testing::TempDir tmp_;
  settings::AppSettings settings_;
  std::shared_ptr<FakeAuth> auth_ = std::make_shared<FakeAuth>();
  bool auth_registered_ = true;
  std::atomic<int> settings_reads_{0};
  std::filesystem::path audio_;
};

using settings::testing::ScopedEnv;

}  // namespace vellumio::stt::testing
