/*
 * Writes small WAV files into a temporary directory and checks how they are turned into 16 kHz
 * mono samples and into 16-bit upload files. Encoders build the raw sample bytes, the fixture
 * wraps them in a header that a test may falsify, and the result is compared exactly with values
 * worked out separately. Upload copies land in the system's temporary directory, outside the
 * test's own, so whoever asks for one has to delete it. The tests of preparations begun ahead
 * depend on that, since they count what is left there.
 */
#include "stt/cloud/upload_audio.h"

// Rows name only the WAV header fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_toolkit/audio/resampler.h"
#include "stt/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::stt {
namespace {

using namespace vellumio::stt::testing;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;

std::string u8s(std::initializer_list<uint8_t> v) { return std::string(v.begin(), v.end()); }
// Stores the low three bytes, least significant first as WAV does. The masks drop the sign
// extension, so -1 becomes FF FF FF.
std::string i24(int32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF)};
}
std::string i32(int32_t v) {
  std::string s;
  put32(s, uint32_t(v));
  return s;
}
// Copies the bit pattern through memcpy, because reading a float through an integer pointer would
// be undefined behaviour.
std::string f32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  std::string s;
  put32(s, v);
  return s;
}

// Integer samples are divided by the largest positive value of their container, so the most
// negative one lands just below -1: 8-bit 0 is -128 once the offset of 128 is removed, and gives
// -128/127. A 12-bit sample in 16 bits is still divided by 32767. Float samples pass through
// unclamped, as -2 shows. The stereo pair 1000 and 3000 averages to 2000.
TEST(ReadWavSamples, Table) {
  TempDir dir;
  struct Case {
    const char* name;
    WavBytes wav;
    std::vector<float> want;  // when `error` is empty
    std::string error;        // with "<p>" for the path
  } cases[] = {
      {"8-bit", {.bits = 8, .data = u8s({0, 255, 128})}, {-128.0f / 127.0f, 1.0f, 0.0f}, ""},
      {"16-bit", {.data = i16s({16384, -32768})}, {16384.0f / 32767.0f, -32768.0f / 32767.0f}, ""},
      {"12-bit in a 16-bit container",
       {.bits = 12, .data = i16s({1024})},
       {1024.0f / 32767.0f},
       ""},
      {"24-bit",
       {.bits = 24, .data = i24(1 << 22) + i24(-1)},
       {float((1 << 22) / double((1 << 23) - 1)), float(-1.0 / ((1 << 23) - 1))},
       ""},
      {"32-bit", {.bits = 32, .data = i32(1 << 30)}, {float((1 << 30) / 2147483647.0)}, ""},
      {"float", {.format_tag = 3, .bits = 32, .data = f32(0.25f) + f32(-2.0f)}, {0.25f, -2.0f}, ""},
      // An odd number of stored samples: the last frame is its left sample alone.
      {"stereo, odd count",
       {.channels = 2, .data = i16s({1000, 3000, 5000})},
       {2000.0f / 32767.0f, 5000.0f / 32767.0f},
       ""},
      {"no channels",
       {.channels = 0, .block_align = 2, .data = i16s({1})},
       {},
       "WAV file '<p>' does not define any audio channels"},
      {"0 bits",
       {.bits = 0, .block_align = 2, .data = i16s({1})},
       {},
       "WAV file '<p>' has invalid PCM bit depth 0"},
      {"40 bits",
       {.bits = 40, .data = std::string(10, '\1')},
       {},
       "WAV file '<p>' uses unsupported PCM bit depth 40"},
      {"data ends early",
       {.data = i16s({1, 2}), .announced_data = 400},
       {},
       "Failed to read 16-bit PCM WAV samples from '<p>': data chunk ends early"},
      {"8-bit data ends early",
       {.bits = 8, .data = u8s({1}), .announced_data = 4},
       {},
       "Failed to read 8-bit PCM WAV samples from '<p>': data chunk ends early"},
      {"64-bit float",
       {.format_tag = 3, .bits = 64, .data = std::string(8, '\0')},
       {},
       "Failed to read floating-point WAV samples from '<p>': unsupported WAV format: 64-bit "
       "float"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto p = dir / ("case" + std::to_string(n++) + ".wav");
    write_wav(p, c.wav);
    Result<WavSamples16k> r = read_wav_samples(p);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->samples, c.want) << c.name;
      EXPECT_EQ(r->sample_rate, 16000u);
      // The duration counts frames after averaging, not stored samples: the stereo row stores
      // three and lasts 2/16000 s.
      EXPECT_DOUBLE_EQ(r->duration_seconds, double(c.want.size()) / 16000.0) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // The path is known only at run time, so the placeholder is filled in here, on a copy
      // because the row is const. Every error row must contain it: replace throws when find comes
      // back empty-handed.
      std::string want = c.error;
      want.replace(want.find("<p>"), 3, p.string());
      EXPECT_EQ(r.error().message(), want) << c.name;
    }
  }
  const auto text = dir / "notes.wav";
  vellumio::testing::write_file(text, "not audio at all");
  EXPECT_EQ(read_wav_samples(text).error().message(),
            "Failed to open WAV file '" + text.string() + "': not a RIFF/WAVE file");
}

// The file is read, averaged and resampled a block at a time; a long recording with frames
// that run across the blocks must come out as the whole signal resampled at once, and the
// upload copy as those samples rounded to 16 bits.
TEST(ReadWavSamples, StreamedLikeTheWholeSignal) {
  TempDir dir;
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    size_t samples;
  };
  // 100,001 samples over three channels make 33,333 whole frames and a last one of two samples.
  const Case cases[] = {{"three channels at 44.1 kHz, a partial last frame", 3, 44100, 100'001},
                        {"mono at 48 kHz", 1, 48000, 96'000},
                        {"stereo at 16 kHz", 2, 16000, 40'000}};
  for (const auto& c : cases) {
    std::string data;
    std::vector<float> stored;
    uint32_t x = 1;
    for (size_t i = 0; i < c.samples; ++i) {
      // A generator with a fixed seed, relying on unsigned wraparound, gives the same noise on
      // every run. The shift leaves 24 bits, so the cast cannot go negative and the values lie
      // between 0 and 0.79996.
      x = x * 1664525u + 1013904223u;
      stored.push_back(float(int32_t(x >> 8) % 20000) / 25000.0f);
      data += f32(stored.back());
    }
    const auto p = dir / (std::string(c.name) + ".wav");
    write_wav(
        p,
        {.format_tag = 3, .channels = c.channels, .sample_rate = c.rate, .bits = 32, .data = data});
    std::vector<float> mono;
    for (size_t i = 0; i < stored.size(); i += c.channels) {
      // A short last frame is divided by the samples it has, not by the channel count. The results
      // are compared exactly, so the order and precision of this sum matter too.
      const size_t n = std::min<size_t>(c.channels, stored.size() - i);
      float sum = 0.0f;
      for (size_t j = 0; j < n; ++j) sum += stored[i + j];
      mono.push_back(sum / float(n));
    }
    const auto want = audio::resample_to_16k(mono, c.rate);
    auto got = read_wav_samples(p);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->samples, want) << c.name;

    const auto upload = prepare_upload_audio(p);
    ASSERT_TRUE(upload.temporary) << c.name;
    auto pcm = wav::read_wav_f32(upload.path);
    ASSERT_TRUE(pcm) << c.name;
    ASSERT_EQ(pcm->samples.size(), want.size()) << c.name;
    for (size_t i = 0; i < want.size(); ++i) {
      // Writing scales by 32767 but reading back divides by 32768, so a full-scale 1.0 returns as
      // 32767/32768. A sample of 0.5 becomes 16383.5, rounds to 16384 and returns as exactly 0.5.
      const double v = std::round(double(std::clamp(want[i], -1.0f, 1.0f)) * 32767.0);
      ASSERT_EQ(pcm->samples[i], float(int16_t(std::clamp(v, -32768.0, 32767.0))) / 32768.0f)
          << c.name << " " << i;
    }
    std::filesystem::remove(upload.path);
  }
}

// The upload files of this process for `p`'s name: what a conversion leaves behind.
std::vector<std::filesystem::path> upload_files_of(const std::filesystem::path& p) {
  // The process id in the prefix keeps uploads of the same stem made by other test processes out
  // of the count.
  const std::string prefix =
      "vellumio-upload-" + upload_file_stem(p) + "-" + std::to_string(::getpid());
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// The seed and length let a test make files that are sure to differ, and the 48 kHz rate means
// they have to be resampled.
void write_float_wav(const std::filesystem::path& p, uint32_t seed, size_t samples) {
  std::string data;
  uint32_t x = seed;
  for (size_t i = 0; i < samples; ++i) {
    x = x * 1664525u + 1013904223u;
    data += f32(float(int32_t(x >> 8) % 20000) / 25000.0f);
  }
  write_wav(p, {.format_tag = 3, .sample_rate = 48000, .bits = 32, .data = data});
}

// A preparation begun ahead gives what converting when asked gives, to one asker only, and
// never for a file replaced since it was read; one nobody takes leaves nothing behind.
TEST(UploadAhead, TakenOnceOnlyForTheFileItReadAndNothingLeft) {
  TempDir dir;
  const auto p = dir / "ahead-stem.wav";
  const auto replacement = dir / "replacement.wav";
  write_float_wav(replacement, 7, 48'000);
  write_float_wav(p, 3, 96'000);
  // Deletes the upload once its bytes are read, so anything found later by upload_files_of was
  // left by a preparation and not by an asker.
  const auto bytes_of = [](const PreparedUpload& u) {
    EXPECT_TRUE(u.temporary);
    std::string b = read_file(u.path);
    std::filesystem::remove(u.path);
    return b;
  };
  // The reference is converted before any preparation exists, so it cannot have come from one.
  const std::string fresh = bytes_of(prepare_upload_audio(p));
  {
    // The inner block ends the preparation's life before the leftover check that follows it.
    const UploadAhead ahead = UploadAhead::start(p);
    const std::string taken = bytes_of(prepare_upload_audio(p));
    EXPECT_EQ(taken, fresh);
    // Taken once: the next asker converts again, to the same bytes.
    EXPECT_EQ(bytes_of(prepare_upload_audio(p)), fresh);
  }
  EXPECT_TRUE(upload_files_of(p).empty());
  {
    const UploadAhead ahead = UploadAhead::start(p);
    // Recordings are replaced through a rename: the file asked for is no longer the one read
    // (whether the preparation read it before or after).
    std::filesystem::copy_file(p, dir / "old.wav");
    // The rename replaces what p names, which is why p was copied to old.wav first. The
    // replacement holds half as many samples, so its upload cannot match the earlier bytes.
    std::filesystem::rename(replacement, p);
    const std::string after = bytes_of(prepare_upload_audio(p));
    EXPECT_NE(after, fresh);
    // The replacement has to move back before old.wav is renamed onto p, or its content would be
    // lost.
    std::filesystem::rename(p, replacement);
    std::filesystem::rename(dir / "old.wav", p);
    std::filesystem::copy_file(replacement, dir / "again.wav");
    // No preparation was started for again.wav, so this is a plain conversion of the replacement's
    // content, and it must equal what was handed out under p.
    EXPECT_EQ(after, bytes_of(prepare_upload_audio(dir / "again.wav")));
  }
  EXPECT_TRUE(upload_files_of(p).empty());
  { const UploadAhead unused = UploadAhead::start(p); }
  // The preparation above is destroyed as soon as it is started, so this must hold whether or not
  // the conversion got anywhere.
  EXPECT_TRUE(upload_files_of(p).empty());
}

TEST(ReadWavSamples, RepairsOnlyAHeaderThatAnnouncesNothing) {
  TempDir dir;
  // What a crash leaves: both sizes 0, the samples on disk.
  const auto crashed = dir / "stem.wav";
  write_wav(crashed, {.data = i16s({100, 200, 300}), .announced_data = 0, .riff_size = 0});
  Result<WavSamples16k> r = read_wav_samples(crashed);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->samples, (std::vector<float>{100 / 32767.0f, 200 / 32767.0f, 300 / 32767.0f}));

  // A valid import with an INFO list after its data is read and left byte for byte.
  const auto tagged = dir / "import.wav";
  std::string list = "LIST";
  // The 12 bytes are INFO, ISFT and a zero length. With the LIST tag and this size field the chunk
  // takes 20 bytes, which would show up as ten extra samples if everything up to the end of the
  // file were taken as audio.
  put32(list, 12);
  list += "INFOISFT";
  put32(list, 0);
  write_wav(tagged, {.data = i16s({7, 8}), .trailing = list});
  const std::string before = read_file(tagged);
  r = read_wav_samples(tagged);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->samples, (std::vector<float>{7 / 32767.0f, 8 / 32767.0f}));
  EXPECT_EQ(read_file(tagged), before);
}

// A leading dot does not start an extension, and a path without a file name falls back to "audio",
// so the stem is not empty in any of these cases.
TEST(UploadFileStem, LastExtensionOnly) {
  EXPECT_EQ(upload_file_stem("/a/b/meeting.mic.wav"), "meeting.mic");
  EXPECT_EQ(upload_file_stem("/a/b/.hidden"), ".hidden");
  EXPECT_EQ(upload_file_stem("/a/b/noext"), "noext");
  EXPECT_EQ(upload_file_stem("/"), "audio");
  EXPECT_EQ(upload_file_stem(""), "audio");
}

TEST(CreateUniqueWav, TakenNamesAndLinksAreSkipped) {
  TempDir dir;
  vellumio::testing::write_file(dir / "up.wav", "someone else's");
  const auto victim = dir / "victim";
  vellumio::testing::write_file(victim, "keep me");
  // The second candidate name is a link. Opening it for writing would follow it and overwrite the
  // victim, so it has to count as taken, which leaves up-2.wav.
  std::filesystem::create_symlink(victim, dir / "up-1.wav");
  auto created = create_unique_wav(dir.path(), "up", audio::WavStreamFormat{});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->first, dir / "up-2.wav");
  ASSERT_TRUE(created->second.write_i16(5));
  // The file is compared in full below, header sizes included, so the writer has to be finished
  // first.
  ASSERT_TRUE(created->second.finish());
  EXPECT_EQ(read_file(dir / "up.wav"), "someone else's");
  EXPECT_EQ(read_file(victim), "keep me");
  // Only the owner may read or write the new file; group and others get no access.
  EXPECT_EQ(std::filesystem::status(dir / "up-2.wav").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_file(dir / "up-2.wav"), wav_header(WavBytes{}, 2) + i16s({5}));
}

}  // namespace
}  // namespace vellumio::stt
