// The Deepgram streaming worker against the loopback WebSocket stand-in: the upgrade request,
// the bias retry, the frames on the wire, the results written and emitted, and the stop.
#include <gtest/gtest.h>

#include <thread>

#include "stt/live/deepgram_live.h"
#include "stt/session_service_fixture.h"
#include "support/eventually.h"
#include "support/ws_stand_in.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace transcript = vault::markdown::transcript;
using vellumio::testing::WsConnection;
using vellumio::testing::WsFrame;
using vellumio::testing::WsRules;
using vellumio::testing::WsStandIn;
using Connections = std::vector<WsConnection>;

// Distinctive enough to search for in the captured log, where it must not turn up.
constexpr std::string_view kKey = "dg-secret-key";
constexpr std::string_view kBaseTarget =
    "/v1/listen?model=nova-3&smart_format=true&encoding=linear16&sample_rate=16000&channels=2"
    "&multichannel=true";
// Final result on channel 0: written as "You", "hello", from 1235 to 1735 ms.
constexpr std::string_view kHello =
    R"({"is_final":true,"channel_index":[0,2],"start":1.2345,"duration":0.5,)"
    R"("channel":{"alternatives":[{"transcript":"  hello  ","confidence":0.93}]}})";
// Not final, so it must leave neither a transcript line nor an event, and must not be counted.
constexpr std::string_view kInterim =
    R"({"is_final":false,"channel_index":[1,2],"channel":{"alternatives":[{"transcript":"no"}]}})";
constexpr std::string_view kBye =
    R"({"is_final":true,"channel_index":[1,2],"start":2,"duration":1,)"
    R"("channel":{"alternatives":[{"transcript":"bye"}]}})";

// Runs the worker on its own thread, as it blocks until the session ends, while the test plays the
// capturing side through the handle. The two share the message queue, and the fixture's database,
// events and clock have to outlive the thread.
class DeepgramLiveWorker : public testing::SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    add_session("s1", "f1");
  }
  void TearDown() override {
    // The order matters: dropping the handle closes the queue, which is what ends a worker that
    // was not stopped. Joining first could wait forever.
    handle.reset();
    if (worker.joinable()) worker.join();
  }

  // Starts the worker against `server`; `change` adjusts its inputs first.
  void start(const WsStandIn& server,
             const std::function<void(DeepgramLiveInputs&)>& change = nullptr) {
    // The handle keeps the sending end and the worker the receiving end. The queue is unbounded,
    // so pushes made before the connection is up simply wait in it.
    auto [sender, receiver] = unbounded_channel<LiveMessage>();
    DeepgramLiveInputs in;
    in.session_id = "s1";
    in.api_key = std::string(kKey);
    in.model = "nova-3";
    in.messages = std::move(receiver);
    in.database = service.database;
    in.events = events;
    in.endpoint = server.url();
    in.clock = &clock;
    // Runs after the defaults are set, so a test can override whichever of them it needs.
    if (change) change(in);
    handle = make_deepgram_live_handle(std::move(sender));
    // Assigning to a thread that is still joinable terminates the process, so a test that starts
    // several workers must join each one before the next start.
    worker = std::thread([in = std::move(in)]() mutable { start_deepgram_live(std::move(in)); });
  }

  std::vector<transcript::TranscriptSegment> lines() {
    auto r =
        transcript::read_transcript_segments(folder("f1"), vault::markdown::kTranscriptFileName);
    // A read error counts as no lines, which lets a test poll before the transcript has been
    // written.
    return r.value_or(std::vector<transcript::TranscriptSegment>{});
  }

  std::unique_ptr<LiveTranscriber> handle;
  std::thread worker;
};

std::vector<WsFrame::Kind> kinds(const WsConnection& c) {
  std::vector<WsFrame::Kind> out;
  for (const auto& f : c.frames) out.push_back(f.kind);
  return out;
}

TEST_F(DeepgramLiveWorker, StreamsWritesResultsAndStopsInOrder) {
  // The upgrade is slow: everything below is pushed before it is answered.
  WsStandIn server(WsRules{.handshake_delay = std::chrono::milliseconds(200),
                           .greeting = {std::string(kHello), std::string(kInterim)},
                           .on_close_stream = {std::string(kBye)}});
  // Installed before the worker starts, so its earliest log lines are captured too.
  log::CaptureSink capture;
  start(server);
  // Microphone audio is staged until system audio arrives to pair with it, so this push and the
  // next one leave as a single message of 500 frames.
  handle->push_mic_samples(std::vector<float>(1500, 0.5f), 48000);
  handle->push_system_samples(std::vector<float>(960, -0.25f));
  handle->push_mic_samples(std::vector<float>(300, 0.5f), 48000);  // staged until the stop
  // Blocks until the worker has sent what is staged, asked the service to finish and read the
  // remaining results.
  auto summary = handle->stop();
  ASSERT_TRUE(summary) << summary.error().message();
  // Two lines written, "hello" and "bye", and the stream was not cut.
  EXPECT_EQ(*summary, (LiveStopSummary{2, false}));

  ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty() && c[0].ended; }));
  const auto c = server.connections();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].target, kBaseTarget);
  EXPECT_EQ(c[0].header("Authorization"), "Token " + std::string(kKey));
  EXPECT_FALSE(c[0].has_header("User-Agent"));
  EXPECT_EQ(c[0].header("Upgrade"), "websocket");
  using K = WsFrame::Kind;
  // The paired audio, the staged rest, the request to finish, then the WebSocket close. Audio sent
  // after the request to finish could go untranscribed.
  ASSERT_EQ(kinds(c[0]), (std::vector<K>{K::Binary, K::Binary, K::Text, K::Close}));
  EXPECT_EQ(c[0].frames[0].data,
            interleave_pcm16(std::vector<float>(1500, 0.5f), std::vector<float>(960, -0.25f)));
  // The 300 staged samples become 100 frames with silence on the system channel.
  EXPECT_EQ(c[0].frames[1].data, interleave_pcm16(std::vector<float>(300, 0.5f), {}));
  EXPECT_EQ(c[0].frames[2].data, R"({"type":"CloseStream"})");

  const auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].speaker, "You");
  EXPECT_EQ(written[0].text, "hello");
  EXPECT_EQ(written[0].start_ms, 1235u);
  EXPECT_EQ(written[0].end_ms, 1735u);
  EXPECT_EQ(written[1].speaker, "SPEAKER_1");
  const auto sent = events->events();
  // Two events for each of the two written segments, with the same payload under both names.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].name, "session-transcript");
  EXPECT_EQ(sent[1].name, "meeting-transcript-segment");
  EXPECT_EQ(sent[0].payload, sent[1].payload);
  EXPECT_NE(sent[0].payload.find(R"("segment":{"id":"segment-s1-)"), std::string::npos);
  EXPECT_NE(sent[0].payload.find(R"("confidence":0.93)"), std::string::npos);
  EXPECT_EQ(capture.count(kKey), 0u);
}

// The retry depends on whether a term list was given, not on what it holds: an empty list asks for
// the same target twice, no list asks once. A request that cannot be built is not retried and
// opens no connection.
TEST_F(DeepgramLiveWorker, BiasTermsRetryAndBuildFailures) {
  const std::string bias = "&keyterm=Acme&keyterm=a%26b&keyterm=%C3%A9+x";
  const std::string base(kBaseTarget);
  const struct {
    std::string name;
    std::optional<std::vector<std::string>> terms;
    std::string model;
    bool refuse_all;
    std::vector<std::string> targets;
    std::string reply;  // empty: a summary
    std::vector<std::string> logs;
  } cases[] = {
      {"absent",
       std::nullopt,
       "nova-3",
       true,
       {base},
       "WebSocket connection failed: ",
       {"Failed to connect to Deepgram WebSocket: "}},
      {"empty",
       std::vector<std::string>{},
       "nova-3",
       true,
       {base, base},
       "WebSocket connection failed: ",
       {"[deepgram_live] handshake failed with bias params; retrying without bias",
        "Failed to connect to Deepgram WebSocket after bias retry: "}},
      {"refused bias",
       std::vector<std::string>{"Acme", "a&b", "\xC3\xA9 x"},
       "nova-3",
       false,
       {base + bias, base},
       "",
       {"[deepgram_live] handshake failed with bias params; retrying without bias"}},
      {"model with a space",
       std::vector<std::string>{"Acme"},
       "nova 3",
       true,
       {},
       "WebSocket request build failed: ",
       {"Failed to build Deepgram WebSocket request: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A status of 400 refuses the upgrade and 0 lets it through. With refuse_all off, only targets
    // carrying bias terms are turned away, so the second attempt succeeds.
    WsStandIn server(WsRules{.refuse = [&](const std::string& target) {
      return c.refuse_all || target.find("keyterm") != std::string::npos ? 400 : 0;
    }});
    log::CaptureSink capture;
    start(server, [&](DeepgramLiveInputs& in) {
      in.bias_terms = c.terms;
      in.model = c.model;
    });
    handle->push_system_samples(std::vector<float>(30, 0.1f));
    auto reply = handle->stop();
    // Joined here so that the log is complete before it is counted, and so that the next case can
    // start a new worker.
    worker.join();
    if (c.reply.empty()) {
      ASSERT_TRUE(reply) << reply.error().message();
      EXPECT_EQ(*reply, (LiveStopSummary{0, false}));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().message().starts_with(c.reply)) << reply.error().message();
    }
    // With no expected targets this holds at once. The result is not checked because the size
    // assertion below reports a mismatch more clearly.
    server.wait_for([&](const Connections& got) {
      return got.size() == c.targets.size() && (got.empty() || got.back().ended);
    });
    const auto got = server.connections();
    ASSERT_EQ(got.size(), c.targets.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].target, c.targets[i]);
    // The colon keeps the two failure texts apart: "WebSocket: " does not match the line that goes
    // on with "after bias retry: ".
    for (const auto& line : c.logs) EXPECT_EQ(capture.count(line), 1u) << line;
    EXPECT_EQ(capture.count("retrying without bias"), c.targets.size() == 2 ? 1u : 0u);
    EXPECT_EQ(capture.count(kKey), 0u);
    if (c.reply.empty()) {
      // The session streamed without bias terms: the audio and the close went on the retry.
      EXPECT_EQ(got[1].frames.size(), 3u);
    }
    handle.reset();
  }
}

TEST_F(DeepgramLiveWorker, MicrophoneAloneIsSentOnceASecondIsStaged) {
  WsStandIn server;
  start(server);
  // One sample short of a second at 48 kHz, so nothing may be sent yet; the next push completes
  // the second.
  handle->push_mic_samples(std::vector<float>(47'999, 0.5f), 48000);
  handle->push_mic_samples(std::vector<float>(1, 0.5f), 48000);
  ASSERT_TRUE(
      server.wait_for([](const Connections& c) { return !c.empty() && !c[0].frames.empty(); }));
  auto frames = server.connections()[0].frames;
  // A single message proves that the first push was held back and not sent by itself.
  ASSERT_EQ(frames.size(), 1u);
  // 48,000 samples at a third of the rate make 16,000 frames of four bytes, 64,000 bytes.
  EXPECT_EQ(frames[0].data.size(), 16'000u * 4);
  EXPECT_EQ(*handle->stop(), (LiveStopSummary{0, false}));
  // Nothing was left to send at the stop: the close message follows directly.
  frames = server.connections()[0].frames;
  // At least two, since the WebSocket close may or may not have been recorded by now.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[1].kind, WsFrame::Kind::Text);
}

TEST_F(DeepgramLiveWorker, ServerThatStaysOpenTimesTheReaderOut) {
  WsStandIn server(WsRules{.greeting = {std::string(kHello)}, .stay_open = true});
  log::CaptureSink capture;
  // Shortens the wait for the reader after the stop, which this server would otherwise use up in
  // full.
  start(server, [](DeepgramLiveInputs& in) { in.reader_wait = std::chrono::milliseconds(300); });
  ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty(); }));
  auto summary = handle->stop();
  ASSERT_TRUE(summary);
  // The greeting was a final result, yet the count is 0: a reader that timed out has not handed
  // over its count, so the summary is marked incomplete instead.
  EXPECT_EQ(*summary, (LiveStopSummary{0, true}));
  EXPECT_EQ(capture.count("Deepgram read task timed out after 300ms"), 1u);
}

// A service that takes the connection and never answers the upgrade: the attempt gives up at
// its limit instead of holding the worker, and the audio queued behind it, for good; the stop
// hears why.
TEST_F(DeepgramLiveWorker, AnUpgradeThatNeverComesFailsAtTheConnectLimit) {
  // Far longer than the 100 ms limit set below, so the timeout is what ends the attempt and not a
  // late answer.
  WsStandIn server(WsRules{.handshake_delay = std::chrono::seconds(4)});
  log::CaptureSink capture;
  start(server, [](DeepgramLiveInputs& in) { in.connect_wait = std::chrono::milliseconds(100); });
  handle->push_system_samples(std::vector<float>(30, 0.1f));
  ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty(); }));
  auto summary = handle->stop();
  ASSERT_FALSE(summary);
  // The stop returns the connection error itself, since no stream existed that a summary could
  // describe.
  EXPECT_EQ(summary.error().message(), "WebSocket connection failed: Connection timed out");
  EXPECT_EQ(capture.count("Failed to connect to Deepgram WebSocket: Connection timed out"), 1u);
}

// A service that stops reading mid-meeting: once the socket's buffers are full a send waits
// past its limit, the stream counts as cut (the batch pass will transcribe), and the stop is
// answered instead of the worker waiting on the write for good.
TEST_F(DeepgramLiveWorker, AServiceThatStopsReadingCutsTheStreamAtTheSendLimit) {
  WsStandIn server(WsRules{.stop_reading = true});
  log::CaptureSink capture;
  start(server, [](DeepgramLiveInputs& in) { in.send_wait = std::chrono::milliseconds(200); });
  ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty(); }));
  // Each push of this becomes 64,000 bytes on the wire, enough to fill the socket buffers after
  // some rounds.
  const std::vector<float> second(48'000, 0.1f);
  // How much the buffers hold depends on the system, so audio is pushed until the failure is
  // logged instead of a fixed number of times. The pushes themselves do not block, as they go into
  // the queue.
  ASSERT_TRUE(vellumio::testing::eventually([&] {
    handle->push_system_samples(second);
    return capture.count("Failed to send audio to Deepgram WebSocket: Connection timed out") > 0;
  }));
  auto summary = handle->stop();
  // Unlike a failed connection, a cut stream still gives a summary, and its incomplete flag tells
  // the caller that audio was lost.
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->incomplete);
}

TEST_F(DeepgramLiveWorker, EarlyCloseMakesLaterSendsWarnAndKeepsTheReadersCount) {
  WsStandIn server(WsRules{.greeting = {std::string(kHello)}, .close_early = true});
  log::CaptureSink capture;
  start(server);
  // Both waits come before the pushes: the connection must be over for the sends to fail, and the
  // greeting must be written for the count to be exactly 1.
  ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty() && c[0].ended; }));
  ASSERT_TRUE(vellumio::testing::eventually([&] { return lines().size() == 1; }));
  // Every later send fails the same way, many a second: the log tells the first and, at the
  // stop, how many more were lost, instead of one warning for each.
  for (int i = 0; i < 50; ++i) handle->push_system_samples(std::vector<float>(30, 0.1f));
  auto summary = handle->stop();
  ASSERT_TRUE(summary);
  // The reader ended normally with one line written, so its count is kept although the failed
  // sends make the stream incomplete.
  EXPECT_EQ(*summary, (LiveStopSummary{1, true}));
  // The bounds allow for a second warning but rule out one for each of the 50 pushes.
  EXPECT_GE(capture.count("Failed to send audio to Deepgram WebSocket: "), 1u);
  EXPECT_LE(capture.count("Failed to send audio to Deepgram WebSocket: "), 2u);
  EXPECT_EQ(capture.count("more audio messages could not be sent to Deepgram WebSocket: "), 1u);
}

// Covers both states in which the handle can vanish: with a stream open and after a refused
// upgrade, when the worker has only the queue left to wait on.
TEST_F(DeepgramLiveWorker, DroppedHandleEndsTheWorkerWithoutAReply) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    WsStandIn server(WsRules{.refuse = [refuse](const std::string&) { return refuse ? 400 : 0; }});
    start(server);
    handle->push_system_samples(std::vector<float>(30, 0.1f));
    ASSERT_TRUE(server.wait_for([](const Connections& c) { return !c.empty(); }));
    // Dropped without a stop, so nobody is waiting for a summary and the closed queue is the only
    // signal the worker gets.
    handle.reset();
    worker.join();  // returns: the worker ended on the closed queue
    if (!refuse) {
      // The connection must still end, or the service would hold the session open after the worker
      // is gone.
      ASSERT_TRUE(server.wait_for([](const Connections& c) { return c[0].ended; }));
      const auto connections = server.connections();
      for (const auto& f : connections[0].frames) {
        EXPECT_NE(f.kind, WsFrame::Kind::Text);  // no close message
      }
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
