// The chat model of a provider and the knowledge chat's capability classes, on settings built
// in the test; the local Ollama server is a loopback stand-in.
#include "commands/chat/chat_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "auth/account.h"
#include "processing/chat_llm.h"
#include "settings/app_settings.h"
#include "settings/types.h"
#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "util/log.h"

namespace vellumio::commands::chat {
namespace {

using vellumio::processing::chat_model_for_provider;
using vellumio::processing::resolve_chat_llm;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

// Feeds settings built by hand to the capability classifier, the model lookup and the chat
// resolver, and compares whole results. chat_settings makes the plain case with one provider;
// ollama_settings builds on it and adds an entry that points at a loopback server, whose recorded
// requests show what was asked and in which order. Captured log lines show when a missing pinned
// model is replaced by the dictation one. The resolver's table runs against a fresh application
// for each row.
constexpr std::string_view kFallbackWarning = "[chat] meeting_processing_model is unset";

// Settings whose chat provider is `provider` (through `post_process_provider_id`) with `model`
// as its entry of `post_process_models` (no entry when none).
settings::AppSettings chat_settings(std::string provider, std::optional<std::string> model) {
  settings::AppSettings s;
  s.post_process_provider_id = provider;
  // Clears any default entries, so that passing no model really leaves the provider without one.
  s.post_process_models.clear();
  if (model) s.post_process_models[provider] = *model;
  return s;
}

// The rows pin down which test wins. Without a provider or a model nothing is configured. For the
// hosted providers listed a reasoning name makes the class light; for the local ones a small size
// marker does, and after that an unknown family. "qwen2.5:1.5b" is therefore light although its
// family is known.
TEST(KnowledgeCapability, ClassifierTable) {
  struct Case {
    std::string provider;
    std::optional<std::string> model;
    KnowledgeMode mode;
  };
  using enum KnowledgeMode;
  const std::vector<Case> cases = {
      {"openai", "gpt-4o", kFull},
      {"openai", "deepseek-r1-distill", kLight},  // reasoning model
      {"openai", "QwQ-32B", kLight},              // reasoning test is on the lower-cased name
      {"google", "gemini-2.5-flash", kFull},
      {"vellumio_cloud", "qwq", kLight},
      {"anthropic", std::nullopt, kNotConfigured},
      {"anthropic", "", kNotConfigured},  // an empty entry is no model
      {"lmstudio", "qwen2.5-7b-instruct", kFull},
      {"lmstudio", "qwen2.5:1.5b", kLight},          // size marker wins over the family
      {"lmstudio", "llama-3.2-1b", kLight},          // "-1b" at the end
      {"lmstudio", "llama-3.2-1b-instruct", kFull},  // "-1b" not at the end; a known family
      {"lmstudio", "phi-4", kLight},                 // no known family
      {"lmstudio", "Mistral-Nemo", kFull},
      {"lmstudio", "deepseek-r1-distill-qwen2.5-7b", kFull},  // no reasoning test for local ones
      {"lmstudio", "\u00c4LLAMA3.1", kFull},                  // non-ASCII case mapping
      {"custom", "gemma3:4b", kLight},
      {"custom", "llama3:70b", kFull},
      {"groq", "llama-3.3-70b-versatile", kLight},  // unlisted provider: light whatever the model
      {"groq", "gpt-4o", kLight},
      {"OpenAI", "gpt-4o", kLight},  // ids compare exactly
      {"", "gpt-4o", kNotConfigured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " / " + c.model.value_or("<none>"));
    const auto got = knowledge_capability(chat_settings(c.provider, c.model));
    // Provider and model come back exactly as stored, with no lower-casing, and an absent model is
    // reported as an empty string.
    EXPECT_EQ(got, (KnowledgeCapability{c.mode, c.provider, c.model.value_or("")}));
  }
}

TEST(KnowledgeCapability, ProviderChoice) {
  // A blank pinned provider (Unicode white space too) falls back to the dictation provider.
  for (std::string blank : {"", "   ", "\u00a0\t\u3000"}) {
    // Built anew for each blank value, so no round depends on what an earlier one set.
    auto s = chat_settings("lmstudio", "qwen2.5-7b-instruct");
    s.meeting_processing_provider_id = blank;
    s.meeting_processing_model = "gpt-4o";  // not pinned, so not used
    EXPECT_EQ(knowledge_capability(s),
              (KnowledgeCapability{KnowledgeMode::kFull, "lmstudio", "qwen2.5-7b-instruct"}));
  }
  // A pinned provider is used as stored, untrimmed: " openai" is not a listed provider.
  auto s = chat_settings("lmstudio", "qwen2.5-7b-instruct");
  // The leading space does not make the id blank, so it still counts as pinned and takes the
  // pinned model with it. As an unlisted provider it gets the light class, where "openai" with
  // "gpt-4o" would be full.
  s.meeting_processing_provider_id = " openai";
  s.meeting_processing_model = "gpt-4o";
  EXPECT_EQ(knowledge_capability(s),
            (KnowledgeCapability{KnowledgeMode::kLight, " openai", "gpt-4o"}));
}

TEST(ChatModelForProvider, PinnedModelAndItsFallback) {
  auto s = chat_settings("lmstudio", "phi-4");
  // This is the dictation model of the pinned provider. It differs from both the pinned model and
  // the "phi-4" of the other provider, so the result tells which of the three was used.
  s.post_process_models["openai"] = "gpt-4o-mini";
  s.meeting_processing_provider_id = "openai";

  s.meeting_processing_model = " gpt-4o ";  // the pinned model, as stored
  {
    log::CaptureSink logs;
    EXPECT_EQ(chat_model_for_provider(s, "openai"), " gpt-4o ");
    // The pinned model belongs to the pinned provider alone; another provider gets its own entry
    // even while a pin is set.
    EXPECT_EQ(chat_model_for_provider(s, "lmstudio"), "phi-4");  // not pinned
    EXPECT_EQ(logs.count(kFallbackWarning), 0u);
  }

  // An absent pinned model and a blank one must behave alike: both fall back to "gpt-4o-mini" and
  // both are reported.
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    s.meeting_processing_model = unset;
    // A new sink in each round starts the count at zero, so the check below means one warning for
    // one capability question.
    log::CaptureSink logs;
    auto capability = knowledge_capability(s);
    EXPECT_EQ(capability, (KnowledgeCapability{KnowledgeMode::kFull, "openai", "gpt-4o-mini"}));
    EXPECT_EQ(logs.count(kFallbackWarning), 1u);
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        "[chat] meeting_processing_model is unset for provider 'openai'; falling back to "
        "dictation's model 'gpt-4o-mini'. Re-select the model under Settings \u2192 Models "
        "\u2192 Intelligence to pin it."));
  }

  // No entry for the pinned provider either: no model, nothing logged.
  s.post_process_models.erase("openai");
  log::CaptureSink logs;
  EXPECT_EQ(chat_model_for_provider(s, "openai"), std::nullopt);
  EXPECT_EQ(knowledge_capability(s),
            (KnowledgeCapability{KnowledgeMode::kNotConfigured, "openai", ""}));
  // Covers both calls above: the warning is tied to a model actually being substituted, not merely
  // to the pin being unset.
  EXPECT_EQ(logs.count(kFallbackWarning), 0u);
}

// An ordered_json keeps the order in which keys were inserted, so the dumped text fixes the order
// of the fields. A plain json would sort them and put "model" before "provider_id".
TEST(KnowledgeCapability, OrderedJson) {
  nlohmann::ordered_json j = KnowledgeCapability{KnowledgeMode::kNotConfigured, "ollama", ""};
  EXPECT_EQ(j.dump(), R"({"mode":"not_configured","provider_id":"ollama","model":""})");
  EXPECT_EQ(to_word(KnowledgeMode::kFull), "full");
  EXPECT_EQ(to_word(KnowledgeMode::kLight), "light");
}

// Settings that chat with Ollama at the stand-in: the provider entry's address wins over
// `ollama_base_url`, and its "/v1" is cut off.
settings::AppSettings ollama_settings(const HttpStandIn& server, std::optional<std::string> model) {
  auto s = chat_settings("ollama", std::move(model));
  // With this address dead, an answer can only have come through the provider entry.
  s.ollama_base_url = HttpStandIn::unreachable_url();
  settings::PostProcessProvider entry;
  entry.id = "ollama";
  // The trailing slash is deliberate input: the requests must still arrive at "/api/version" and
  // "/api/show", with nothing of "/v1/" left in front.
  entry.base_url = server.url("/v1/");
  s.post_process_providers = {entry};
  return s;
}

// Readiness takes two steps, the server's version and then the model's details, and a failure at
// the first leaves the second unasked. That is why rows with a bad version answer expect one
// request and the others two.
TEST(KnowledgeCapability, OllamaReadinessAgainstTheStandIn) {
  struct Case {
    std::string name;
    std::optional<std::string> model;
    ScriptedResponse version;
    ScriptedResponse show;
    KnowledgeMode mode;
    size_t requests;
  };
  ScriptedResponse hung_up;
  hung_up.hang_up = true;
  // Answers the headers of a body it never sends.
  ScriptedResponse cut = ScriptedResponse::json(200, R"({"details":{}})");
  // Cuts the answer after zero bytes of body, so the status says 200 but the details never arrive;
  // a good status alone must not count as ready.
  cut.cut_after = 0;
  ScriptedResponse stalled;
  stalled.stall = true;
  const auto ok = ScriptedResponse::json(200, R"({"version":"0.6.0"})");
  const auto shown = ScriptedResponse::json(200, R"({"details":{}})");
  const auto unknown = ScriptedResponse::json(404, R"({"error":"model not found"})");
  using enum KnowledgeMode;
  // The row without a model still expects two requests: the server is asked about a default model,
  // yet the result stays not configured with an empty name.
  const std::vector<Case> cases = {
      {"ready", "llama3.1:8b", ok, shown, kFull, 2},
      {"ready, small", "qwen2.5:0.5b", ok, shown, kLight, 2},
      {"ready, no model", std::nullopt, ok, shown, kNotConfigured, 2},
      {"version 500", "llama3.1:8b", ScriptedResponse::text(500, "boom"), shown, kNotConfigured, 1},
      {"unknown model", "llama3.1:8b", ok, unknown, kNotConfigured, 2},
      {"socket closed without an answer", "llama3.1:8b", hung_up, shown, kNotConfigured, 1},
      {"socket closed mid-answer", "llama3.1:8b", ok, cut, kNotConfigured, 2},
      {"no answer", "llama3.1:8b", stalled, shown, kNotConfigured, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each row keeps the recorded requests of one case out of the next one's count.
    HttpStandIn server;
    server.set_handler(
        [&](const RecordedRequest& r) { return r.path() == "/api/version" ? c.version : c.show; });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(knowledge_capability(ollama_settings(server, c.model)),
              (KnowledgeCapability{c.mode, "ollama", c.model.value_or("")}));
    // Each request gives up after two seconds of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    auto requests = server.requests();
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].target, "/api/version");
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].target, "/api/show");
      // The model asked about; the server's default one when none is configured.
      EXPECT_EQ(nlohmann::json::parse(requests[1].body),
                nlohmann::json({{"model", c.model.value_or("gemma3:1b")}}));
    }
  }
}

// The Ollama entry and its server stay in the settings and only the chosen provider changes. The
// class then follows from the model name alone, and a single recorded request would fail the test.
TEST(KnowledgeCapability, OtherProvidersNeverAskTheLocalServer) {
  HttpStandIn server;
  auto s = ollama_settings(server, "llama3.1:8b");
  s.post_process_provider_id = "lmstudio";
  s.post_process_models["lmstudio"] = "llama3.1:8b";
  EXPECT_EQ(knowledge_capability(s).mode, KnowledgeMode::kFull);
  EXPECT_EQ(server.request_count(), 0u);
}

// Which provider entry, key and model a chat, an agent request or a routine run gets.
TEST(ResolveChatLlm, Table) {
  auto entry = [](std::string id, bool managed = false) {
    settings::PostProcessProvider p;
    p.id = std::move(id);
    p.label = p.id + " label";
    p.base_url = "http://127.0.0.1:9/v1";
    p.managed_by_vellumio = managed;
    return p;
  };
  struct Case {
    const char* name;
    std::optional<std::string> meeting_provider;
    std::string post_process_provider;
    // Holds three states: no account service, a service that gives a token, and a service whose
    // token request fails. The last two must stay apart from the first because only they register
    // an account.
    std::optional<Result<std::string>> account_token;  // none: no account service
    std::string provider;                              // expected entry id, or ""
    std::string key;
    std::string model;
    std::string error;
  };
  const std::string kNoModel =
      "No language model configured for provider 'groq'. Set one in Settings \u2192 Models "
      "Library or Prompts.";
  const std::string kNoProvider =
      "No language model is chosen yet. Choose a provider and a model in Settings \u2192 Models, "
      "then try again.";
  // Rows with an error leave the provider, key and model empty, and those fields are not compared.
  // The " openai" row expects the space inside the message, which shows that the id was looked up
  // as stored.
  const Case cases[] = {
      {"pinned provider with its own model",
       "anthropic",
       "openai",
       {},
       "anthropic",
       "sk-ant",
       "claude-pinned",
       ""},
      {"blank pinned provider falls back",
       "  \t",
       "openai",
       {},
       "openai",
       "sk-openai",
       "gpt-4o",
       ""},
      {"absent pinned provider falls back",
       std::nullopt,
       "openai",
       {},
       "openai",
       "sk-openai",
       "gpt-4o",
       ""},
      {"pinned id used untrimmed",
       " openai",
       "openai",
       {},
       "",
       "",
       "",
       "Provider ' openai' not found"},
      {"case-different id", std::nullopt, "OpenAI", {}, "", "", "", "Provider 'OpenAI' not found"},
      {"non-managed provider without a key",
       std::nullopt,
       "lmstudio",
       {},
       "lmstudio",
       "",
       "qwen2.5-7b",
       ""},
      {"no model", std::nullopt, "groq", {}, "", "", "", kNoModel},
      {"no provider chosen", std::nullopt, "", {}, "", "", "", kNoProvider},
      {"no provider chosen, pinned blank", "  ", "", {}, "", "", "", kNoProvider},
      {"managed provider, signed in", std::nullopt, "vellumio_cloud", Result<std::string>("tok-9"),
       "vellumio_cloud", "tok-9", "cloud-model", ""},
      {"managed provider, token refresh failed: empty, not the stored key", std::nullopt,
       "vellumio_cloud", Result<std::string>(std::unexpected(Error("signed out"))),
       "vellumio_cloud", "", "cloud-model", ""},
      {"managed provider, no account service", std::nullopt, "vellumio_cloud", std::nullopt,
       "vellumio_cloud", "", "cloud-model", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own application, so an account registered for one cannot supply a token
    // to the next.
    app::testing::AppFixture fx;
    // The cast makes manage() receive the fake as an auth::Account instead of under its own type.
    if (c.account_token)
      fx.app.manage(std::static_pointer_cast<auth::Account>(
          std::make_shared<vellumio::testing::FakeAuth>(*c.account_token)));
    settings::AppSettings s;
    s.post_process_providers = {entry("openai"), entry("anthropic"), entry("lmstudio"),
                                entry("groq"), entry("vellumio_cloud", true)};
    // The managed provider has a stored key on purpose. Its rows expect "tok-9" or an empty key,
    // so a resolver that fell back to the stored one would fail them. "lmstudio" has none, which
    // must not be an error.
    s.post_process_api_keys = {
        {"openai", "sk-openai"}, {"anthropic", "sk-ant"}, {"vellumio_cloud", "stored-cloud-key"}};
    // "groq" is left out to produce the no-model error. "anthropic" has a dictation model that
    // differs from the pinned one, so the first row can tell them apart.
    s.post_process_models = {{"openai", "gpt-4o"},
                             {"anthropic", "claude-dictation"},
                             {"lmstudio", "qwen2.5-7b"},
                             {"vellumio_cloud", "cloud-model"}};
    s.meeting_processing_provider_id = c.meeting_provider;
    // Set for every row, though only the first pins a listed provider. The fallback rows expect
    // "gpt-4o", which shows that this model is ignored when the pin is blank or absent.
    s.meeting_processing_model = "claude-pinned";
    s.post_process_provider_id = c.post_process_provider;
    auto r = resolve_chat_llm(fx.app, s);
    // A row with an expected error ends here, because the result then holds no value to read.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    // Compares the whole entry and not just its id. The search result is dereferenced unchecked,
    // so a row without an expected error has to name a provider from the list above.
    EXPECT_EQ(r->provider, *std::ranges::find_if(s.post_process_providers, [&](const auto& p) {
                return p.id == c.provider;
              }));
    EXPECT_EQ(r->api_key, c.key);
    EXPECT_EQ(r->model, c.model);
  }
}

}  // namespace
}  // namespace vellumio::commands::chat
