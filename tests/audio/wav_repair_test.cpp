/*
 * Checks two ways of saving a recording: rewriting the sizes in a WAV header that a crash left at
 * zero, and joining two system recordings into one file. Each test builds real files in a
 * temporary folder, calls the function, then reads the files back. The repair hands no result to
 * these tests, so its outcome is judged by the bytes on disk and by the captured log lines. For
 * that reason a capture is set up before each call whose log matters.
 */
#include "audio/wav_repair.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "audio/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::audio::testing;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Mono 48 kHz float. The chunk takes 8 + 16 = 24 bytes, so after the 12 bytes of RIFF and WAVE a
// data header that follows it starts at 36.
const std::string kFmt = chunk({"fmt ", fmt_body(3, 1, 48000, 32, false)});

// Only the 8 header bytes, so the size can disagree with the audio that follows, which `chunk`
// cannot express.
std::string data_header(uint32_t size) {
  std::string s = "data";
  le(s, size, 4);
  return s;
}

// A crash-truncated stem: sizes 0, then `audio` bytes.
std::string truncated(const std::vector<std::string>& before, size_t audio, size_t stray = 0) {
  std::vector<std::string> chunks = before;
  chunks.push_back(data_header(0) + std::string(audio + stray, '\x11'));
  return riff(chunks, 0);
}

// The offset of the data header follows from what stands before it: 36 for the plain file, 36 + 16
// = 52 with the LIST chunk, and 36 + 12 = 48 with the 3-byte junk chunk, whose pad byte counts
// too.
TEST(RepairWavHeader, RecoversSizesTable) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t data_header_at;
    uint32_t data;
  };
  const std::vector<Case> cases = {
      {"plain", truncated({kFmt}, 96000), 36, 96000},
      {"stray bytes", truncated({kFmt}, 96000, 3), 36, 96000},
      {"LIST chunk", truncated({chunk({"LIST", "INFOisft"}), kFmt}, 96000), 52, 96000},
      {"odd chunk", truncated({chunk({"junk", "abc"}), kFmt}, 96000), 48, 96000},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto path = dir / "t.wav";
    write_file(path, c.bytes);
    // A new capture for each case, so a line logged for an earlier file cannot satisfy this one.
    log::CaptureSink logs;
    repair_wav_header(path);
    const std::string got = read_file(path);
    // The repair rewrites sizes in place and cuts nothing off: the 3 stray bytes stay in the file
    // but are left out of both sizes, as they do not make a whole 4-byte sample.
    ASSERT_EQ(got.size(), c.bytes.size()) << c.name;
    // For the plain file this is 36 + 96000 = 96036, the 96044 bytes of the file less the first 8.
    EXPECT_EQ(u32_at(got, 4), c.data_header_at + c.data) << c.name;
    EXPECT_EQ(u32_at(got, c.data_header_at + 4), c.data) << c.name;
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        fmt::format("Repaired truncated WAV header for '{}' — recovered {} bytes of audio that "
                    "the header reported as empty (previous run most likely crashed "
                    "mid-recording)",
                    path.string(), c.data)))
        << c.name;
    // The reader now sees the audio.
    auto r = wav::read_wav_f32(path);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->samples.size(), c.data / 4) << c.name;
  }
}

TEST(RepairWavHeader, RefusalsLeaveTheFileAndLogAtDebug) {
  TempDir dir;
  auto path = dir / "r.wav";
  const std::string p = path.string();
  struct Case {
    std::string bytes;
    std::string why;
  };
  // The third file does have a data header, but behind 70,000 bytes of junk, so the search for it
  // covers only the front of a file. The last one ends in 3 bytes, too few for a chunk header.
  const std::vector<Case> cases = {
      {std::string(19, 'R'),
       fmt::format("WAV '{}' is too short to contain a header (19 bytes)", p)},
      {"RIFX" + std::string(40, '\0'), fmt::format("'{}' is not a RIFF/WAVE file", p)},
      {riff({kFmt, chunk({"junk", std::string(70000, 'j')}), data_header(0) + "abcd"}, 0),
       fmt::format("No 'data' chunk found in '{}' — cannot repair", p)},
      {riff({kFmt}, 0) + "dat", fmt::format("No 'data' chunk found in '{}' — cannot repair", p)},
  };
  for (const auto& c : cases) {
    write_file(path, c.bytes);
    log::CaptureSink logs;
    repair_wav_header(path);
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_TRUE(logs.contains(log::Level::debug,
                              fmt::format("WAV header repair skipped for '{}': {}", p, c.why)))
        << c.why;
  }
}

TEST(RepairWavHeader, HealthyMissingAndFolderAreSilent) {
  TempDir dir;
  auto healthy = dir / "h.wav";
  const std::string bytes = riff({kFmt, chunk({"data", floats({0.1f, 0.2f})})});
  write_file(healthy, bytes);
  // A modification time one day back makes a write visible even if it put the same bytes back.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(healthy, old_time);
  fs::create_directory(dir / "folder.wav");

  log::CaptureSink logs;
  repair_wav_header(healthy);
  repair_wav_header(dir / "missing.wav");
  repair_wav_header(dir / "folder.wav");
  EXPECT_EQ(read_file(healthy), bytes);
  EXPECT_EQ(fs::last_write_time(healthy), old_time);
  EXPECT_TRUE(logs.lines().empty());
}

// Sparse files past 4 GiB: the sizes cannot be written, the file stays as it was.
TEST(RepairWavHeader, RefusesPastTheFourGibLimit) {
  TempDir dir;
  struct Case {
    uint64_t data;
    std::string why;
  };
  auto path = dir / "big.wav";
  const std::string p = path.string();
  // The first length does not fit in 32 bits by itself. The second does, but the RIFF size adds
  // the 36 bytes ahead of the data header: 2^32 - 8 + 36 is 28 past 2^32.
  const std::vector<Case> cases = {
      {(uint64_t(1) << 32) + 4,
       fmt::format("Recovered data length {} in '{}' exceeds the 4 GiB RIFF limit",
                   (uint64_t(1) << 32) + 4, p)},
      {(uint64_t(1) << 32) - 8,
       fmt::format("Recovered RIFF length in '{}' exceeds the 4 GiB limit", p)},
  };
  for (const auto& c : cases) {
    const std::string head = truncated({kFmt}, 0);
    write_file(path, head);
    // Growing a file this way leaves a hole that reads as zeros, so the test need not write 4 GiB.
    ASSERT_EQ(::truncate(path.c_str(), off_t(head.size() + c.data)), 0);
    log::CaptureSink logs;
    repair_wav_header(path);
    EXPECT_TRUE(logs.contains(log::Level::debug, c.why)) << c.why;
    // Reads back only the header, as loading the whole file would take 4 GiB of memory.
    std::ifstream in(path, std::ios::binary);
    std::string got(head.size(), '\0');
    in.read(got.data(), std::streamsize(got.size()));
    EXPECT_EQ(got, head);
    fs::remove(path);
  }
}

// A crash during a recording of more than about 6 h 12 min: the writer's stem holds the room
// for the 64-bit sizes, so the repair finishes it as RF64 and readers take every byte (sparse
// files past 4 GiB). A later repair leaves the repaired file alone.
TEST(RepairWavHeader, PastTheFourGibLimitAStemWithRoomBecomesRf64) {
  TempDir dir;
  auto path = dir / "long-mic.wav";
  // The 28 bytes are the room a ds64 chunk needs: three 64-bit values (RIFF size, data size,
  // sample count) and a 32-bit table length.
  const std::string junk = chunk({"JUNK", std::string(28, '\0')});
  for (uint64_t data : {(uint64_t(1) << 32) + 4, (uint64_t(1) << 32) - 8}) {
    const std::string head = truncated({junk, kFmt}, 0);
    write_file(path, head);
    ASSERT_EQ(::truncate(path.c_str(), off_t(head.size() + data + 2)), 0);  // 2 stray bytes
    log::CaptureSink logs;
    repair_wav_header(path);
    EXPECT_EQ(logs.count("Repaired truncated WAV header"), 1u);

    std::ifstream in(path, std::ios::binary);
    std::string got(head.size(), '\0');
    in.read(got.data(), std::streamsize(got.size()));
    // The RF64 form puts 0xFFFFFFFF in both 32-bit size fields, which sends a reader to the ds64
    // chunk at 12 for the true values.
    EXPECT_EQ(got.substr(0, 4), "RF64");
    EXPECT_EQ(u32_at(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(got.substr(12, 4), "ds64");
    // The value is stored as two halves, low one first: 2^32 + 4 reads as 4 and 1. The 2 stray
    // bytes are not counted.
    EXPECT_EQ(u32_at(got, 28) | uint64_t(u32_at(got, 32)) << 32, data);
    EXPECT_EQ(u32_at(got, 36) | uint64_t(u32_at(got, 40)) << 32, data / 4);
    EXPECT_EQ(u32_at(got, head.size() - 4), 0xFFFFFFFFu);
    auto r = wav::WavReader::open(path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->total_samples(), data / 4);
    EXPECT_EQ(r->data_offset(), head.size());

    // The second run must find nothing to do. Were 0xFFFFFFFF taken for a damaged size, it would
    // log or write again.
    log::CaptureSink again;
    repair_wav_header(path);
    EXPECT_TRUE(again.lines().empty());
    fs::remove(path);
  }
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test goes on.
void write_stem(const fs::path& path, const wav::WavSpec& spec, const std::vector<float>& v) {
  auto w = wav::WavWriter::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(spec, wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(v));
  ASSERT_TRUE(w->finish());
}

// The gap becomes whole frames of silence: 0.25 s at 10 Hz is 2.5 frames, of which 2 are written,
// so 4 zeros in stereo. A missing or negative gap adds none.
TEST(Splice, ScreenStreamThenSilenceThenTap) {
  TempDir dir;
  const wav::WavSpec spec{2, 10, 32, wav::SampleEncoding::kFloat};  // 10 Hz keeps the gap small
  write_stem(dir / "s1-system.wav", spec, {1, 2, 3, 4});
  write_stem(dir / "s1-tap.wav", spec, {5, 6});
  struct Case {
    std::optional<double> gap;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {1, 2, 3, 4, 5, 6}},
      {-1.5, {1, 2, 3, 4, 5, 6}},
      {0.25, {1, 2, 3, 4, 0, 0, 0, 0, 5, 6}},  // 2 frames of 2 channels
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    auto out = splice_system_recordings(dir / "s1-system.wav", dir / "s1-tap.wav", c.gap);
    ASSERT_TRUE(out) << out.error().message();
    // Every case writes to this same path, so the output of the case before has to be replaced,
    // not appended to.
    EXPECT_EQ(*out, dir / "s1-system-spliced.wav");
    auto r = wav::read_wav_f32(*out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->samples, c.want);
    EXPECT_EQ(r->spec, spec);
    // 4 samples in 2 channels are 2 frames, and 2 frames at 10 Hz last 0.2 s.
    EXPECT_TRUE(
        logs.contains(log::Level::info, "Screen-capture fallback splice: scstream=0.2s + pad="));
  }
}

TEST(Splice, MismatchFallsBackToTheTap) {
  TempDir dir;
  write_stem(dir / "a.wav", wav::stem_spec(48000), {1});
  write_stem(dir / "b.wav", wav::stem_spec(44100), {2});
  auto r = splice_system_recordings(dir / "a.wav", dir / "b.wav", 0.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "WAV spec mismatch: scstream=48000Hz/1ch, catap=44100Hz/1ch");

  log::CaptureSink logs;
  // The wrapper turns the same failure into a warning and returns the path of the second file, so
  // the caller still gets a recording to use.
  EXPECT_EQ(splice_or_tap_only(dir / "a.wav", dir / "b.wav", 0.0), dir / "b.wav");
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      fmt::format("Splice failed for '{}': WAV spec mismatch", (dir / "a.wav").string())));
  auto missing = splice_system_recordings(dir / "none.wav", dir / "b.wav", 0.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            fmt::format("Failed to open SCStream WAV '{}': No such file or directory",
                        (dir / "none.wav").string()));
}

}  // namespace
}  // namespace vellumio::audio
