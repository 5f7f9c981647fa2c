#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "commands/processing.h"
#include "settings/app_settings.h"
#include "settings/types.h"

namespace vellumio::commands {
namespace {

class FakeAuth : public auth::AuthService {
 public:
  explicit FakeAuth(Result<std::string> token) : token_(std::move(token)) {}
  Result<std::string> access_token() override { return token_; }
  Result<std::string> get_valid_access_token() override { return token_; }
  std::optional<auth::UserInfo> current_user() override { return std::nullopt; }
  std::string get_or_create_device_id() override { return "device"; }

 private:
  Result<std::string> token_;
};

TEST(ProviderApiKey, Table) {
  settings::AppSettings s;
  s.post_process_api_keys = {{"cloud", "stored-cloud"}, {"openai", "sk-1"}};
  settings::PostProcessProvider cloud;
  cloud.id = "cloud";
  cloud.managed_by_vellumio = true;
  settings::PostProcessProvider openai;
  openai.id = "openai";
  settings::PostProcessProvider groq;
  groq.id = "groq";

  FakeAuth signed_in(std::string("access-token"));
  FakeAuth signed_out(std::unexpected(Error("not signed in")));
  EXPECT_EQ(provider_api_key(&signed_in, s, cloud), "access-token");
  EXPECT_EQ(provider_api_key(&signed_out, s, cloud), "stored-cloud");
  EXPECT_EQ(provider_api_key(nullptr, s, cloud), "stored-cloud");
  EXPECT_EQ(provider_api_key(&signed_in, s, openai), "sk-1");  // not the managed entry
  EXPECT_EQ(provider_api_key(&signed_in, s, groq), "");
}

}  // namespace
}  // namespace vellumio::commands
