/*
 * Checks what the cloud speech-to-text providers have in common: turning seconds into
 * milliseconds, picking a model and a base URL, handling credentials, and wording failures. The
 * first three tests call free functions with plain values, while the fixture tests run real
 * provider objects against a loopback server. A table of provider descriptions drives those loops,
 * so one test body covers four services. Providers reach the settings and the account through
 * callbacks into the fixture, so what a test changes there also affects a provider that already
 * exists.
 */
#include "stt/cloud/cloud_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "stt/cloud/deepgram.h"
#include "stt/cloud/groq.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud/vellumio_cloud.h"
#include "stt/cloud_fixture.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::ScriptedResponse;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SecondsToMs, RoundsHalfAwayFromZeroAndSaturates) {
  struct Row {
    double seconds;
    int64_t ms;
    uint64_t unsigned_ms;
  };
  // NaN fails each ordered comparison, so a clamp built on comparisons alone would let it through
  // to the cast. Both forms must give 0 for it.
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // 12.3456 s is 12345.6 ms and rounds up to 12346. 1e300 and the infinities lie outside the
  // 64-bit range, where a plain cast from double is undefined, so they must stop at the limits of
  // each result type.
  for (const Row& r : std::vector<Row>{
           {0.0625, 63, 63},   // a half goes away from zero, not to the even neighbour
           {-0.0625, -63, 0},  // negatives stay negative only in the signed form
           {12.3456, 12346, 12346},
           {13, 13000, 13000},
           {-0.2, -200, 0},
           {nan, 0, 0},
           {1e300, kMax, std::numeric_limits<uint64_t>::max()},
           {-1e300, kMin, 0},
           {inf, kMax, std::numeric_limits<uint64_t>::max()},
           {-inf, kMin, 0},
       }) {
    EXPECT_EQ(seconds_to_ms(r.seconds), r.ms) << r.seconds;
    EXPECT_EQ(seconds_to_unsigned_ms(r.seconds), r.unsigned_ms) << r.seconds;
  }
}

// An override wins only when it names this very provider and its model is not empty. Next comes
// the entry of the map chosen by the dictation flag, and an empty entry there gives way to the
// default that the caller passes in.
TEST(CloudModel, ResolutionTable) {
  struct Row {
    std::string what;
    std::optional<SttOverride> override_;
    std::string provider;
    bool dictation;
    std::string meeting_model;  // meeting_stt_models entry of `provider` ("" = empty entry)
    std::string dictation_model;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"override for this provider", SttOverride{"deepgram", "nova-2"}, "deepgram", false,
       "nova-3-medical", "", "nova-2"},
      {"override with an empty model", SttOverride{"deepgram", ""}, "deepgram", false,
       "nova-3-medical", "", "nova-3-medical"},
      {"override for another provider", SttOverride{"openai_stt", "whisper-large-v3"}, "groq",
       false, "", "", "whisper-large-v3-turbo"},
      {"deepgram_live override ignored", SttOverride{"deepgram_live", "nova-2"}, "deepgram", false,
       "", "", "nova-3"},
      {"empty configured model", std::nullopt, "openai_stt", false, "", "", "whisper-1"},
      {"configured model keeps its spaces", std::nullopt, "openai_stt", false, " gpt-4o ", "",
       " gpt-4o "},
      {"dictation reads the dictation map", std::nullopt, "vellumio_cloud", true, "meeting-m",
       "dictation-m", "dictation-m"},
      {"dictation never falls back to the meeting map", std::nullopt, "vellumio_cloud", true,
       "meeting-m", "", "x-ai/grok-stt-1.0"},
  };
  const std::map<std::string, std::string> defaults = {{"deepgram", "nova-3"},
                                                       {"openai_stt", "whisper-1"},
                                                       {"groq", "whisper-large-v3-turbo"},
                                                       {"vellumio_cloud", "x-ai/grok-stt-1.0"}};
  for (const Row& r : rows) {
    settings::AppSettings s = settings::get_default_settings();
    // Both maps get the row's text even when it is empty, so "" tests an entry that is present but
    // blank, and a model from the default settings cannot decide the result.
    s.meeting_stt_models[r.provider] = r.meeting_model;
    s.dictation_stt_models[r.provider] = r.dictation_model;
    TranscriptionRequest req;
    req.stt_override = r.override_;
    EXPECT_EQ(resolve_cloud_model(req, s, r.dictation, r.provider, defaults.at(r.provider)),
              r.expected)
        << r.what;
  }
}

TEST(CloudBaseUrl, FirstEntryTrimmedAndStripped) {
  settings::AppSettings s = settings::get_default_settings();
  // Replaces the whole provider list, so nothing is left over from the case before, and keeps the
  // given order, which decides between two entries with the same id.
  auto set = [&](std::vector<std::pair<std::string, std::string>> entries) {
    s.meeting_stt_providers.clear();
    for (auto& [id, url] : entries) {
      settings::MeetingSttProvider p;
      p.id = id;
      p.base_url = url;
      s.meeting_stt_providers.push_back(p);
    }
  };
  set({{"groq", " http://h/openai/v1// "}});
  // The white space has to go before the slashes: in this value a blank follows the last slash and
  // would otherwise shield both. Slashes inside the path stay.
  EXPECT_EQ(configured_base_url(s, "groq"), "http://h/openai/v1");
  set({{"groq", "/"}});
  // Stripping the slash leaves nothing, and an empty result is reported as no configured URL
  // instead of as an empty string.
  EXPECT_EQ(configured_base_url(s, "groq"), std::nullopt);
  set({{"groq", "\u2003 \t"}});  // Unicode white space only
  EXPECT_EQ(configured_base_url(s, "groq"), std::nullopt);
  // Only the first entry of an id counts, even when it is empty.
  set({{"openai_stt", ""}, {"openai_stt", "http://second/v1"}});
  EXPECT_EQ(configured_base_url(s, "openai_stt"), std::nullopt);
  set({{"OpenAI_STT", "http://other/v1"}});
  // Ids are compared with case, so this entry does not belong to "openai_stt".
  EXPECT_EQ(configured_base_url(s, "openai_stt"), std::nullopt);
}

// The behaviour every cloud provider shares, provider by provider.
struct Flavour {
  std::string id;
  std::function<SttProviderPtr(CloudServices, bool)> make;
  // The whole error message expected without a credential, compared for equality.
  std::string no_credential;
  std::string service;
  bool bare_status;  // the own cloud writes the code alone
};

// The own cloud must stay first, because the credential test takes its message from index 0.
std::vector<Flavour> flavours() {
  return {
      {"vellumio_cloud",
       [](CloudServices s, bool d) { return std::make_shared<VellumioCloudProvider>(s, d); },
       "Not signed in. Sign in to use Vellumio Cloud transcription.", "Vellumio Cloud", true},
      {"deepgram", [](CloudServices s, bool d) { return std::make_shared<DeepgramProvider>(s, d); },
       "Deepgram API key is not configured for meeting transcription", "Deepgram", false},
      {"openai_stt",
       [](CloudServices s, bool d) { return std::make_shared<OpenAiSttProvider>(s, d); },
       "OpenAI API key is not configured for meeting transcription", "OpenAI", false},
      {"groq", [](CloudServices s, bool d) { return std::make_shared<GroqProvider>(s, d); },
       "Groq API key is not configured for meeting transcription", "Groq", false},
  };
}

class CloudCommon : public CloudTest {
 protected:
  // The base set-up has to run first: it points the provider entries at the loopback server and
  // fills in the API keys. The token and the user added here are what the own cloud needs in place
  // of a key.
  void SetUp() override {
    CloudTest::SetUp();
    auth_->token = "tok";
    auth_->user = true;
  }
};

TEST_F(CloudCommon, NoCredentialFailsBeforeReadingTheFile) {
  for (const Flavour& f : flavours()) {
    // The assignment replaces the whole map, so the provider under test has the only entry, and
    // that entry is blank. White space alone must count as no key.
    settings_.meeting_stt_api_keys = {{f.id, "   "}};
    auth_->token = std::nullopt;
    auto provider = f.make(services(), false);
    EXPECT_EQ(provider->id(), f.id);
    TranscriptionRequest req = request();
    req.audio_path = tmp_ / "missing.wav";  // a read would fail differently
    EXPECT_FALSE(provider->is_available(req)) << f.id;
    auto r = provider->transcribe(req);
    ASSERT_FALSE(r) << f.id;
    EXPECT_EQ(r.error().message(), f.no_credential);
  }
  // The own cloud also counts a missing account service and an empty token as signed out, and
  // reads no settings then.
  VellumioCloudProvider cloud(services(), false);
  auth_->token = "";
  EXPECT_FALSE(cloud.is_available(request()));
  // With this flag off the account callback returns null. The token is made good again on the next
  // line, so only the missing account can explain the refusal.
  auth_registered_ = false;
  auth_->token = "tok";
  EXPECT_FALSE(cloud.is_available(request()));
  // Zeroed here so that the count covers just the transcribe call below and not the calls made
  // earlier in the test.
  settings_reads_ = 0;
  EXPECT_EQ(cloud.transcribe(request()).error().message(), flavours()[0].no_credential);
  EXPECT_EQ(settings_reads_, 0);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CloudCommon, KeyIsSentTrimmedAndDictationKeepsMeetingKeys) {
  // The white space differs on purpose: a tab, a no-break space and plain blanks all have to be
  // gone from the authorization header.
  settings_.meeting_stt_api_keys = {
      {"deepgram", " dg \t"}, {"openai_stt", "\u00a0oa "}, {"groq", " gq"}};
  // The two model maps hold different names, so the reported model shows which one was read. The
  // keys exist only in the meeting map, although the providers are made for dictation.
  settings_.dictation_stt_models = {
      {"deepgram", "dict-dg"}, {"openai_stt", "dict-oa"}, {"groq", "dict-gq"}};
  settings_.meeting_stt_models = {
      {"deepgram", "meet-dg"}, {"openai_stt", "meet-oa"}, {"groq", "meet-gq"}};
  server_.set_fallback(ScriptedResponse::json(200, "{}"));
  const std::map<std::string, std::string> auth = {
      {"deepgram", "Token dg"}, {"openai_stt", "Bearer oa"}, {"groq", "Bearer gq"}};
  // Advances only for providers that are really called. Each must send exactly one request, or the
  // index would point at another provider's header.
  size_t n = 0;
  for (const Flavour& f : flavours()) {
    // The own cloud signs in with the account token and has no row in the table of expected
    // headers, so the lookup below would throw.
    if (f.id == "vellumio_cloud") continue;
    auto provider = f.make(services(), /*dictation=*/true);
    EXPECT_TRUE(provider->is_available(request()));
    auto r = provider->transcribe(request());
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << f.id << ": " << r.error().message();
    const auto sent = server_.requests().at(n++);
    EXPECT_EQ(sent.header("authorization"), auth.at(f.id));
    EXPECT_EQ((*r->provider_metadata)["model"], settings_.dictation_stt_models.at(f.id));
  }
}

TEST_F(CloudCommon, StatusErrors) {
  struct Row {
    int status;
    bool cut;  // the body is lost mid-way
    std::string bare, full;
  };
  const std::vector<Row> rows = {
      {503, false, "503: busy", "503 Service Unavailable: busy"},
      {599, false, "599: busy", "599 <unknown status code>: busy"},
      {429, false, "429: busy", "429 Too Many Requests: busy"},
      {500, true, "500", "500 Internal Server Error"},
      {413, false, "413: busy", "413 Payload Too Large: busy"},
  };
  // What a person can do about a refusal that a later try may cure, after the service's words.
  const auto advice = [](int status) -> std::string {
    // 413 matches neither branch, so its message ends with the service's own words.
    if (status == 429)
      return " \u2014 the service is limiting requests: wait a minute, then try again";
    if (status >= 500)
      return " \u2014 the service is not answering as it should: try again in a few minutes";
    return "";
  };
  for (const Flavour& f : flavours()) {
    auto provider = f.make(services(), false);
    for (const Row& row : rows) {
      ScriptedResponse answer = ScriptedResponse::text(row.status, "busy");
      if (row.cut) {
        // The reply promises 500 bytes but stops after 10. The status has arrived by then, so it
        // is still reported, without the colon and without the fragment of the body.
        answer.body = std::string(500, 'x');
        answer.cut_after = 10;
      }
      server_.push(answer);
      auto r = provider->transcribe(request());
      ASSERT_FALSE(r);
      // For 503, Deepgram's message starts "Deepgram transcription failed with status 503 Service
      // Unavailable: busy", while the own cloud writes "503: busy". The advice follows in both.
      EXPECT_EQ(r.error().message(), f.service + " transcription failed with status " +
                                         (f.bare_status ? row.bare : row.full) + advice(row.status))
          << f.id;
    }
  }
}

TEST_F(CloudCommon, FileAndTransportFailures) {
  for (const Flavour& f : flavours()) {
    auto provider = f.make(services(), false);
    TranscriptionRequest req = request();
    req.audio_path = tmp_ / "missing.wav";
    auto r = provider->transcribe(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Failed to read meeting audio file '" + req.audio_path.string() + "'");
    // The short message names the path, and the full one adds the system's reason after a colon.
    EXPECT_EQ(r.error().full_message(), r.error().message() + ": No such file or directory");

    const std::string nowhere = vellumio::testing::HttpStandIn::unreachable_url("/v1");
    // The provider already exists at this point; the new address reaches it through the settings
    // callback.
    set_base_url(f.id, nowhere);
    r = provider->transcribe(request());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find("transcription failed"), std::string::npos);
    EXPECT_NE(r.error().message().find("127.0.0.1"), std::string::npos) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(
        " \u2014 the service cannot be reached: check the network connection and the "
        "service's address, then try again"))
        << r.error().message();
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CloudCommon, StalledServiceFailsWithTheTransportError) {
  // Production bounds: 30 s to connect, 600 s without a byte either way.
  const http::Timeouts bounds = cloud_timeouts();
  EXPECT_EQ(bounds.connect, std::chrono::milliseconds(30'000));
  EXPECT_EQ(bounds.inactivity, std::chrono::milliseconds(600'000));
  EXPECT_FALSE(bounds.total);  // a long upload that keeps moving is never cut
  // The fixture builds its services without naming timeouts, so the default member has to carry
  // the production bounds.
  EXPECT_EQ(CloudServices{}.timeouts.inactivity, bounds.inactivity);

  CloudServices quick = services();
  // Only the inactivity bound is shortened. With the production value each provider would hold the
  // test for 600 s.
  quick.timeouts.inactivity = std::chrono::milliseconds(300);
  vellumio::testing::ScriptedResponse stall;
  stall.stall = true;
  server_.set_fallback(stall);
  for (const Flavour& f : flavours()) {
    auto r = f.make(quick, false)->transcribe(request());
    ASSERT_FALSE(r) << f.id;
    // The error code must survive the rewording, so that callers can recognise a timeout without
    // reading the text.
    EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::timed_out)) << f.id;
    EXPECT_EQ(r.error().message().find("transcription failed"), std::string::npos);
    EXPECT_TRUE(r.error().message().ends_with(
        " \u2014 the service did not answer in time: try again in a few minutes"))
        << r.error().message();
  }
}

}  // namespace
}  // namespace vellumio::stt
