/*
 * Checks the network-free building blocks of the Deepgram live stream: the connection URL, the
 * upgrade request, the packed audio and the segment made from a result message. The request tests
 * chain the functions the way a connection needs them, a base URL from endpoint and model first,
 * then a request parsed out of the finished URL. The audio tests decode the packed bytes back into
 * channel pairs, and the result table runs on a fake clock so that ids and creation times can be
 * compared exactly.
 */
#include "stt/live/deepgram_live.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "util/crypto.h"

namespace vellumio::stt {
namespace {

// Path and query without a host, so one constant serves both the URL that is built and the target
// parsed back out of it. Whole strings are compared, so a reordered parameter fails as surely as a
// changed one.
constexpr std::string_view kBaseTarget =
    "/v1/listen?model=nova-3&smart_format=true&encoding=linear16&sample_rate=16000&channels=2"
    "&multichannel=true";

// The int16 frames of a binary message as (channel 0, channel 1) pairs.
std::vector<std::pair<int16_t, int16_t>> frames_of(const std::string& bytes) {
  std::vector<std::pair<int16_t, int16_t>> out;
  auto at = [&](size_t i) {
    return int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
  };
  // A frame is four bytes, two per channel, low byte first: FF 3F 01 E0 gives 0x3FFF = 16383 and
  // 0xE001 = -8191. A tail shorter than four bytes is dropped here, which is why the tests check
  // the byte size separately.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) out.emplace_back(at(i), at(i + 2));
  return out;
}

TEST(DeepgramLiveUrl, BiasTermsAbsentEmptyAndEncoded) {
  const std::string base = deepgram_live_base_url("ws://127.0.0.1:9/v1/listen", "nova-3");
  EXPECT_EQ(base, "ws://127.0.0.1:9" + std::string(kBaseTarget));
  EXPECT_EQ(deepgram_live_base_url(kDeepgramLiveEndpoint, "nova-2"),
            "wss://api.deepgram.com/v1/listen?model=nova-2&smart_format=true&encoding=linear16"
            "&sample_rate=16000&channels=2&multichannel=true");

  // A missing list and an empty one give the same URL; the difference between them matters to the
  // worker's retry, not here.
  EXPECT_EQ(deepgram_live_bias_url(base, std::nullopt, "nova-3"), base);
  EXPECT_EQ(deepgram_live_bias_url(base, std::vector<std::string>{}, "nova-3"), base);
  // The ampersand would start a new parameter if it went out raw, and the last term has a two-byte
  // UTF-8 character and a space: each byte is escaped by itself, the space becomes a plus.
  const std::vector<std::string> terms{"Acme", "a&b", "\xC3\xA9 x"};
  EXPECT_EQ(deepgram_live_bias_url(base, terms, "nova-3"),
            base + "&keyterm=Acme&keyterm=a%26b&keyterm=%C3%A9+x");
  // The model picks the parameter name: keyterm for nova-3, keywords for nova-2.
  EXPECT_EQ(deepgram_live_bias_url(base, std::vector<std::string>{"k=v"}, "nova-2"),
            base + "&keywords=k%3Dv");
}

TEST(DeepgramLiveRequest, HeadersInOrder) {
  auto r = build_live_request("secret-key",
                              "ws://127.0.0.1:4321" + std::string(kBaseTarget) + "&keyterm=a%26b");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->tls);
  EXPECT_EQ(r->host, "127.0.0.1");
  EXPECT_EQ(r->port, 4321);
  EXPECT_EQ(r->target, std::string(kBaseTarget) + "&keyterm=a%26b");
  ASSERT_EQ(r->headers.size(), 6u);
  const std::vector<std::string> names{
      "Host",         "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key",
      "Authorization"};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(r->headers[i].first, names[i]);
  // The port is part of Host when it is not the scheme's default; the wss URL below, on 443, gives
  // the bare name.
  EXPECT_EQ(r->headers[0].second, "127.0.0.1:4321");
  EXPECT_EQ(r->headers[3].second, "13");
  // The WebSocket protocol wants a 16-byte nonce in base64, so the decoded length is checked and
  // not the random value.
  auto key = crypto::base64_decode(r->headers[4].second);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 16u);
  EXPECT_EQ(r->headers[5].second, "Token secret-key");

  auto tls = build_live_request("k", deepgram_live_base_url(kDeepgramLiveEndpoint, "nova-3"));
  ASSERT_TRUE(tls);
  EXPECT_TRUE(tls->tls);
  EXPECT_EQ(tls->port, 443);
  EXPECT_EQ(tls->headers[0].second, "api.deepgram.com");
  // Two requests never share a key.
  EXPECT_NE(tls->headers[4].second, r->headers[4].second);
}

TEST(DeepgramLiveRequest, BuildFailures) {
  const struct {
    std::string key, url;
  } cases[] = {
      {"k", deepgram_live_base_url("ws://127.0.0.1:1/v1/listen", "nova 3")},  // a space
      {"k", "not a url"},
      {"k", "http://127.0.0.1:1/v1/listen"},
      {"k", "ws://"},
      {"bad\nkey-secret", "ws://127.0.0.1:1/v1/listen"},
      {std::string("bad\x7f") + "key-secret", "ws://127.0.0.1:1/v1/listen"},
  };
  for (const auto& c : cases) {
    auto r = build_live_request(c.key, c.url);
    ASSERT_FALSE(r) << c.url;
    // The last two keys hold a control character, which a header value may not carry. The error
    // must not quote the key it rejects, since error texts reach logs and callers.
    EXPECT_EQ(r.error().full_message().find("key-secret"), std::string::npos);
  }
  // Tab is the one control character a header value may contain, so a key with it still builds.
  EXPECT_TRUE(build_live_request("tab\tkey", "ws://127.0.0.1:1/v1/listen"));
}

TEST(DeepgramLivePcm, FramesAndValues) {
  // 48 kHz in, 16 kHz out: 1500 microphone samples give 500 frames and 960 system samples give
  // 320. The shorter channel is padded with silence, so the message is 500 * 4 = 2000 bytes.
  const std::vector<float> mic(1500, 0.5f), sys(960, -0.25f);
  const std::string bytes = interleave_pcm16(mic, sys);
  ASSERT_EQ(bytes.size(), 2000u);
  const auto frames = frames_of(bytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Scaling is by 32767 and cuts toward zero: 0.5 gives 16383.5, sent as 16383, and -0.25 gives
    // -8191.75, sent as -8191.
    EXPECT_EQ(frames[i], (std::pair<int16_t, int16_t>(16383, i < 320 ? -8191 : 0))) << i;
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every third sample is taken: the values sit at 0, 3, 6, 9.
  const std::vector<float> values{1.5f, 9, 9, -1.5f, 9, 9, 0.5f, 9, 9, nan};
  const auto v = frames_of(interleave_pcm16(values, {}));
  ASSERT_EQ(v.size(), 4u);
  // Out-of-range samples are clamped to plus or minus 32767, so -32768 does not occur here, and
  // NaN becomes silence. A 9 let through by a wrong stride would show up as 32767.
  const int16_t want[] = {32767, -32767, 16383, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].first, want[i]) << i;
    EXPECT_EQ(v[i].second, 0) << i;
  }
  EXPECT_TRUE(interleave_pcm16({}, {}).empty());
  EXPECT_EQ(interleave_pcm16({}, std::vector<float>(4, 0.1f)).size(), 8u);  // ceil(4 / 3)
}

TEST(DeepgramLiveTimes, RoundingAndLimits) {
  // Halves round away from zero: 1234.5 ms becomes 1235 and -0.5 ms becomes -1. NaN turns into 0
  // and huge values stop at the int64 limits, because converting them directly would be undefined
  // behaviour.
  EXPECT_EQ(live_seconds_to_ms(1.2345), 1235);
  EXPECT_EQ(live_seconds_to_ms(-0.0005), -1);
  EXPECT_EQ(live_seconds_to_ms(std::nan("")), 0);
  EXPECT_EQ(live_seconds_to_ms(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(live_seconds_to_ms(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(DeepgramLiveResults, Table) {
  FakeClock clock;
  // Segment ids end in the wall clock's nanoseconds. Reading them once is enough, as the fake
  // clock stands still through the table.
  const std::string ns = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch())
          .count());
  // The expected rows show the defaults: a missing or empty channel_index means channel 1, a
  // missing or null start means 0, and a missing duration makes the end equal the start. The text
  // is trimmed, and the first alternative with text left supplies both text and confidence.
  struct Want {
    std::string speaker, text;
    int64_t channel, start, end;
    std::optional<double> confidence;
  };
  const struct {
    std::string message;
    std::optional<Want> want;
  } cases[] = {
      {R"({"is_final":true,"channel_index":[0,2],"start":1.2345,"duration":0.5,)"
       R"("channel":{"alternatives":[{"transcript":"  hello  ","confidence":0.93}]}})",
       Want{"You", "hello", 0, 1235, 1735, 0.93}},
      {R"({"is_final":true,"channel_index":[1,2],"start":3,"duration":1,)"
       R"("channel":{"alternatives":[{"transcript":"  word  "}]}})",
       Want{"SPEAKER_1", "word", 1, 3000, 4000, std::nullopt}},
      {R"({"is_final":true,"duration":2.0,"channel":{"alternatives":[{"transcript":"x"}]}})",
       Want{"SPEAKER_1", "x", 1, 0, 2000, std::nullopt}},
      {R"({"is_final":true,"start":1.5,"channel_index":[],"channel":{"alternatives":[{"transcript":"x"}]}})",
       Want{"SPEAKER_1", "x", 1, 1500, 1500, std::nullopt}},
      {R"({"is_final":true,"start":null,"confidence":"extra ignored","channel_index":[0],)"
       R"("channel":{"alternatives":[{"transcript":" \t","confidence":0.1},)"
       R"({"transcript":" second ","confidence":0.7}]}})",
       Want{"You", "second", 0, 0, 0, 0.7}},
      // Ignored: interim, no is_final, trailing garbage, wrong member types, nothing usable.
      {R"({"is_final":false,"channel":{"alternatives":[{"transcript":"x"}]}})", std::nullopt},
      {R"({"type":"Metadata","channel":{"alternatives":[{"transcript":"x"}]}})", std::nullopt},
      {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"x"}]}} junk)", std::nullopt},
      {R"({"is_final":true,"channel":[{"alternatives":[{"transcript":"x"}]}]})", std::nullopt},
      {R"({"is_final":true,"channel_index":[-1],"channel":{"alternatives":[{"transcript":"x"}]}})",
       std::nullopt},
      {R"({"is_final":"true","channel":{"alternatives":[{"transcript":"x"}]}})", std::nullopt},
      {R"({"is_final":true,"channel":{"alternatives":[{"transcript":"x","confidence":"hi"}]}})",
       std::nullopt},
      {R"({"is_final":true,"channel":{"alternatives":[]}})", std::nullopt},
      {R"({"is_final":true,"channel":{}})", std::nullopt},
      {R"({"is_final":true})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = live_result_segment(c.message, "s1", clock);
    ASSERT_EQ(s.has_value(), c.want.has_value()) << c.message;
    if (!s) continue;
    EXPECT_EQ(s->id, "segment-s1-" + ns);
    EXPECT_EQ(s->session_id, "s1");
    EXPECT_EQ(s->speaker, c.want->speaker) << c.message;
    EXPECT_EQ(s->text, c.want->text);
    EXPECT_EQ(s->channel, c.want->channel);
    EXPECT_EQ(s->start_time_ms, c.want->start) << c.message;
    // Start and end are rounded from seconds separately: 1.2345 + 0.5 = 1.7345 s gives 1735 ms.
    EXPECT_EQ(s->end_time_ms, c.want->end) << c.message;
    EXPECT_EQ(s->confidence, c.want->confidence);
    EXPECT_TRUE(s->is_final);
    EXPECT_EQ(s->created_at, "2023-11-14T22:13:20.000Z");
    EXPECT_FALSE(s->words);
  }
}

}  // namespace
}  // namespace vellumio::stt
