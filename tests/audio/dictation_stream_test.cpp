// Streaming dictation: the worker loop in virtual time over a scripted speech queue and a fake
// transcriber, and the program's form over real queues.
#include "audio/audio_toolkit/audio/dictation_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/result_thread.h"

namespace vellumio::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr size_t kFrame = 480;  // the recorder forwards whole 30 ms frames

// The fake transcriber reads each run of equal sample values as one sentence.
const std::map<int, std::string> kSentences = {
    {1, "Hello there."}, {2, " How are you? "}, {3, "  \n "}, {5, "Fine."}};
constexpr int kFails = 4;  // a piece holding this value fails to transcribe

float value_of(int sentence) { return float(sentence) / 10.0f; }

struct FakeTranscriber {
  std::vector<size_t> pieces;  // the length of each piece asked for
  DictationTranscriber fn() {
    return [this](std::vector<float> samples) -> Result<std::string> {
      pieces.push_back(samples.size());
      std::string out;
      int last = 0;
      for (float s : samples) {
        const int v = int(std::lround(s * 10));
        if (v == last) continue;
        last = v;
        if (v == kFails) return fail("engine failed");
        out += kSentences.at(v);
      }
      return out;
    };
  }
};

// Speech that arrives as 30 ms frames from `at` for `length`.
struct Speech {
  std::chrono::milliseconds at;
  std::chrono::milliseconds length;
  int sentence;
};

// A speech queue and a stop queue in virtual time: a wait returns the next frame due within
// its limit (time moves to that frame), the closing of the queue, or a time-out after the
// whole limit.
class ScriptedInput final : public DictationStreamInput {
 public:
  ScriptedInput(std::vector<Speech> speech, std::optional<std::chrono::milliseconds> stop_at,
                std::optional<std::chrono::milliseconds> close_at) {
    for (const auto& s : speech)
      for (auto t = s.at; t < s.at + s.length; t += 30ms)
        frames_.push_back({t, std::vector<float>(kFrame, value_of(s.sentence))});
    stop_at_ = stop_at;
    close_at_ = close_at;
  }

  bool stop_requested() override { return stop_at_ && now_ >= *stop_at_; }

  Wait wait_for_speech(std::chrono::milliseconds limit) override {
    EXPECT_EQ(limit, 50ms);
    if (next_ < frames_.size() && frames_[next_].first <= now_ + limit) {
      now_ = std::max(now_, frames_[next_].first);
      return {Wait::Kind::kSpeech, frames_[next_++].second};
    }
    if (close_at_ && *close_at_ <= now_ + limit) {
      now_ = std::max(now_, *close_at_);
      return {Wait::Kind::kClosed, {}};
    }
    if (now_ > 10min) return {Wait::Kind::kClosed, {}};  // a script without an end
    now_ += limit;
    return {Wait::Kind::kTimedOut, {}};
  }

  Clock::Monotonic now() override { return Clock::Monotonic(now_); }
  // Frames that were never read.
  size_t unread() const { return frames_.size() - next_; }

 private:
  std::vector<std::pair<std::chrono::milliseconds, std::vector<float>>> frames_;
  size_t next_ = 0;
  std::chrono::milliseconds now_{0};
  std::optional<std::chrono::milliseconds> stop_at_, close_at_;
};

struct Emitted {
  std::string label, event;
  json payload;
};

struct StreamRun {
  std::string text;
  std::vector<Emitted> events;
  std::vector<size_t> pieces;
  size_t unread = 0;
};

StreamRun run(std::vector<Speech> speech, std::optional<std::chrono::milliseconds> stop_at,
              std::optional<std::chrono::milliseconds> close_at = std::nullopt) {
  ScriptedInput input(std::move(speech), stop_at, close_at);
  FakeTranscriber transcriber;
  StreamRun r;
  r.text = run_dictation_stream(
      input, transcriber.fn(),
      [&](std::string_view label, std::string_view event, std::string_view payload) {
        r.events.push_back({std::string(label), std::string(event), json::parse(payload)});
      });
  r.pieces = transcriber.pieces;
  r.unread = input.unread();
  return r;
}

std::vector<std::string> committed_texts(const StreamRun& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) {
    EXPECT_EQ(e.label, "recording_overlay");
    EXPECT_EQ(e.event, "dictation:stream");
    EXPECT_EQ(e.payload.size(), 2u);
    EXPECT_EQ(e.payload["partial"], "");
    out.push_back(e.payload["committed"].get<std::string>());
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(DictationStream, NoSpeechEmitsNothingAndReturnsEmptyText) {
  const StreamRun r = run({}, 2s);
  EXPECT_TRUE(r.events.empty());
  EXPECT_TRUE(r.pieces.empty());
  EXPECT_EQ(r.text, "");
}

TEST(DictationStream, PiecesEndAtPausesOfThreeHundredMilliseconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // between the two sentences' speech
    Texts events;
    std::vector<size_t> pieces;
  };
  // 1.5 s = 50 frames, 1.2 s = 40 frames.
  const Case cases[] = {
      {"pause of 0.8 s", 800ms, {"Hello there.", "Hello there. How are you?"}, {24000, 19200}},
      {"pause of 0.25 s", 250ms, {"Hello there. How are you?"}, {43200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto second = 1500ms + c.gap;
    const StreamRun r = run({{0ms, 1500ms, 1}, {second, 1200ms, 2}}, std::nullopt, second + 2s);
    EXPECT_EQ(committed_texts(r), c.events);
    EXPECT_EQ(r.pieces, c.pieces);
    EXPECT_EQ(r.text, "Hello there. How are you?");
  }
}

TEST(DictationStream, APieceOfWhiteSpaceAddsNothing) {
  const StreamRun r = run({{0ms, 600ms, 1}, {1500ms, 600ms, 3}, {3000ms, 600ms, 5}}, 5s);
  EXPECT_EQ(r.pieces.size(), 3u);
  EXPECT_EQ(committed_texts(r), (Texts{"Hello there.", "Hello there. Fine."}));
  EXPECT_EQ(r.text, "Hello there. Fine.");
}

TEST(DictationStream, LongSpeechIsCutEveryTwelveSeconds) {
  // 20 s without a pause (667 frames): 192,000 samples make the first piece, the rest waits
  // for the pause.
  const StreamRun r = run({{0ms, 20s, 1}}, 25s);
  EXPECT_EQ(r.pieces, (std::vector<size_t>{192000, 128160}));
  EXPECT_EQ(committed_texts(r), (Texts{"Hello there.", "Hello there. Hello there."}));

  // Stopped before the pause: the rest is committed after the loop.
  const StreamRun stopped = run({{0ms, 20s, 1}}, 20s + 100ms);
  EXPECT_EQ(stopped.pieces, (std::vector<size_t>{192000, 128160}));
  EXPECT_EQ(stopped.text, "Hello there. Hello there.");
}

TEST(DictationStream, AStopCommitsPendingSpeechButLeavesQueuedSpeechUnread) {
  // The stop comes 100 ms after the speech, before a pause could end the piece.
  const StreamRun r = run({{0ms, 900ms, 1}, {1100ms, 300ms, 2}}, 1000ms);
  EXPECT_EQ(r.pieces, (std::vector<size_t>{14400}));
  EXPECT_EQ(r.text, "Hello there.");
  EXPECT_EQ(committed_texts(r), (Texts{"Hello there."}));
  EXPECT_EQ(r.unread, 10u);
}

TEST(DictationStream, AFailedPieceIsDroppedAndLaterEventsKeepEarlierPieces) {
  const StreamRun r = run({{0ms, 600ms, 1}, {1500ms, 600ms, kFails}, {3000ms, 600ms, 2}}, 5s);
  EXPECT_EQ(r.pieces.size(), 3u);
  EXPECT_EQ(committed_texts(r), (Texts{"Hello there.", "Hello there. How are you?"}));
  EXPECT_EQ(r.text, "Hello there. How are you?");
}

TEST(DictationStream, ResultJoinsCommittedAndTrimmedPartial) {
  EXPECT_EQ(dictation_stream_result({{"a", "b"}, ""}), "a b");
  EXPECT_EQ(dictation_stream_result({{"a"}, "  c "}), "a c");
  EXPECT_EQ(dictation_stream_result({{}, " c"}), "c");
}

// The program's form over real queues.
struct Worker {
  FakeTranscriber transcriber;
  std::vector<std::string> payloads;
  std::pair<Sender<DictationStreamStop>, Receiver<DictationStreamStop>> stop =
      unbounded_channel<DictationStreamStop>();
  std::pair<Sender<std::vector<float>>, Receiver<std::vector<float>>> speech =
      bounded_channel<std::vector<float>>(64);

  ResultThread<std::string> start() {
    auto t = ResultThread<std::string>::spawn(
        "dictation-strm",
        [this, stop_rx = std::move(stop.second), speech_rx = std::move(speech.second)]() mutable {
          return run_dictation_stream_worker(
              [this](std::string_view, std::string_view, std::string_view p) {
                payloads.emplace_back(p);
              },
              std::move(stop_rx), std::move(speech_rx), transcriber.fn());
        });
    EXPECT_TRUE(t);
    return std::move(*t);
  }
};

TEST(DictationStreamWorker, EndsWhenTheSpeechQueueClosesNotWhenTheStopQueueDoes) {
  Worker w;
  auto thread = w.start();
  { auto gone = std::move(w.stop.first); }  // a closed stop queue is no stop
  ASSERT_TRUE(w.speech.first.send(std::vector<float>(kFrame * 10, value_of(1))));
  { auto gone = std::move(w.speech.first); }  // the recorder's sink detached
  EXPECT_EQ(thread.join(), std::optional<std::string>("Hello there."));
  EXPECT_EQ(w.payloads, (Texts{R"({"committed":"Hello there.","partial":""})"}));
}

TEST(DictationStreamWorker, AStopMessageEndsItWithoutReadingQueuedSpeech) {
  Worker w;
  ASSERT_TRUE(w.stop.first.send({}));
  ASSERT_TRUE(w.speech.first.send(std::vector<float>(kFrame, value_of(1))));
  auto thread = w.start();
  EXPECT_EQ(thread.join(), std::optional<std::string>(""));
  EXPECT_TRUE(w.transcriber.pieces.empty());
}

}  // namespace
}  // namespace vellumio::audio
