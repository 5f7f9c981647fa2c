#include "stt/cloud/openai_stt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stt/cloud/groq.h"
#include "stt/cloud_fixture.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::MultipartPart;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

// A body that does not parse is recorded as a failure together with its text, and the caller gets
// an empty list instead of an aborted test. The boundary comes from the request's own content-type
// header, so a header that does not match the body shows up here as well.
std::vector<MultipartPart> parts_of(const RecordedRequest& r) {
  auto parts = vellumio::testing::parse_multipart(
      r.body, vellumio::testing::multipart_boundary(r.header("content-type")));
  EXPECT_TRUE(parts) << r.body;
  return parts.value_or(std::vector<MultipartPart>{});
}

// "name=value" per text part; the file part as "file:<name>:<type>".
std::vector<std::string> show(const std::vector<MultipartPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    if (p.file_name) {
      out.push_back(p.name + ":" + *p.file_name + ":" + p.content_type.value_or("-"));
    } else {
      // Text fields must carry no content type of their own; the file part is the one that may
      // have it.
      EXPECT_FALSE(p.content_type) << p.name;
      out.push_back(p.name + "=" + p.data);
    }
  }
  return out;
}

class OpenAiStyle : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    server_.set_fallback(ScriptedResponse::json(200, R"({"text":"ok"})"));
  }
};

// Sends one request per row and compares the complete list of parts, so an extra, missing or
// reordered field fails the row.
TEST_F(OpenAiStyle, FormPartsInOrder) {
  // The spaces around the address and the doubled slash at its end must be stripped: the target
  // checked below is exactly /v1/audio/transcriptions.
  set_base_url("openai_stt", " " + server_.url("/v1//") + "  ");
  struct Row {
    std::string provider, model;
    // No value leaves the language part out, while an empty string is still sent as "language=".
    std::optional<std::string> language;
    // No value means no prompt part. A list without terms still produces one, "Glossary: .", so
    // the two cases must stay distinct.
    std::optional<std::vector<std::string>> bias;
    std::vector<std::string> parts;  // after the file part
  };
  using Terms = std::vector<std::string>;
  // The model decides the reply format for OpenAI: gpt-4o-transcribe gets plain json and no
  // granularity field, but "GPT-4o" in capitals is treated like whisper-1. Groq asks for
  // verbose_json even for gpt-4o, and sends no timestamp_granularities[] field in either of its
  // rows.
  const std::vector<Row> rows = {
      {"openai_stt",
       "whisper-1",
       "en",
       Terms{"Acme", "Q3 plan"},
       {"model=whisper-1", "response_format=verbose_json", "timestamp_granularities[]=segment",
        "language=en", "prompt=Glossary: Acme, Q3 plan."}},
      {"openai_stt",
       "gpt-4o-transcribe",
       "",
       Terms{},
       {"model=gpt-4o-transcribe", "response_format=json", "language=", "prompt=Glossary: ."}},
      {"openai_stt",
       "GPT-4o",
       std::nullopt,
       std::nullopt,
       {"model=GPT-4o", "response_format=verbose_json", "timestamp_granularities[]=segment"}},
      {"groq",
       "gpt-4o",
       "de",
       std::nullopt,
       {"model=gpt-4o", "response_format=verbose_json", "language=de"}},
      {"groq",
       "whisper-large-v3-turbo",
       std::nullopt,
       Terms{"x"},
       {"model=whisper-large-v3-turbo", "response_format=verbose_json", "prompt=Glossary: x."}},
  };
  for (const Row& row : rows) {
    settings_.meeting_stt_models[row.provider] = row.model;
    // Both branches are converted to SttProviderPtr by hand because shared pointers to two
    // different provider classes have no common type for the conditional operator.
    SttProviderPtr p = row.provider == "groq"
                           ? SttProviderPtr(std::make_shared<GroqProvider>(services()))
                           : SttProviderPtr(std::make_shared<OpenAiSttProvider>(services()));
    TranscriptionRequest req = request();
    req.language = row.language;
    req.bias_terms = row.bias;
    auto r = p->transcribe(req);
    ASSERT_TRUE(r) << r.error().message();
    // The server is shared by the rows and keeps earlier requests, so the last one belongs to this
    // row.
    const RecordedRequest sent = server_.requests().back();
    EXPECT_EQ(sent.target, row.provider == "groq" ? "/openai/v1/audio/transcriptions"
                                                  : "/v1/audio/transcriptions");
    EXPECT_EQ(sent.header("authorization"),
              row.provider == "groq" ? "Bearer gq-key" : "Bearer oa-key");
    auto parts = parts_of(sent);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].file_name, "rec.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    EXPECT_EQ(parts[0].data, read_file(audio_));
    std::vector<std::string> rest = show(parts);
    // The file part was checked field by field above, and the expected lists start after it.
    rest.erase(rest.begin());
    EXPECT_EQ(rest, row.parts) << row.provider << " " << row.model;
  }
}

// A rejected request is repeated once without the prompt, but only if it carried bias terms and
// the status points at the form. The rows show 400 doing so with bias, while 401, 403, 413 and 500
// are final at the first answer. After a retry the second answer decides the result: in the first
// row the error quotes "second body", not "first body".
TEST_F(OpenAiStyle, PromptRetry) {
  struct Row {
    std::string what;
    int first;
    bool bias;
    // Status of the answer to the retry; no value means that a second request must not be sent.
    std::optional<int> second;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"400 with bias, then 400", 400, true, 400,
       "OpenAI transcription failed with status 400 Bad Request: second body"},
      {"400 with empty bias list, then success", 400, true, 200, ""},
      {"401 without bias", 401, false, std::nullopt,
       "OpenAI refused the API key (401 Unauthorized). Change the key in Settings \u2192 "
       "Models. The service said: first body"},
      {"403 with bias", 403, true, std::nullopt,
       "OpenAI refused the API key (403 Forbidden). Change the key in Settings \u2192 Models. "
       "The service said: first body"},
      {"413 with bias", 413, true, std::nullopt,
       "OpenAI transcription failed with status 413 Payload Too Large: first body"},
      {"500 with bias", 500, true, std::nullopt,
       "OpenAI transcription failed with status 500 Internal Server Error: first body"
       " \u2014 the service is not answering as it should: try again in a few minutes"},
  };
  for (const Row& row : rows) {
    // A fresh server for each row starts the request count at zero and leaves no unused scripted
    // reply behind for the next row.
    vellumio::testing::HttpStandIn server;
    set_base_url("openai_stt", server.url("/v1"));
    server.push(ScriptedResponse::text(row.first, "first body"));
    if (row.second) {
      server.push(*row.second == 200 ? ScriptedResponse::json(200, R"({"text":"ok"})")
                                     : ScriptedResponse::text(*row.second, "second body"));
    }
    TranscriptionRequest req = request();
    // The empty list is enough to trigger the retry, since it still puts "prompt=Glossary: ." into
    // the form.
    if (row.bias) req.bias_terms = std::vector<std::string>{};
    log::CaptureSink capture;
    auto r = OpenAiSttProvider(services()).transcribe(req);
    // Fatal on a mismatch, because the second recorded request is indexed below.
    ASSERT_EQ(server.request_count(), row.second ? 2u : 1u) << row.what;
    EXPECT_EQ(capture.count("rejected bias params"), row.second ? 1u : 0u) << row.what;
    if (row.second) {
      EXPECT_TRUE(capture.contains(
          log::Level::warn,
          "[openai_stt] rejected bias params (400 Bad Request); retrying without bias"));
      const auto requests = server.requests();
      std::vector<std::string> first = show(parts_of(requests[0]));
      std::vector<std::string> second = show(parts_of(requests[1]));
      // The prompt is the last part, so removing the last entry gives the form that the retry
      // should have sent.
      EXPECT_EQ(first.back(), "prompt=Glossary: .");
      first.pop_back();
      EXPECT_EQ(second, first);  // the same form without the prompt
      // The flattened form shows the file's name and type but not its bytes, so the audio of the
      // second upload is compared separately. It must be complete again, not the rest of a stream
      // that the first attempt has read.
      EXPECT_EQ(parts_of(requests[1])[0].data, read_file(audio_));
    }
    if (row.error.empty()) {
      ASSERT_TRUE(r) << row.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << row.what;
      EXPECT_EQ(r.error().message(), row.error);
    }
  }
  // Groq names itself in the warning.
  server_.push(ScriptedResponse::text(422, "bad prompt"));
  // The queued 422 answers the first attempt and the fixture's fallback success answers the retry,
  // so 422 counts as a rejected form just as 400 does.
  TranscriptionRequest req = request();
  req.bias_terms = std::vector<std::string>{"a"};
  log::CaptureSink capture;
  ASSERT_TRUE(GroqProvider(services()).transcribe(req));
  EXPECT_TRUE(capture.contains(
      "[groq] rejected bias params (422 Unprocessable Entity); retrying without bias"));
}

// When the reply has usable segments, its top-level text and words are ignored. Segment text is
// trimmed and a blank segment is dropped, which leaves one of the two. Times go from seconds to
// rounded milliseconds: 12.3456 s is 12,345.6 ms and becomes 12,346.
TEST_F(OpenAiStyle, SegmentsAndChannels) {
  const std::string reply =
      R"({"text":"ignored","words":[{"word":"w","start":0,"end":1}],)"
      R"("segments":[{"text":" one ","start":12.3456,"end":13},{"text":" ","start":0,"end":0}]})";
  for (const std::string provider : {"openai_stt", "groq"}) {
    server_.push(ScriptedResponse::json(200, reply));
    TranscriptionRequest req = request();
    req.preferred_provider = provider;
    SttProviderPtr p = provider == "groq"
                           ? SttProviderPtr(std::make_shared<GroqProvider>(services()))
                           : SttProviderPtr(std::make_shared<OpenAiSttProvider>(services()));
    auto r = p->transcribe(req);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->segments.size(), 1u);
    const SttSegment& s = r->segments[0];
    EXPECT_EQ(s.text, "one");
    EXPECT_EQ(s.start_ms, 12346);
    EXPECT_EQ(s.end_ms, 13000);
    // For the same request OpenAI segments carry channel 1 and Groq segments carry none.
    EXPECT_EQ(s.channel, provider == "groq" ? std::nullopt : std::optional<uint32_t>(1));
    EXPECT_FALSE(s.words || s.speaker || s.confidence);
    EXPECT_EQ(r->provider, provider);
    const std::string model = provider == "groq" ? "whisper-large-v3-turbo" : "whisper-1";
    // The metadata is compared as text and names the model that was used although the test sets
    // none.
    EXPECT_EQ(json::dump(*r->provider_metadata),
              R"({"model":")" + model + R"(","provider":")" + provider +
                  R"(","routing":{"preferred_provider":")" + provider + R"("}})");
  }
}

// Covers the order in which the sources of text are tried: segments, then words, then the plain
// text. In the first row the only segment is blank, so the words are joined with single spaces;
// the empty word keeps its place, giving "a  b" with two spaces, from the first start (0.5 s, 500)
// to the last end (1.4 s, 1400). Words are not trimmed and may start below zero, whereas plain
// text is trimmed and gets the times 0 and 0. Null, empty and absent sources all yield no segment.
TEST(OpenAiReply, MappingTable) {
  struct Row {
    std::string reply, text;
    int64_t start = 0, end = 0;  // of the one segment, when `text` is not empty
  };
  for (const Row& row : std::vector<Row>{
           {R"({"segments":[{"text":"  ","start":0,"end":1}],)"
            R"("words":[{"word":"a","start":0.5,"end":0.7},{"word":"","start":1,"end":1.1},)"
            R"({"word":"b","start":1.2,"end":1.4}],"text":"t"})",
            "a  b", 500, 1400},
           {R"({"words":[{"word":" x ","start":-0.5,"end":1}]})", " x ", -500, 1000},
           {R"({"text":"  word  "})", "word", 0, 0},
           {R"({"segments":null,"words":[],"text":""})", ""},
           {R"({})", ""},
       }) {
    auto reply = parse_transcription_response(row.reply);
    ASSERT_TRUE(reply) << reply.error().message();
    // Channel 1 is passed in so that the check for an absent channel below has something to prove.
    auto segments = transcription_reply_segments(*reply, 1);
    if (row.text.empty()) {
      EXPECT_TRUE(segments.empty()) << row.reply;
      continue;
    }
    ASSERT_EQ(segments.size(), 1u) << row.reply;
    EXPECT_EQ(segments[0].text, row.text);
    EXPECT_EQ(segments[0].start_ms, row.start);
    EXPECT_EQ(segments[0].end_ms, row.end);
    EXPECT_FALSE(segments[0].channel);  // only segments from the reply's segments get one
  }
}

// Status 200 does not make a call succeed: a body with a missing time, a null time, a wrong type
// or a repeated key fails it instead of yielding a partial transcript.
TEST_F(OpenAiStyle, UndecodableRepliesFailTheCall) {
  struct Row {
    std::string reply, error;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"segments":[{"text":"a","start":0}]})", "missing field `end`"},
           {R"({"words":[{"word":"a","end":1}]})", "missing field `start`"},
           {R"({"segments":[{"text":"a","start":0,"end":null}]})",
            "invalid type: null, expected f64"},
           {R"({"text":1})", "invalid type: integer `1`, expected a string"},
           {R"({"text":"a","text":"a"})", "duplicate key `text`"},
       }) {
    server_.push(ScriptedResponse::json(200, row.reply));
    auto r = OpenAiSttProvider(services()).transcribe(request());
    ASSERT_FALSE(r) << row.reply;
    // Only the decoder's part of the message is searched for, so wording around it may change.
    EXPECT_NE(r.error().message().find(row.error), std::string::npos) << r.error().message();
  }
}

// The name is the last component of the path. A path without a usable one, such as a trailing
// slash, the root, an empty string or "..", falls back to audio.wav. A byte that is not valid
// UTF-8 becomes U+FFFD, so the name can be sent as text.
TEST(OpenAiUpload, FileName) {
  EXPECT_EQ(upload_file_name("/tmp/x/rec.wav"), "rec.wav");
  EXPECT_EQ(upload_file_name("/tmp/x/"), "audio.wav");
  EXPECT_EQ(upload_file_name("/"), "audio.wav");
  EXPECT_EQ(upload_file_name(""), "audio.wav");
  EXPECT_EQ(upload_file_name("/tmp/.."), "audio.wav");
  EXPECT_EQ(upload_file_name("/tmp/a\xff.wav"), "a\uFFFD.wav");
}

}  // namespace
}  // namespace vellumio::stt
