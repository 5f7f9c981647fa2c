#include "audio/aec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/mic_stem_aec.h"
#include "support/noise.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::add_at;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::to_48k;
using vellumio::testing::write_file;

void write_stem(const fs::path& p, const std::vector<float>& v, uint32_t rate) {
  auto w = wav::WavWriter::create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(rate), wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(v));
  ASSERT_TRUE(w->finish());
}

double energy_db(std::span<const float> v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return 10 * std::log10(s / double(v.size()) + 1e-20);
}

// Far-end speech leaks into the microphone through a 20 ms delay and a short decaying filter
// at -6 dB; the near end speaks afterwards. Over the echo-only stretch the canceller must take
// at least 10 dB off.
TEST(Aec3Pass, EchoOnlyStretchReducedByTenDecibels) {
  constexpr uint32_t kRate = 16000;
  const auto far = vellumio::testing::synthesize_speech_16k(
      "The quarterly numbers look good and the launch is still planned for the second week of "
      "March, pending the final review.",
      "en");
  const auto near = vellumio::testing::synthesize_speech_16k(
      "Thanks, I will send the notes to everyone after the call.", "en+f3");
  const size_t far_len = far.size();
  std::vector<float> system(far_len + near.size(), 0.0f);
  std::copy(far.begin(), far.end(), system.begin());
  std::vector<float> mic(system.size(), 0.0f);
  const float taps[] = {0.5f, 0.25f, 0.12f, 0.06f, 0.03f};
  for (size_t i = 0; i < system.size(); ++i)
    for (size_t k = 0; k < std::size(taps); ++k)
      if (i >= 320 + k) mic[i] += taps[k] * system[i - 320 - k];
  for (size_t i = 0; i < near.size(); ++i) mic[far_len + i] += near[i];

  const auto out = run_aec3_pass(mic, system, kRate);
  ASSERT_EQ(out.size(), mic.size());
  // The stretch after the canceller's first 1.5 s of adaptation.
  const size_t from = kRate * 3 / 2;
  ASSERT_GT(far_len, from + kRate);
  const double before = energy_db(std::span<const float>(mic).subspan(from, far_len - from));
  const double after = energy_db(std::span<const float>(out).subspan(from, far_len - from));
  EXPECT_LE(after, before - 10.0) << "before " << before << " dB, after " << after << " dB";
  std::printf("echo-only stretch: %.1f dB before, %.1f dB after\n", before, after);
}

// The canceller's filter can diverge on a loud echo that is the reference itself 20 ms later
// (at 16 kHz it then answers NaN); at every rate the cleaned stem holds only finite samples, and
// a diverged stretch keeps the raw microphone with one warning.
TEST(Aec3Pass, OutputIsFiniteAtEveryRate) {
  for (uint32_t rate : {16000u, 32000u, 48000u}) {
    SCOPED_TRACE(rate);
    const auto ref = vellumio::testing::bursty_noise(size_t(rate) * 12, rate, 7, 0.1f);
    std::vector<float> mic(ref.size(), 0.0f);
    for (size_t i = rate / 50; i < ref.size(); ++i) mic[i] = ref[i - rate / 50];
    log::CaptureSink logs;
    const auto out = run_aec3_pass(mic, ref, rate);
    ASSERT_EQ(out.size(), mic.size());
    EXPECT_TRUE(std::ranges::all_of(out, [](float v) { return std::isfinite(v); }));
    if (rate == 16000)
      EXPECT_TRUE(logs.contains(log::Level::warn, "came back non-finite; kept the raw mic there"));
  }
}

TEST(Aec3Pass, LengthsAndRates) {
  // Not a multiple of the 160-sample frame: the last frame is zero-filled, the output cut back.
  std::vector<float> mic(16000 + 37, 0.01f), ref(100, 0.02f);
  EXPECT_EQ(run_aec3_pass(mic, ref, 16000).size(), mic.size());
  EXPECT_EQ(run_aec3_pass(mic, ref, 48000).size(), mic.size());
  log::CaptureSink logs;
  EXPECT_EQ(run_aec3_pass(mic, ref, 44100), mic);
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "AEC3: unsupported sample rate 44100 Hz; returning raw mic"));
}

// A stem longer than a piece is cleaned in pieces, each canceller warmed on the seconds before
// its piece: the echo right after the cut is taken down by 10 dB, and within 3 dB of what one
// canceller over the whole stem leaves.
TEST(Aec3Pass, EchoRightAfterAPieceCutIsStillReduced) {
  constexpr uint32_t kRate = 48000;
  const Aec3Pieces plan;
  const size_t cut = size_t(plan.piece_frames) * kRate / 100;
  const auto system = vellumio::testing::bursty_noise(cut + kRate * 5, kRate, 11, 0.2f);
  auto mic = vellumio::testing::bursty_noise(system.size(), kRate, 12, 0.002f);
  const float taps[] = {0.5f, 0.25f, 0.12f, 0.06f, 0.03f};
  for (size_t i = 0; i < system.size(); ++i)
    for (size_t k = 0; k < std::size(taps); ++k)
      if (i >= 960 + 7 * k) mic[i] += taps[k] * system[i - 960 - 7 * k];

  const auto pieces = run_aec3_pass(mic, system, kRate);
  ASSERT_EQ(pieces.size(), mic.size());
  // One canceller over the whole stem.
  auto pass = Aec3Pass::create(kRate);
  ASSERT_TRUE(pass);
  const size_t n = pass->frame_samples();
  std::vector<float> whole;
  ASSERT_TRUE(pass->run((mic.size() + n - 1) / n,
                        [&](uint64_t k, std::span<float> render, std::span<float> capture) {
                          std::fill(render.begin(), render.end(), 0.0f);
                          std::fill(capture.begin(), capture.end(), 0.0f);
                          const size_t at = size_t(k) * n, m = std::min(n, mic.size() - at);
                          std::copy_n(system.begin() + long(at), m, render.begin());
                          std::copy_n(mic.begin() + long(at), m, capture.begin());
                        },
                        [&](uint64_t, std::span<const float> cleaned) {
                          whole.insert(whole.end(), cleaned.begin(), cleaned.end());
                        }));
  whole.resize(mic.size());
  // The first second and the first two seconds after the cut.
  for (size_t seconds : {1u, 2u}) {
    SCOPED_TRACE(seconds);
    const auto after_cut = [&](const std::vector<float>& v) {
      return energy_db(std::span<const float>(v).subspan(cut, kRate * seconds));
    };
    std::printf("after the cut (%zu s): raw %.1f dB, pieces %.1f dB, one canceller %.1f dB\n",
                seconds, after_cut(mic), after_cut(pieces), after_cut(whole));
    EXPECT_LE(after_cut(pieces), after_cut(mic) - 10.0);
    EXPECT_LE(after_cut(pieces), after_cut(whole) + 3.0);
  }
  EXPECT_NE(pieces, whole);  // the stem really was cut
}

// Setting up a canceller resets routines every canceller in the process shares: one set up
// while another cleans a stem must not change a single sample of what that one gives (several
// pieces of a stem are cleaned at once, and each starts when another is done).
TEST(Aec3Pass, CancellersSetUpMeanwhileChangeNothing) {
  constexpr uint32_t kRate = 48000;
  const auto system = vellumio::testing::bursty_noise(kRate * 6, kRate, 21, 0.2f);
  auto mic = vellumio::testing::bursty_noise(system.size(), kRate, 22, 0.01f);
  for (size_t i = 960; i < system.size(); ++i) mic[i] += 0.4f * system[i - 960];
  // The pass fills the next frames while its canceller works through the last ones on a
  // thread of its own: stages set up in the fill are set up while a canceller runs.
  const auto clean = [&](bool set_up_meanwhile) {
    auto pass = Aec3Pass::create(kRate);
    EXPECT_TRUE(pass);
    const size_t n = pass->frame_samples();
    std::vector<float> out;
    EXPECT_TRUE(pass->run(
        mic.size() / n,
        [&](uint64_t k, std::span<float> render, std::span<float> capture) {
          if (set_up_meanwhile && k % 20 == 0) {
            EXPECT_TRUE(make_echo_canceller(kRate));
            EXPECT_TRUE(make_noise_suppressor(kRate));
          }
          std::copy_n(system.begin() + long(k * n), n, render.begin());
          std::copy_n(mic.begin() + long(k * n), n, capture.begin());
        },
        [&](uint64_t, std::span<const float> cleaned) {
          out.insert(out.end(), cleaned.begin(), cleaned.end());
        }));
    return out;
  };
  const auto alone = clean(false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto meanwhile = clean(true);
    ASSERT_EQ(meanwhile.size(), alone.size());
    EXPECT_TRUE(meanwhile == alone);
  }
}

// Bursty noise stands in for a conversation: the system stem leaks into the microphone.
std::vector<float> noise(size_t n, unsigned seed) {
  std::vector<float> v(n);
  uint32_t x = seed;
  float level = 0.1f;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i % 2205 == 0) level = 0.02f + float((x >> 8) % 1000) / 2500.0f;
    v[i] = level * (float((x >> 9) % 2001) / 1000.0f - 1.0f);
  }
  return v;
}

TEST(MicStemAec, HandOffTable) {
  struct Case {
    const char* name;
    uint32_t mic_rate, sys_rate;
    bool echo_path;
    bool leak;  // the microphone is the system stem itself
    std::vector<std::string> logs;
    bool cleaned;
  };
  const Case cases[] = {
      {"headphones",
       16000,
       16000,
       false,
       false,
       {"Skipping AEC3 (output device has no acoustic echo path); leaving raw mic stem",
        "AEC3: skipped mic cleaning for session 's1' (using raw mic)"},
       false},
      {"rates differ",
       48000,
       44100,
       true,
       false,
       {"Skipping AEC3 (mic=48000Hz/1ch, sys=44100Hz/1ch); leaving raw mic stem"},
       false},
      {"44.1 kHz, nothing shared",
       44100,
       44100,
       true,
       false,
       {"AEC3: unsupported sample rate 44100 Hz; returning raw mic",
        "AEC3 echo-cancelled mic stem (", "AEC3: cleaned mic stem for session 's1'"},
       true},
      {"44.1 kHz, confident leak",
       44100,
       44100,
       true,
       true,
       {"AEC3: unsupported sample rate 44100 Hz; returning raw mic",
        "AEC3 left the system leak in the mic (residual envelope correlation 1.00); keeping the "
        "raw mic stem",
        "AEC3: skipped mic cleaning for session 's1' (using raw mic)"},
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto sys = noise(c.sys_rate * 12, 1);
    const auto mic = c.leak ? sys : noise(c.mic_rate * 12, 2);
    write_stem(dir / "s1-mic.wav", mic, c.mic_rate);
    write_stem(dir / "s1.wav", sys, c.sys_rate);
    const std::string before = read_file(dir / "s1-mic.wav");
    log::CaptureSink logs;
    echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", c.echo_path);
    for (const auto& l : c.logs) EXPECT_TRUE(logs.contains(l)) << c.name << ": " << l;
    EXPECT_EQ(fs::exists(dir / "s1-mic-aec.json"), c.cleaned) << c.name;
    EXPECT_EQ(fs::exists(dir / "s1-mic-clean.wav"), c.cleaned) << c.name;
    // The captured stem is never written, whatever the canceller did.
    EXPECT_EQ(read_file(dir / "s1-mic.wav"), before) << c.name;
    EXPECT_EQ(wav::mic_stem_to_read(dir / "s1-mic.wav"),
              dir / (c.cleaned ? "s1-mic-clean.wav" : "s1-mic.wav"))
        << c.name;
    if (c.cleaned) {
      // The cleaned stem holds the pass's samples (here its own), and is marked: a second run
      // skips it.
      EXPECT_EQ(wav::read_wav_f32(dir / "s1-mic-clean.wav")->samples, mic);
      log::CaptureSink again;
      echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", c.echo_path);
      EXPECT_TRUE(again.contains("was already echo-cancelled; skipping AEC3")) << c.name;
    }
  }
}

TEST(MicStemAec, MarkersAndSidecar) {
  TempDir dir;
  const auto mic = noise(16000 * 2, 3);
  write_stem(dir / "s1-mic.wav", mic, 16000);
  write_stem(dir / "s1.wav", noise(16000 * 2, 4), 16000);
  const auto marker = dir / "s1-mic-aec.json";
  struct Case {
    std::string text;
    bool valid;
    const char* log;
  };
  const Case cases[] = {
      {render_aec_marker({1, mic.size(), 16000}), true, nullptr},
      {render_aec_marker({2, mic.size(), 16000}), false, "Ignoring stale AEC marker at"},
      {render_aec_marker({1, 5, 16000}), false, "(version 1 samples 5 vs 32000 now)"},
      {"{not json", false, "Unreadable AEC marker at"},
      {R"({"version": 1, "samples": 32000})", false, "missing field `sample_rate`"},
  };
  for (const auto& c : cases) {
    write_file(marker, c.text);
    log::CaptureSink logs;
    EXPECT_EQ(read_aec_marker(dir / "s1-mic.wav", mic.size()), c.valid) << c.text;
    if (c.log) EXPECT_TRUE(logs.contains(c.log)) << c.text;
  }
  EXPECT_EQ(render_aec_marker({1, 32000, 16000}),
            "{\n  \"version\": 1,\n  \"samples\": 32000,\n  \"sample_rate\": 16000\n}");

  // A sidecar without a marker: treated as processed, and its lag is the estimate.
  fs::remove(marker);
  write_file(dir / "s1-alignment.json",
             R"({"sys_trails_mic_samples": 960, "sample_rate": 48000, "confidence": 0.7})");
  const std::string before = read_file(dir / "s1-mic.wav");
  log::CaptureSink logs;
  auto est = echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", true);
  ASSERT_TRUE(est);
  EXPECT_EQ(est->lag, 960);
  EXPECT_TRUE(logs.contains("predates AEC markers but has an alignment sidecar"));
  EXPECT_TRUE(logs.contains("was already echo-cancelled; skipping AEC3"));
  EXPECT_EQ(read_file(dir / "s1-mic.wav"), before);
}

TEST(MicStemAec, FailingWriteLeavesNoCleanedStem) {
  TempDir dir;
  const auto mic = noise(16000, 5);
  write_stem(dir / "s1-mic.wav", mic, 16000);
  const std::string before = read_file(dir / "s1-mic.wav");
  fs::create_directory(dir / ".s1-mic-clean.wav.tmp");  // the temporary file cannot be created
  auto r = apply_aec3_to_mic_stem(dir / "s1-mic.wav", mic, mic, mic, 16000, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), fmt::format("Failed to write cleaned mic WAV '{}': Is a directory",
                                             (dir / "s1-mic-clean.wav").string()));
  EXPECT_EQ(read_file(dir / "s1-mic.wav"), before);
  EXPECT_FALSE(fs::exists(dir / "s1-mic-clean.wav"));
  EXPECT_FALSE(fs::exists(dir / "s1-mic-aec.json"));
  EXPECT_EQ(wav::mic_stem_to_read(dir / "s1-mic.wav"), dir / "s1-mic.wav");
}

// A stem cleaned in place by an earlier version: its marker, no cleaned stem beside it. It is
// not cancelled again and is itself what the consumers of the cleaned signal read.
TEST(MicStemAec, StemCleanedInPlaceEarlierKeepsWorking) {
  TempDir dir;
  const auto mic = noise(16000 * 2, 8);
  write_stem(dir / "s1-mic.wav", mic, 16000);
  write_stem(dir / "s1.wav", noise(16000 * 2, 9), 16000);
  write_file(dir / "s1-mic-aec.json", render_aec_marker({1, mic.size(), 16000}));
  write_file(dir / "s1-alignment.json",
             R"({"sys_trails_mic_samples": 480, "sample_rate": 48000, "confidence": 0.6})");
  log::CaptureSink logs;
  auto est = echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", true);
  EXPECT_EQ(est, (StemOffsetEstimate{480, 0.6f}));
  EXPECT_TRUE(logs.contains("was already echo-cancelled; skipping AEC3"));
  EXPECT_FALSE(fs::exists(dir / "s1-mic-clean.wav"));
  EXPECT_EQ(wav::mic_stem_to_read(dir / "s1-mic.wav"), dir / "s1-mic.wav");
}

// The measurement behind the choice of the lag: eleven-second meetings at 48 kHz (the global
// search of ±5 s needs a little over ten seconds of both stems) whose two start instants
// agree (lag 0), run through the hand-off and the lag selection as post-processing runs them.
// For each: the lag chosen, and the energy of the microphone over the user's own speech before
// and after cancellation. The 48 kHz pass ends in a noise suppressor that takes its own share
// of any voice, reference or not; its share is measured with a silent reference, and what the
// cancellation takes beyond it must stay within 1 dB where nothing of the system side reaches
// the microphone.
TEST(MicStemAec, LagChoiceAndUserSpeechKeptTable) {
  constexpr uint32_t kRate = 48000;
  const size_t n = kRate * 11;
  const std::string phrase = "Let us meet at the Bluebird on Thursday and go through the plan.";
  const auto user = to_48k(vellumio::testing::synthesize_speech_16k(phrase, "en"));
  const auto remote_same = to_48k(vellumio::testing::synthesize_speech_16k(phrase, "en+f3"));
  const auto remote_other = to_48k(vellumio::testing::synthesize_speech_16k(
      "The budget review moved to next week, after the audit closes.", "en+f3"));
  const auto thanks =
      to_48k(vellumio::testing::synthesize_speech_16k("Thanks, I will send the notes.", "en"));
  ASSERT_LT(user.size(), size_t(kRate) * 4);
  ASSERT_LT(remote_other.size() + remote_same.size() + thanks.size(), size_t(kRate) * 10);
  const size_t user_at = kRate / 2;
  constexpr int64_t kEchoDelay = 1200;  // 25 ms of acoustic path

  struct Case {
    const char* name;
    std::vector<float> mic, sys;
    int64_t want_lag;  // the lag the sidecar must hold (none: no correction)
    bool sidecar;
    double max_user_drop;  // dB
  };
  std::vector<Case> cases;
  {
    // Both say the phrase, four seconds apart; nothing of the speakers reaches the microphone.
    Case c{"same phrase on both sides", std::vector<float>(n), std::vector<float>(n), 0, true, 1.0};
    add_at(c.mic, user, user_at, 1.0f);
    add_at(c.sys, remote_same, user_at + kRate * 4, 1.0f);
    cases.push_back(std::move(c));
  }
  {
    // The far side talks for most of the meeting and is heard by the microphone 25 ms later at
    // -6 dB; the user answers briefly at the end.
    Case c{
        "real echo at 25 ms", std::vector<float>(n), std::vector<float>(n), -kEchoDelay, true, 1.0};
    add_at(c.sys, remote_other, kRate / 4, 1.0f);
    add_at(c.sys, remote_same, kRate / 4 + remote_other.size(), 1.0f);
    std::vector<float> echo(c.sys.size(), 0.0f);
    for (size_t i = size_t(kEchoDelay); i < echo.size(); ++i)
      echo[i] = 0.5f * c.sys[i - kEchoDelay];
    c.mic = echo;
    add_at(c.mic, thanks, n - thanks.size() - kRate / 4, 1.0f);
    cases.push_back(std::move(c));
  }
  {
    // Different words on each side: the envelopes still match somewhere by chance.
    Case c{"no echo", std::vector<float>(n), std::vector<float>(n), 0, true, 1.0};
    add_at(c.mic, user, user_at, 1.0f);
    add_at(c.sys, remote_other, user_at + user.size(), 1.0f);
    cases.push_back(std::move(c));
  }
  {
    Case c{"silent system side", std::vector<float>(n), std::vector<float>(n), 0, false, 1.0};
    add_at(c.mic, user, user_at, 1.0f);
    cases.push_back(std::move(c));
  }

  std::printf("%-28s %14s %10s %10s %10s %10s %12s\n", "pair", "signal lag@conf", "chosen",
              "raw dB", "cleaned dB", "NS-only dB", "cancel cost");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_stem(dir / "s1-mic.wav", c.mic, kRate);
    write_stem(dir / "s1.wav", c.sys, kRate);
    const std::string captured = read_file(dir / "s1-mic.wav");
    const auto signal = echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", true, 0);
    select_mix_skew({"s1", dir / "s1.wav", signal, true, 0, 0});
    const auto sidecar = read_stem_alignment_sidecar(dir / "s1.wav");
    EXPECT_EQ(sidecar.has_value(), c.sidecar);
    if (sidecar && c.want_lag == 0) EXPECT_EQ(sidecar->sys_trails_mic_samples, 0);
    if (sidecar && c.want_lag != 0)
      EXPECT_NEAR(double(sidecar->sys_trails_mic_samples), double(c.want_lag), 480.0);
    EXPECT_EQ(read_file(dir / "s1-mic.wav"), captured);

    const size_t from = c.want_lag ? n - thanks.size() - kRate / 4 : user_at;
    const auto cleaned = wav::read_wav_f32(wav::mic_stem_to_read(dir / "s1-mic.wav"));
    ASSERT_TRUE(cleaned);
    const auto span_of = [&](const std::vector<float>& v) {
      const size_t len = c.want_lag ? thanks.size() : user.size();
      return std::span<const float>(v).subspan(from, std::min(len, v.size() - from));
    };
    const double before = energy_db(span_of(c.mic));
    const double after = energy_db(span_of(cleaned->samples));
    const std::vector<float> silent(c.mic.size(), 0.0f);
    const auto suppressed_only = run_aec3_pass(c.mic, silent, kRate);
    const double baseline = energy_db(span_of(suppressed_only));
    std::printf("%-28s %14s %10s %10.1f %10.1f %10.1f %12.1f\n", c.name,
                signal ? fmt::format("{}@{:.2f}", signal->lag, signal->confidence).c_str() : "none",
                sidecar ? std::to_string(sidecar->sys_trails_mic_samples).c_str() : "none", before,
                after, baseline, after - baseline);
    EXPECT_GE(after, baseline - c.max_user_drop);
    if (c.want_lag) {
      // The echo itself, after the canceller's first 1.5 s: taken down as before.
      const auto stretch = [&](const std::vector<float>& v) {
        return energy_db(std::span<const float>(v).subspan(kRate * 2, kRate * 6));
      };
      std::printf("%-28s echo-only stretch %.1f dB raw, %.1f dB cleaned\n", "", stretch(c.mic),
                  stretch(cleaned->samples));
      EXPECT_LE(stretch(cleaned->samples), stretch(c.mic) - 10.0);
    }
  }
}

// The cleaning is streamed from the files; it must write exactly what the whole-stem pass
// gives: the same lag search, drift fit, reference, canceller output and leak check.
TEST(MicStemAec, StreamedCleaningWritesWhatTheWholeStemPassGives) {
  constexpr uint32_t kRate = 16000;
  struct Case {
    const char* name;
    double seconds;
    double delay_ppm;    // the echo's delay grows by this much of the elapsed time
    bool echo;           // the microphone hears the system stem at all
    const char* choice;  // the reference the log names
  };
  const Case cases[] = {
      {"drifting echo over 100 s", 100, 40, true, "Stem drift: "},
      {"constant echo over 20 s", 20, 0, true, "Stem alignment: system content trails mic"},
      {"nothing shared", 20, 0, false, "no confident shared content"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const size_t n = size_t(c.seconds * kRate);
    const auto sys = vellumio::testing::bursty_noise(n, kRate, 7);
    auto mic = vellumio::testing::bursty_noise(n, kRate, 8, 0.05f);
    if (c.echo)
      for (size_t i = 0; i < n; ++i) {
        const auto delay = size_t(800 + double(i) * c.delay_ppm * 1e-6);
        if (i >= delay) mic[i] += 0.5f * sys[i - delay];
      }
    write_stem(dir / "s1-mic.wav", mic, kRate);
    write_stem(dir / "s1.wav", sys, kRate);

    const auto global = estimate_stem_offset(mic, sys, kRate, 5.0f);
    const bool confident = global && global->confidence >= 0.4f;
    const auto drift = estimate_stem_alignment(mic, sys, kRate);
    const std::vector<float> reference =
        drift       ? warp_system_reference(sys, drift->intercept, drift->slope, n, kRate)
        : confident ? shift_system_reference(sys, global->lag + kRate / 50)
                    : sys;
    const auto expected = run_aec3_pass(mic, reference, kRate);
    const auto residual = estimate_stem_offset(expected, sys, kRate, 5.0f);
    const bool kept = !(confident && residual && residual->confidence >= 0.4f);

    log::CaptureSink logs;
    const auto estimate = echo_cancel_mic_stem("s1", dir / "s1-mic.wav", dir / "s1.wav", true);
    EXPECT_TRUE(logs.contains(c.choice)) << c.name;
    EXPECT_EQ(estimate, global) << c.name;
    ASSERT_EQ(fs::exists(dir / "s1-mic-clean.wav"), kept) << c.name;
    if (kept) EXPECT_EQ(wav::read_wav_f32(dir / "s1-mic-clean.wav")->samples, expected) << c.name;
    EXPECT_FALSE(fs::exists(dir / ".s1-mic-clean.wav.tmp")) << c.name;
  }
}

}  // namespace
}  // namespace vellumio::audio
