/*
 * Pins down the base address of the own cloud service and the built-in provider lists with their
 * default model and key maps. The address comes from an environment variable, cleaned up, with a
 * fixed fallback, and the own-cloud entries of both lists are built from it. The tests therefore
 * set the variable through a scoped object before asking for a list. Exact ids, order and flags
 * matter here, because several checks pick entries by position.
 */
#include "settings/providers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "settings/scoped_env.h"

namespace vellumio::settings {
namespace {

using testing::ScopedEnv;

TEST(ApiBaseUrl, FromTheEnvironment) {
  const std::string fallback(kDefaultApiBaseUrl);
  // Outer whitespace goes first, including Unicode spaces such as U+00A0 and U+2003, then all
  // trailing slashes. " \t/// \n" thus shrinks to "///" and then to nothing, which selects the
  // fallback. Slashes inside the address are kept, as in "/a//b".
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"   ", fallback},
      {"/", fallback},
      {"///", fallback},
      {" \t/// \n", fallback},
      {"\xFF\xFEhttp://bad", fallback},  // not valid text
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"  https://staging.example.test///  ", "https://staging.example.test"},
      {"\u00A0https://nbsp.example.test/\u2003", "https://nbsp.example.test"},
      {"https://x.test/base/", "https://x.test/base"},
      {"https://x.test/a//b", "https://x.test/a//b"},
  };
  for (const auto& c : cases) {
    // A new override for each case, gone at the end of the pass; nullopt stands for a variable
    // that is not set.
    auto env = ScopedEnv({{"VELLUMIO_API_URL", c.value}});
    EXPECT_EQ(api_base_url(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(ApiBaseUrl, BuiltInDefaultIsHttpsWithoutTrailingSlash) {
  EXPECT_TRUE(kDefaultApiBaseUrl.starts_with("https://"));
  // Paths are added as "/api/...", so a slash at the end here would be doubled.
  EXPECT_FALSE(kDefaultApiBaseUrl.ends_with("/"));
}

TEST(ApiBaseUrl, OwnCloudEntriesFollowIt) {
  {
    // The own cloud is first in the language-model list and last in the speech list. The inner
    // block ends this override before the next one starts, and the later call must see the new
    // value, so the address cannot be remembered from the first call.
    auto env = ScopedEnv({{"VELLUMIO_API_URL", " http://127.0.0.1:9000// "}});
    EXPECT_EQ(default_post_process_providers().front().base_url,
              "http://127.0.0.1:9000/api/cloud-ai-proxy");
    EXPECT_EQ(default_meeting_stt_providers().back().base_url,
              "http://127.0.0.1:9000/api/cloud-ai-proxy");
  }
  auto env = ScopedEnv({{"VELLUMIO_API_URL", std::nullopt}});
  EXPECT_EQ(default_post_process_providers().front().base_url,
            std::string(kDefaultApiBaseUrl) + "/api/cloud-ai-proxy");
}

// Serves both provider types, since it needs nothing but their id member.
template <class P>
std::vector<std::string> ids(const std::vector<P>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(DefaultProviders, LanguageModelList) {
  auto list = default_post_process_providers();
  // The order is part of the check, and the numeric indexes below rely on it: 7 is ollama, 8
  // lmstudio and 9 custom.
  EXPECT_EQ(ids(list),
            (std::vector<std::string>{"vellumio_cloud", "openai", "zai", "openrouter", "anthropic",
                                      "groq", "cerebras", "ollama", "lmstudio", "custom"}));
  const auto& cloud = list[0];
  EXPECT_EQ(cloud.label, "Vellumio Cloud");
  EXPECT_EQ(cloud.models_endpoint, std::nullopt);
  EXPECT_TRUE(cloud.managed_by_vellumio && cloud.requires_api_key &&
              cloud.supports_structured_output && cloud.show_in_curated_models);
  EXPECT_FALSE(cloud.allow_base_url_edit);
  EXPECT_EQ(list[7].base_url, list[9].base_url);  // ollama and custom share the address
  EXPECT_EQ(list[7].base_url, "http://localhost:11434/v1");
  EXPECT_EQ(list[8].base_url, "http://localhost:1234/v1");
  EXPECT_EQ(list[2].base_url, "https://api.z.ai/api/paas/v4");
  EXPECT_EQ(list[5].base_url, "https://api.groq.com/openai/v1");
  // Starts at 1 because the own-cloud entry differs: it is managed and has no models endpoint.
  for (std::size_t i = 1; i < list.size(); ++i) {
    EXPECT_EQ(list[i].models_endpoint, "/models") << list[i].id;
    EXPECT_FALSE(list[i].managed_by_vellumio) << list[i].id;
    EXPECT_FALSE(list[i].base_url.ends_with("/")) << list[i].id;
    // Local servers are editable and keyless; hosted vendors the reverse.
    bool local = list[i].base_url.starts_with("http://localhost");
    EXPECT_EQ(list[i].allow_base_url_edit, local) << list[i].id;
    EXPECT_EQ(list[i].requires_api_key, !local) << list[i].id;
  }
  // The id must be in the list, as the result of the search is used without comparing it to the
  // end.
  auto structured = [&](std::string_view id) {
    return std::ranges::find(list, id, &PostProcessProvider::id)->supports_structured_output;
  };
  EXPECT_TRUE(structured("openai") && structured("zai") && structured("openrouter") &&
              structured("cerebras"));
  EXPECT_FALSE(structured("anthropic") || structured("groq") || structured("ollama"));
  auto curated = [&](std::string_view id) {
    return std::ranges::find(list, id, &PostProcessProvider::id)->show_in_curated_models;
  };
  EXPECT_TRUE(curated("openrouter") && curated("ollama") && curated("lmstudio") &&
              curated("custom"));
  EXPECT_FALSE(curated("openai") || curated("anthropic") || curated("cerebras"));
}

TEST(DefaultProviders, SpeechToTextList) {
  auto list = default_meeting_stt_providers();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"local_batch", "deepgram", "openai_stt",
                                                 "deepgram_live", "groq", "vellumio_cloud"}));
  EXPECT_EQ(list[0], (MeetingSttProvider{"local_batch", "Local", "local://whisper", false}));
  // The one speech entry whose address the user may edit; the loop below holds the others to
  // false.
  EXPECT_EQ(list[2], (MeetingSttProvider{"openai_stt", "OpenAI Whisper",
                                         "https://api.openai.com/v1", true}));
  EXPECT_EQ(list[3].label, "Deepgram (Live)");
  EXPECT_EQ(list[1].base_url, list[3].base_url);
  for (const auto& p : list) {
    if (p.id != "openai_stt") {
      EXPECT_FALSE(p.allow_base_url_edit) << p.id;
    }
  }
}

TEST(DefaultProviders, ModelsAndKeyMaps) {
  EXPECT_EQ(default_meeting_stt_model("deepgram"), "nova-3");
  EXPECT_EQ(default_meeting_stt_model("groq"), "whisper-large-v3-turbo");
  EXPECT_EQ(default_meeting_stt_model("openai_stt"), "whisper-1");
  // Empty text means that there is no default model. The lookup is exact, so "Deepgram" with a
  // capital finds nothing.
  EXPECT_EQ(default_meeting_stt_model("deepgram_live"), "");
  EXPECT_EQ(default_meeting_stt_model("Deepgram"), "");
  EXPECT_EQ(default_meeting_stt_model("my_own"), "");

  auto models = default_meeting_stt_models();
  EXPECT_EQ(models.size(), 6u);
  // Providers without a default model still get an entry, with empty text.
  EXPECT_EQ(models.at("local_batch"), "");
  EXPECT_EQ(models.at("deepgram_live"), "");
  EXPECT_EQ(models.at("vellumio_cloud"), "");
  EXPECT_EQ(models.at("deepgram"), "nova-3");

  for (const auto& map : {default_post_process_api_keys(), default_post_process_models()}) {
    // The size rules out extra entries, and the lookup by id below shows that each listed provider
    // has one.
    EXPECT_EQ(map.size(), 10u);
    for (const auto& p : default_post_process_providers()) EXPECT_EQ(map.at(p.id), "");
  }
  auto stt_keys = default_meeting_stt_api_keys();
  EXPECT_EQ(stt_keys.size(), 6u);
  for (const auto& [id, key] : stt_keys) EXPECT_EQ(key, "") << id;
}

}  // namespace
}  // namespace vellumio::settings
