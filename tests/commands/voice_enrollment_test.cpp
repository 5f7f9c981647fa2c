// Speaker assignment and voice enrolment on generated WAV stems, with the diarization area's
// fake engine in place of the ONNX models.
#include "commands/meeting/voice_enrollment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "audio/alignment.h"
#include "commands/meeting/speakers.h"
#include "db/meeting_database.h"
#include "stt/diarization_fakes.h"
#include "support/long_stem.h"
#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/wav.h"
#include "vault/notes/person.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

using vellumio::testing::read_file;

// Checks how a speaker's voice is taken from a recorded meeting and stored on a person's page. The
// first tests call the pure steps one by one: which stem to cut from, how far its clock is
// shifted, which samples to take, which segment to use. The rest run enroll_speaker_voice and
// assign_speaker on a session laid out on disk by the fixture, with a database row, two stems, a
// transcript and a meeting page. Results are read back from the files, the log and the error text.
// SetUp must precede add_session, which uses the open database.
vault::markdown::TranscriptSegment seg(int64_t start, int64_t end,
                                       std::optional<int64_t> channel = {}) {
  vault::markdown::TranscriptSegment s;
  s.start_time_ms = start;
  s.end_time_ms = end;
  s.channel = channel;
  return s;
}

// The microphone wins only with more than half of the segments on channel 0. Two of three is
// enough, but one of two is a tie and goes to the system stem. A segment without a channel counts
// against the microphone, so {nullopt, 0} is a tie as well.
TEST(EnrollmentSteps, StemChoice) {
  struct Case {
    std::vector<std::optional<int64_t>> channels;
    bool mic;
  };
  const Case cases[] = {
      {{0, 0, 1}, true}, {{0, 1, 1}, false},         {{0, 1}, false},
      {{0}, true},       {{0, 0, 0, 1}, true},       {{0, 0, 0, 1, 1}, true},
      {{1}, false},      {{std::nullopt, 0}, false}, {{0, std::nullopt, 0}, true},
  };
  for (const Case& c : cases) {
    std::vector<vault::markdown::TranscriptSegment> kept;
    for (auto ch : c.channels) kept.push_back(seg(0, 1, ch));
    EXPECT_EQ(enroll_from_microphone(kept), c.mic) << ::testing::PrintToString(c.channels);
  }
}

// The shift is the lag in samples times 1000 over the sample rate: 4800 * 1000 / 48000 = 100 ms. A
// rate of zero gives 0 instead of a division by zero, and a missing sidecar means no shift.
TEST(EnrollmentSteps, SidecarShift) {
  auto sidecar = [](int64_t lag, uint32_t rate) {
    audio::StemAlignmentSidecar s;
    s.sys_trails_mic_samples = lag;
    s.sample_rate = rate;
    return std::optional(s);
  };
  EXPECT_EQ(stem_shift_ms(sidecar(4800, 48000)), 100);
  EXPECT_EQ(stem_shift_ms(sidecar(-4800, 48000)), -100);
  EXPECT_EQ(stem_shift_ms(sidecar(47, 48000)), 0);    // truncated toward zero
  // -50 samples are -1.04 ms. Division that floors would give -2 here, while the positive case
  // above cannot tell the two roundings apart.
  EXPECT_EQ(stem_shift_ms(sidecar(-50, 48000)), -1);  // not rounded down to -2
  EXPECT_EQ(stem_shift_ms(sidecar(4800, 0)), 0);
  EXPECT_EQ(stem_shift_ms(std::nullopt), 0);
}

// The bounds are (time + shift) in milliseconds times 48 samples. For the first case, 1000 + 100
// gives 52800 and 3000 + 100 gives 148800. A negative start becomes 0, and an end past the stem
// becomes the stem's length.
TEST(EnrollmentSteps, ClipRange) {
  struct Case {
    const char* name;
    int64_t shift, start, end;
    ClipRange expected;
  };
  constexpr size_t kTen = 480000;  // 10 s at 48 kHz
  const Case cases[] = {
      {"100 ms later", 100, 1000, 3000, {52800, 148800}},
      {"earlier", -100, 1000, 3000, {43200, 139200}},
      {"before the start", -500, 200, 2500, {0, 96000}},
      {"beyond the end", 0, 9000, 12000, {432000, kTen}},
      {"wholly beyond", 0, 11000, 13000, {528000, kTen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipRange r = enrollment_clip_range(c.shift, c.start, c.end, 48000, kTen);
    EXPECT_EQ(r, c.expected);
  }
  // The start is not clamped to the stem's length, so here it is 528000 with the end at 480000.
  // size() has to report 0 for such a reversed range; a plain unsigned subtraction would wrap to a
  // huge count.
  EXPECT_EQ(enrollment_clip_range(0, 11000, 13000, 48000, kTen).size(), 0u);
}

// Addresses are compared, so the function must return a reference into the vector and not to a
// copy. The first two segments both last 1000 ms, and the tie goes to the second.
TEST(EnrollmentSteps, LongestSegmentPrefersTheLater) {
  std::vector<vault::markdown::TranscriptSegment> kept = {seg(0, 1000), seg(2000, 3000),
                                                          seg(5000, 5500)};
  EXPECT_EQ(&longest_segment(kept), &kept[1]);
  // push_back may move the elements, so the call is repeated and the address taken anew. The added
  // segment lasts 2000 ms and wins on length alone.
  kept.push_back(seg(6000, 8000));
  EXPECT_EQ(&longest_segment(kept), &kept[3]);
}

// ---- On a session with stems ------------------------------------------------------------------

struct Line {
  const char* speaker;
  int64_t start, end;
  int channel;
};

// Holds one temporary tree with the data root and the models folder side by side, and a fake
// engine that gives the same embedding for whatever audio it is handed.
class VoiceEnrollmentTest : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the log test, so it must work on a fixture already in
  // use: emplace replaces the earlier database, and the model files are simply written again.
  void SetUp() override {
    auto db = db::MeetingDatabase::init([r = root()]() -> Result<fs::path> { return r; });
    ASSERT_TRUE(db);
    db_.emplace(*db);
    fs::create_directories(models_dir());
    // Empty files are enough, because the fake engine does not read them. They must exist all the
    // same: with the embedding model gone, enrolment stops with "Embedding model not available".
    write_file(models_dir() / "segmentation-3.0.onnx", "");
    write_file(models_dir() / "wespeaker-voxceleb-resnet34-LM.onnx", "");
    models_.models_dir = [d = models_dir()]() -> Result<fs::path> { return d; };
    models_.load_engine = [this](const fs::path& seg_path,
                                 const fs::path& emb_path) -> Result<stt::DiarizationEngine> {
      // Records the paths the code under test chose, so that a test can check the right model file
      // was asked for.
      loaded_ = {seg_path, emb_path};
      return stt::testing::fake_engine(
          [](std::span<const float>, std::span<const uint64_t>)
              -> stt::ModelResult<stt::ModelOutput> { return stt::ModelOutput{}; },
          [this](std::span<const float>, size_t,
                 stt::SpanTimes) -> stt::ModelResult<std::vector<float>> {
            ++embeds_;
            std::vector<float> e(256, 0.0f);
            // The vector (3, 4, 0, ...) has length 5, so its normalised form is (0.6, 0.8, 0,
            // ...). The output is deliberately not of length one: a step that forgot to normalise
            // would show up in expect_enrolled_voice.
            e[0] = 3.0f;
            e[1] = 4.0f;
            return e;
          });
    };
  }
  // Kept apart from models_dir(), so a test can delete the whole data root without losing the
  // models, or empty the models folder without touching the vault.
  fs::path root() const { return tmp_.path() / "user"; }
  fs::path folder() const { return root() / "vault/folders/Meetings/m1"; }
  fs::path models_dir() const { return tmp_.path() / "models"; }
  fs::path people() const { return root() / "vault/people"; }

  // Session "s1": the microphone stem as a bare name (in the session folder), the system stem
  // relative to the data root; each 10 s at 48 kHz.
  void add_session(const std::vector<Line>& lines) {
    db::MeetingSession s;
    s.id = "s1";
    s.started_at = "2026-01-01T10:00:00Z";
    s.status = "completed";
    s.folder_id = "Meetings/m1";
    s.mic_audio_path = "mic.wav";
    s.system_audio_path = "vault/folders/Meetings/m1/system.wav";
    ASSERT_TRUE(db_->insert_session(s));
    fs::create_directories(folder());
    write_stem(folder() / "mic.wav", 10.0);
    write_stem(folder() / "system.wav", 10.0);
    std::string text;
    int i = 0;
    for (const Line& l : lines) {
      // One JSON object per line, numbered from 0 in the order given. The channel decides the
      // stem: 0 for the microphone, 1 for the system audio.
      text +=
          json{{"i", i++},        {"start_ms", l.start}, {"end_ms", l.end}, {"speaker", l.speaker},
               {"text", "words"}, {"channel", l.channel}}
              .dump() +
          "\n";
    }
    write_file(folder() / "transcript.jsonl", text);
    // The speaker map already ties S1 to the slug "earlier", which lets the assignment test see
    // what happens to an existing entry. The "**S1**: hi" line is there to be relabelled.
    write_file(folder() / "index.md",
               "---\ntitle: M\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
               "speaker_map:\n- label: S1\n  slug: earlier\n---\n\n## Transcript\n\n**S1**: hi\n");
  }
  // Writes a quiet sine tone at 48 kHz, so 10.0 seconds make 480000 samples. A fatal assertion in
  // here leaves just this helper; the calling test goes on.
  static void write_stem(const fs::path& p, double seconds) {
    auto w = wav::WavWriter::create(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->begin(wav::stem_spec(), wav::WavHeader::kExtensible));
    const size_t n = size_t(seconds * 48000);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(w->write_f32(0.3f * std::sin(float(i) * 0.05f)));
    ASSERT_TRUE(w->finish());
  }
  // Reads the page by the file name slug.md. A failed read is reported and an empty page returned,
  // so the caller can go on to its next check without dereferencing an error.
  vault::PersonFrontmatter page(std::string_view slug) {
    auto read = vault::read_person_frontmatter(people() / (std::string(slug) + ".md"));
    EXPECT_TRUE(read) << (read ? "" : read.error().message());
    return read ? read->frontmatter : vault::PersonFrontmatter{};
  }
  // The embedding is compared in its encoded form, so it has to match bit for bit, not roughly.
  // The enrolment time varies from run to run and is only required to be present.
  void expect_enrolled_voice(const vault::PersonFrontmatter& fm) {
    ASSERT_TRUE(fm.voice);
    std::vector<float> expected(256, 0.0f);
    expected[0] = 0.6f;  // the model's output divided by its length
    expected[1] = 0.8f;
    EXPECT_EQ(fm.voice->embedding_b64, vault::encode_voice_embedding(expected));
    EXPECT_EQ(fm.voice->embedding_dim, 256u);
    EXPECT_EQ(fm.voice->enrolled_from, "s1");
    EXPECT_EQ(fm.voice->confidence, 0.9);
    EXPECT_FALSE(fm.voice->enrolled_at.empty());
  }

  // Declared first and so destroyed last, after the database that lives inside it.
  TempDir tmp_;
  std::optional<db::MeetingDatabase> db_;
  EnrollmentModels models_;
  // Segmentation path first, embedding path second, from the latest load_engine call.
  std::pair<fs::path, fs::path> loaded_;
  // Counts the runs of the embedding model. Tests of refused input use it to show that the work
  // stopped before any audio was embedded.
  std::atomic<int> embeds_{0};
};

// Follows the stem choice, the shift and the clipping together through the log line they produce.
// In the second case two of three segments are on channel 1, so the system stem is used, and the
// lag of 4800 samples moves the start from 1.0 s to 1.1 s.
TEST_F(VoiceEnrollmentTest, StemChoiceAndSpanThroughTheLog) {
  struct Case {
    std::vector<Line> lines;
    std::optional<int64_t> sidecar_lag;
    const char* log_line;
  };
  const Case cases[] = {
      {{{"S1", 1000, 3000, 0}, {"S1", 4000, 4500, 0}, {"S1", 5000, 5200, 1}},
       4800,  // ignored for the microphone stem
       "Enrolling 'S1' from the mic stem: 2.0s contiguous span at 1.0s (timeline shift 0 ms)"},
      {{{"S1", 1000, 3000, 0}, {"S1", 4000, 4500, 1}, {"S1", 5000, 5200, 1}},
       4800,
       "Enrolling 'S1' from the system stem: 2.0s contiguous span at 1.1s (timeline shift 100 ms)"},
      {{{"S1", 1000, 3000, 0}, {"S1", 4000, 4500, 1}},
       -4800,
       "Enrolling 'S1' from the system stem: 2.0s contiguous span at 0.9s (timeline shift -100 "
       "ms)"},
      {{{"S1", 8000, 12000, 1}},
       std::nullopt,
       "Enrolling 'S1' from the system stem: 2.0s contiguous span at 8.0s (timeline shift 0 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_line);
    // Each case needs a new database and an empty vault, since all of them use session "s1" and
    // the page "ada". A page left from the case before could make a failed enrolment look like a
    // success.
    TearDown();
    fs::remove_all(root());
    SetUp();
    add_session(c.lines);
    if (c.sidecar_lag) {
      audio::StemAlignmentSidecar sidecar;
      sidecar.sys_trails_mic_samples = *c.sidecar_lag;
      sidecar.sample_rate = 48000;
      write_file(audio::stem_alignment_sidecar_path(folder() / "system.wav"),
                 audio::render_stem_alignment_sidecar(sidecar));
    }
    log::CaptureSink logs;
    auto st = enroll_speaker_voice(*db_, "s1", "S1", "ada", "Ada", models_);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(logs.contains(log::Level::info, c.log_line));
    EXPECT_TRUE(logs.contains(log::Level::info, "Voice profile stored to vault: vp-"));
    EXPECT_EQ(loaded_.second, models_dir() / "wespeaker-voxceleb-resnet34-LM.onnx");
    expect_enrolled_voice(page("ada"));
  }
}

// Speaker S2 has over 41 s of speech in total, but no single segment longer than 1.4 s. The
// minimum of 1.5 s applies to one unbroken span, so adding segments up would wrongly let this
// speaker through.
TEST_F(VoiceEnrollmentTest, Refusals) {
  std::vector<Line> lines = {{"S1", 9000, 9400, 0}, {"S2", 0, 1400, 0}};
  for (int i = 0; i < 40; ++i) lines.push_back({"S2", 2000 + i * 1500, 3000 + i * 1500, 0});
  lines.push_back({"S3", 11000, 14000, 0});  // wholly beyond the 10 s stem
  add_session(lines);
  struct Case {
    const char* label;
    const char* slug;
    const char* error;
  };
  const Case cases[] = {
      {"S2", "ada", "Not enough audio for speaker 'S2' (1.4s, need 1.5s minimum)"},
      {"S3", "ada", "Not enough audio for speaker 'S3' (0.0s, need 1.5s minimum)"},
      {"S9", "ada", "No segments found for speaker 'S9'"},
      {"S2", "../x", "invalid person slug '../x'"},
      {"S2", "a\\b", "invalid person slug 'a\\b'"},
      {"S2", "..", "invalid person slug '..'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = enroll_speaker_voice(*db_, "s1", c.label, c.slug, "Ada", models_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
  EXPECT_EQ(embeds_.load(), 0);
  EXPECT_FALSE(fs::exists(people()));

  fs::remove(models_dir() / "wespeaker-voxceleb-resnet34-LM.onnx");
  // The same speaker was refused above for too little audio. Now the missing model is reported
  // instead, so that check comes before the length check.
  auto st = enroll_speaker_voice(*db_, "s1", "S2", "ada", "Ada", models_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "Embedding model not available. Download diarization models first.");
}

// The voice of a speaker late in a three-hour meeting: the 2 GiB microphone stem (sparse here)
// is not read into memory to cut the few seconds enrolled. With the address space held to 1 GiB
// above what the program already maps, the enrolment went down for want of memory.
TEST_F(VoiceEnrollmentTest, ALongMeetingsStemIsNotReadWholeForTheSpanEnrolled) {
  // 11,000,000 ms is 3 h 3 min 20 s into the meeting, or sample 528,000,000 at 48 kHz.
  add_session({{"S1", 11'000'000, 11'003'000, 0}});
  // Has to follow add_session, which writes a 10 s stem under the same name.
  testing::write_long_silent_stem(folder() / "mic.wav", uint64_t(1) << 31);
  const int code = testing::exit_code_within_memory(uint64_t(1) << 30, [&] {
    auto st = enroll_speaker_voice(*db_, "s1", "S1", "ada", "Ada", models_);
    return st ? 0 : 3;
  });
  // 3: the enrolment failed.
  EXPECT_EQ(code, 0);
  expect_enrolled_voice(page("ada"));
}

TEST_F(VoiceEnrollmentTest, MissingStemPathAndUnreadableStem) {
  add_session({{"S1", 1000, 3000, 0}, {"S2", 1000, 3000, 1}});
  auto conn = db_->get_connection();
  ASSERT_TRUE(conn);
  // The session is the only row, so no WHERE is needed. S2 speaks on channel 1 and needs the
  // system stem, while S1 still gets as far as opening the microphone stem.
  ASSERT_TRUE(conn->execute("UPDATE sessions SET system_audio_path = NULL"));
  auto a = enroll_speaker_voice(*db_, "s1", "S2", "ada", "Ada", models_);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "No system audio path for this session");
  write_file(folder() / "mic.wav", "not a wav");
  auto b = enroll_speaker_voice(*db_, "s1", "S1", "ada", "Ada", models_);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message().starts_with("Failed to open microphone audio: "))
      << b.error().message();
}

TEST_F(VoiceEnrollmentTest, ReplacesAnEarlierProfileAndKeepsTheRestOfThePage) {
  add_session({{"S1", 1000, 3000, 0}});
  const std::string before =
      "---\nkind: person\nslug: ada\nschema_version: 1\nname: Ada L\nemails:\n- ada@x.com\n"
      "photo: ada.png\nvoice:\n  embedding_b64: AAAAAA==\n  embedding_dim: 1\n  confidence: 0.5\n"
      "  enrolled_at: 2020-01-01T00:00:00+00:00\ncreated_at: 2020-01-01T00:00:00+00:00\n"
      "updated_at: 2020-01-01T00:00:00+00:00\nteam: blue\n---\n\n# Notes\n\nLikes tea.\n";
  write_file(people() / "ada.md", before);
  // The page exists, so the name passed here is not used: the page keeps "Ada L". The voice block
  // is replaced whole, the unknown key "team" survives, and of the two page dates just updated_at
  // moves.
  ASSERT_TRUE(enroll_speaker_voice(*db_, "s1", "S1", "ada", "Other Name", models_));
  auto read = vault::read_person_frontmatter(people() / "ada.md");
  ASSERT_TRUE(read);
  const auto& fm = read->frontmatter;
  expect_enrolled_voice(fm);
  EXPECT_EQ(fm.name, "Ada L");
  EXPECT_EQ(fm.emails, std::vector<std::string>{"ada@x.com"});
  EXPECT_EQ(fm.photo, "ada.png");
  EXPECT_EQ(fm.created_at, "2020-01-01T00:00:00+00:00");
  EXPECT_NE(fm.updated_at, "2020-01-01T00:00:00+00:00");
  ASSERT_EQ(fm.extra.size(), 1u);
  EXPECT_EQ(fm.extra[0].first, "team");
  EXPECT_TRUE(read_file(people() / "ada.md").ends_with("\n---\n\n# Notes\n\nLikes tea.\n"));
}

// A page an editor renamed after its title keeps its slug inside: the voice goes onto it, and
// no second page of the person appears under the slug's name.
TEST_F(VoiceEnrollmentTest, AVoiceGoesOntoThePageOfItsSlugWhateverTheFileIsCalled) {
  add_session({{"S1", 1000, 3000, 0}});
  write_file(people() / "Ada Lovelace.md",
             "---\nkind: person\nslug: ada\nschema_version: 1\nname: Ada Lovelace\nemails:\n"
             "- ada@x.com\ncreated_at: 2020-01-01T00:00:00+00:00\n"
             "updated_at: 2020-01-01T00:00:00+00:00\n---\n\nLikes tea.\n");
  ASSERT_TRUE(enroll_speaker_voice(*db_, "s1", "S1", "ada", "Ada", models_));
  EXPECT_FALSE(fs::exists(people() / "ada.md"));
  auto read = vault::read_person_frontmatter(people() / "Ada Lovelace.md");
  ASSERT_TRUE(read);
  expect_enrolled_voice(read->frontmatter);
  EXPECT_EQ(read->frontmatter.emails, std::vector<std::string>{"ada@x.com"});
  EXPECT_TRUE(read_file(people() / "Ada Lovelace.md").ends_with("\n---\n\nLikes tea.\n"));
}

// No slug is given and ada-lovelace is taken, so the new person gets ada-lovelace-1. The page that
// was there must stay without a voice, although the display name is the same.
TEST_F(VoiceEnrollmentTest, AssignCreatesANumberedPageWithTheAddressAndTheVoice) {
  add_session({{"S1", 1000, 3000, 0}});
  ASSERT_TRUE(vault::create_person_file(people(), "ada-lovelace", "Ada Lovelace", std::nullopt));
  auto map =
      assign_speaker(*db_, "s1", "S1", std::nullopt, "Ada Lovelace", true, "ada@x.com", models_);
  ASSERT_TRUE(map) << map.error().message();
  // The display name goes into the map; the entry's slug keeps its old value.
  EXPECT_EQ(speaker_map_json(*map).dump(),
            R"([{"label":"S1","name":"Ada Lovelace","confidence":"high","source":"manual",)"
            R"("slug":"earlier"}])");
  const auto fm = page("ada-lovelace-1");
  EXPECT_EQ(fm.name, "Ada Lovelace");
  EXPECT_EQ(fm.emails, std::vector<std::string>{"ada@x.com"});
  expect_enrolled_voice(fm);
  EXPECT_FALSE(page("ada-lovelace").voice);
  EXPECT_NE(read_file(folder() / "index.md").find("**Ada Lovelace**: hi"), std::string::npos);
  EXPECT_NE(read_file(folder() / "transcript.jsonl").find(R"("speaker":"Ada Lovelace")"),
            std::string::npos);
}

// With a slug given, the address is not written to the page, unlike in the test above where the
// page is created from the name.
TEST_F(VoiceEnrollmentTest, AssignWithAGivenSlugCreatesItsPageDuringEnrolment) {
  add_session({{"S1", 1000, 3000, 0}});
  auto map =
      assign_speaker(*db_, "s1", "S1", "grace", "Grace Hopper", true, "unused@x.com", models_);
  ASSERT_TRUE(map) << map.error().message();
  const auto fm = page("grace");
  EXPECT_EQ(fm.name, "Grace Hopper");
  EXPECT_TRUE(fm.emails.empty());
  expect_enrolled_voice(fm);
}

// A missing model only costs the voice: the failure is logged as a warning and the new name still
// goes into the map. No page is left behind for "grace".
TEST_F(VoiceEnrollmentTest, AssignWithoutModelsStillRelabels) {
  add_session({{"S1", 1000, 3000, 0}});
  fs::remove_all(models_dir());
  fs::create_directories(models_dir());
  log::CaptureSink logs;
  auto map = assign_speaker(*db_, "s1", "S1", "grace", "Grace", true, std::nullopt, models_);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ((*map)[0].name, "Grace");
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "[assign-speaker] voice enrollment failed for 'grace': Embedding model "
                    "not available. Download diarization models first. (rename continues)"));
  EXPECT_FALSE(fs::exists(people() / "grace.md"));
}

// Unlike a missing model, a bad slug fails the whole assignment, and before anything is written.
// Joined to the people folder, "../x" would name vault/x.md, so that path is checked too.
TEST_F(VoiceEnrollmentTest, AssignRefusesASlugThatLeavesThePeopleFolder) {
  add_session({{"S1", 1000, 3000, 0}});
  const std::string meeting = read_file(folder() / "index.md");
  auto map = assign_speaker(*db_, "s1", "S1", "../x", "X", true, std::nullopt, models_);
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), "invalid person slug '../x'");
  EXPECT_FALSE(fs::exists(people()));
  EXPECT_FALSE(fs::exists(root() / "vault/x.md"));
  EXPECT_EQ(read_file(folder() / "index.md"), meeting);
  EXPECT_EQ(embeds_.load(), 0);
}

}  // namespace
}  // namespace vellumio::commands::meeting
