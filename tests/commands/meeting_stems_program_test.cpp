// Short meetings (eleven and a half seconds) through the real program on the file-backed audio
// host, with speech synthesised by espeak-ng on the microphone and on the speakers: what
// post-processing keeps of the stems and where it puts the system side in the mix.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "audio/alignment.h"
#include "support/headless_program.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::add_at;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::to_48k;

constexpr uint32_t kRate = 48000;

void write_device(const fs::path& p, const std::vector<float>& samples) {
  fs::create_directories(p.parent_path());
  auto w = wav::WavWriter::create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(kRate), wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(samples));
  ASSERT_TRUE(w->finish());
}

std::vector<float> samples_of(const fs::path& p) {
  auto r = wav::read_wav_f32(p);
  EXPECT_TRUE(r) << p;
  return r ? r->samples : std::vector<float>{};
}

// Pearson correlation of a[i] with b[i + shift] over a's samples [from, to).
double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to,
                   int64_t shift) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  size_t n = 0;
  for (size_t i = from; i < to && i < a.size(); ++i) {
    const int64_t j = int64_t(i) + shift;
    if (j < 0 || size_t(j) >= b.size()) continue;
    const double x = a[i], y = b[size_t(j)];
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    ++n;
  }
  if (n == 0) return 0.0;
  const double cov = sab - sa * sb / double(n);
  const double va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

// The pipeline's own lifecycle event, sent once the stems are prepared and the row finished.
bool post_processed(const HeadlessRun& r) {
  for (const auto& e : r.events("session-lifecycle")) {
    const std::string status = e["payload"].value("status", "");
    if (status == "processing" || status == "enhancing" || status == "failed") return true;
  }
  return false;
}

struct Meeting {
  HeadlessRun run;
  std::string id;
  std::string log;
  fs::path folder;
};

// Records a meeting on loudspeakers until the microphone stem holds `seconds` of audio (its
// file grows as it is written, so the wait follows the audio, not the clock), and stops it.
Meeting record(HeadlessProgram& program, const vellumio::testing::TempDir& host, double seconds) {
  vellumio::testing::write_file(host / "host.json",
                                json{{"form_factors", {{"Speakers", "speaker"}}}}.dump());
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("DISPLAY", "");
  const uintmax_t want = uintmax_t(seconds * kRate) * 4 + 104;  // the stem header
  const fs::path folder = program.scope() / "vault/folders/sync";
  Meeting m;
  m.run = program.converse({
      {R"({"id":1,"cmd":"start_meeting_recording","args":{"parentFolderId":"","title":"Sync","recordVideo":false}})",
       [&](const HeadlessRun& r) {
         const json a = r.answer(1);
         if (!a.contains("ok")) return !a.is_null();
         std::error_code ec;
         const uintmax_t size =
             fs::file_size(folder / (a["ok"]["id"].get<std::string>() + "-mic.wav"), ec);
         return !ec && size >= want;
       }},
      {R"({"id":2,"cmd":"stop_meeting_recording","args":{}})", post_processed},
  });
  EXPECT_EQ(m.run.status, 0) << m.run.err;
  EXPECT_TRUE(m.run.answer(1).contains("ok")) << m.run.answer(1);
  if (m.run.answer(1).contains("ok")) m.id = m.run.answer(1)["ok"]["id"];
  m.log =
      vellumio::testing::read_file(program.home() / "state/com.vellumio.desktop/logs/vellumio.log");
  m.folder = folder;
  return m;
}

// Both people say the same words four seconds apart, and nothing of the speakers reaches the
// microphone. The envelope of the shared phrase matches across the stems at a lag of seconds,
// which is not the echo: the recorded start instants hold the system side in place.
TEST(MeetingStemsProgram, SamePhraseOnBothSidesKeepsTheSystemSideInPlace) {
  const std::string phrase = "Let us meet at the Bluebird on Thursday and go through the plan.";
  const auto user = to_48k(vellumio::testing::synthesize_speech_16k(phrase, "en"));
  const auto remote = to_48k(vellumio::testing::synthesize_speech_16k(phrase, "en+f3"));
  const size_t n = kRate * 12, user_at = kRate / 2, remote_at = kRate * 9 / 2;
  std::vector<float> mic(n), speakers(n);
  add_at(mic, user, user_at, 1.0f);
  add_at(speakers, remote, remote_at, 1.0f);
  vellumio::testing::TempDir host;
  write_device(host / "input/01-Desk Mic.wav", mic);
  write_device(host / "output/01-Speakers.wav", speakers);
  HeadlessProgram program(VELLUMIO_BIN);
  Meeting m = record(program, host, 11.2);
  ASSERT_FALSE(m.id.empty());

  const fs::path mic_stem = m.folder / (m.id + "-mic.wav");
  const fs::path sys_stem = m.folder / (m.id + ".wav");
  const fs::path cleaned = m.folder / (m.id + "-mic-clean.wav");
  // The captured microphone is what the device delivered, untouched by cancellation; the
  // cleaned stem stands beside it.
  const auto captured = samples_of(mic_stem);
  ASSERT_GT(captured.size(), size_t(kRate) * 11);
  EXPECT_EQ(std::vector<float>(captured.begin(), captured.begin() + kRate * 11),
            std::vector<float>(mic.begin(), mic.begin() + kRate * 11));
  EXPECT_TRUE(fs::exists(cleaned)) << m.log;
  EXPECT_TRUE(fs::exists(m.folder / (m.id + "-mic-aec.json"))) << m.log;
  EXPECT_NE(m.log.find("AEC3: cleaned mic stem for session '" + m.id + "'"), std::string::npos)
      << m.log;

  // The lag chosen is the start instants', well inside a second, never the phrase's.
  const auto sidecar = audio::read_stem_alignment_sidecar(sys_stem);
  ASSERT_TRUE(sidecar) << m.log;
  EXPECT_LT(std::abs(sidecar->sys_trails_mic_samples), int64_t(kRate) / 4) << m.log;
  if (sidecar->source == audio::AlignmentSource::kTimestamps) {
    EXPECT_NE(m.log.find("trusting the start instants"), std::string::npos) << m.log;
  }

  // In the mix the system side sits where it was recorded: over the remote's phrase the mix
  // follows the system stem at the chosen lag, and not at the phrase's lag.
  const auto system = samples_of(sys_stem);
  const auto mixed = samples_of(m.folder / (m.id + "-mixed.wav"));
  std::vector<float> left;
  for (size_t i = 0; i < mixed.size(); i += 2) left.push_back(mixed[i]);
  const int64_t lag = sidecar->sys_trails_mic_samples;
  const size_t from = remote_at, to = std::min(system.size(), remote_at + remote.size());
  const double in_place = correlation(system, left, from, to, -lag);
  std::printf("system stem against the mix: %.3f in place (lag %lld)\n", in_place, (long long)lag);
  EXPECT_GT(in_place, 0.9);

  // Every consumer reads the same lag: the canceller's reference is advanced by the start
  // instants' lag (and its fixed lead), never by the phrase's seconds.
  const std::regex advance_line("advancing AEC reference by (-?[0-9]+) samples");
  for (auto it = std::sregex_iterator(m.log.begin(), m.log.end(), advance_line);
       it != std::sregex_iterator(); ++it) {
    EXPECT_LT(std::abs(std::stoll((*it)[1].str())), int64_t(kRate) / 2) << (*it)[0].str();
  }
}

// The far side talks for most of the meeting and the microphone hears the speakers 25 ms late
// at half the level: the echo is still measured, trusted and cancelled.
TEST(MeetingStemsProgram, ARealEchoIsStillAlignedAndCancelled) {
  const auto remote = to_48k(vellumio::testing::synthesize_speech_16k(
      "The quarterly numbers look good and the launch is still planned for March. The budget "
      "review moved to next week, after the audit closes.",
      "en+f3"));
  const auto user =
      to_48k(vellumio::testing::synthesize_speech_16k("Thanks, I will send the notes.", "en"));
  const size_t n = kRate * 12, delay = 1200;
  ASSERT_LT(remote.size() + user.size(), size_t(kRate) * 11);
  std::vector<float> mic(n), speakers(n);
  add_at(speakers, remote, kRate / 4, 1.0f);
  add_at(mic, remote, kRate / 4 + delay, 0.5f);
  add_at(mic, user, kRate * 23 / 2 - user.size(), 1.0f);
  vellumio::testing::TempDir host;
  write_device(host / "input/01-Desk Mic.wav", mic);
  write_device(host / "output/01-Speakers.wav", speakers);
  HeadlessProgram program(VELLUMIO_BIN);
  Meeting m = record(program, host, 11.2);
  ASSERT_FALSE(m.id.empty());

  const auto sidecar = audio::read_stem_alignment_sidecar(m.folder / (m.id + ".wav"));
  ASSERT_TRUE(sidecar) << m.log;
  EXPECT_EQ(sidecar->source, audio::AlignmentSource::kSignal) << m.log;
  // The echo trails the speakers by 25 ms, give or take the two streams' start.
  EXPECT_NEAR(double(sidecar->sys_trails_mic_samples), -double(delay), double(kRate) / 10) << m.log;
  EXPECT_EQ(m.log.find("trusting the start instants"), std::string::npos) << m.log;
  EXPECT_NE(m.log.find("AEC3: cleaned mic stem for session '" + m.id + "'"), std::string::npos)
      << m.log;
  const auto captured = samples_of(m.folder / (m.id + "-mic.wav"));
  ASSERT_GT(captured.size(), size_t(kRate) * 11);
  EXPECT_EQ(std::vector<float>(captured.begin(), captured.begin() + kRate * 11),
            std::vector<float>(mic.begin(), mic.begin() + kRate * 11));
  EXPECT_TRUE(fs::exists(m.folder / (m.id + "-mic-clean.wav")));
}

}  // namespace
}  // namespace vellumio::commands::meeting
