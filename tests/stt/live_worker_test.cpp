// The live chunk worker: what becomes a segment and what is skipped, dropped or retracted, the
// local engine's prompt, the cloud chunk file, and the envelope arithmetic of the acoustic echo
// defence.
#include "stt/live/live_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "stt/fake_provider.h"
#include "stt/session_service_fixture.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
namespace transcript = vault::markdown::transcript;
using testing::FakeProvider;

// Samples whose 10 ms windows (160 samples at 16 kHz) have exactly these RMS values.
std::vector<float> from_envelope(const std::vector<double>& envelope) {
  // A window filled with one non-negative value has that value as its RMS, so chunk_envelope gives
  // the input back. 70 entries become 11,200 samples, or 700 ms.
  std::vector<float> out;
  out.reserve(envelope.size() * 160);
  for (double v : envelope) out.insert(out.end(), 160, float(v));
  return out;
}

// Loudness that changes from window to window.
std::vector<double> pattern(size_t windows, uint32_t seed) {
  // The fixed seed gives the same pattern on each run. The range stays well above the 0.005
  // near-silence limit, and the variation is what lets a correlation tell one position from
  // another.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(0.05, 0.5);
  std::vector<double> out(windows);
  for (auto& v : out) v = d(rng);
  return out;
}

// Half-open range in windows of 10 ms: slice(env, 120, 135) is 150 ms long. `to` must not exceed
// the size of the vector.
std::vector<double> slice(const std::vector<double>& v, size_t from, size_t to) {
  return {v.begin() + long(from), v.begin() + long(to)};
}

// Times are in milliseconds. Nothing here ties the number of samples to end - start, so the caller
// has to keep the two in agreement.
VadChunk chunk(uint32_t channel, uint64_t start, uint64_t end, std::vector<float> samples) {
  return {std::move(samples), start, end, channel};
}
// 16 samples make a millisecond, so 1000 to 2500 gives 24,000 samples. The flat level correlates
// with nothing, which keeps the acoustic echo check out of tests about other things.
VadChunk steady(uint32_t channel, uint64_t start, uint64_t end, float level = 0.1f) {
  return chunk(channel, start, end, std::vector<float>((end - start) * 16, level));
}

// Extra fields hold JSON text, so a stored id still has its quotes and must be parsed before it
// can be compared with a plain string.
std::optional<std::string> line_id(const transcript::TranscriptSegment& line) {
  for (const auto& e : line.extra) {
    if (e.key == "id") return nlohmann::json::parse(e.json).get<std::string>();
  }
  return std::nullopt;
}

class LiveWorkerTest : public testing::SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    add_session("s1", "f1");
  }

  // Builds a worker context on the fixture's local engine double. The lambdas capture `this`, so a
  // worker must not outlive the fixture. A test adjusts the returned copy before moving it into
  // its worker.
  LiveWorkerContext context() {
    LiveWorkerContext c;
    c.session_id = "s1";
    c.database = service.database;
    c.events = events;
    c.settings = [this] { return settings; };
    c.clock = &clock;
    c.local = [this](std::vector<float> samples,
                     std::optional<std::string> prompt) -> Result<std::string> {
      // The arguments are recorded before the answer is chosen, so a call that ends in an error
      // still counts in sample_counts.
      prompts.push_back(prompt);
      sample_counts.push_back(samples.size());
      if (texts.empty()) return std::string("words");
      auto next = std::move(texts.front());
      texts.pop_front();
      return next;
    };
    return c;
  }

  // Each chunk at a later instant, so that segment ids differ.
  void handle(LiveChunkWorker& worker, const VadChunk& c) {
    clock.advance(std::chrono::milliseconds(1));
    worker.handle_vad_chunk(c);
  }

  std::vector<transcript::TranscriptSegment> lines() {
    // Reads the file again on each call. A read error fails the test and yields an empty list, so
    // the caller's size check fails too instead of touching a bad result.
    auto r =
        transcript::read_transcript_segments(folder("f1"), vault::markdown::kTranscriptFileName);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(std::vector<transcript::TranscriptSegment>{});
  }

  // Answers of the local engine, used from the front, one for each call. Once the queue is empty
  // each call answers "words".
  std::deque<Result<std::string>> texts;
  std::vector<std::optional<std::string>> prompts;
  std::vector<size_t> sample_counts;
};

TEST_F(LiveWorkerTest, ChunksBecomeSegmentsAndTheirProblemsStayWithThem) {
  // Four answers for five chunks: the last chunk is too quiet to ask for one. The spaces around
  // the first text must be gone from the written line.
  texts = {std::string("  Hello world  "), std::string("Reply from them"), std::string("  "),
           fail("engine broke")};
  LiveChunkWorker worker(context());
  log::CaptureSink capture;
  handle(worker, steady(0, 1000, 2500));
  handle(worker, steady(1, 3000, 4000));
  handle(worker, steady(0, 4000, 5000));  // an empty text: nothing, not a failure
  // Checked in the middle of the run to separate the two cases: an empty text leaves `incomplete`
  // false, and only the engine error that follows turns it true.
  EXPECT_EQ(worker.summary(), (LiveStopSummary{2, false}));
  handle(worker, steady(0, 5000, 6000));  // the engine fails
  // A constant level is its own RMS, so 0.004 falls just under the 0.005 limit named in the log
  // line.
  handle(worker, steady(0, 6000, 7000, 0.004f));
  EXPECT_EQ(sample_counts.size(), 4u);  // the near-silent chunk never reached the engine
  EXPECT_EQ(worker.summary(), (LiveStopSummary{2, true}));
  EXPECT_TRUE(capture.contains(log::Level::error,
                               "VAD chunk transcription failed for 's1' (ch0): engine broke"));
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "[live_local] skipping near-silent ch0 chunk (6000ms-7000ms, RMS 0.00400 < 0.00500)"));

  auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].speaker, "You");
  EXPECT_EQ(written[0].channel, 0);
  EXPECT_EQ(written[0].text, "Hello world");
  EXPECT_EQ(written[0].start_ms, 1000u);
  EXPECT_EQ(written[0].end_ms, 2500u);
  EXPECT_EQ(written[1].speaker, "SPEAKER_1");
  EXPECT_EQ(written[1].channel, 1);
  const std::string id = line_id(written[0]).value_or("");
  EXPECT_EQ(id.rfind("segment-s1-", 0), 0u) << id;
  EXPECT_NE(line_id(written[0]), line_id(written[1]));

  const auto sent = events->events();
  // Two written segments, each sent under two event names with the same payload. The empty, failed
  // and near-silent chunks send nothing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].name, "session-transcript");
  EXPECT_EQ(sent[1].name, "meeting-transcript-segment");
  EXPECT_EQ(sent[0].payload, sent[1].payload);
  const auto payload = nlohmann::json::parse(sent[0].payload);
  EXPECT_EQ(payload["session_id"], "s1");
  EXPECT_EQ(payload["segment"]["id"], id);
  EXPECT_EQ(payload["segment"]["is_final"], true);
  EXPECT_TRUE(payload["segment"]["confidence"].is_null());
  // 24 characters: 10 for the date, the T, 8 for the time, 4 for the point and milliseconds, and
  // the Z.
  EXPECT_EQ(payload["segment"]["created_at"].get<std::string>().size(), 24u);  // …T…:…:….mmmZ
}

// The flag has to count both before and after an engine call. The second chunk is already being
// transcribed when it is set, so its finished text is thrown away, while the third chunk is turned
// back before the engine.
TEST_F(LiveWorkerTest, AfterTheStopGaveUpNothingMoreIsTranscribedOrWritten) {
  auto given_up = std::make_shared<std::atomic<bool>>(false);
  auto c = context();
  c.given_up = given_up;
  // Copied out first because the replacement wraps it. Calling c.local from inside the new lambda
  // would call itself, and `c` is moved into the worker later.
  auto local = c.local;
  // The meeting's stop gives up while the second chunk is being transcribed.
  c.local = [&, local](std::vector<float> samples, std::optional<std::string> prompt) {
    // One recorded call means that the first chunk is done and this is the second, whose own count
    // is added only by the wrapped call below.
    if (sample_counts.size() == 1) given_up->store(true);
    return local(std::move(samples), std::move(prompt));
  };
  texts = {std::string("Before the stop"), std::string("Too late"), std::string("Later still")};
  LiveChunkWorker worker(std::move(c));
  log::CaptureSink capture;
  handle(worker, steady(0, 1000, 2500));
  handle(worker, steady(1, 3000, 4500));
  handle(worker, steady(0, 5000, 6500));
  EXPECT_EQ(sample_counts.size(), 2u);  // the third chunk never reached the engine
  // Only the first text was written, and speech was left out, so the summary has to say that it is
  // incomplete.
  EXPECT_EQ(worker.summary(), (LiveStopSummary{1, true}));
  // Two chunks are lost to the stop, but the message is logged once and not for each of them.
  EXPECT_EQ(capture.count("Live transcription of 's1' was given up when the meeting stopped; its "
                          "remaining speech is left to the batch pass"),
            1u);
  auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].text, "Before the stop");
  EXPECT_EQ(events->events().size(), 2u);
}

// An absent term list and an empty one differ: absent adds no glossary at all, while empty still
// gives "Glossary: .". Earlier text comes first and the glossary follows on its own line, so the
// first chunk, with no earlier text, has the glossary alone.
TEST_F(LiveWorkerTest, TheLocalPromptCarriesTheContextAndTheGlossary) {
  struct Row {
    std::optional<std::vector<std::string>> bias;
    std::vector<std::optional<std::string>> prompts;
  };
  const Row rows[] = {
      {std::vector<std::string>{"Acme"}, {"Glossary: Acme.", " Good morning\nGlossary: Acme."}},
      {std::vector<std::string>{}, {"Glossary: .", " Good morning\nGlossary: ."}},
      {std::nullopt, {std::nullopt, " Good morning"}},
  };
  for (const Row& row : rows) {
    // The fixture's list grows over the whole test. Without this the second row would compare four
    // prompts with its two.
    prompts.clear();
    texts = {std::string("Good morning"), std::string("And then")};
    auto c = context();
    c.bias_terms = row.bias;
    LiveChunkWorker worker(std::move(c));
    handle(worker, steady(0, 1000, 2000));
    handle(worker, steady(0, 3000, 4000));
    EXPECT_EQ(prompts, row.prompts);
    // The context gathers only transcribed text, each piece with a space in front. The glossary is
    // added for the call and never stored, otherwise it would pile up in later prompts.
    EXPECT_EQ(worker.context_prompt(), " Good morning And then");
  }
}

// A space and the new text are appended, then the front is cut until the limit holds. The cut
// prefers a word start, and where there is no space it falls back to a character boundary.
TEST(LiveContext, KeepsTheLastTwoHundredBytesFromAWordStart) {
  struct Row {
    std::string context, text, want;
  };
  // In the last row the space, 48 x, the two-byte character and 199 y make 250 bytes. The last 200
  // start at byte 50, the second half of that character, so the start moves to byte 51 and 199
  // bytes remain.
  const Row rows[] = {
      {"", "abc", " abc"},
      {"ab", "cd", "ab cd"},
      // 250 bytes: the cut starts after the first space of the last 200.
      {"", std::string(100, 'a') + " " + std::string(148, 'b'), std::string(148, 'b')},
      // No space there: the last 200 bytes.
      {"", std::string(249, 'x'), std::string(200, 'x')},
      // The cut moves forward out of a character.
      {"", std::string(48, 'x') + "\xC3\xA9" + std::string(199, 'y'), std::string(199, 'y')},
  };
  for (const Row& row : rows) {
    std::string context = row.context;
    extend_live_context(context, row.text);
    EXPECT_EQ(context, row.want);
    EXPECT_LE(context.size(), kLiveContextMaxBytes);
  }
}

// The rate is characters over seconds: 190 in 4 s is 47.5 and is dropped, 190 in 5 s is 38 and is
// kept. In 2 s it would be 95, yet the text is kept, so short chunks are exempt from the rule.
TEST_F(LiveWorkerTest, ImplausiblyFastTextIsDropped) {
  std::string text;
  // Numbered words keep the text free of repetition, so its speed is the one unusual thing about
  // it.
  for (int i = 0; text.size() < 190; ++i) text += "t" + std::to_string(i) + " ";
  text.resize(190);
  // A space at the end would be trimmed away, leaving 189 characters and a different rate in the
  // log line.
  if (text.back() == ' ') text.back() = 'z';
  struct Row {
    uint64_t ms;
    bool kept;
  };
  for (const Row row : {Row{4000, false}, Row{5000, true}, Row{2000, true}}) {
    // Each row has its own session and folder, so no row sees segments written by another.
    add_session("r" + std::to_string(row.ms), "fr" + std::to_string(row.ms));
    auto c = context();
    c.session_id = "r" + std::to_string(row.ms);
    texts = {text};
    LiveChunkWorker worker(std::move(c));
    log::CaptureSink capture;
    handle(worker, steady(0, 10'000, 10'000 + row.ms));
    EXPECT_EQ(worker.summary().segments, row.kept ? 1u : 0u) << row.ms;
    // Dropping a runaway text is a decision about its content and not a failure, so the summary
    // stays complete.
    EXPECT_FALSE(worker.summary().incomplete);
    if (!row.kept) {
      EXPECT_TRUE(capture.contains(
          log::Level::warn,
          "[live_local] dropping ch0 segment with implausible char-rate 47.5/s over 4.0s (190 "
          "chars): suspected decoder runaway"));
    }
  }
}

TEST_F(LiveWorkerTest, CloudChunksGoThroughAPrivateTemporaryFile) {
  const fs::path temp = tmp.path() / "tmp";
  fs::create_directories(temp);
  settings.selected_language = "fr";
  struct Seen {
    fs::path path;
    unsigned mode = 0;
    std::string bytes;
  };
  std::vector<Seen> seen;
  // The chunk file exists only while the provider runs, so its mode and bytes are taken inside the
  // call. By call number the answers are three segments, an error, and a transcript without
  // segments.
  auto provider = std::make_shared<FakeProvider>(
      "openai_stt", true, [&](const TranscriptionRequest& r, size_t call) -> Result<SttTranscript> {
        struct stat st {};
        Seen s{r.audio_path};
        if (::stat(r.audio_path.c_str(), &st) == 0) s.mode = st.st_mode & 0777;
        std::ifstream in(r.audio_path, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(in), {});
        seen.push_back(s);
        if (call == 1) return fail("boom");
        SttTranscript t;
        t.provider = "openai_stt";
        if (call == 0) {
          t.segments = {testing::segment("Hello", 0, 300), testing::segment("there", 300, 600),
                        testing::segment("again.", 600, 900)};
        }
        return t;
      });
  auto c = context();
  c.provider = provider;
  c.stt_override = SttOverride{"openai_stt", "whisper-1"};
  c.bias_terms = std::vector<std::string>{"Acme"};
  c.temp_dir = temp;
  LiveChunkWorker worker(std::move(c));
  log::CaptureSink capture;

  // The first three samples probe the conversion to 16 bits: two lie outside -1 to 1, on either
  // side, and one falls between two integers.
  std::vector<float> samples(24'000, 0.1f);  // 1.5 s
  samples[0] = 1.5f;
  samples[1] = -2.0f;
  samples[2] = 0.5f;
  handle(worker, chunk(1, 1000, 2500, samples));
  handle(worker, steady(1, 3000, 4000));
  handle(worker, steady(1, 5000, 6000));  // no segments: no text, no segment

  // The first chunk gives the one segment and the error of the second sets the flag. The third,
  // with no text, changes neither.
  EXPECT_EQ(worker.summary(), (LiveStopSummary{1, true}));
  ASSERT_EQ(lines().size(), 1u);
  // The provider's three segments are joined with spaces into one line, because a chunk makes one
  // transcript segment.
  EXPECT_EQ(lines()[0].text, "Hello there again.");
  EXPECT_TRUE(capture.contains(
      log::Level::error,
      "VAD chunk transcription failed for 's1' (ch1): Cloud STT (openai_stt) failed: boom"));
  EXPECT_TRUE(prompts.empty());     // the local engine is not used
  EXPECT_TRUE(fs::is_empty(temp));  // every chunk file removed, whatever the outcome

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path.parent_path(), temp);
  EXPECT_EQ(seen[0].path.filename().string().rfind("vellumio-vad-chunk-", 0), 0u);
  // The running process's id ends the name, as the start-up sweep of another instance reads it.
  EXPECT_TRUE(seen[0].path.stem().string().ends_with("-" + std::to_string(::getpid())))
      << seen[0].path;
  EXPECT_EQ(seen[0].path.extension(), ".wav");
  // The recording may be read and written by its owner alone. The mask on st_mode had already
  // removed the file type bits.
  EXPECT_EQ(seen[0].mode, 0600u);
  // A 44-byte WAV header, then two bytes for each of the 24,000 samples: 48,044 bytes in all.
  ASSERT_EQ(seen[0].bytes.size(), 44u + 2 * 24'000);
  // WAV samples are little-endian. The casts to uint8_t matter because a plain char may be signed,
  // and a negative low byte would then overwrite the high one.
  auto sample_at = [&](size_t i) {
    return int16_t(uint8_t(seen[0].bytes[44 + 2 * i]) | (uint8_t(seen[0].bytes[45 + 2 * i]) << 8));
  };
  // Out-of-range input is clamped to -1 and 1 before scaling by 32,767. That is why the negative
  // end is -32,767 and not -32,768, and why 0.5 gives 16,383.5 before truncation.
  EXPECT_EQ(sample_at(0), 32767);
  EXPECT_EQ(sample_at(1), -32767);
  EXPECT_EQ(sample_at(2), 16383);  // truncated toward zero
  EXPECT_EQ(seen[0].bytes.substr(0, 4), "RIFF");

  // The duration comes from the samples, 24,000 / 16,000 = 1.5 s. The language comes from the
  // settings, and the override and terms from the worker's context.
  const auto request = provider->requests()[0];
  EXPECT_EQ(request.session_id, "s1");
  EXPECT_DOUBLE_EQ(request.duration_seconds.value_or(0), 1.5);
  EXPECT_EQ(request.preferred_provider, "openai_stt");
  EXPECT_EQ(request.language, "fr");
  EXPECT_EQ(request.bias_terms, std::vector<std::string>{"Acme"});
  ASSERT_TRUE(request.stt_override);
  EXPECT_EQ(request.stt_override->model, "whisper-1");
  EXPECT_FALSE(request.diarize);
}

// ---- The acoustic echo defence
// -------------------------------------------------------------------

TEST(LiveEcho, LagEstimateAndItsHistory) {
  // With no history the estimate is 600 ms with a wide search of 1500. Once lags are recorded it
  // is their median with a narrower 400: for 100, 200, 300, 400 the upper of the two middle
  // values, 300, is taken.
  LiveEchoState state;
  EXPECT_EQ(estimate_echo_lag(state), std::make_pair(int64_t(600), int64_t(1500)));
  for (int64_t lag : {100, 300, 200, 400}) state.record_lag(lag);
  EXPECT_EQ(estimate_echo_lag(state), std::make_pair(int64_t(300), int64_t(400)));
  for (int64_t lag : {1, 2, 3, 4, 5}) state.record_lag(lag);
  ASSERT_EQ(state.lags.size(), 8u);
  EXPECT_EQ(state.lags.front(), 300);  // the ninth pushed the first out

  // The limit itself counts as echo. The next smaller float does not.
  EXPECT_TRUE(is_acoustic_echo(0.55f));
  EXPECT_FALSE(is_acoustic_echo(std::nextafter(0.55f, 0.0f)));
}

// Five lags are tried, from lag - width to lag + width in steps of half the width. The default 600
// and 1500 give -900, -150, 600, 1350 and 2100. A lag of 600 ms means window 60, so a chunk cut
// from window 100 needs 1000 and matches none of them.
TEST(LiveEcho, TheOffsetsTriedFollowTheRecordedLag) {
  const std::vector<double> entry = pattern(300, 7);
  struct Row {
    std::vector<int64_t> lags;
    size_t window;  // where the chunk's envelope sits in the entry's
    std::optional<int64_t> lag;
  };
  const Row rows[] = {
      {{}, 60, 600},    // offsets −1500, −750 fall before the entry; 0 lands on window 60
      {{}, 135, 1350},  // +750
      {{}, 100, std::nullopt},  // no offset lands there
      {{300}, 50, 500},         // lags −100 (before the entry), 100, 300, 500, 700
      {{300}, 10, 100},        {{300}, 70, 700}, {{300}, 60, std::nullopt},
  };
  for (const Row& row : rows) {
    LiveEchoState state;
    for (auto l : row.lags) state.record_lag(l);
    const auto [lag, width] = estimate_echo_lag(state);
    // 50 windows, well above the 16 that a comparison needs.
    const auto chunk_env = slice(entry, row.window, row.window + 50);
    const EnvelopeMatch m = envelope_correlation(0, chunk_env, 0, entry, lag, width);
    if (row.lag) {
      EXPECT_NEAR(m.correlation, 1.0f, 1e-5) << row.window;
      EXPECT_EQ(m.lag_ms, *row.lag) << row.window;
    } else {
      // Unrelated random patterns still correlate a little by chance, so only staying below the
      // echo limit is required, not zero.
      EXPECT_LT(m.correlation, 0.55f) << row.window;
    }
  }
  // Fewer than 16 windows to compare, flat loudness, silence: 0.
  EXPECT_EQ(envelope_correlation(0, slice(entry, 60, 75), 0, entry, 600, 1500).correlation, 0.0f);
  // Constant loudness has no variance, and the usual formula would divide zero by zero. The result
  // must be a plain 0, or a steady hum could pass for an echo.
  EXPECT_EQ(envelope_correlation(0, std::vector<double>(50, 0.2), 0, entry, 600, 1500).correlation,
            0.0f);
  EXPECT_EQ(
      envelope_correlation(0, slice(entry, 60, 110), 0, std::vector<double>(300, 0.0), 600, 1500)
          .correlation,
      0.0f);
}

TEST(LiveEcho, EnvelopesAndPruning) {
  // 8,800 / 160 is exactly 55 windows. The next size, 8,959, is one sample short of a 56th, and
  // the incomplete window is left out.
  EXPECT_EQ(chunk_envelope(std::vector<float>(8'800, 0.3f)).size(), 55u);  // 550 ms
  EXPECT_EQ(chunk_envelope(std::vector<float>(8'959, 0.3f)).size(), 55u);
  // RMS ignores the sign, so a negative sample gives a positive loudness.
  EXPECT_NEAR(chunk_envelope(std::vector<float>(160, -0.3f))[0], 0.3, 1e-6);

  LiveEchoState state;
  // Entries are kept by when they end, not when they start. m1 ends at 14,000, exactly 20 s before
  // 34,000, and stays. One millisecond later it goes, while m2, ending at 30,000, remains.
  state.recent_mic.push_back({{0.1}, "m1", 12'000, 14'000});
  state.recent_mic.push_back({{0.1}, "m2", 20'000, 30'000});
  state.recent_system.push_back({{0.1}, std::nullopt, 13'000, 14'000});
  prune_live_echo(state, 34'000);
  EXPECT_EQ(state.recent_mic.size(), 2u);
  prune_live_echo(state, 34'001);
  ASSERT_EQ(state.recent_mic.size(), 1u);
  EXPECT_EQ(state.recent_mic.front().segment_id, "m2");
  EXPECT_TRUE(state.recent_system.empty());
}

TEST_F(LiveWorkerTest, AMicChunkThatFollowsTheSystemAudioIsDropped) {
  const auto system_env = pattern(400, 1);
  // The two texts differ, so the acoustic check alone can decide to drop the microphone chunk.
  texts = {std::string("they said this"), std::string("we heard that")};
  LiveChunkWorker worker(context());
  log::CaptureSink capture;
  // The system chunk must come first, since the microphone chunk is compared with what is already
  // remembered. The place looked up is microphone start plus lag minus system start: 10,600 + 600
  // - 10,000 = 1,200 ms, or window 120.
  handle(worker, chunk(1, 10'000, 14'000, from_envelope(system_env)));
  // Aligned at the default lag of 600 ms: window 120 of the system chunk.
  handle(worker, chunk(0, 10'600, 13'400, from_envelope(slice(system_env, 120, 400))));
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "[live-echo] dropping mic chunk (10600ms-13400ms) — acoustically system audio"));
  // A dropped echo is no loss of speech, so the summary is not marked incomplete.
  EXPECT_EQ(worker.summary(), (LiveStopSummary{1, false}));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].channel, 1);
  // The match adds its lag to the history used by later estimates. The dropped chunk itself is not
  // remembered, as there is no segment left to retract.
  EXPECT_EQ(worker.echo_state().lags, std::deque<int64_t>{600});
  EXPECT_TRUE(worker.echo_state().recent_mic.empty());
}

TEST_F(LiveWorkerTest, ASystemChunkRetractsTheMicSegmentItExplains) {
  struct Row {
    uint64_t system_ms;
    bool retracted;
  };
  // A system chunk of 550 ms is remembered but does not look back; 600 ms does.
  for (const Row row : {Row{550, false}, Row{600, true}}) {
    const std::string id = "r" + std::to_string(row.system_ms);
    add_session(id, "f" + id);
    auto c = context();
    c.session_id = id;
    texts = {std::string("my own words"), std::string("their other words")};
    LiveChunkWorker worker(std::move(c));
    log::CaptureSink capture;
    const auto mic_env = pattern(70, 3);
    // The microphone chunk arrives before the system audio that explains it, so it is written
    // first and can only be withdrawn afterwards.
    handle(worker, chunk(0, 5000, 5700, from_envelope(mic_env)));
    const auto written = transcript::read_transcript_segments(folder("f" + id), "transcript.jsonl");
    ASSERT_EQ(written->size(), 1u);
    // Read now, because a retraction removes the line that carries the id.
    const std::string mic_id = line_id((*written)[0]).value_or("");
    // Starts 600 ms after the microphone chunk, so the default lag lines up window 0 of both
    // envelopes.
    handle(worker, chunk(1, 5600, 5600 + row.system_ms,
                         from_envelope(slice(mic_env, 0, row.system_ms / 10))));
    auto after = *transcript::read_transcript_segments(folder("f" + id), "transcript.jsonl");
    ASSERT_EQ(after.size(), row.retracted ? 1u : 2u) << row.system_ms;
    EXPECT_EQ(after.back().channel, 1);
    // The index must equal the position in the file: 0 when the earlier line was retracted, 1 when
    // both remain.
    EXPECT_EQ(after.back().i, after.size() - 1);
    EXPECT_EQ(
        capture.contains(log::Level::info, "[live-echo] retracting mic segment '" + mic_id +
                                               "' — acoustically a re-recording of system audio"),
        row.retracted);
    EXPECT_EQ(worker.echo_state().recent_mic.size(), row.retracted ? 0u : 1u);
    EXPECT_EQ(worker.echo_state().recent_system.back().envelope.size(), row.system_ms / 10);
    EXPECT_EQ(worker.summary().segments, 2u);  // what was written, retractions included
  }
}

// 150 ms is 15 windows, one fewer than a comparison needs. The chunk is therefore kept although it
// copies the system audio exactly, and it is still remembered with its segment.
TEST_F(LiveWorkerTest, AShortMicChunkIsNeitherCheckedNorRetracted) {
  const auto env = pattern(200, 5);
  texts = {std::string("their words"), std::string("mine"), std::string("more of theirs")};
  LiveChunkWorker worker(context());
  handle(worker, chunk(1, 10'000, 12'000, from_envelope(env)));
  // 150 ms, aligned with the system chunk: too short to compare.
  handle(worker, chunk(0, 10'600, 10'750, from_envelope(slice(env, 120, 135))));
  ASSERT_EQ(lines().size(), 2u);
  ASSERT_EQ(worker.echo_state().recent_mic.size(), 1u);
  EXPECT_EQ(worker.echo_state().recent_mic.back().envelope.size(), 15u);
  // The same system audio again, now long enough to look back at the short microphone entry. That
  // entry still has too few windows, so it survives.
  handle(worker, chunk(1, 10'000, 12'000, from_envelope(env)));
  EXPECT_EQ(lines().size(), 3u);
  EXPECT_EQ(worker.echo_state().recent_mic.size(), 1u);
}

TEST_F(LiveWorkerTest, ALongSystemChunkLooksBackBeforeItsOwnPruning) {
  const auto mic_env = pattern(200, 11);
  // 2,260 windows cover the 22.6 s from 11,400 to 34,001.
  auto system_env = pattern(2260, 12);
  // Plants the microphone pattern where the default lag looks for it: 12,000 + 600 - 11,400 =
  // 1,200 ms, or window 120.
  std::copy(mic_env.begin(), mic_env.end(), system_env.begin() + 120);
  texts = {std::string("what I said"), std::string("a long reply")};
  LiveChunkWorker worker(context());
  log::CaptureSink capture;
  handle(worker, chunk(0, 12'000, 14'000, from_envelope(mic_env)));
  ASSERT_EQ(lines().size(), 1u);
  // Ends at 34,001 ms: the microphone entry (ended 14,000) is past the 20 s memory, but the
  // look-back runs before the pruning.
  handle(worker, chunk(1, 11'400, 34'001, from_envelope(system_env)));
  EXPECT_TRUE(capture.contains("[live-echo] retracting mic segment"));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].channel, 1);
  EXPECT_EQ(lines()[0].i, 0u);
  EXPECT_EQ(worker.echo_state().lags, std::deque<int64_t>{600});
}

// Both channels say the same sentence at nearly the same time, and the system version wins. The
// second round empties the transcript in between, so the worker remembers a segment that the file
// no longer has.
TEST_F(LiveWorkerTest, TheTextFilterReplacesAnEarlierMicSegment) {
  const std::string said = "We will ship the new installer next week";
  for (bool still_there : {true, false}) {
    const std::string id = still_there ? "present" : "missing";
    add_session(id, "f" + id);
    auto c = context();
    c.session_id = id;
    texts = {said, said};
    LiveChunkWorker worker(std::move(c));
    log::CaptureSink capture;
    // Both under 600 ms: only the text filter judges them.
    handle(worker, steady(0, 1000, 1500));
    auto first = *transcript::read_transcript_segments(folder("f" + id), "transcript.jsonl");
    ASSERT_EQ(first.size(), 1u);
    const std::string mic_id = line_id(first[0]).value_or("");
    if (!still_there) {
      ASSERT_TRUE(transcript::write_transcript_file(folder("f" + id), "transcript.jsonl", {}));
    }
    struct stat before {};
    ::stat((folder("f" + id) / "transcript.jsonl").c_str(), &before);
    // 900 to 1400 overlaps the microphone's 1000 to 1500, although the system chunk is handled
    // second.
    handle(worker, steady(1, 900, 1400));
    struct stat after_stat {};
    ::stat((folder("f" + id) / "transcript.jsonl").c_str(), &after_stat);
    auto after = *transcript::read_transcript_segments(folder("f" + id), "transcript.jsonl");
    // One line in either case: the microphone line was replaced, or it was already gone and the
    // system line was simply added.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].channel, 1);
    EXPECT_EQ(after[0].i, 0u);
    EXPECT_EQ(capture.contains(log::Level::debug, "Echo filter: mic segment '" + mic_id +
                                                      "' not found in vault transcript"),
              !still_there);
    // A file replaced by a new one would normally get another inode. With nothing to remove, the
    // old file stays and the new line goes into it.
    if (!still_there) EXPECT_EQ(before.st_ino, after_stat.st_ino);  // not rewritten
    EXPECT_TRUE(
        capture.contains(log::Level::debug, "Echo filter: replacing mic segment '" + mic_id + "'"));
  }
}

// The fifth line has no id. It can never be the one removed, but it must be carried over and
// numbered like the others.
TEST(RetractTranscriptSegment, RemovesTheLineAndNumbersTheRestAgain) {
  vellumio::testing::TempDir dir;
  std::vector<transcript::TranscriptSegment> file;
  for (std::string id : {"a", "b", "c", "d", ""}) {
    transcript::TranscriptSegment line;
    line.i = file.size();
    line.text = "line " + id;
    if (!id.empty()) line.extra.push_back({"id", nlohmann::json(id).dump()});
    file.push_back(line);
  }
  ASSERT_TRUE(transcript::write_transcript_file(dir.path(), "transcript.jsonl", file));

  // An unknown id is an ordinary outcome: the call succeeds with false. Errors are left for a file
  // that cannot be read or written.
  auto none = retract_transcript_segment(dir.path(), "zz");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto removed = retract_transcript_segment(dir.path(), "c");
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(*removed);
  auto kept = *transcript::read_transcript_segments(dir.path(), "transcript.jsonl");
  ASSERT_EQ(kept.size(), 4u);
  std::vector<std::string> texts;
  // Removing "c" at index 2 moves "d" from 3 to 2 and the line without an id from 4 to 3, so the
  // numbers have no gap.
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].i, i);
    texts.push_back(kept[i].text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"line a", "line b", "line d", "line "}));
}

}  // namespace
}  // namespace vellumio::stt
