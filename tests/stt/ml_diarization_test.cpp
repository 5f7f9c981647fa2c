// A diarization run applied to a transcript, with the run itself faked: how the audio is
// loaded, how the turns are moved onto the microphone's timeline, and what is rewritten.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "audio/alignment.h"
#include "audio/audio_preprocessing.h"
#include "audio/audio_toolkit/audio/resampler.h"
#include "stt/attribution_fixture.h"
#include "stt/speakers/speaker_attribution.h"
#include "stt/wav_fixture.h"
#include "support/long_stem.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::labelled_turn;
using testing::speakers_of;
using testing::text_line;
using vault::markdown::TranscriptSegment;
using vellumio::testing::TempDir;

// A fake run: answers with `turns` (or fails with `error`) and keeps the samples it was given.
struct FakeRun {
  std::vector<EmbeddedSegment> turns;
  std::optional<std::string> error;
  std::vector<float> samples;
  std::optional<ExpectedSpeakers> expected;
  int calls = 0;

  DiarizeFn fn() {
    return [this](std::span<const float> s,
                  const std::optional<ExpectedSpeakers>& e) -> Result<DiarizationResult> {
      ++calls;
      samples.assign(s.begin(), s.end());
      expected = e;
      if (error) return fail("{}", *error);
      DiarizationResult r;
      r.segments = turns;
      std::set<std::string> labels;
      for (const auto& t : turns)
        if (t.speaker) labels.insert(*t.speaker);
      for (const auto& l : labels) r.centroids[l] = {1.0f, 0.0f};
      r.speaker_count = labels.size();
      return r;
    };
  }
};

std::vector<float> tone(size_t n, float amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(0.3f * float(i));
  return x;
}

TEST(MlDiarization, OnlyAWavExtensionGoesToTheWavReader) {
  struct Case {
    const char* file;
    const char* rates;  // what the load log line shows
  };
  const Case cases[] = {
      {"call.WAV", "(8kHz → 16kHz)"},
      {"call.wave", "(16kHz → 16kHz)"},
      {".wav", "(16kHz → 16kHz)"},
      {"call", "(16kHz → 16kHz)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    testing::write_float_wav(dir / c.file, 8000, tone(8000, 0.4f));
    log::CaptureSink sink;
    FakeRun run;
    std::vector<TranscriptSegment> t = {text_line("1", 0, 500, "SPEAKER_1")};
    auto r = apply_ml_diarization(t, dir / c.file, run.fn(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(sink.contains(log::Level::info, c.rates));
    EXPECT_EQ(run.calls, 1);
  }
}

TEST(MlDiarization, ChannelsAveragedPerFrameAShortLastRunIncluded) {
  std::vector<float> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(float(i));
  auto mono = average_channels(ten, 3);
  ASSERT_EQ(mono.size(), 4u);
  EXPECT_FLOAT_EQ(mono[0], 2.0f);
  EXPECT_FLOAT_EQ(mono[2], 8.0f);
  EXPECT_FLOAT_EQ(mono[3], 10.0f / 3.0f);

  // The same through a file: 3 channels of 16-bit samples, 10 of them in all.
  TempDir dir;
  testing::WavBytes w;
  w.channels = 3;
  for (int i = 1; i <= 10; ++i) testing::put16(w.data, uint16_t(int16_t(i * 3000)));
  testing::write_wav(dir / "three.wav", w);
  FakeRun run;
  std::vector<TranscriptSegment> t;
  ASSERT_TRUE(apply_ml_diarization(t, dir / "three.wav", run.fn(), std::nullopt, std::nullopt));
  ASSERT_EQ(run.samples.size(), 4u);
  EXPECT_NEAR(run.samples[0], 6000.0f / 32768.0f, 1e-6);
  EXPECT_NEAR(run.samples[3], 30000.0f / 32768.0f / 3.0f, 1e-6);
}

TEST(MlDiarization, AFileCutShortKeepsItsFramesInPlace) {
  // Stereo, left 0.5 and right -0.5 in every frame; the data chunk announces 8 frames but the
  // file ends one byte into the sixth sample. What was read stays; no frame mixes channels
  // of two different frames.
  TempDir dir;
  testing::WavBytes w;
  w.channels = 2;
  for (int f = 0; f < 3; ++f) {
    testing::put16(w.data, 16384);
    testing::put16(w.data, uint16_t(int16_t(-16384)));
  }
  w.data.resize(w.data.size() - 1);
  w.announced_data = 32;
  testing::write_wav(dir / "cut.wav", w);
  FakeRun run;
  std::vector<TranscriptSegment> t;
  ASSERT_TRUE(apply_ml_diarization(t, dir / "cut.wav", run.fn(), std::nullopt, std::nullopt));
  ASSERT_EQ(run.samples.size(), 3u);
  EXPECT_FLOAT_EQ(run.samples[0], 0.0f);
  EXPECT_FLOAT_EQ(run.samples[1], 0.0f);
  EXPECT_FLOAT_EQ(run.samples[2], 0.25f);  // the lone left sample over both channels
}

TEST(MlDiarization, LoadAndRunErrorsLeaveTheTranscript) {
  TempDir dir;
  vellumio::testing::write_file(dir / "noise.mp3", std::string(4000, 'x'));
  vellumio::testing::write_file(dir / "fake.wav", "RIFF but not really");
  testing::write_float_wav(dir / "ok.wav", 16000, tone(16000, 0.5f));
  const std::vector<TranscriptSegment> before = {text_line("1", 0, 900, "You")};
  struct Case {
    const char* file;
    std::optional<std::string> run_error;
  };
  const Case cases[] = {
      {"missing.wav", {}}, {"fake.wav", {}}, {"noise.mp3", {}}, {"ok.wav", "segmentation failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FakeRun run;
    run.turns = {labelled_turn("speaker_0", 0, 1000)};
    run.error = c.run_error;
    auto t = before;
    auto r = apply_ml_diarization(t, dir / c.file, run.fn(), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    if (c.run_error) {
      EXPECT_EQ(r.error().message(), *c.run_error);
    }
    EXPECT_EQ(run.calls, c.run_error ? 1 : 0);
    EXPECT_EQ(t, before);
  }
}

TEST(MlDiarization, TheSidecarMovesTurnsOntoTheMicTimeline) {
  struct Case {
    const char* name;
    std::optional<std::string> sidecar;
    int64_t line_start;
    const char* speaker;
    const char* log;  // nullptr: no shift logged
  };
  auto sidecar = [](int64_t lag, uint32_t rate) {
    return audio::render_stem_alignment_sidecar({lag, rate, 0.9f, audio::AlignmentSource::kSignal});
  };
  const std::vector<Case> cases = {
      {"no sidecar", {}, 1800, "speaker_a", nullptr},
      {"system lags 250 ms", sidecar(4000, 16000), 1800, "speaker_b",
       "ML diarization: shifting 2 spans by -250 ms onto the mic timeline"},
      {"system leads 500 ms", sidecar(-8000, 16000), 2100, "speaker_a",
       "ML diarization: shifting 2 spans by 500 ms onto the mic timeline"},
      {"a lag under a millisecond", sidecar(10, 48000), 1800, "speaker_a", nullptr},
      {"rate 0", sidecar(4000, 0), 1800, "speaker_a", nullptr},
      {"malformed", std::string("{\"sys_trails_mic_samples\":"), 1800, "speaker_a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path stem = dir / "system.wav";
    testing::write_float_wav(stem, 16000, tone(16000, 0.5f));
    if (c.sidecar)
      vellumio::testing::write_file(audio::stem_alignment_sidecar_path(stem), *c.sidecar);
    FakeRun run;
    run.turns = {labelled_turn("speaker_a", 1000, 2000), labelled_turn("speaker_b", 2000, 3000)};
    std::vector<TranscriptSegment> t = {text_line("1", c.line_start, c.line_start + 100, {}, 1)};
    log::CaptureSink sink;
    ASSERT_TRUE(apply_ml_diarization(t, stem, run.fn(), std::nullopt, std::nullopt));
    EXPECT_EQ(t[0].speaker, c.speaker);
    if (c.log) {
      EXPECT_TRUE(sink.contains(log::Level::info, c.log));
    } else {
      EXPECT_EQ(sink.count("shifting"), 0u);
    }
  }
}

TEST(MlDiarization, ShiftedTurnsStopAtZero) {
  std::vector<EmbeddedSegment> turns = {labelled_turn("a", 100, 300), labelled_turn("b", 0, 200)};
  shift_turns(turns, 250);
  EXPECT_EQ(turns[0].start_ms, 0u);
  EXPECT_EQ(turns[0].end_ms, 50u);
  EXPECT_EQ(turns[1].start_ms, 0u);
  EXPECT_EQ(turns[1].end_ms, 0u);
  shift_turns(turns, -500);
  EXPECT_EQ(turns[0].start_ms, 500u);
  EXPECT_EQ(turns[0].end_ms, 550u);
}

TEST(MlDiarization, NoTurnsLeaveTheTranscriptExactlyAsItWas) {
  TempDir dir;
  testing::write_float_wav(dir / "s.wav", 16000, tone(16000, 0.5f));
  FakeRun run;  // answers without turns
  const std::vector<TranscriptSegment> before = {text_line("1", 0, 900, "You"),
                                                 text_line("2", 900, 1900, "SPEAKER_1")};
  auto t = before;
  log::CaptureSink sink;
  auto r = apply_ml_diarization(t, dir / "s.wav", run.fn(), "Ada", ExpectedSpeakers::exactly(2));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ClusteringResult{});
  EXPECT_EQ(t, before);
  EXPECT_EQ(sink.count("Segment splitting"), 0u);
  EXPECT_EQ(sink.count("[diarize]"), 0u);
}

TEST(MlDiarization, OnlyAKnownCountCarriesSpeakersWithoutLines) {
  // speaker_2 speaks over the second of speaker_1's two lines but wins no line by overlap.
  const std::vector<EmbeddedSegment> turns = {labelled_turn("speaker_0", 0, 2000),
                                              labelled_turn("speaker_1", 2000, 6000),
                                              labelled_turn("speaker_2", 4500, 5500)};
  struct Case {
    std::optional<ExpectedSpeakers> expected;
    bool carried;
    const char* log;
  };
  const Case cases[] = {
      {ExpectedSpeakers::at_most(4), false, "(expected Some(AtMost(4)))"},
      {std::nullopt, false, "(expected None)"},
      {ExpectedSpeakers::exactly(4), true, "(expected Some(Exactly(4)))"},
      {ExpectedSpeakers::attended(4), true, "(expected Some(Attended(4)))"},
  };
  TempDir dir;
  testing::write_float_wav(dir / "s.wav", 16000, tone(16000, 0.5f));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    FakeRun run;
    run.turns = turns;
    std::vector<TranscriptSegment> t = {text_line("1", 0, 2000, {}, 1),
                                        text_line("2", 2000, 4000, {}, 1),
                                        text_line("3", 4000, 6000, {}, 1)};
    log::CaptureSink sink;
    auto r = apply_ml_diarization(t, dir / "s.wav", run.fn(), std::nullopt, c.expected);
    ASSERT_TRUE(r);
    EXPECT_EQ(run.expected, c.expected);  // handed to the run unchanged
    EXPECT_EQ(r->speaker_count, 3u);
    EXPECT_EQ(r->centroids.size(), 3u);
    EXPECT_EQ(speakers_of(t),
              c.carried ? (std::vector<std::string>{"speaker_0", "speaker_1", "speaker_2"})
                        : (std::vector<std::string>{"speaker_0", "speaker_1", "speaker_1"}));
    EXPECT_TRUE(sink.contains(
        log::Level::info,
        fmt::format("[diarize] 3 speaker(s) diarized, {} carried into the transcript {}",
                    c.carried ? 3 : 2, c.log)));
  }
}

TEST(MlDiarization, TheUsersLabelTakesTheUsersName) {
  TempDir dir;
  testing::write_float_wav(dir / "s.wav", 16000, tone(16000, 0.5f));
  FakeRun run;
  run.turns = {labelled_turn("speaker_0", 0, 3000), labelled_turn("speaker_1", 3000, 6000)};
  std::vector<TranscriptSegment> t = {
      text_line("1", 0, 1500, "Ada"),  // the user's, by the name stem attribution gave
      text_line("2", 1500, 3000, "SPEAKER_1"), text_line("3", 3000, 6000, "SPEAKER_1"),
      text_line("4", 0, 1000, "SPEAKER_1", 1)};  // a system-stem line keeps its diarized label
  ASSERT_TRUE(apply_ml_diarization(t, dir / "s.wav", run.fn(), "Ada", std::nullopt));
  EXPECT_EQ(speakers_of(t), (std::vector<std::string>{"Ada", "Ada", "speaker_1", "speaker_0"}));

  // Without lines of the user nothing is renamed.
  std::vector<TranscriptSegment> others = {text_line("1", 0, 1500, "SPEAKER_1", 1)};
  log::CaptureSink sink;
  ASSERT_TRUE(apply_ml_diarization(others, dir / "s.wav", run.fn(), "Ada", std::nullopt));
  EXPECT_EQ(speakers_of(others), (std::vector<std::string>{"speaker_0"}));
  EXPECT_EQ(sink.count("self-identification"), 0u);
}

// Read block by block, the run hears what normalising and resampling the whole file gives: a
// quiet stem raised, a loud one as it is, over more than one read block.
TEST(MlDiarization, TheStreamedSamplesAreTheWholeFilesNormalisedAndResampled) {
  for (const float amplitude : {0.05f, 0.4f}) {
    SCOPED_TRACE(amplitude);
    TempDir dir;
    const std::vector<float> x = tone(48000 * 3 + 17, amplitude);
    testing::write_float_wav(dir / "s.wav", 48000, x);
    FakeRun run;
    std::vector<TranscriptSegment> t;
    ASSERT_TRUE(apply_ml_diarization(t, dir / "s.wav", run.fn(), std::nullopt, std::nullopt));
    EXPECT_EQ(run.samples, audio::resample_to_16k(audio::normalize_audio(x), 48000));
  }
}

// The system stem of a ninety-minute meeting (1 GiB of samples at 48 kHz, sparse here) is read
// block by block: only its 16 kHz copy is held for the run. With the address space held to
// 768 MiB above what the program already maps, the run went down for want of memory, as the
// stem was held whole and then copied twice.
TEST(MlDiarization, ALongMeetingsStemIsNotHeldWhole) {
  TempDir dir;
  const fs::path stem = dir / "system.wav";
  const uint64_t data = uint64_t(1) << 30;
  vellumio::testing::write_long_silent_stem(stem, data);
  const int code = vellumio::testing::exit_code_within_memory(uint64_t(768) << 20, [&] {
    size_t heard = 0;
    const DiarizeFn diarize =
        [&](std::span<const float> s,
            const std::optional<ExpectedSpeakers>&) -> Result<DiarizationResult> {
      heard = s.size();
      return DiarizationResult{};
    };
    std::vector<TranscriptSegment> t = {text_line("1", 0, 500, "SPEAKER_1")};
    auto r = apply_ml_diarization(t, stem, diarize, std::nullopt, std::nullopt);
    // Every second of the meeting, at 16 kHz.
    return !r ? 3 : heard / 16000 == data / 4 / 48000 ? 0 : 5;
  });
  // 3: the run failed; 5: not every second was heard.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vellumio::stt
