/*
 * Runs the provider against a scripted local server and checks both directions: the exact request
 * it sends, and the segments, metadata or error it makes of the reply. The fixture signs a user in
 * and sets a plain 200 reply as the fallback; a test pushes its own reply just before a call when
 * the answer matters. Requests are read back from the server after the call, the latest one last.
 * A new provider is built for every call, so changes to auth_, settings_ or the base address
 * between calls are picked up.
 */
#include "stt/cloud/vellumio_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "stt/cloud_fixture.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;

// Standard Base64 with padding, written out here so the body check does not lean on the code
// under test.
std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for an input shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and overwrite the bits of its neighbours.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
  }
  if (i + 1 == in.size()) {
    // One byte left over fills two characters, the second padded with zero bits: "M" gives "TQ==".
    uint32_t n = uint8_t(in[i]) << 16;
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over fill three characters: "Ma" gives "TWE=".
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += abc[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

class OwnCloud : public CloudTest {
 protected:
  void SetUp() override {
    // Runs first, so the token, user flag and fallback set below are the values a test starts
    // with.
    CloudTest::SetUp();
    auth_->token = "tok-1";
    auth_->user = true;
    server_.set_fallback(ScriptedResponse::json(200, R"({"text":"hi"})"));
  }
  VellumioCloudProvider provider() { return VellumioCloudProvider(services(), false); }
};

TEST_F(OwnCloud, ExactBodyBytes) {
  const std::string data = base64(read_file(audio_));
  ASSERT_EQ(data.size() % 4, 0u);
  struct Row {
    std::optional<double> duration;
    std::optional<std::string> language;
    std::optional<std::vector<std::string>> bias;
    std::string body;
  };
  // The Base64 text can be pasted into the JSON as it is, because its alphabet has no character
  // that JSON requires to be escaped.
  const std::string audio = R"("input_audio":{"data":")" + data + R"(","format":"wav"},)";
  // Bodies are compared as text, so key order (alphabetical) and the lack of spaces count too. The
  // rows separate unset from empty: an unset field drops its key, whereas an empty language is
  // sent as "", an empty term list still gives "Glossary: .", and a NaN duration becomes null.
  const std::vector<Row> rows = {
      {12.5, "en", std::vector<std::string>{"Acme", "Q3 plan"},
       R"({"duration_seconds":12.5,)" + audio +
           R"("language":"en","model":"x-ai/grok-stt-1.0","prompt":"Glossary: Acme, Q3 plan.",)"
           R"("service":"transcription","session_id":"s1"})"},
      {std::nan(""), "", std::vector<std::string>{},
       R"({"duration_seconds":null,)" + audio +
           R"("language":"","model":"x-ai/grok-stt-1.0","prompt":"Glossary: .",)"
           R"("service":"transcription","session_id":"s1"})"},
      {std::nullopt, std::nullopt, std::nullopt,
       "{" + audio + R"("model":"x-ai/grok-stt-1.0","service":"transcription","session_id":"s1"})"},
  };
  for (const Row& row : rows) {
    TranscriptionRequest req = request();
    req.duration_seconds = row.duration;
    req.language = row.language;
    req.bias_terms = row.bias;
    auto r = provider().transcribe(req);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(r) << r.error().message();
    const auto sent = server_.requests().back();
    EXPECT_EQ(sent.body, row.body);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/cloud-ai-proxy");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent.header("content-type"), "application/json");
  }
}

TEST_F(OwnCloud, DeviceHeaderOnlyForASignedInUser) {
  ASSERT_TRUE(provider().transcribe(request()));
  EXPECT_EQ(server_.requests().back().header("x-vellumio-device-id"), "device-1");
  auth_->user = false;  // a token but no user reported
  ASSERT_TRUE(provider().transcribe(request()));
  EXPECT_FALSE(server_.requests().back().has_header("x-vellumio-device-id"));
  // Still 1 after two requests: without a user the device id is not even asked for, rather than
  // fetched and then left out.
  EXPECT_EQ(auth_->device_id_calls, 1);
}

TEST_F(OwnCloud, EndpointFromSettingsOrApiBase) {
  // The slash and the space at the end check the trimming: the expected target further down has a
  // single slash between "/base" and "/api".
  ScopedEnv api("VELLUMIO_API_URL", server_.url("/base/") + " ");
  // A configured address is the whole endpoint: nothing is appended.
  set_base_url("vellumio_cloud", " " + server_.url("/custom/proxy") + "/ ");
  ASSERT_TRUE(provider().transcribe(request()));
  EXPECT_EQ(server_.requests().back().target, "/custom/proxy");
  // Each of these is empty once spaces and slashes are trimmed, so it counts as not configured;
  // the address then comes from the environment, and this time the proxy path is appended.
  for (std::string blank : {"/", "   ", ""}) {
    set_base_url("vellumio_cloud", blank);
    ASSERT_TRUE(provider().transcribe(request()));
    EXPECT_EQ(server_.requests().back().target, "/base/api/cloud-ai-proxy") << blank;
  }
}

TEST_F(OwnCloud, StatusMessages) {
  // A 401 gives a fixed message that leaves out the server's text, while the 403 below keeps both
  // the status and the body.
  server_.push(ScriptedResponse::text(401, "token expired"));
  EXPECT_EQ(provider().transcribe(request()).error().message(),
            "Your Vellumio session expired and could not be renewed. Open the Vellumio window "
            "to sign back in, then try again.");
  server_.push(ScriptedResponse::text(403, "no plan"));
  EXPECT_EQ(provider().transcribe(request()).error().message(),
            "Vellumio Cloud transcription failed with status 403: no plan");
  EXPECT_EQ(server_.request_count(), 2u);  // never a second attempt
}

TEST_F(OwnCloud, ModelAndMetadata) {
  TranscriptionRequest req = request();
  req.stt_override = SttOverride{"vellumio_cloud", "m1"};
  req.preferred_provider = "vellumio_cloud";
  auto r = provider().transcribe(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::json::parse(server_.requests().back().body)["model"], "m1");
  EXPECT_EQ(r->provider, "vellumio_cloud");
  EXPECT_EQ(
      json::dump(*r->provider_metadata),
      R"({"model":"m1","provider":"vellumio_cloud","routing":{"preferred_provider":"vellumio_cloud"}})");
  // An override with an empty model name falls through to the model configured for the provider.
  // The unset preference then shows as an explicit null in the metadata, not as a missing key.
  req.stt_override = SttOverride{"vellumio_cloud", ""};
  req.preferred_provider.reset();
  settings_.meeting_stt_models["vellumio_cloud"] = "configured";
  r = provider().transcribe(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      json::dump(*r->provider_metadata),
      R"({"model":"configured","provider":"vellumio_cloud","routing":{"preferred_provider":null}})");
}

// Segments written compactly: "text@start-end" and, for segments with word timings,
// "[w@s-e w@s-e]".
std::string show(const std::vector<SttSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += " | ";
    out += s.text + "@" + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms);
    // Checked here so that every segment passing through show() is covered. These checks do not
    // end the test; the text is still built and compared.
    EXPECT_TRUE(s.is_final);
    EXPECT_FALSE(s.speaker || s.confidence || s.channel);
    if (s.words) {
      out += " [";
      for (size_t i = 0; i < s.words->size(); ++i) {
        const auto& w = (*s.words)[i];
        out += (i ? " " : "") + w.text + "@" + std::to_string(w.start_ms) + "-" +
               std::to_string(w.end_ms);
      }
      out += "]";
    }
  }
  return out;
}

// The words follow one another without a pause, 0.6 s each, and none ends a sentence, so the only
// thing left to split them is the length of the segment. Doubled braces are how fmt writes a
// literal brace.
std::string thirty_words() {
  std::string words;
  for (int i = 0; i < 30; ++i) {
    words += (i ? "," : "") +
             fmt::format(R"({{"word":"w{}","start":{},"end":{}}})", i + 1, i * 0.6, (i + 1) * 0.6);
  }
  return R"({"words":[)" + words + "]}";
}

TEST_F(OwnCloud, ReplyMapping) {
  struct Row {
    std::string what, reply;
    std::optional<double> duration;
    std::string segments;
  };
  // Pauses decide the first rows: 0.1 s keeps "a b" together and 1.1 s splits off "c", while a
  // full stop followed by 0.5 s does not split. Times are repaired instead of rejected: an end
  // before its start is raised to the start, a missing word start counts as 0, and a negative
  // start becomes 0. Entries with blank or missing text vanish. Sources are tried in the order
  // words, segments, result, text; a blank result still wins over text and leaves no segments.
  const std::vector<Row> rows = {
      {"gap",
       R"({"words":[{"word":"a","start":0.0,"end":0.4},{"word":"b","start":0.5,"end":0.9},)"
       R"({"word":"c","start":2.0,"end":2.3}]})",
       std::nullopt, "a b@0-900 [a@0-400 b@500-900] | c@2000-2300 [c@2000-2300]"},
      {"sentence too short to split",
       R"({"words":[{"word":"hello.","start":0,"end":0.5},{"word":"world","start":1.0,"end":1.2}]})",
       std::nullopt, "hello. world@0-1200 [hello.@0-500 world@1000-1200]"},
      {"sentence split",
       R"({"words":[{"word":"hello.","start":0,"end":0.5},{"word":"world","start":1.6,"end":1.8}]})",
       std::nullopt, "hello.@0-500 [hello.@0-500] | world@1600-1800 [world@1600-1800]"},
      {"odd words: end before start, no start, blank, untrimmed",
       R"({"words":[{"word":" x ","start":1,"end":0.5},{"word":"y"},{"word":"  "},{"end":3}]})",
       std::nullopt, "x y@1000-1000 [x@1000-1000 y@0-0]"},
      {"blank words give way to segments",
       R"({"words":[{"word":" "}],"segments":[{"text":" x ","start":1,"end":2}],"text":"t"})",
       std::nullopt, "x@1000-2000"},
      {"segment ends",
       R"({"segments":[{"text":"a","start":3},{"text":"b","start":-1,"end":2},)"
       R"({"text":"  "},{"start":1}]})",
       std::nullopt, "a@3000-3000 | b@0-2000"},
      {"result over text", R"({"result":"a","text":"b"})", 12.5, "a@0-12500"},
      {"blank result hides text", R"({"result":"   ","text":"b"})", 12.5, ""},
      {"text from 0 to 0 without a duration", R"({"text":" t ","segments":[],"words":[]})",
       std::nullopt, "t@0-0"},
      {"nulls are absent", R"({"result":null,"text":"t","segments":null,"words":null})",
       std::nullopt, "t@0-0"},
      {"nothing usable", R"({"unknown":[1,2]})", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    server_.push(ScriptedResponse::json(200, row.reply));
    TranscriptionRequest req = request();
    req.duration_seconds = row.duration;
    auto r = provider().transcribe(req);
    ASSERT_TRUE(r) << row.what << ": " << r.error().message();
    EXPECT_EQ(show(r->segments), row.segments) << row.what;
  }
  server_.push(ScriptedResponse::json(200, thirty_words()));
  auto r = provider().transcribe(request());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->segments.size(), 2u);
  // A segment closes after 24 words: 24 * 0.6 s = 14.4 s. The other six run from there to 18 s.
  EXPECT_EQ(r->segments[0].words->size(), 24u);
  EXPECT_EQ(r->segments[0].start_ms, 0);
  EXPECT_EQ(r->segments[0].end_ms, 14400);
  EXPECT_EQ(r->segments[1].words->size(), 6u);
  EXPECT_EQ(r->segments[1].start_ms, 14400);
  EXPECT_EQ(r->segments[1].end_ms, 18000);
}

TEST_F(OwnCloud, UndecodableRepliesFail) {
  struct Row {
    std::string reply, error;
  };
  // All of these arrive with status 200, so the failure comes from decoding alone. A repeated key
  // is an error, not last-one-wins, and the string "1" is not converted to a number.
  for (const Row& row : std::vector<Row>{
           {R"({"text":"a","text":"b"})", "duplicate key"},
           {R"({"text":"a"} x)", "trailing characters"},
           {R"({"words":"x"})", "invalid type: string \"x\", expected a sequence"},
           {R"({"segments":[{"start":"1"}]})", "invalid type: string \"1\", expected f64"},
           {"[]", "invalid type: sequence, expected struct ProxyTranscriptionResponse"},
       }) {
    server_.push(ScriptedResponse::json(200, row.reply));
    auto r = provider().transcribe(request());
    ASSERT_FALSE(r) << row.reply;
    // Only a part of the message is compared, so text around it may change without breaking the
    // test.
    EXPECT_NE(r.error().message().find(row.error), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace vellumio::stt
