#include "stt/cloud/deepgram.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stt/cloud_fixture.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;

// One utterance whose fields need converting: the text has outer spaces, 0.0625 s is 62.5 ms, a
// word starts before zero, and the channel is a list. The second word has no punctuated_word, so
// its plain word must serve. TranscriptAndMetadata checks the converted values.
constexpr std::string_view kUtteranceReply =
    R"({"metadata":{"request_id":"r-1","duration":2.5},"results":{"utterances":[)"
    R"({"transcript":" Hello there. ","start":0.0625,"end":1.5,"confidence":0.9,"speaker":2,)"
    R"("channel":[1,0],"words":[{"word":"hello","punctuated_word":"Hello","start":-0.2,"end":0.5},)"
    R"({"word":"there","start":0.6,"end":1.5}]}]}})";

class Deepgram : public CloudTest {
 protected:
  // Made anew on each call, so services() is asked after a test has set its base URL, not once for
  // the whole fixture.
  DeepgramProvider provider() { return DeepgramProvider(services(), false); }
};

TEST_F(Deepgram, ExactRequest) {
  // Outer spaces and trailing slashes must both go before the path is appended: "/v1///" has to
  // give "/v1/listen", as the target below shows.
  set_base_url("deepgram", " " + server_.url("/v1///") + " ");
  server_.push(ScriptedResponse::json(200, std::string(kUtteranceReply)));
  TranscriptionRequest req = request();
  req.diarize = true;
  req.language = "en";
  req.bias_terms = std::vector<std::string>{"Acme", "Q3 plan"};
  auto r = provider().transcribe(req);
  ASSERT_TRUE(r) << r.error().message();
  const auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  // The target is compared as one string, so parameter order counts too. A stated language takes
  // the place of detect_language, each bias term gets its own keyterm, and the space in "Q3 plan"
  // is sent as a plus sign.
  EXPECT_EQ(sent.target,
            "/v1/listen?model=nova-3&smart_format=true&punctuate=true&utterances=true&diarize=true"
            "&language=en&keyterm=Acme&keyterm=Q3+plan");
  EXPECT_EQ(sent.header("authorization"), "Token dg-key");
  EXPECT_EQ(sent.header("content-type"), "audio/wav");
  EXPECT_EQ(sent.body, read_file(audio_));  // the file as read, not re-encoded
}

// Two choices are pinned here. Bias terms go out as keyterm when the model starts with "nova-3" in
// lower case, so "nova-3-general" qualifies, while "Nova-3" and "nova-2" get keywords. No language
// asks for detection, but an empty string counts as stated and sends "language=" with nothing
// after it.
TEST_F(Deepgram, ListenUrlTable) {
  const std::string base = server_.url("/v1");
  struct Row {
    std::string model;
    bool diarize;
    // An empty list adds no parameter. Empty and repeated terms inside a list are neither dropped
    // nor merged: "", "x", "x" gives three keyterm entries.
    std::optional<std::vector<std::string>> bias;
    std::optional<std::string> language;
    std::string query;
  };
  using Terms = std::vector<std::string>;
  const std::string head = "smart_format=true&punctuate=true&utterances=true";
  for (const Row& row : std::vector<Row>{
           {"nova-2", false, Terms{"a"}, std::nullopt,
            "model=nova-2&" + head + "&detect_language=true&keywords=a"},
           {"Nova-3", false, Terms{"a"}, "de", "model=Nova-3&" + head + "&language=de&keywords=a"},
           {"nova", false, Terms{"a"}, "", "model=nova&" + head + "&language=&keywords=a"},
           {"nova-3-general", true, Terms{"", "x", "x"}, std::nullopt,
            "model=nova-3-general&" + head +
                "&diarize=true&detect_language=true&keyterm=&keyterm=x&keyterm=x"},
           {"nova-3", false, Terms{}, std::nullopt,
            "model=nova-3&" + head + "&detect_language=true"},
           {"my model/ü", false, Terms{"C++ & ü"}, std::nullopt,
            "model=my+model%2F%C3%BC&" + head +
                "&detect_language=true&keywords=C%2B%2B+%26+%C3%BC"},
       }) {
    // Model and terms are form-encoded: a space becomes a plus, so a real plus must become %2B or
    // it would read back as a space. The letter ü is two UTF-8 bytes and gives %C3%BC.
    EXPECT_EQ(build_listen_url(settings_, row.model, row.diarize, row.bias, row.language),
              base + "/listen?" + row.query);
  }
}

// A base that is blank once spaces and slashes are stripped counts as not configured and gives the
// default quietly. One with text that does not form a URL, such as a bare word or a host with a
// space, gives the default with a warning.
TEST_F(Deepgram, UnusableBaseFallsBackToTheDefault) {
  const std::string fallback = "https://api.deepgram.com/v1/listen?model=nova-3";
  struct Row {
    std::string base;
    bool warned;
  };
  for (const Row& row :
       std::vector<Row>{{"/", false}, {"  ", false}, {"deepgram", true}, {"http://a b/v1", true}}) {
    set_base_url("deepgram", row.base);
    // A sink per row, made before the call, keeps a warning from an earlier row from satisfying a
    // later one.
    log::CaptureSink capture;
    const std::string url = build_listen_url(settings_, "nova-3", false, std::nullopt, "en");
    EXPECT_TRUE(url.starts_with(fallback)) << url;
    // Comparing with row.warned tests absence as well as presence. The message is matched in two
    // pieces, here and below, which leaves the reason between the parentheses free to vary.
    EXPECT_EQ(capture.contains(log::Level::warn, "[deepgram] configured base_url '" +
                                                     std::string(text::trim(row.base)) +
                                                     "' is not a valid URL ("),
              row.warned)
        << row.base;
    if (row.warned) {
      EXPECT_TRUE(capture.contains("); falling back to default"));
    }
  }
}

// A request with bias terms that gets 400 or 422 is sent once more without them, and the second
// reply then decides the outcome. That is why a failed retry reports "second body" and a 401 on
// the retry gives the refused-key message. Without bias terms there is nothing to take out, so a
// 400 is final.
TEST_F(Deepgram, BiasRetry) {
  struct Row {
    std::string what;
    int first;
    bool bias;
    std::optional<int> second;  // none: no second request expected
    std::string error;          // empty: success
  };
  const std::vector<Row> rows = {
      {"400 with bias, then a second 400", 400, true, 400,
       "Deepgram transcription failed with status 400 Bad Request: second body"},
      {"422 with bias, then success", 422, true, 200, ""},
      {"400 without bias", 400, false, std::nullopt,
       "Deepgram transcription failed with status 400 Bad Request: first body"},
      {"500 with bias", 500, true, std::nullopt,
       "Deepgram transcription failed with status 500 Internal Server Error: first body"
       " \u2014 the service is not answering as it should: try again in a few minutes"},
      // Only 400 and 422 can mean a refused parameter; a refused key is said so, sent once.
      {"413 with bias", 413, true, std::nullopt,
       "Deepgram transcription failed with status 413 Payload Too Large: first body"},
      {"401 with bias", 401, true, std::nullopt,
       "Deepgram refused the API key (401 Unauthorized). Change the key in Settings \u2192 "
       "Models. The service said: first body"},
      {"403 without bias", 403, false, std::nullopt,
       "Deepgram refused the API key (403 Forbidden). Change the key in Settings \u2192 "
       "Models. The service said: first body"},
      {"400 with bias, then 401", 400, true, 401,
       "Deepgram refused the API key (401 Unauthorized). Change the key in Settings \u2192 "
       "Models. The service said: second body"},
  };
  for (const Row& row : rows) {
    // A server per row starts its request count at zero and leaves no unused reply queued for the
    // next row.
    vellumio::testing::HttpStandIn server;
    set_base_url("deepgram", server.url("/v1"));
    server.push(ScriptedResponse::text(row.first, "first body"));
    if (row.second) {
      server.push(*row.second == 200 ? ScriptedResponse::json(200, std::string(kUtteranceReply))
                                     : ScriptedResponse::text(*row.second, "second body"));
    }
    TranscriptionRequest req = request();
    // A fixed language keeps detect_language out of the query, which the retry is compared with as
    // a whole further down.
    req.language = "en";
    if (row.bias) req.bias_terms = std::vector<std::string>{"Acme"};
    log::CaptureSink capture;
    auto r = provider().transcribe(req);
    // This has to stop the test on a mismatch, because the second recorded request is indexed
    // below and would not exist if no retry was made.
    ASSERT_EQ(server.request_count(), row.second ? 2u : 1u) << row.what;
    // One warning at most, even when the retry is refused with 400 as well: by then no bias is
    // left to blame.
    EXPECT_EQ(capture.count("[deepgram] rejected bias params"), row.second ? 1u : 0u);
    if (row.second) {
      EXPECT_TRUE(capture.contains(log::Level::warn, "[deepgram] rejected bias params (" +
                                                         http::status_text(row.first) +
                                                         "); retrying without bias"));
      const auto requests = server.requests();
      // The first query need only show that the term was sent. The second is matched in full,
      // which proves that the bias went and the other parameters stayed.
      EXPECT_NE(requests[0].query().find("keyterm=Acme"), std::string::npos);
      EXPECT_EQ(requests[1].query(),
                "model=nova-3&smart_format=true&punctuate=true&"
                "utterances=true&language=en");
      // The retry must carry the audio again, complete and unchanged.
      EXPECT_EQ(requests[1].body, requests[0].body);
    }
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.what << ": " << r.error().message();
      EXPECT_EQ((*r->provider_metadata)["model"], "nova-3");
    } else {
      ASSERT_FALSE(r) << row.what;
      EXPECT_EQ(r.error().message(), row.error);
    }
  }
}

// The preview of a bad body is cut at 400 characters, not bytes, while the total after it counts
// bytes. For 500 two-byte letters it keeps 400 of them, 800 bytes, and reports 1000. A byte limit
// would keep fewer letters and could split one. A short body is trimmed and gets no total.
TEST_F(Deepgram, UnparsableReplyPreview) {
  struct Row {
    std::string body, preview;
  };
  const std::string e_acute = "\u00e9";
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += e_acute;  // 500 characters, 1,000 bytes
  std::string first400;
  for (int i = 0; i < 400; ++i) first400 += e_acute;
  for (const Row& row : std::vector<Row>{
           {std::string(1000, 'x'), std::string(400, 'x') + "\u2026 (1000 bytes total)"},
           {accents, first400 + "\u2026 (1000 bytes total)"},
           {"  not json  ", "not json"},
       }) {
    // Status 200 makes sure the failure comes from parsing and not from the status check.
    server_.push(ScriptedResponse::text(200, row.body));
    auto r = provider().transcribe(request());
    ASSERT_FALSE(r);
    const std::string& m = r.error().message();
    EXPECT_TRUE(m.starts_with("Deepgram returned a response we could not parse (")) << m;
    // The parser's own wording is left open; its position is not. The bodies hold no line break,
    // so the line is 1 throughout.
    EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with("). Body started: " + row.preview)) << m;
  }
  // A 2xx body cut short.
  ScriptedResponse cut = ScriptedResponse::json(200, std::string(kUtteranceReply));
  // The body stops far short of its end, so reading fails before any parsing: the message has no
  // preview and differs from the one above.
  cut.cut_after = 20;
  server_.push(cut);
  auto r = provider().transcribe(request());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read Deepgram response body");
  // The short message leaves out the underlying cause, which full_message adds.
  EXPECT_GT(r.error().full_message().size(), r.error().message().size());
}

TEST_F(Deepgram, TranscriptAndMetadata) {
  // An empty object is a valid reply: it succeeds with no segments, and the missing metadata is
  // written as null instead of being left out.
  server_.push(ScriptedResponse::json(200, "{}"));
  TranscriptionRequest req = request();
  auto r = provider().transcribe(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->segments.empty());
  EXPECT_EQ(json::dump(*r->provider_metadata),
            R"({"model":"nova-3","provider":"deepgram","response_metadata":null,)"
            R"("routing":{"preferred_provider":null}})");

  server_.push(ScriptedResponse::json(200, std::string(kUtteranceReply)));
  // The preference is recorded under routing and nothing more; the provider reported stays
  // "deepgram".
  req.preferred_provider = "deepgram_live";
  r = provider().transcribe(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->provider, "deepgram");
  EXPECT_EQ(
      json::dump(*r->provider_metadata),
      R"({"model":"nova-3","provider":"deepgram","response_metadata":)"
      R"({"duration":2.5,"request_id":"r-1"},"routing":{"preferred_provider":"deepgram_live"}})");
  ASSERT_EQ(r->segments.size(), 1u);
  const SttSegment& s = r->segments[0];
  EXPECT_EQ(s.text, "Hello there.");
  // Speaker numbers in replies start at 0 and labels at 1, so speaker 2 becomes participant_3.
  EXPECT_EQ(s.speaker, "participant_3");
  // 62.5 ms rounds up to 63; cutting off the fraction, or rounding halves to even, would give 62.
  EXPECT_EQ(s.start_ms, 63);
  EXPECT_EQ(s.end_ms, 1500);
  EXPECT_EQ(s.confidence, 0.9);
  EXPECT_EQ(s.channel, 1u);
  EXPECT_TRUE(s.is_final);
  // The first word's start of -0.2 s is raised to 0, and its punctuated form is preferred over the
  // plain word.
  EXPECT_EQ(s.words,
            (std::vector<vault::markdown::WordTiming>{{"Hello", 0, 500}, {"there", 600, 1500}}));
}

// "text|speaker|start-end|channel|words" per segment.
std::string show(const std::vector<SttSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += " ; ";
    out += s.text + "|" + s.speaker.value_or("-") + "|" + std::to_string(s.start_ms) + "-" +
           std::to_string(s.end_ms) + "|" + (s.channel ? std::to_string(*s.channel) : "-") + "|" +
           (s.words ? std::to_string(s.words->size()) : "-");
  }
  return out;
}

// Utterances with text win. If they are blank or missing, each channel with an alternative gives
// one segment from its first alternative, with times 0-0 and its position in the list as the
// channel number. A channel without alternatives is skipped but still counts, so "hello" lands on
// channel 1.
TEST(DeepgramReply, MappingTable) {
  struct Row {
    std::string what, utterances, channels, segments;
  };
  // The extra text must begin with its own comma. The negative start stays as -200 ms in the
  // segment, unlike a word's start, which is raised to 0.
  auto u = [](std::string extra) {
    return R"({"transcript":"hi","start":-0.2,"end":1)" + extra + "}";
  };
  // A channel that is absent or an empty list reads as 1, while a stated 0 is kept. An empty word
  // list comes out as no list.
  const std::vector<Row> rows = {
      {"no speaker, no channel, no words", "[" + u("") + "]", "null", "hi|-|-200-1000|1|-"},
      {"speaker 0, channel 0, empty words", "[" + u(R"(,"speaker":0,"channel":0,"words":[])") + "]",
       "null", "hi|participant_1|-200-1000|0|-"},
      {"empty channel list", "[" + u(R"(,"channel":[])") + "]", "null", "hi|-|-200-1000|1|-"},
      {"blank utterances give way to the channels",
       R"([{"transcript":"  ","start":0,"end":1,"words":[{"word":"x","start":0,"end":1}]}])",
       R"([{"alternatives":[]},{"alternatives":[{"transcript":" hello ","confidence":0.5},)"
       R"({"transcript":"other"}]}])",
       "hello|-|0-0|1|-"},
      {"utterances win over channel texts", "[" + u("") + "]",
       R"([{"alternatives":[{"transcript":"different"}]}])", "hi|-|-200-1000|1|-"},
      {"no utterances key", "null", R"([{"alternatives":[{"transcript":"a"}]}])", "a|-|0-0|0|-"},
  };
  for (const Row& row : rows) {
    const std::string body =
        R"({"results":{"utterances":)" + row.utterances + R"(,"channels":)" + row.channels + "}}";
    auto reply = parse_deepgram_response(body);
    ASSERT_TRUE(reply) << row.what << ": " << reply.error().message();
    EXPECT_EQ(show(deepgram_transcript(*reply, "nova-3", TranscriptionRequest{}).segments),
              row.segments)
        << row.what;
  }
  // Null in place of the two top-level objects still parses and yields an empty transcript.
  auto reply = parse_deepgram_response(R"({"results":null,"metadata":null})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(deepgram_transcript(*reply, "m", {}).segments.empty());
}

// One bad field refuses the whole reply; the utterance is not dropped or patched with a default.
// Repeated keys and text after the closing brace are refused as well.
TEST(DeepgramReply, RefusedReplies) {
  struct Row {
    std::string body, cause;
  };
  // Complete by itself, so whatever a row adds to it is the sole cause of the refusal. 4294967296,
  // for example, is one more than 32 bits can hold.
  const std::string utterance = R"("transcript":"a","start":0,"end":1)";
  for (const Row& row : std::vector<Row>{
           {R"({"results":{"utterances":[{)" + utterance + R"(,"channel":"1"}]}})",
            "data did not match any variant of untagged enum DeepgramChannelRef"},
           {R"({"results":{"utterances":[{)" + utterance + R"(,"channel":[1,-1]}]}})",
            "data did not match any variant of untagged enum DeepgramChannelRef"},
           {R"({"results":{"utterances":[{)" + utterance + R"(,"speaker":4294967296}]}})",
            "invalid value: integer `4294967296`, expected u32"},
           {R"({"results":{"utterances":[{)" + utterance + R"(,"speaker":1.5}]}})",
            "invalid type: floating point `1.5`, expected u32"},
           {R"({"results":{"utterances":[{"transcript":"a","start":0}]}})", "missing field `end`"},
           {R"({"results":{"utterances":[{)" + utterance + R"(}],"channels":[{}]}})",
            "missing field `alternatives`"},
           {R"({"results":{"utterances":[{)" + utterance +
                R"(,"words":[{"word":"a","start":0}]}]}})",
            "missing field `end`"},
           {R"({"results":{}} {})", "trailing characters"},
           {R"({"results":{"channels":[],"channels":[]}})", "duplicate key `channels`"},
       }) {
    auto r = parse_deepgram_response(row.body);
    ASSERT_FALSE(r) << row.body;
    EXPECT_NE(r.error().message().find(row.cause), std::string::npos) << r.error().message();
    EXPECT_TRUE(
        r.error().message().starts_with("Deepgram returned a response we could not parse ("));
  }
  // The largest speaker number still reads.
  auto r = parse_deepgram_response(R"({"results":{"utterances":[{)" + utterance +
                                   R"(,"speaker":4294967295,"channel":4294967295}]}})");
  ASSERT_TRUE(r) << r.error().message();
  auto t = deepgram_transcript(*r, "m", {});
  // Adding 1 to the largest 32-bit number needs a wider type: in 32 bits the label would wrap
  // round to participant_0.
  EXPECT_EQ(t.segments.at(0).speaker, "participant_4294967296");
}

}  // namespace
}  // namespace vellumio::stt
