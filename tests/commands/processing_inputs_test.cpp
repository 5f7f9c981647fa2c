#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "app_handle/app_events.h"
#include "auth/account.h"
#include "db/meeting_database.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/ollama_pull_registry.h"
#include "processing/processing.h"
#include "settings/app_settings.h"
#include "settings/types.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/clock.h"
#include "util/log.h"
#include "vault/markdown/screen_context.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using llm::ProcessingKind;
using nlohmann::json;
using Type = llm::ProcessingKind::Type;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// ---- Credentials -------------------------------------------------------------------------

class FakeAccount : public auth::Account {
 public:
  // The two results are independent, so a case can hold a usable current token whose refresh
  // fails.
  FakeAccount(Result<std::string> current, Result<std::string> refreshed)
      : current_(std::move(current)), refreshed_(std::move(refreshed)) {}
  // Hands out the current token with no refresh; in the table below the API key of a managed
  // provider comes from this one.
  Result<std::string> access_token() override { return current_; }
  // Stands for the refreshing call; the cloud token prefers its result and falls back to the
  // current token when it is an error.
  Result<std::string> get_valid_access_token() override { return refreshed_; }
  std::optional<auth::UserInfo> current_user() override { return std::nullopt; }
  std::string get_or_create_device_id() override { return "device"; }

 private:
  Result<std::string> current_;
  Result<std::string> refreshed_;
};

// Only the fields these tests depend on are set; the rest keep their defaults.
settings::PostProcessProvider provider(std::string id, bool managed = false,
                                       std::string base_url = "") {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.managed_by_vellumio = managed;
  p.base_url = std::move(base_url);
  return p;
}

// Each case picks a provider id through the settings and states both credentials expected for it,
// since the two may differ for the same managed provider.
TEST(ProcessingCredential, Table) {
  // An unexpected value converts to any Result with this error type, so one constant can fill
  // either slot of an account pair.
  const auto signed_out = std::unexpected(Error("not signed in"));
  struct Case {
    const char* name;
    std::optional<std::string> meeting_provider;
    std::string general_provider;
    // The pair is the current token, then the refreshed one. An empty optional means no account is
    // registered with the app at all, which is different from an account that is signed out.
    std::optional<std::pair<Result<std::string>, Result<std::string>>> account;
    std::optional<std::string> cloud_token, api_key;
  };
  // For a managed provider the cloud token tries the refreshed token, then the current one, then
  // the stored key, while the API key skips the refresh. With "current" and "fresh" the results
  // are "fresh" and "current"; with both signed out, both are "stored-cloud".
  const std::vector<Case> cases = {
      {"blank meeting provider falls back", "   ", "openai", std::nullopt, "sk-1", "sk-1"},
      {"meeting provider wins", "groq", "openai", std::nullopt, "gsk", "gsk"},
      {"no entry despite a stored key", "ghost", "openai", std::nullopt, std::nullopt,
       std::nullopt},
      {"entry with an empty key", "empty", "", std::nullopt, std::nullopt, std::nullopt},
      {"managed, signed in", "cloud", "",
       std::pair{Result<std::string>("current"), Result<std::string>("fresh")}, "fresh", "current"},
      {"managed, refresh fails", "cloud", "",
       std::pair{Result<std::string>("current"), Result<std::string>(signed_out)}, "current",
       "current"},
      {"managed, signed out", "cloud", "",
       std::pair{Result<std::string>(signed_out), Result<std::string>(signed_out)}, "stored-cloud",
       "stored-cloud"},
      {"managed, no account service", "cloud", "", std::nullopt, "stored-cloud", "stored-cloud"},
      {"not managed ignores the account", std::nullopt, "openai",
       std::pair{Result<std::string>("current"), Result<std::string>("fresh")}, "sk-1", "sk-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::AppSettings s;
    s.meeting_processing_provider_id = c.meeting_provider;
    s.post_process_provider_id = c.general_provider;
    // "ghost" is absent here although a key is stored for it below, so a key without a provider
    // entry yields nothing and does not fall back to the general provider. "empty" is the reverse:
    // an entry with no stored key.
    s.post_process_providers = {provider("openai"), provider("groq"), provider("empty"),
                                provider("cloud", true)};
    s.post_process_api_keys = {
        {"openai", "sk-1"}, {"groq", "gsk"}, {"ghost", "stored"}, {"cloud", "stored-cloud"}};
    // A new app for each case keeps an account registered by one case from reaching the next.
    app::testing::AppFixture fx;
    if (c.account)
      fx.app.manage<auth::Account>(
          std::make_shared<FakeAccount>(c.account->first, c.account->second));
    EXPECT_EQ(processing::processing_cloud_token(fx.app, s), c.cloud_token);
    EXPECT_EQ(processing::processing_api_key(fx.app, s), c.api_key);
  }
}

// ---- Meeting facts -------------------------------------------------------------------------

// Sets TZ for the test's life.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may not
  // survive the change. TZ belongs to the whole process, so two of these must nest and not overlap
  // across threads.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  // A variable that was not set is removed again instead of being set to an empty string, which
  // would itself select a time zone.
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
  }

 private:
  // Empty when TZ was not set at all.
  std::optional<std::string> old_;
};

// Both arguments are raw JSON pasted into the text: a string needs its own quotes, and null can be
// passed as it is. Doubled braces are fmt's escape for a single one, so the only two placeholders
// are the title and the attendees.
std::string metadata_with_event(std::string_view title_json, std::string_view attendees_json) {
  return fmt::format(
      R"({{"calendar_event":{{"id":"e1","source":"google","provider_event_id":"p1",)"
      R"("integration_email":null,"starts_at_ms":0,"ends_at_ms":1,"title":{},)"
      R"("conferencing_url":null,"attendees":{},"organizer_email":null,"is_all_day":false}}}})",
      title_json, attendees_json);
}

// Spells out the whole text, preamble included, so any change in wording or spacing shows up here;
// the next test reuses the constant instead.
TEST(MeetingPromptContext, LocalDateCalendarTitleAndAttendeesByteForByte) {
  ScopedTimeZone tz("Asia/Tokyo");
  // The attendees cover each form: a name wins over the address, a blank name falls back to the
  // address, an entry with only a blank address is dropped, and a bare string counts as an
  // address.
  std::string metadata = metadata_with_event(
      R"("  Weekly sync ")",
      R"([{"email":"ann@x.io","name":"Ann"},{"email":"bob@x.io","name":"  "},{"email":" "},)"
      R"("carol@x.io"])");
  // Tokyo is nine hours ahead of UTC, so 23:30 on 4 March is 08:30 on 5 March there; both the date
  // and the weekday must come from local time.
  auto facts = processing::meeting_prompt_context("2025-03-04T23:30:00Z", metadata);
  ASSERT_TRUE(facts);
  EXPECT_EQ(*facts,
            "Facts about this meeting, for the `title` only. Use them when the title instructions "
            "call for them, and ignore them otherwise. They are metadata, not something anyone "
            "said \xE2\x80\x94 never treat them as transcript content and never mention them in "
            "any other field.\n"
            "Date: 2025-03-05 (Wednesday)\n"
            "Calendar event: Weekly sync\n"
            "Attendees: Ann, bob@x.io, carol@x.io");
}

TEST(MeetingPromptContext, LinesOnlyWhenKnown) {
  // A zero offset keeps 23:30Z on 4 March, in contrast to the Tokyo case above.
  ScopedTimeZone tz("UTC0");
  const std::string preamble(processing::kMeetingFactsPreamble);
  struct Case {
    const char* name;
    std::string started_at;
    std::optional<std::string> metadata;
    std::optional<std::string> expected;
  };
  // With no fact left the result is empty, not a preamble standing alone. Each line is dropped by
  // itself: a bad start time or a null title does not take the attendees with it.
  const std::vector<Case> cases = {
      {"nothing known", "not a time", metadata_with_event(R"("   ")", "[]"), std::nullopt},
      {"date only (UTC)", "2025-03-04T23:30:00Z", std::nullopt,
       preamble + "Date: 2025-03-04 (Tuesday)"},
      {"unreadable metadata", "garbage", "{not json", std::nullopt},
      {"event without date", "", metadata_with_event("null", R"(["a@x.io"])"),
       preamble + "Attendees: a@x.io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processing::meeting_prompt_context(c.started_at, c.metadata), c.expected);
  }
}

// The title is trimmed, and one that is blank or null counts as none.
TEST(CalendarEventTitle, Table) {
  EXPECT_EQ(processing::calendar_event_title(metadata_with_event(R"(" Plan ")", "[]")), "Plan");
  EXPECT_EQ(processing::calendar_event_title(metadata_with_event(R"("  ")", "[]")), std::nullopt);
  EXPECT_EQ(processing::calendar_event_title(metadata_with_event("null", "[]")), std::nullopt);
  // A title alone is not enough: the event has to read as a complete calendar event, which is why
  // the other cases go through the helper.
  EXPECT_EQ(processing::calendar_event_title(R"({"calendar_event":{"title":"no other fields"}})"),
            std::nullopt);
  EXPECT_EQ(processing::calendar_event_title(R"({"other":1})"), std::nullopt);
  EXPECT_EQ(processing::calendar_event_title(std::nullopt), std::nullopt);
}

// Unlike the calendar title, the id is returned with its spaces. The word "none", an empty string,
// a value that is not a string and JSON of the wrong shape all mean that no template was chosen.
TEST(ImportSummaryTemplateId, Table) {
  EXPECT_EQ(processing::import_summary_template_id(R"({"import":{"summary_template_id":" t1 "}})"),
            " t1 ");
  EXPECT_EQ(processing::import_summary_template_id(R"({"import":{"summary_template_id":"none"}})"),
            std::nullopt);
  EXPECT_EQ(processing::import_summary_template_id(R"({"import":{"summary_template_id":""}})"),
            std::nullopt);
  EXPECT_EQ(processing::import_summary_template_id(R"({"import":{"summary_template_id":3}})"),
            std::nullopt);
  EXPECT_EQ(processing::import_summary_template_id(R"({"import":"x"})"), std::nullopt);
  EXPECT_EQ(processing::import_summary_template_id("[]"), std::nullopt);
}

// ---- Templates and the combined answer ---------------------------------------------------

TEST(ResolveTemplateOverride, Table) {
  const ProcessingKind summary = ProcessingKind::of(Type::summary);
  const ProcessingKind bundle = ProcessingKind::of(Type::meeting_bundle);
  struct Case {
    ProcessingKind kind;
    std::optional<std::string> override_id;
    ProcessingKind expected;
  };
  // Blank overrides are ignored, but other ids are compared and kept exactly: "builtin_summary"
  // leaves a summary as it is, while the same id with a trailing space becomes a template of that
  // name. For the bundle, "builtin_summary" is a real change of kind and so becomes a template.
  const std::vector<Case> cases = {
      {summary, std::nullopt, summary},
      {summary, "   ", summary},
      {summary, "builtin_summary", summary},
      {summary, "builtin_summary ", ProcessingKind::templated("builtin_summary ")},
      {summary, "builtin_title", ProcessingKind::templated("builtin_title")},
      {summary, " mine ", ProcessingKind::templated(" mine ")},
      {bundle, "builtin_summary", ProcessingKind::templated("builtin_summary")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_id.value_or("<none>"));
    EXPECT_EQ(processing::resolve_template_override(c.kind, c.override_id), c.expected);
  }
}

TEST(ParseBundleOutput, Table) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<processing::BundleResult> expected;
  };
  // The last two members are the model and provider of the run, which cannot be known from the
  // answer text, so parsing leaves them empty.
  auto bundle = [](std::string t, std::string s, std::string a) {
    return std::optional<processing::BundleResult>(
        processing::BundleResult{std::move(t), std::move(s), std::move(a), {}, {}});
  };
  // Title and summary are required after trimming, while action items may be empty. Parts that
  // repeat each other are refused, and the comparison uses trimmed text: "X" and " X " count as
  // equal. Text around one object is tolerated, but a second object makes the whole answer
  // unusable rather than being ignored.
  const std::vector<Case> cases = {
      {"prose and a fence around the object",
       "Here it is:\n```json\n{\"title\": \" Plan \", \"summary\": \"\\nWe met.\\n\", "
       "\"action_items\": \"- [ ] Ann: send notes\"}\n```\nAnything else?",
       bundle("Plan", "We met.", "- [ ] Ann: send notes")},
      {"empty action items", R"({"title":"T","summary":"S","action_items":"  "})",
       bundle("T", "S", "")},
      {"non-string parts read as empty", R"({"title":"T","summary":"S","action_items":["a"]})",
       bundle("T", "S", "")},
      {"empty title", R"({"title":" ","summary":"S","action_items":"A"})", std::nullopt},
      {"empty summary", R"({"title":"T","summary":"","action_items":"A"})", std::nullopt},
      {"summary equals action items", R"({"title":"T","summary":"X","action_items":" X "})",
       std::nullopt},
      {"title equals summary", R"({"title":"Same","summary":"Same ","action_items":"A"})",
       std::nullopt},
      {"no braces", "title: T", std::nullopt},
      {"only an opening brace", R"({"title":"T")", std::nullopt},
      {"braces reversed", "} then {", std::nullopt},
      {"not JSON between the braces", "{ title: T }", std::nullopt},
      {"a second object after the first", R"({"title":"T","summary":"S"} and {"x":1})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processing::parse_bundle_output(c.answer), c.expected);
  }
}

TEST(OutputFromBundle, CarriesTheRunOfTheCombinedAnswer) {
  // The order is title, summary, action items, model, provider; the last two must reappear in the
  // output made for a single part.
  processing::BundleResult b{"T", "S", "A", "gemma3:1b", "ollama"};
  auto out = processing::output_from_bundle(b, "s1", ProcessingKind::of(Type::title), "T");
  EXPECT_EQ(out.session_id, "s1");
  EXPECT_EQ(out.output, "T");
  EXPECT_EQ(out.model, "gemma3:1b");
  EXPECT_EQ(out.provider_id, "ollama");
  EXPECT_EQ(out.kind, ProcessingKind::of(Type::title));
  EXPECT_FALSE(out.truncated);
}

// ---- The local model -----------------------------------------------------------------------

TEST(OllamaRootUrl, Table) {
  auto entry = [](std::string url) { return provider("ollama", false, std::move(url)); };
  struct Case {
    std::string setting;
    std::optional<settings::PostProcessProvider> entry;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:11434/v1/", std::nullopt, "http://127.0.0.1:11434"},
      {"http://setting:1", entry("http://entry:2/v1"), "http://entry:2"},
      {" http://setting:1/ ", entry("   "), "http://setting:1"},
      {"  ", std::nullopt, "http://localhost:11434"},
      {"", entry(""), "http://localhost:11434"},
      {"http://h/v1/v1/", std::nullopt, "http://h/v1"},
      {"http://h/api//", std::nullopt, "http://h/api"},
      {"http://h/V1", std::nullopt, "http://h/V1"},
      {"///", std::nullopt, ""},
      {"/v1/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(processing::ollama_root_url(c.setting, c.entry ? &*c.entry : nullptr), c.expected);
  }
}

TEST(FindOllamaProvider, FirstExactId) {
  // The near misses in case and spacing come first, so a loose comparison would return "a" or "b";
  // the duplicate at the end shows that the first exact match wins.
  std::vector<settings::PostProcessProvider> list = {
      provider("Ollama", false, "a"), provider("ollama ", false, "b"),
      provider("ollama", false, "c"), provider("ollama", false, "d")};
  // The result is a pointer, so the list is a named variable that outlives it; the temporary list
  // further down is only checked for null.
  const auto* found = processing::find_ollama_provider(list);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->base_url, "c");
  EXPECT_EQ(processing::find_ollama_provider({provider("openai")}), nullptr);
}

TEST(EnsureLocalModelReady, AgainstTheStandIn) {
  using State = processing::LocalModelReadiness::State;
  {
    HttpStandIn ollama;
    // Every path other than the version query gets an empty success, which is enough for the model
    // to count as present.
    ollama.set_handler([](const auto& r) {
      if (r.path() == "/api/version") return ScriptedResponse::json(200, R"({"version":"0.5.1"})");
      return ScriptedResponse::json(200, "{}");
    });
    // A blank model name selects the default, which the request body below shows to be
    // "gemma3:1b".
    EXPECT_EQ(processing::ensure_local_model_ready(ollama.url(), "  "),
              (processing::LocalModelReadiness{State::kRunning, true}));
    auto reqs = ollama.requests();
    // The order matters as well as the count: the server is probed first, and only then asked
    // about the model.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/api/version");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].target, "/api/show");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[1].body, R"({"model":"gemma3:1b"})");
  }
  {
    HttpStandIn ollama;
    // A version reply without a version still counts as running, and a 404 for the model leaves
    // the server running with the model absent.
    ollama.set_handler([](const auto& r) {
      if (r.path() == "/api/version") return ScriptedResponse::json(200, "{}");
      return ScriptedResponse::json(404, R"({"error":"model 'qwen' not found"})");
    });
    EXPECT_EQ(processing::ensure_local_model_ready(ollama.url(), " qwen "),
              (processing::LocalModelReadiness{State::kRunning, false}));
    // The name is trimmed before it is sent.
    EXPECT_EQ(ollama.requests().at(1).body, R"({"model":"qwen"})");
  }
  {
    HttpStandIn ollama;
    // An answer with an error status is treated like no server at all.
    ollama.set_fallback(ScriptedResponse::text(503, "starting"));
    EXPECT_EQ(processing::ensure_local_model_ready(ollama.url(), "m").state, State::kNotRunning);
    EXPECT_EQ(ollama.request_count(), 1u);  // no model query without a running server
  }
  EXPECT_EQ(processing::ensure_local_model_ready(HttpStandIn::unreachable_url(), "m").state,
            State::kNotRunning);
  {
    // This server accepts the request and never answers, unlike the unreachable address above, so
    // only the caller's time-out can end the wait.
    HttpStandIn silent;
    ScriptedResponse stall;
    stall.stall = true;
    silent.set_fallback(stall);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(processing::ensure_local_model_ready(silent.url(), "m").state, State::kNotRunning);
    // Gives up on its own time-out rather than waiting for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

TEST(OllamaPullBlocked, InFlightAndSixHoursAfterAFailure) {
  // The registry reads time from this clock, so the hours below pass without waiting.
  FakeClock clock;
  processing::OllamaPullRegistry registry(clock);
  EXPECT_FALSE(processing::ollama_pull_blocked("gemma3:1b", registry));

  ASSERT_TRUE(registry.try_begin("gemma3:1b"));
  EXPECT_FALSE(registry.try_begin("gemma3:1b"));  // one pull per name
  EXPECT_TRUE(processing::ollama_pull_blocked("gemma3:1b", registry));
  EXPECT_FALSE(processing::ollama_pull_blocked("Gemma3:1b", registry));  // names compare exactly
  EXPECT_FALSE(processing::ollama_pull_blocked("gemma3:1b ", registry));

  // The pull is no longer in flight, yet the name stays blocked, now because of the failure,
  // counted from this moment.
  registry.finish("gemma3:1b", false);
  EXPECT_FALSE(registry.in_flight("gemma3:1b"));
  clock.advance(std::chrono::hours(5));
  EXPECT_TRUE(processing::ollama_pull_blocked("gemma3:1b", registry));
  clock.advance(std::chrono::hours(1));  // exactly six hours: no longer held off
  EXPECT_FALSE(processing::ollama_pull_blocked("gemma3:1b", registry));
  clock.advance(std::chrono::hours(1));
  EXPECT_FALSE(processing::ollama_pull_blocked("gemma3:1b", registry));

  // A success forgets the failure at once.
  ASSERT_TRUE(registry.try_begin("llama3"));
  registry.finish("llama3", false);
  // The clock has not moved since the failure and the registry still accepts a new pull: the
  // hold-off is applied by ollama_pull_blocked and not by try_begin, so a caller has to ask for
  // it.
  ASSERT_TRUE(registry.try_begin("llama3"));
  registry.finish("llama3", true);
  EXPECT_FALSE(processing::ollama_pull_blocked("llama3", registry));
}

TEST(IsLocalBaseUrl, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:11434", true},
      {"HTTP://LocalHost:11434/v1", true},
      {"  http://127.0.0.1:1234/api ", true},
      {"http://user:pw@[::1]:11434/", true},
      {"[::1]", true},
      {"http://0.0.0.0:8080", true},
      {"localhost", true},
      {"http://ollama.localhost:11434", true},
      {"http://a.localhost", true},
      {"http://xlocalhost:1", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.2:11434", false},
      {"http://[::2]:1", false},
      {"https://api.openai.com/v1", false},
      {"http://evil.com/@localhost", false},
      {"", false},
  };
  for (const auto& [address, local] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(processing::is_local_base_url(address), local);
  }
}

}  // namespace
}  // namespace vellumio::commands

namespace vellumio::telemetry {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the event's own
// namespace, outside the unnamed one; without it a failed comparison would not print readable
// events.
void PrintTo(const RecordedAnalyticsEvent& e, std::ostream* os) {
  *os << e.name << " " << e.attributes_json;
}
}  // namespace vellumio::telemetry

namespace vellumio::commands {
namespace {

// ---- Reports -------------------------------------------------------------------------------

// Collects the payloads of the named events in arrival order.
struct EventLog {
  // Guards events, in the listener as well as where a test reads them.
  std::mutex m;
  // Event name, then payload text.
  std::vector<std::pair<std::string, std::string>> events;
  // The listener keeps a pointer to this log, so none of the named events may be sent after the
  // log is gone. The name is captured by value because the parameter is only a reference, and the
  // payload view is copied into a string for the same reason.
  void listen(app::App& app, const std::string& name) {
    app.listen(name, [this, name](std::string_view payload) {
      std::lock_guard lock(m);
      events.emplace_back(name, std::string(payload));
    });
  }
};

// One emit call has two effects, checked separately: it moves the matching stage in the registry
// and it sends an event.
TEST(ProcessingEvents, PayloadsAndStageMoves) {
  app::testing::AppFixture fx;
  auto registry =
      std::make_shared<managers::ProcessingRegistry>(std::make_shared<app::AppEventSink>(fx.app));
  fx.app.manage(registry);
  // The stage keys are the same strings the events carry as "kind", and stages keep this order, so
  // index 0 is "summary" and index 2 is "template:t1".
  registry->begin("s1", {{"summary", true}, {"title", true}, {"template:t1", false}});
  EventLog log;
  for (const char* e :
       {"session-processing-started", "session-processing-completed", "session-processing-failed"})
    log.listen(fx.app, e);

  processing::emit_processing_started(fx.app, "s1", ProcessingKind::of(Type::summary));
  EXPECT_EQ(registry->get("s1")->stages[0].state, managers::StageState::kRunning);
  processing::emit_processing_completed(fx.app, "s1", ProcessingKind::of(Type::summary));
  EXPECT_EQ(registry->get("s1")->stages[0].state, managers::StageState::kCompleted);
  EXPECT_EQ(registry->get("s1")->stages[0].message, std::nullopt);
  // This stage was never started; a failure is recorded from pending too, along with its message.
  processing::emit_processing_failed(fx.app, "s1", ProcessingKind::templated("t1"),
                                     "model said no");
  auto state = *registry->get("s1");
  EXPECT_EQ(state.stages[2].state, managers::StageState::kFailed);
  EXPECT_EQ(state.stages[2].message, "model said no");

  std::lock_guard lock(log.m);
  // Payloads are compared as text, so the order of their keys is part of what is checked.
  EXPECT_EQ(log.events,
            (std::vector<std::pair<std::string, std::string>>{
                {"session-processing-started", R"({"session_id":"s1","kind":"summary"})"},
                {"session-processing-completed", R"({"session_id":"s1","kind":"summary"})"},
                {"session-processing-failed",
                 R"({"session_id":"s1","kind":"template:t1","message":"model said no"})"}}));
}

// The registry is optional: with none registered the stage move is skipped and the event still
// goes out.
TEST(ProcessingEvents, SentWithoutARegistry) {
  app::testing::AppFixture fx;
  EventLog log;
  log.listen(fx.app, "session-processing-started");
  processing::emit_processing_started(fx.app, "s2", ProcessingKind::of(Type::title));
  std::lock_guard lock(log.m);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].second, R"({"session_id":"s2","kind":"title"})");
}

TEST(ProcessingAnalytics, EventsAndStages) {
  app::testing::AppFixture fx;
  // Without the analytics state nothing is sent and nothing fails.
  processing::track_transcript_ready(fx.app, false, 0, "empty");

  // The test keeps its own handle on the sink, so it can read what the app's telemetry state
  // recorded.
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
  processing::track_transcript_ready(fx.app, true, 42, "ok");
  processing::track_summary_generated(fx.app, ProcessingKind::of(Type::summary), "auto", true);
  processing::track_summary_generated(fx.app, ProcessingKind::templated("mine"), "auto", false);
  processing::track_summary_generated(fx.app, ProcessingKind::of(Type::transcript_cleanup),
                                      "manual", true);
  processing::track_summary_generated(fx.app, ProcessingKind::of(Type::meeting_bundle), "auto",
                                      true);

  using E = telemetry::RecordedAnalyticsEvent;
  // The plain summary reports "builtin", a template "custom_template" without its id, and every
  // other kind used here "other", the combined bundle included. Attributes come out in
  // alphabetical key order, whatever the order of the arguments.
  EXPECT_EQ(
      sink->events(),
      (std::vector<E>{
          {"meeting_transcript_ready", R"({"ready":true,"reason":"ok","segments":42})"},
          {"summary_generated", R"({"stage":"builtin","success":true,"trigger":"auto"})"},
          {"summary_generated", R"({"stage":"custom_template","success":false,"trigger":"auto"})"},
          {"summary_generated", R"({"stage":"other","success":true,"trigger":"manual"})"},
          {"summary_generated", R"({"stage":"other","success":true,"trigger":"auto"})"}}));
}

// ---- Database and vault --------------------------------------------------------------------

// A per-user scope in a temporary data folder, with its meetings database.
class ProcessingVaultTest : public ::testing::Test {
 protected:
  // The slug and the data folder are set before the database is opened, so that it is created in
  // the temporary scope. A failed assertion here keeps the test body from running with an empty
  // db_.
  void SetUp() override {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    auto db = db::MeetingDatabase::init();
    ASSERT_TRUE(db);
    db_.emplace(*db);
  }
  // The override is process-wide and would otherwise leave later tests pointing at a folder that
  // is gone.
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }

  // Rebuilds the per-user path by hand from the data folder and the slug, so it must agree with
  // the values given in SetUp.
  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  fs::path folders() const { return scope() / "vault" / "folders"; }

  // Returns void because the fatal assertion needs it; a failed insert leaves only this helper,
  // and the test itself goes on.
  void add_session(std::string id, std::optional<std::string> folder_id,
                   std::optional<std::string> video_path = std::nullopt) {
    db::MeetingSession s;
    s.id = std::move(id);
    s.title = "Old";
    s.started_at = "2026-01-01T10:00:00Z";
    s.folder_id = std::move(folder_id);
    s.video_path = std::move(video_path);
    ASSERT_TRUE(db_->insert_session(s));
  }

  // Declared before db_ so that it is destroyed after it: the database is let go while its folder
  // still exists.
  TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
};

TEST_F(ProcessingVaultTest, UpdateSessionTitle) {
  add_session("s1", "Work/m1");
  add_session("s2", "Work/m2");
  // The result has two layers: an error if the database fails, and inside it an optional that is
  // empty when no live row matched.
  auto row = processing::update_session_title(*db_, "s1", "  New title ");
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(*row);
  EXPECT_EQ((*row)->title, "  New title ");  // stored unchanged

  auto missing = processing::update_session_title(*db_, "nope", "X");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_EQ((*db_->get_session("s2"))->title, "Old");  // nothing else changed
  EXPECT_EQ((*db_->get_session("s1"))->title, "  New title ");

  auto conn = db_->get_connection();
  // The row is marked deleted directly in the table, so it still exists and only the deleted_at
  // value can make the update pass it by.
  ASSERT_TRUE(conn->execute("UPDATE sessions SET deleted_at = datetime('now') WHERE id = 's2'"));
  auto deleted = processing::update_session_title(*db_, "s2", "Y");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, std::nullopt);  // a deleted row reads as none
}

TEST_F(ProcessingVaultTest, IsMeetingFolderId) {
  // The note is what makes a folder a meeting; "plain" below exists without one and is refused.
  write_file(folders() / "Work" / "m1" / "meeting.md", "---\ntitle: M\n---\n");
  fs::create_directories(folders() / "Work" / "plain");
  EXPECT_TRUE(processing::is_meeting_folder_id("Work/m1"));
  EXPECT_FALSE(processing::is_meeting_folder_id("Work/plain"));
  EXPECT_FALSE(processing::is_meeting_folder_id("Work/missing"));
  // Once resolved this would name the real meeting "Work/m1", so it is the ".." that causes the
  // refusal.
  EXPECT_FALSE(processing::is_meeting_folder_id("Work/plain/../m1"));  // ".." never resolves
  EXPECT_FALSE(processing::is_meeting_folder_id("/abs"));
}

TEST_F(ProcessingVaultTest, DequeuePendingSummary) {
  fs::path cache = scope() / "cache";
  ASSERT_TRUE(vault::enqueue_pending_summary(cache, "s1", std::chrono::system_clock::now(),
                                             "needs_runtime"));
  ASSERT_TRUE(
      vault::enqueue_pending_summary(cache, "s2", std::chrono::system_clock::now(), std::nullopt));
  processing::dequeue_pending_summary("s1");
  // Only the named session leaves the queue; the other entry stays.
  EXPECT_EQ(*vault::pending_session_ids(cache), std::vector<std::string>{"s2"});

  fs::remove(cache / "pending-summaries.json");
  // A folder in place of the file makes reading fail whatever the user's permissions are.
  fs::create_directories(cache / "pending-summaries.json");  // unreadable queue
  // The sink has to exist before the call, as the log and the files left on disk are all this test
  // has to judge the outcome by.
  log::CaptureSink logs;
  processing::dequeue_pending_summary("s2");
  // Set aside (kept) like a queue that does not parse; the dequeue then finds nothing to do.
  EXPECT_TRUE(logs.contains(log::Level::warn, "pending-summaries.json is corrupt"));
  EXPECT_FALSE(logs.contains(log::Level::warn, "Failed to dequeue pending summary"));
  EXPECT_TRUE(fs::is_directory(cache / "pending-summaries.json.corrupt"));
}

TEST_F(ProcessingVaultTest, LoadScreenContext) {
  // Each of the other sessions lacks one thing. "novideo" shares the folder of "v1", whose sidecar
  // exists, so the missing video alone explains its empty result.
  add_session("v1", "Work/v1", "rec.mp4");
  add_session("v2", "Work/v2", "rec.mp4");
  add_session("novideo", "Work/v1");
  add_session("nofolder", std::nullopt, "rec.mp4");
  fs::path sidecar = folders() / "Work" / "v1" / "screen-context.jsonl";
  write_file(sidecar, R"({"t_ms":0,"source":"screen","frame_hash":"h1","lines":[)"
                      R"({"text":"Quarterly roadmap review","bbox":[0,0,100,3],"conf":0.9}]})"
                      "\n");
  // The folder exists but holds no sidecar, so "v2" tests the missing file and not a missing
  // folder.
  fs::create_directories(folders() / "Work" / "v2");

  auto frames = vault::markdown::read_screen_context_frames(sidecar);
  ASSERT_TRUE(frames);
  auto expected = vault::markdown::build_screen_context_outline(*frames);
  ASSERT_TRUE(expected);
  // The expected text comes from the vault's own functions, so this makes sure that it really
  // holds the recorded line before it is used for comparison.
  EXPECT_NE(expected->find("Quarterly roadmap review"), std::string::npos);

  EXPECT_EQ(processing::load_screen_context(*db_, "v1", true), expected);
  // Same session as above with everything in place: the flag alone turns the screen context off.
  EXPECT_EQ(processing::load_screen_context(*db_, "v1", false), std::nullopt);
  EXPECT_EQ(processing::load_screen_context(*db_, "v2", true), std::nullopt);        // no sidecar
  EXPECT_EQ(processing::load_screen_context(*db_, "novideo", true), std::nullopt);   // no video
  EXPECT_EQ(processing::load_screen_context(*db_, "nofolder", true), std::nullopt);  // no folder
  EXPECT_EQ(processing::load_screen_context(*db_, "missing", true), std::nullopt);
}

}  // namespace
}  // namespace vellumio::commands
