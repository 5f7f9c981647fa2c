/*
 * Checks which key a provider is given: a managed one gets the account's access token or else its
 * stored key, and the others get their stored key or an empty string.
 */
#include <gtest/gtest.h>

#include "auth/account.h"
#include "processing/processing.h"
#include "settings/app_settings.h"
#include "settings/types.h"
#include "support/fake_auth.h"

namespace vellumio::commands {
namespace {

using testing::FakeAuth;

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
  EXPECT_EQ(processing::provider_api_key(&signed_in, s, cloud), "access-token");
  // A failed sign-in and a null account both fall back to the stored key instead of failing.
  EXPECT_EQ(processing::provider_api_key(&signed_out, s, cloud), "stored-cloud");
  EXPECT_EQ(processing::provider_api_key(nullptr, s, cloud), "stored-cloud");
  EXPECT_EQ(processing::provider_api_key(&signed_in, s, openai), "sk-1");  // not the managed entry
  // No key is stored for "groq".
  EXPECT_EQ(processing::provider_api_key(&signed_in, s, groq), "");
}

}  // namespace
}  // namespace vellumio::commands
