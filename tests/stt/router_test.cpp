/*
 * Checks which provider the router runs for each policy, when it falls back to local
 * transcription, and what it records about that choice. Fake providers with chosen availability
 * and failures are wired into a real router; after a call, their counters and the captured log
 * show the path that was taken. The counters add up over calls, so each policy case builds its own
 * set of fakes. The expected warnings and the request helper share the session id s1 and must be
 * changed together. One test uses the real OpenAI provider to get its message about a missing key.
 */
#include "stt/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "settings/app_settings.h"
#include "stt/cloud/openai_stt.h"
#include "stt/fake_provider.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using db::ProviderPolicy;
using testing::FakeProvider;

// The id ends up in the provider field, which the policy table compares with the expected outcome.
SttTranscript transcript_from(const std::string& id) {
  SttTranscript t;
  t.provider = id;
  t.segments.push_back(testing::segment("hello from " + id, 0, 1000));
  return t;
}

// The local provider and the five cloud entries; `ok` lists providers that are available,
// `failing` those whose transcription fails ("<id> failed"). Local failures can be limited to
// the first call.
struct Fixture {
  explicit Fixture(std::set<std::string> ok, std::set<std::string> failing = {},
                   bool local_fails_once = false) {
    // The key selects availability and failure and appears in the "<key> failed" text, while the
    // id is what the provider reports about itself. They differ for one entry, deepgram_live.
    auto make = [&](const std::string& key, const std::string& id) {
      const bool fails = failing.count(key) > 0;
      // The inner function copies what it uses, because the fake keeps it and calls it after this
      // constructor has returned.
      return std::make_shared<FakeProvider>(
          id, ok.count(key) > 0,
          [id, fails, key, local_fails_once](const TranscriptionRequest&,
                                             size_t call) -> Result<SttTranscript> {
            // Calls are numbered from 0, so a local provider that fails once succeeds on its
            // second run.
            if (fails || (key == "local_batch" && local_fails_once && call == 0)) {
              return fail("{} failed", key);
            }
            return transcript_from(id);
          });
    };
    local = make("local_batch", "local_batch");
    for (auto key : kCloudRegistryKeys) {
      const std::string k(key);
      // The live entry reports itself as "deepgram", so a transcript it makes resolves to that id
      // although the request asked for deepgram_live.
      cloud[k] = make(k, k == "deepgram_live" ? "deepgram" : k);
    }
    // The arguments are positional and in the order of kCloudRegistryKeys. That order matters:
    // without a preferred provider, the prefer-cloud policy takes the first one available.
    router =
        make_session_router(local, {cloud["deepgram"], cloud["deepgram_live"], cloud["openai_stt"],
                                    cloud["groq"], cloud["vellumio_cloud"]});
  }

  // Transcription calls per registry key (and "local_batch"), only those that were called.
  std::map<std::string, size_t> calls() const {
    // Providers with a count of zero are left out, so comparing this map with the expected one
    // also proves that nothing else was called.
    std::map<std::string, size_t> out;
    if (local->calls()) out["local_batch"] = local->calls();
    for (const auto& [k, p] : cloud) {
      if (p->calls()) out[k] = p->calls();
    }
    return out;
  }

  std::shared_ptr<FakeProvider> local;
  // Keyed by registry key rather than by reported id, which keeps the two Deepgram entries apart.
  std::map<std::string, std::shared_ptr<FakeProvider>> cloud;
  std::shared_ptr<const SttRouter> router;
};

TranscriptionRequest request(ProviderPolicy policy, std::optional<std::string> preferred) {
  TranscriptionRequest r;
  // Not a WAV file: the upload preparation sends it as it is.
  r.audio_path = "/nonexistent/recording.ogg";
  r.session_id = "s1";
  r.provider_policy = policy;
  r.preferred_provider = std::move(preferred);
  return r;
}

// The preferred name is passed in already quoted and escaped, as the log shows it: a name
// containing a quote arrives with a backslash before it. The reason goes in unescaped, so the same
// name appears there in its raw form.
std::string warning_for(const std::string& preferred, const std::string& reason) {
  return "[stt-router] session 's1': preferred provider " + preferred + " unavailable (" + reason +
         "); falling back to LOCAL transcription. The transcript will not come from the "
         "selected cloud provider.";
}

// Local-only ignores the preferred provider, and prefer-local reports an error when local is
// missing even if cloud providers are available. Cloud-only runs the preferred provider or fails,
// without fallback or warning. Prefer-cloud makes one cloud attempt, then runs local with a
// warning. Manual runs the preferred provider, or local when none is named, and falls back to
// local with a warning. That is why local can run twice: with no preferred provider, its first
// failure leads to the fallback, which is local again.
TEST(SttRouter, PolicyTable) {
  const std::set<std::string> all = {"local_batch", "deepgram", "deepgram_live",
                                     "openai_stt",  "groq",     "vellumio_cloud"};
  struct Case {
    const char* name;
    std::set<std::string> ok;
    std::set<std::string> failing;
    bool local_fails_once;
    ProviderPolicy policy;
    std::optional<std::string> preferred;
    // Keyed by registry key, unlike the outcome: the live Deepgram case expects a call under
    // deepgram_live and the outcome "deepgram".
    std::map<std::string, size_t> calls;
    std::string outcome;  // the resolved provider, or the error text
    std::string warning;  // "" when none is logged
  } cases[] = {
      {"local only",
       all,
       {},
       false,
       ProviderPolicy::kLocalOnly,
       "groq",
       {{"local_batch", 1}},
       "local_batch",
       ""},
      {"prefer local without local",
       {"groq", "deepgram"},
       {},
       false,
       ProviderPolicy::kPreferLocal,
       "groq",
       {},
       std::string(kNoLocalTranscription),
       ""},
      {"local only without local",
       {"groq"},
       {},
       false,
       ProviderPolicy::kLocalOnly,
       std::nullopt,
       {},
       std::string(kNoLocalTranscription),
       ""},
      {"cloud only, preferred unavailable",
       {"local_batch", "deepgram"},
       {},
       false,
       ProviderPolicy::kCloudOnly,
       "openai_stt",
       {},
       "No cloud transcription provider is configured",
       ""},
      {"cloud only without preferred",
       all,
       {},
       false,
       ProviderPolicy::kCloudOnly,
       std::nullopt,
       {},
       "No cloud transcription provider is configured",
       ""},
      {"cloud only, provider fails",
       all,
       {"groq"},
       false,
       ProviderPolicy::kCloudOnly,
       "groq",
       {{"groq", 1}},
       "groq failed",
       ""},
      {"cloud only, preferred works",
       all,
       {},
       false,
       ProviderPolicy::kCloudOnly,
       "openai_stt",
       {{"openai_stt", 1}},
       "openai_stt",
       ""},
      {"prefer cloud tries one provider in registration order",
       {"local_batch", "groq", "deepgram"},
       {},
       false,
       ProviderPolicy::kPreferCloud,
       std::nullopt,
       {{"deepgram", 1}},
       "deepgram",
       ""},
      {"prefer cloud falls back after a failed upload",
       {"local_batch", "groq", "deepgram"},
       {"deepgram"},
       false,
       ProviderPolicy::kPreferCloud,
       std::nullopt,
       {{"deepgram", 1}, {"local_batch", 1}},
       "local_batch",
       warning_for("\"<none>\"", "deepgram failed")},
      {"prefer cloud with nothing available",
       {"local_batch"},
       {},
       false,
       ProviderPolicy::kPreferCloud,
       std::nullopt,
       {{"local_batch", 1}},
       "local_batch",
       warning_for("\"<none>\"", "No cloud transcription provider is available for session 's1'")},
      {"prefer cloud with a usable preferred provider",
       all,
       {},
       false,
       ProviderPolicy::kPreferCloud,
       "vellumio_cloud",
       {{"vellumio_cloud", 1}},
       "vellumio_cloud",
       ""},
      {"prefer cloud, fall-back without local",
       {"groq"},
       {"groq"},
       false,
       ProviderPolicy::kPreferCloud,
       "groq",
       {{"groq", 1}},
       "groq failed; the local fallback failed too: " + std::string(kNoLocalTranscription),
       warning_for("\"groq\"", "groq failed")},
      {"manual, preferred without key",
       {"local_batch", "deepgram"},
       {},
       false,
       ProviderPolicy::kManual,
       "groq",
       {{"local_batch", 1}},
       "local_batch",
       warning_for("\"groq\"", "Preferred transcription provider 'groq' is unavailable")},
      {"manual, unknown preferred",
       all,
       {},
       false,
       ProviderPolicy::kManual,
       "whisper\"x",
       {{"local_batch", 1}},
       "local_batch",
       warning_for("\"whisper\\\"x\"",
                   "Preferred transcription provider 'whisper\"x' is unavailable")},
      {"manual, preferred local",
       all,
       {},
       false,
       ProviderPolicy::kManual,
       "local_batch",
       {{"local_batch", 1}},
       "local_batch",
       ""},
      {"manual, live Deepgram served by the batch provider",
       all,
       {},
       false,
       ProviderPolicy::kManual,
       "deepgram_live",
       {{"deepgram_live", 1}},
       "deepgram",
       ""},
      {"manual, local runs twice",
       all,
       {},
       true,
       ProviderPolicy::kManual,
       std::nullopt,
       {{"local_batch", 2}},
       "local_batch",
       warning_for("\"<none>\"", "local_batch failed")},
      {"manual without local",
       {"groq"},
       {},
       false,
       ProviderPolicy::kManual,
       std::nullopt,
       {},
       std::string(kNoLocalTranscription),
       warning_for("\"<none>\"", std::string(kNoLocalTranscription))},
  };
  for (const auto& c : cases) {
    Fixture f(c.ok, c.failing, c.local_fails_once);
    // A new sink for each case keeps the warnings of earlier cases out of the count.
    log::CaptureSink capture;
    // A cloud attempt always comes first, so any cloud call means the router tried one.
    const bool cloud_first = std::any_of(c.calls.begin(), c.calls.end(), [](const auto& call) {
      return call.first != "local_batch";
    });
    // The prediction follows the attempt, not its success: it is true for a cloud provider that
    // then fails, and false when no cloud provider is available. It must not transcribe anything
    // itself, since an extra call would break the comparison of counts below.
    EXPECT_EQ(f.router->uploads(request(c.policy, c.preferred)), cloud_first) << c.name;
    Result<SttTranscript> r = f.router->route(request(c.policy, c.preferred));
    // One expected string serves both results, because a case either names the provider or gives
    // the full error text.
    EXPECT_EQ(r ? r->provider : r.error().message(), c.outcome) << c.name;
    EXPECT_EQ(f.calls(), c.calls) << c.name;
    size_t warnings = 0;
    for (const auto& line : capture.lines()) {
      // The upload preparation's own warning (the request names no WAV file) is not the router's.
      if (line.level != log::Level::warn || line.text.find("[stt-router]") == std::string::npos) {
        continue;
      }
      ++warnings;
      EXPECT_EQ(line.text, c.warning) << c.name;
    }
    // The loop compares only the warnings that were logged, so a missing one would pass unnoticed
    // without this count.
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u) << c.name;
  }
}

// The router adds its routing object to whatever metadata the provider returned. Without metadata,
// the result holds routing alone. An object keeps its other keys, such as model, but its own
// routing entry is replaced. A value that is not an object, here an array, is moved under
// provider_metadata so that there is an object to add routing to.
TEST(SttRouter, RoutingObjectAndMetadataNormalisation) {
  struct Case {
    const char* name;
    std::optional<std::string> provider_metadata;  // JSON text; none: no metadata
    ProviderPolicy policy;
    std::optional<std::string> preferred;
    std::string want;
  } cases[] = {
      {"absent", std::nullopt, ProviderPolicy::kLocalOnly, std::nullopt,
       R"({"routing":{"preferred_provider":null,"provider_policy":"local_only","resolved_provider":"local_batch","session_kind":"meeting"}})"},
      {"object with its own routing", R"({"model":"m1","routing":"mine"})",
       ProviderPolicy::kPreferLocal, "groq",
       R"({"model":"m1","routing":{"preferred_provider":"groq","provider_policy":"prefer_local","resolved_provider":"local_batch","session_kind":"meeting"}})"},
      {"array", "[1,2]", ProviderPolicy::kLocalOnly, std::nullopt,
       R"({"provider_metadata":[1,2],"routing":{"preferred_provider":null,"provider_policy":"local_only","resolved_provider":"local_batch","session_kind":"meeting"}})"},
  };
  for (const auto& c : cases) {
    auto local = std::make_shared<FakeProvider>(
        "local_batch", true, [&](const TranscriptionRequest&, size_t) -> Result<SttTranscript> {
          SttTranscript t = transcript_from("local_batch");
          if (c.provider_metadata) {
            // Metadata is held as a shared pointer to a constant document, so the router cannot
            // edit it in place and has to build a new one.
            t.provider_metadata =
                std::make_shared<const nlohmann::json>(*json::parse(*c.provider_metadata));
          }
          return t;
        });
    // No cloud entries are needed here; the object case still records "groq" as the preferred
    // provider although local did the work.
    SttRouter router(local, {});
    Result<SttTranscript> r = router.route(request(c.policy, c.preferred));
    ASSERT_TRUE(r) << c.name;
    ASSERT_TRUE(r->provider_metadata) << c.name;
    EXPECT_EQ(json::dump(*r->provider_metadata), c.want) << c.name;
  }
}

// The routing object keeps both names: preferred_provider is the key as requested, deepgram_live,
// and resolved_provider is the id of the provider that answered, deepgram. The session kind comes
// from the request.
TEST(SttRouter, LiveDeepgramRoutingObject) {
  Fixture f({"local_batch", "deepgram_live"});
  TranscriptionRequest r = request(ProviderPolicy::kManual, "deepgram_live");
  r.session_kind = db::SessionKind::kRecordedImport;
  Result<SttTranscript> t = f.router->route(r);
  ASSERT_TRUE(t);
  EXPECT_EQ(
      json::dump(t->provider_metadata->at("routing")),
      R"({"preferred_provider":"deepgram_live","provider_policy":"manual","resolved_provider":"deepgram","session_kind":"recorded_import"})");
  // The router lists unavailable providers too: only one cloud fake is available here, yet there
  // are five entries, in registry order.
  EXPECT_EQ(f.router->cloud().size(), 5u);
  for (size_t i = 0; i < kCloudRegistryKeys.size(); ++i) {
    EXPECT_EQ(f.router->cloud()[i].first, kCloudRegistryKeys[i]);
  }
}

}  // namespace
}  // namespace vellumio::stt

namespace vellumio::stt {
namespace {

// A meeting whose chosen cloud provider has no key fails with a text that names the key and
// where to set it, before what the local fallback says.
TEST(SttRouter, KeylessPreferredProviderNamesTheMissingKey) {
  // The default settings hold no OpenAI key, which is what makes the real provider unavailable.
  CloudServices services{[] { return settings::get_default_settings(); }, {}};
  // The local provider is unavailable, so its function must not run; the error ends with the
  // router's own text about missing local transcription, not with "unused".
  auto local = std::make_shared<FakeProvider>(
      "local_batch", false,
      [](const TranscriptionRequest&, size_t) -> Result<SttTranscript> { return fail("unused"); });
  auto openai = std::make_shared<OpenAiSttProvider>(services);
  // Absent providers are passed as null to keep OpenAI in its third position.
  auto router = make_session_router(local, {nullptr, nullptr, openai, nullptr, nullptr});
  auto r = router->route(request(ProviderPolicy::kManual, "openai_stt"));
  ASSERT_FALSE(r);
  // The text joins three parts: the router's statement, the provider's own reason with the place
  // to set the key, and the result of the fallback. The fakes in the policy table give no reason,
  // so there the first part stops at "is unavailable".
  EXPECT_EQ(r.error().message(),
            "Preferred transcription provider 'openai_stt' is unavailable: OpenAI API key is not "
            "configured for meeting transcription (set it in Settings → Models → Speech-to-Text); "
            "the local fallback failed too: " +
                std::string(kNoLocalTranscription));
}

}  // namespace
}  // namespace vellumio::stt
