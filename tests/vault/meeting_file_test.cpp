/*
 * Checks the whole life of a meeting's Markdown file: parsing and splitting its text, building the
 * frontmatter from a database session, rendering the transcript, and writing the result back. The
 * writer tests put a row in the database and a `transcript.jsonl` beside the page, call
 * write_meeting_file or rerender_meeting_file, and read the page again. The first regenerates the
 * transcript section and keeps the user's body; the second replaces only the frontmatter of an
 * existing file. The last tests cover the per-key lock and the atomic file replacement.
 */
#include "vault/markdown/meeting_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/log.h"
#include "vault/cache/people_index.h"
#include "vault/meeting_store_fixture.h"

namespace vellumio::vault::markdown {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MeetingStoreTest;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// The text with the value of `modified_at` replaced by "<now>".
std::string masked(const std::string& text) {
  // The line feed in front ties the match to the start of a line, so the same words inside a line
  // of body text are left alone.
  static const std::regex kModified("\nmodified_at: [^\n]*\n");
  return std::regex_replace(text, kModified, "\nmodified_at: <now>\n");
}

// One line of the transcript sidecar, lasting 900 ms: a start of 65000 gives an end of 65900. A
// null speaker leaves the key out altogether. The text goes in without JSON escaping, so it must
// not hold quotes or backslashes.
std::string line_json(uint64_t i, int64_t start_ms, const char* speaker, const char* text) {
  std::string s = speaker ? fmt::format(",\"speaker\":\"{}\"", speaker) : "";
  return fmt::format("{{\"i\":{},\"start_ms\":{},\"end_ms\":{}{},\"text\":\"{}\"}}\n", i, start_ms,
                     start_ms + 900, s, text);
}

TranscriptSegment seg(std::optional<std::string> speaker, int64_t start_ms, std::string text) {
  TranscriptSegment s;
  s.speaker = std::move(speaker);
  s.start_time_ms = start_ms;
  s.text = std::move(text);
  return s;
}

// ---- Reader and split ------------------------------------------------------------------------

constexpr std::string_view kMinimalYaml =
    "title: T\ntype: meeting\ndate: D\nduration: 0s\nmodified_at: M\n";

// The frontmatter is valid and the same for all callers, so a failing case points at the body.
std::string file_with_body(std::string_view body) {
  return "---\n" + std::string(kMinimalYaml) + "---\n" + std::string(body);
}

TEST(ParseMeetingFile, Sections) {
  struct Case {
    const char* name;
    std::string text;
    // Absent and empty are different here: a section that is missing or holds only blanks gives no
    // value, while `transcript` is a plain string and comes back empty.
    std::optional<std::string> summary, notes, chapters;
    std::string transcript;
  } cases[] = {
      {"leading blank lines before the block",
       "\n \n" + file_with_body("\n## Summary\n\nS\n"),
       "S",
       {},
       {},
       ""},
      {"second summary wins, blank notes absent",
       file_with_body("intro\n## Summary\none\n## Summary\n\n two \n\n## Notes\n \n"),
       "two",
       {},
       {},
       ""},
      {"inner blank lines kept, other sections ignored",
       file_with_body(
           "## Notes\n\na\n\nb\n\n## Other\nx\n## Chapters\nc\n## Transcript\n\nt1\nt2\n"),
       {},
       "a\n\nb",
       "c",
       "t1\nt2"},
      {"carriage returns",
       file_with_body("## Notes\r\n\r\nn\r\n## Transcript\r\nt\r\n"),
       {},
       "n",
       {},
       "t"},
      {"closing line of four hyphens",
       "---\n" + std::string(kMinimalYaml) + "----\n## Notes\nn\n",
       {},
       "n",
       {},
       ""},
      {"### and ## without space are text",
       file_with_body("## Notes\n### Sub\n##Tight\n"),
       {},
       "### Sub\n##Tight",
       {},
       ""},
  };
  // Sections are cut at lines starting with "## " and trimmed at both ends. A repeated heading
  // replaces the earlier one, an unknown heading ends the section before it, and "###" or
  // "##Tight" stays text. The shared title check shows that the frontmatter was found in each
  // case, also behind leading blank lines or before a closing line of four hyphens.
  for (const Case& c : cases) {
    auto f = parse_meeting_file(c.text);
    ASSERT_TRUE(f) << c.name << ": " << f.error().full_message();
    EXPECT_EQ(f->summary, c.summary) << c.name;
    EXPECT_EQ(f->notes, c.notes) << c.name;
    EXPECT_EQ(f->chapters, c.chapters) << c.name;
    EXPECT_EQ(f->transcript, c.transcript) << c.name;
    EXPECT_EQ(f->frontmatter.title, "T") << c.name;
  }
}

// A byte-order mark counts as a missing opening delimiter here, although strip_frontmatter below
// skips it. Only the start of the message is compared, because the YAML case ends in the parser's
// own words.
TEST(ParseMeetingFile, Errors) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"\xEF\xBB\xBF" + file_with_body(""), "Meeting file missing YAML frontmatter delimiter"},
      {"# Title\n", "Meeting file missing YAML frontmatter delimiter"},
      {"---\ntitle: T\n", "Meeting file missing closing frontmatter delimiter"},
      {"---\ntitle: [\n---\n", "Failed to parse frontmatter YAML: "},
  };
  for (const Case& c : cases) {
    auto f = parse_meeting_file(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_THAT(f.error().full_message(), ::testing::StartsWith(c.message)) << c.text;
  }
  vellumio::testing::TempDir tmp;
  write_file(tmp / "bad.md", "---\n\xff\n---\n");
  // A file that isn't valid UTF-8 is reported the same way as one that doesn't exist, with its
  // path in the message.
  for (fs::path p : {tmp / "missing.md", tmp / "bad.md"}) {
    auto f = read_meeting_file(p);
    ASSERT_FALSE(f);
    EXPECT_THAT(f.error().full_message(), HasSubstr("Failed to read meeting file: " + p.string()));
  }
}

// The split keeps the frontmatter and the transcript section byte for byte, but drops the line
// ends between the body and the transcript heading: "\nBody\n\n## Transcript" gives the body
// "\nBody". The blank line at the start of the body stays. Without a complete block the
// frontmatter is empty and the text remains in the body; a single "---" line can't serve as both
// opening and closing. A transcript heading inside a code fence doesn't split, and one with more
// words after it does.
TEST(StripFrontmatter, ThreeWaySplit) {
  struct Case {
    const char* name;
    std::string text;
    MeetingFileParts parts;
  } cases[] = {
      {"plain",
       "---\na: 1\n---\n\nBody\n\n## Transcript\n\nt\n",
       {"---\na: 1\n---\n", "\nBody", "## Transcript\n\nt\n"}},
      {"byte-order marks skipped",
       "\xEF\xBB\xBF\xEF\xBB\xBF---\na: 1\n---\nB",
       {"---\na: 1\n---\n", "B", ""}},
      {"CRLF fences",
       "---\r\na: 1\r\n---\r\n\r\nB\r\n## Transcript\r\nt\r\n",
       {"---\r\na: 1\r\n---\r\n", "\r\nB", "## Transcript\r\nt\r\n"}},
      {"closing line at the end without line feed", "---\na: 1\n---", {"---\na: 1\n---", "", ""}},
      {"opening line reused is no block", "---\n---\nx", {"", "---\n---\nx", ""}},
      {"no block", "Text\n## Transcript\n", {"", "Text", "## Transcript\n"}},
      {"fenced heading does not split",
       "---\na: 1\n---\n```\n## Transcript\n```\n## Transcript (raw)\nt",
       {"---\na: 1\n---\n", "```\n## Transcript\n```", "## Transcript (raw)\nt"}},
  };
  for (const Case& c : cases) {
    MeetingFileParts p = strip_frontmatter(c.text);
    EXPECT_EQ(p.frontmatter, c.parts.frontmatter) << c.name;
    EXPECT_EQ(p.body, c.parts.body) << c.name;
    EXPECT_EQ(p.transcript, c.parts.transcript) << c.name;
  }
}

// ---- Rendering -------------------------------------------------------------------------------

TEST(RenderTranscript, SpeakerBlocksAndTimeStamps) {
  EXPECT_EQ(render_transcript_section({}), "");
  // Neighbouring segments of one speaker share a heading that carries the first one's time, so the
  // "b" at 500 ms gets none of its own. Times are cut, not rounded: 3,599,999 ms shows as 59:59,
  // and from 3,600,000 ms on the hours appear. A block without a speaker shows only the time,
  // followed by two blanks, which Markdown reads as a line break.
  EXPECT_EQ(render_transcript_section({seg("You", 0, "a"), seg("You", 500, "b"),
                                       seg("Speaker 1", 3'599'999, "c"), seg({}, 3'600'000, "d"),
                                       seg({}, 3'601'000, "e"), seg("You", 36'000'000, "f")}),
            "**You** (00:00)\na\nb\n\n**Speaker 1** (59:59)\nc\n\n(01:00:00)  \nd\ne\n\n"
            "**You** (10:00:00)\nf\n");
  // Neither segment has a speaker and the first starts below zero; the text comes out with no
  // heading or time.
  EXPECT_EQ(render_transcript_section({seg({}, -5, "plain"), seg({}, 10, "text")}),
            "plain\ntext\n");
}

// The shown duration is rounded and the audio duration is cut, so the two can differ for one
// session: 3725.6 s gives "1h 2m 6s", which is 3726, beside 3725. A negative length shows as "0s"
// but passes through as -3 for the audio.
TEST(BuildFrontmatter, DurationAndAudio) {
  struct Case {
    std::optional<double> seconds;
    const char* duration;
    std::optional<int64_t> primary_duration;
  } cases[] = {
      {59.5, "1m 0s", 59},      {3599.4, "59m 59s", 3599}, {3600, "1h 0m 0s", 3600},
      {std::nullopt, "0s", {}}, {-3.0, "0s", -3},          {3725.6, "1h 2m 6s", 3725},
  };
  for (const Case& c : cases) {
    db::MeetingSession s = MeetingStoreTest::session("s");
    s.duration_seconds = c.seconds;
    // With no microphone path, the system recording is the primary one. The empty string for the
    // microphone counts as no path.
    s.system_audio_path = "sys.wav";
    s.mic_audio_path = "";
    Frontmatter fm = build_meeting_frontmatter(s, {}, {}, {}).frontmatter;
    EXPECT_EQ(fm.duration, c.duration);
    ASSERT_TRUE(fm.audio);
    EXPECT_EQ(fm.audio->primary, "sys.wav");
    EXPECT_EQ(fm.audio->mic, std::nullopt);
    EXPECT_EQ(fm.audio->primary_duration_seconds, c.primary_duration);
  }
}

TEST(BuildFrontmatter, StatusTitleKindAndSyncId) {
  db::MeetingSession s = MeetingStoreTest::session("abc");
  // A null title gets the fallback name, while an empty one, set further down, is kept as it is.
  // Without segments the status becomes "no-speech" and the transcript block is left out.
  s.title.reset();
  s.kind = db::SessionKind::kVoiceMemo;
  MeetingDocument doc = build_meeting_frontmatter(s, {}, {}, {});
  EXPECT_EQ(doc.frontmatter.title, "Untitled Meeting");
  EXPECT_EQ(doc.frontmatter.type, ContentType::Memo);
  EXPECT_EQ(doc.frontmatter.status, "no-speech");
  EXPECT_FALSE(doc.frontmatter.transcript);
  EXPECT_TRUE(doc.frontmatter.speaker_map.empty());
  EXPECT_FALSE(doc.frontmatter.audio);
  // sha256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(doc.frontmatter.sync_id, "ba7816bf8f01cfea");
  EXPECT_THAT(doc.frontmatter.modified_at, ::testing::EndsWith("+00:00"));

  s.title = "";
  s.status = "processing";
  // The one segment has no speaker: the transcript block appears with its count, but attribution
  // isn't marked done and no level is listed.
  doc = build_meeting_frontmatter(s, {seg({}, 0, "x")}, {}, {});
  EXPECT_EQ(doc.frontmatter.title, "");
  EXPECT_EQ(doc.frontmatter.status, "processing");
  ASSERT_TRUE(doc.frontmatter.transcript);
  EXPECT_EQ(doc.frontmatter.transcript->segment_count, 1u);
  EXPECT_FALSE(doc.frontmatter.transcript->speaker_attribution_done);
  EXPECT_TRUE(doc.frontmatter.transcript->attribution_levels_applied.empty());
  EXPECT_EQ(doc.transcript, "x\n");
}

TEST(BuildFrontmatter, SpeakerMap) {
  using enum AttributionSource;
  using enum SpeakerConfidence;
  // The labels are mapped once each, in the order they first speak: You, Speaker 1, Speaker 2,
  // Speaker 3. "Gone" has no segment and drops out of the result.
  std::vector<TranscriptSegment> segments = {seg("You", 0, "a"), seg("Speaker 1", 1, "b"),
                                             seg("You", 2, "c"), seg("Speaker 2", 3, "d"),
                                             seg("Speaker 3", 4, "e")};
  std::vector<SpeakerAttribution> existing = {
      {"Speaker 1", "Ana", "host", High, Manual, "ana"},
      {"Speaker 1", "Later", {}, {}, Llm, {}},  // only the first entry of a label counts
      {"Speaker 2", "Bo", {}, Medium, Llm, {}},
      {"Speaker 3", "Cy", {}, High, Enrollment, "cy"},
      {"Gone", "Dee", {}, High, Manual, {}},
  };
  // Sets old entries against new matches. The manual "Ana" beats the match "zed", since a rebuild
  // must not undo the user's choice. The earlier llm entry "Bo" gives way to the new match, which
  // has no person and so takes the label as its name. Speaker 3 has no match and keeps its
  // enrollment entry.
  SpeakerMatches matches = {{"Speaker 1", {"zed", High, Enrollment}},
                            {"Speaker 2", {std::nullopt, Medium, Llm}}};
  Frontmatter fm =
      build_meeting_frontmatter(MeetingStoreTest::session("s"), segments, matches, existing)
          .frontmatter;
  EXPECT_EQ(fm.speaker_map, (std::vector<SpeakerAttribution>{
                                {"You", {}, {}, Medium, Deterministic, {}},
                                {"Speaker 1", "Ana", "host", High, Manual, "ana"},
                                {"Speaker 2", "Speaker 2", {}, Medium, Llm, {}},
                                {"Speaker 3", "Cy", {}, High, Enrollment, "cy"},
                            }));
  // Without matches an llm entry falls back to the default.
  fm =
      build_meeting_frontmatter(MeetingStoreTest::session("s"), segments, {}, existing).frontmatter;
  // An llm guess lasts only as long as a match backs it, so "Bo" doesn't come back here; the entry
  // has no name and low confidence.
  EXPECT_EQ(fm.speaker_map[2], (SpeakerAttribution{"Speaker 2", {}, {}, Low, Deterministic, {}}));
  ASSERT_TRUE(fm.transcript);
  EXPECT_EQ(fm.transcript->attribution_levels_applied,
            (std::vector<std::string>{"stem", "ml_diarization"}));
}

// A speaker the user named shows the name on its lines; the attribution it was named from keeps
// its label, and a rebuild keeps it for the name, unless lines of that label are still there.
TEST(BuildFrontmatter, ANamedSpeakerKeepsTheAttributionItWasNamedFrom) {
  using enum AttributionSource;
  using enum SpeakerConfidence;
  const std::vector<SpeakerAttribution> existing = {
      {"SPEAKER_1", "Ana", {}, High, Manual, "ana"},
      {"SPEAKER_2", "Bo", {}, Medium, Manual, {}},
      {"SPEAKER_3", "Cy", {}, High, Manual, "cy"},
  };
  // Ana's line carries her name and no SPEAKER_1 line is left, so the old entry stands for her and
  // keeps its label. Bo's entry, with medium confidence and no person, isn't carried over and he
  // gets the default. Cy has lines under both the name and SPEAKER_3, so the entry stays with the
  // label and the name gets the default.
  Frontmatter fm = build_meeting_frontmatter(MeetingStoreTest::session("s"),
                                             {seg("Ana", 0, "a"), seg("Bo", 1, "b"),
                                              seg("Cy", 2, "c"), seg("SPEAKER_3", 3, "d")},
                                             {}, existing)
                       .frontmatter;
  EXPECT_EQ(fm.speaker_map, (std::vector<SpeakerAttribution>{
                                {"SPEAKER_1", "Ana", {}, High, Manual, "ana"},
                                {"Bo", {}, {}, Low, Deterministic, {}},
                                {"Cy", {}, {}, Low, Deterministic, {}},
                                {"SPEAKER_3", "Cy", {}, High, Manual, "cy"},
                            }));
}

TEST(BuildFrontmatter, AttendeesPeopleAndDiarization) {
  db::MeetingSession s = MeetingStoreTest::session("s");
  // Attendees come as plain strings or as objects, and both are trimmed. Entries with a blank or
  // missing email, or of another type such as 42, are skipped one by one without losing the rest.
  // The organizer is matched without regard to case, while the attendee's own spelling of the
  // address is kept. Participants become [[...]] links, again without blanks and non-strings.
  s.metadata = R"({"calendar_event":{"organizer_email":"BO@Example.com","attendees":[
      " ana@example.com ", {"email":"bo@example.COM","name":" Bo "}, {"email":"  ","name":"x"},
      {"name":"no mail"}, 42, {"email":"cy@example.com","name":""}]},
    "import":{"participants":[" Ana ", "", 7, "Bo"]},
    "diarization":{"skipped":"too short"}})";
  Frontmatter fm = build_meeting_frontmatter(s, {seg("You", 0, "a")}, {}, {}).frontmatter;
  EXPECT_EQ(fm.attendees, (std::vector<AttendeeRich>{{"ana@example.com", {}, false, {}},
                                                     {"bo@example.COM", "Bo", true, {}},
                                                     {"cy@example.com", {}, false, {}}}));
  EXPECT_EQ(fm.people, (std::vector<std::string>{"[[Ana]]", "[[Bo]]"}));
  ASSERT_TRUE(fm.transcript);
  EXPECT_EQ(fm.transcript->diarization_skipped, "too short");
  // The "You" label alone accounts for "stem"; the skipped diarization keeps "ml_diarization" out.
  EXPECT_EQ(fm.transcript->attribution_levels_applied, (std::vector<std::string>{"stem"}));

  // Metadata that doesn't parse is treated as none, so a damaged column doesn't stop the file from
  // being built.
  s.metadata = "not json";
  fm = build_meeting_frontmatter(s, {}, {}, {}).frontmatter;
  EXPECT_TRUE(fm.attendees.empty());
}

// Diarization never saw a live transcript kept as the meeting's: only the stem level is
// listed, whatever the diarization models.
TEST(BuildFrontmatter, AttributionLevelsOfAKeptLiveTranscript) {
  struct Case {
    const char* metadata;
    std::vector<std::string> levels;
  };
  // The first row is recognised by its live-only mode, the next two by the flag for kept segments.
  // The last has neither and shows that the same single "You" segment otherwise lists both levels.
  const Case cases[] = {
      {R"({"transcription":{"mode":"live_only","skipped_cloud_batch":true}})", {"stem"}},
      {R"({"transcription":{"mode":"stem_based","kept_live_segments":true}})", {"stem"}},
      {R"({"transcription":{"provider":"x","batch_empty":true,"kept_live_segments":true}})",
       {"stem"}},
      {R"({"transcription":{"mode":"stem_based","mic_segments":1}})", {"stem", "ml_diarization"}},
  };
  for (const Case& c : cases) {
    db::MeetingSession s = MeetingStoreTest::session("s");
    s.metadata = c.metadata;
    Frontmatter fm = build_meeting_frontmatter(s, {seg("You", 0, "a")}, {}, {}).frontmatter;
    ASSERT_TRUE(fm.transcript) << c.metadata;
    EXPECT_EQ(fm.transcript->attribution_levels_applied, c.levels) << c.metadata;
  }
}

TEST(FlatMeetingFiles, StemUniquePathAndRelativePath) {
  struct Case {
    std::string title;
    const char* date;
    std::string stem;
  } cases[] = {
      {"Q3 / Planning!!", "2024-05-01T09:30:00Z", "2024-05-01-q3-planning.md"},
      {std::string(80, 'A'), "2024-05-01T09:30:00Z", "2024-05-01-" + std::string(60, 'a') + ".md"},
      {"?!", "2024-05-01", "2024-05-01-untitled.md"},
      {"Straße Ünï 2", "2024", "2024-straße-ünï-2.md"},
      {std::string(59, 'a') + " b", "2024-05-01", "2024-05-01-" + std::string(59, 'a') + ".md"},
  };
  // The date is cut to its first ten characters and the title becomes lowercase letters and digits
  // joined by single hyphens, 60 characters at most. In the last row 59 letters plus "-b" make 61;
  // the cut at 60 leaves a hyphen at the end, which is removed, so 59 remain. A title with nothing
  // usable becomes "untitled".
  for (const Case& c : cases) EXPECT_EQ(meeting_file_stem(c.title, c.date), c.stem) << c.title;

  vellumio::testing::TempDir tmp;
  EXPECT_EQ(unique_meeting_path(tmp / "2024-05-01-sync.md"), tmp / "2024-05-01-sync.md");
  write_file(tmp / "2024-05-01-sync.md", "");
  write_file(tmp / "2024-05-01-sync-2.md", "");
  // Numbering starts at 2 and goes on to the first free name; with the plain name and -2 taken the
  // answer is -3.
  EXPECT_EQ(unique_meeting_path(tmp / "2024-05-01-sync.md"), tmp / "2024-05-01-sync-3.md");

  // The result is relative to the parent of the meetings folder, so it keeps the "meetings/"
  // prefix. A path outside that parent comes back unchanged.
  EXPECT_EQ(relative_vault_path("/u/meetings/a.md", "/u/meetings"), "meetings/a.md");
  EXPECT_EQ(relative_vault_path("/elsewhere/a.md", "/u/meetings"), "/elsewhere/a.md");
}

TEST(FlatMeetingFiles, CreateRendersUnderAUniqueName) {
  vellumio::testing::TempDir tmp;
  Frontmatter fm;
  fm.title = "Sync";
  fm.date = "2024-05-01T09:30:00Z";
  fm.duration = "0s";
  fm.modified_at = "M";
  fs::path dir = tmp / "meetings";
  // The folder doesn't exist yet and is made by the call. Both calls use the same title and date,
  // so the second has to find another name instead of overwriting the first.
  auto first = create_meeting_file(fm, "a\n", "Sum", "", dir);
  auto second = create_meeting_file(fm, "", {}, "N", dir);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, dir / "2024-05-01-sync.md");
  EXPECT_EQ(*second, dir / "2024-05-01-sync-2.md");
  const std::string head =
      "---\ntitle: Sync\ntype: meeting\ndate: 2024-05-01T09:30:00Z\n"
      "duration: 0s\nmodified_at: M\n---\n\n";
  // A missing or empty summary or notes text leaves its whole section out, but the Transcript
  // heading is written even with nothing under it.
  EXPECT_EQ(read_file(*first), head + "## Summary\n\nSum\n\n## Transcript\n\na\n\n");
  EXPECT_EQ(read_file(*second), head + "## Notes\n\nN\n\n## Transcript\n\n\n");

  write_file(tmp / "file", "");
  auto refused = create_meeting_file(fm, "", {}, {}, tmp / "file" / "sub");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().full_message(), HasSubstr("Failed to create meetings dir: "));
}

// ---- Writers ---------------------------------------------------------------------------------

class MeetingFileWriteTest : public MeetingStoreTest {
 protected:
  // The base SetUp goes first, because folder_dir() belongs to that fixture.
  void SetUp() override {
    MeetingStoreTest::SetUp();
    fs::create_directories(folder_dir());
  }
  fs::path meeting_file() const { return folder_dir() / "index.md"; }
  void write_segments(const std::string& lines) {
    write_file(folder_dir() / "transcript.jsonl", lines);
  }
  // The ASSERT leaves only this helper, not the test that called it, so a test goes on after a
  // failed write and its later checks fail as well.
  void write_ok(std::string_view id = "s1") {
    auto r = write_meeting_file(db_, id, {});
    ASSERT_TRUE(r) << r.error().full_message();
  }
  void rerender_ok(std::string_view id = "s1") {
    auto r = rerender_meeting_file(db_, id);
    ASSERT_TRUE(r) << r.error().full_message();
  }
};

// Pins the key order as well as the values. Fields without a value are not written at all: the
// second attendee has no name line. "<sync>" and "<now>" stand for the two values the test fills
// in or masks.
constexpr std::string_view kGoldenFrontmatter =
    "---\n"
    "title: Weekly sync\n"
    "type: meeting\n"
    "date: 2024-05-01T09:30:00Z\n"
    "duration: 1h 2m 5s\n"
    "source: vellumio\n"
    "status: complete\n"
    "attendees:\n"
    "- email: ana@example.com\n"
    "  name: Ana Lima\n"
    "  is_organizer: true\n"
    "  person: '[[ana-lima]]'\n"
    "- email: bo@example.com\n"
    "speaker_map:\n"
    "- label: You\n"
    "  confidence: medium\n"
    "  source: deterministic\n"
    "- label: Speaker 1\n"
    "  confidence: low\n"
    "  source: deterministic\n"
    "sync_id: <sync>\n"
    "folder: Work\n"
    "calendar:\n"
    "  provider: google\n"
    "  event_id: ev-1\n"
    "  link_confidence: 0.9\n"
    "audio:\n"
    "  primary: audio/mic.wav\n"
    "  primary_duration_seconds: 3725\n"
    "  mic: audio/mic.wav\n"
    "transcript:\n"
    "  format: jsonl\n"
    "  segment_count: 3\n"
    "  speaker_attribution_done: true\n"
    "  attribution_levels_applied:\n"
    "  - stem\n"
    "  - ml_diarization\n"
    "modified_at: <now>\n"
    "session_id: s1\n"
    "---\n";

TEST_F(MeetingFileWriteTest, GoldenFileThenNotesKeptAndRerenderStable) {
  db::MeetingSession s = session("s1");
  // 3725.4 s rounds to 3725, which is 1 h (3600) + 2 min (120) + 5 s.
  s.duration_seconds = 3725.4;
  s.mic_audio_path = "audio/mic.wav";
  s.calendar_event_id = "ev-1";
  s.calendar_provider = "google";
  s.calendar_link_confidence = 0.9;
  s.metadata = R"({"calendar_event":{"organizer_email":"ana@example.com",)"
               R"("attendees":[{"email":"ana@example.com","name":"Ana Lima"},"bo@example.com"]}})";
  add(s);
  vault::cache::PeopleIndex people;
  people.by_email["ana@example.com"] = "ana-lima";
  // The index has to be on disk before the page is written: it is what turns Ana's address into
  // the person link. The address of the second attendee isn't in it, so that entry gets no link.
  ASSERT_TRUE(vault::cache::write_people_index(root() / "cache", people));
  // The sidecar is the source of the transcript section. 65000 ms becomes 01:05, and the third
  // line joins the second under one heading because the speaker is the same.
  write_segments(line_json(0, 0, "You", "Hello everyone.") +
                 line_json(1, 65'000, "Speaker 1", "Hi, thanks.") +
                 line_json(2, 3'725'000, "Speaker 1", "Bye for now."));

  write_ok();
  std::string golden = std::string(kGoldenFrontmatter) +
                       "\n## Summary\n\n## Notes\n\n## Transcript\n\n"
                       "**You** (00:00)\nHello everyone.\n\n"
                       "**Speaker 1** (01:05)\nHi, thanks.\nBye for now.\n\n";
  std::string sync = crypto::sha256_hex("s1").substr(0, 16);
  golden.replace(golden.find("<sync>"), 6, sync);
  EXPECT_EQ(masked(read_file(meeting_file())), golden);

  // The user types notes; a second write keeps them and regenerates the rest.
  std::string edited = read_file(meeting_file());
  // Replaces the nine characters of the heading and its line feed. The extra blank line and blanks
  // after the draft text are there on purpose: the writer has to trim them, so that exactly one
  // blank line precedes the transcript.
  edited.replace(edited.find("## Notes\n"), 9, "## Notes\n\nBring the *draft*.\n\n  ");
  write_file(meeting_file(), edited);
  write_segments(line_json(0, 0, "You", "Hello again."));
  write_ok();
  std::string second = read_file(meeting_file());
  EXPECT_THAT(second, HasSubstr("\n---\n\n## Summary\n\n## Notes\n\nBring the *draft*.\n\n"
                                "## Transcript\n\n**You** (00:00)\nHello again.\n\n"));
  EXPECT_THAT(second, HasSubstr("segment_count: 1\n"));

  // A re-render right after changes nothing on disk.
  log::CaptureSink logs;
  rerender_ok();
  // Compared without masking, so `modified_at` has kept its old value too. The check for changes
  // must leave that field out, since a fresh time stamp would otherwise make each re-render a
  // write.
  EXPECT_EQ(read_file(meeting_file()), second);
  EXPECT_TRUE(logs.contains(log::Level::debug, "unchanged, skipping write"));
}

TEST_F(MeetingFileWriteTest, RecordingSessionsAreRefused) {
  db::MeetingSession s = session("r1");
  s.kind = db::SessionKind::kRecording;
  add(s);
  write_file(meeting_file(), "untouched");
  auto r = write_meeting_file(db_, "r1", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().full_message(),
      "write_meeting_file called for recording session 'r1'; recordings use vault::recording");
  // The refusal comes before anything is written, so the page on disk keeps its bytes.
  EXPECT_EQ(read_file(meeting_file()), "untouched");
}

TEST_F(MeetingFileWriteTest, BlankOrBrokenExistingFiles) {
  add(session("s1"));
  write_segments(line_json(0, 0, "Speaker 1", "Hi."));
  // Only blank lines before the transcript: the default body comes back.
  write_file(meeting_file(), "---\ntitle: [\n---\n \n\n## Transcript\nold\n");
  write_ok();
  std::string text = read_file(meeting_file());
  EXPECT_THAT(text, HasSubstr("\n---\n\n## Summary\n\n## Notes\n\n## Transcript\n\n**Speaker 1**"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\nold\n")));

  // Broken YAML: the body survives, the manual attribution is lost with it.
  write_file(meeting_file(),
             "---\ntitle: [\nspeaker_map:\n- label: Speaker 1\n  name: Ana\n  source: manual\n"
             "---\n\nMy notes\n\n## Transcript\n");
  write_ok();
  text = read_file(meeting_file());
  EXPECT_THAT(text, HasSubstr("---\n\nMy notes\n\n## Transcript\n"));
  EXPECT_THAT(text, HasSubstr("- label: Speaker 1\n  confidence: low\n  source: deterministic\n"));

  // A readable file passes its manual attribution on.
  std::string manual = text;
  // Turns the generated entry into one a user has named. The expectation above has just shown that
  // the replaced text is present; without it, find() would return npos and replace() would throw.
  manual.replace(manual.find("  confidence: low\n  source: deterministic\n"),
                 std::string_view("  confidence: low\n  source: deterministic\n").size(),
                 "  name: Ana\n  source: manual\n");
  write_file(meeting_file(), manual);
  write_ok();
  EXPECT_THAT(read_file(meeting_file()),
              HasSubstr("- label: Speaker 1\n  name: Ana\n  source: manual\n"));
}

TEST_F(MeetingFileWriteTest, CrlfFileKeepsOneFrontmatterBlock) {
  add(session("s1"));
  write_segments(line_json(0, 0, {}, "Hi."));
  const std::string crlf =
      "---\r\ntitle: Old\r\ntype: meeting\r\ndate: D\r\nduration: 0s\r\nmodified_at: M\r\n"
      "---\r\n\r\n## Notes\r\n\r\nKeep me\r\n\r\n## Transcript\r\n\r\nHi.\r\n";
  // Counts frontmatter blocks by their title key, which nothing else in this text contains. A
  // count of 2 would mean that the CR LF fences weren't recognised and the old block was left in
  // the body under the new one.
  auto blocks = [](const std::string& t) {
    size_t n = 0;
    for (size_t p = t.find("title: "); p != std::string::npos; p = t.find("title: ", p + 1)) ++n;
    return n;
  };
  write_file(meeting_file(), crlf);
  rerender_ok();
  std::string text = read_file(meeting_file());
  EXPECT_EQ(blocks(text), 1u) << text;
  EXPECT_TRUE(text.starts_with("---\ntitle: Weekly sync\n")) << text;
  // Only the frontmatter is rewritten with plain line feeds; the user's part, transcript included,
  // keeps its CR LF.
  EXPECT_THAT(text, HasSubstr("---\n\n## Notes\r\n\r\nKeep me\r\n\r\n## Transcript\r\n"));
  rerender_ok();
  EXPECT_EQ(read_file(meeting_file()), text);

  // Starts again from the original, since the first half has already replaced its frontmatter.
  write_file(meeting_file(), crlf);
  write_ok();
  text = read_file(meeting_file());
  EXPECT_EQ(blocks(text), 1u) << text;
  // This writer regenerates the transcript with plain line feeds, but inside the kept body the CR
  // LF stays. Only the line ends at its close are dropped, which is why "Keep me" is followed by
  // bare line feeds.
  EXPECT_THAT(text, HasSubstr("---\n\n## Notes\r\n\r\nKeep me\n\n## Transcript\n\nHi.\n\n"));
}

TEST_F(MeetingFileWriteTest, RerenderCases) {
  db::MeetingSession s = session("s1");
  s.notes = "ignored: sessions from the database carry no notes";
  add(s);
  write_segments(line_json(0, 0, {}, "Hi."));

  // No file yet: made from the sidecar, without a Summary or Notes section.
  rerender_ok();
  std::string made = read_file(meeting_file());
  EXPECT_TRUE(made.ends_with("---\n\n## Transcript\n\nHi.\n\n")) << made;
  EXPECT_THAT(made, HasSubstr("segment_count: 1\n"));

  // A file without frontmatter gets one in front of its whole text.
  write_file(meeting_file(), "# Hand written\n\n## Transcript\nx\n");
  rerender_ok();
  std::string text = read_file(meeting_file());
  EXPECT_TRUE(text.starts_with("---\ntitle: Weekly sync\n")) << text;
  EXPECT_TRUE(text.ends_with("\n---\n\n# Hand written\n\n## Transcript\nx\n")) << text;

  // Only the frontmatter changes; body and transcript section stay as they are.
  std::string old_modified = "modified_at: 2020-01-01T00:00:00+00:00\n";
  write_file(meeting_file(), "---\ntitle: Old\ntype: meeting\ndate: D\nduration: 0s\n" +
                                 old_modified + "---\n\n\nBody  \n## Transcript\nraw\n");
  rerender_ok();
  text = read_file(meeting_file());
  EXPECT_THAT(text, ::testing::Not(HasSubstr(old_modified)));
  // The file had two blank lines after the frontmatter and now has one: blank lines in front of
  // the body are reduced, while the blanks after "Body" and the raw transcript text stay.
  EXPECT_TRUE(text.ends_with("---\n\nBody  \n## Transcript\nraw\n")) << text;

  // Without a database row there is nothing to build the frontmatter from, so an unknown id is an
  // error rather than an empty page.
  auto missing = rerender_meeting_file(db_, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_message(), "session 'nobody' not found");
}

// The meeting's page sets its icon and description in the file, post-processing its decisions,
// a person its tags: a rebuild of the frontmatter from the database, by either writer, keeps them.
TEST_F(MeetingFileWriteTest, BothWritersKeepWhatOnlyTheFileHolds) {
  add(session("s1"));
  write_segments(line_json(0, 0, {}, "Hi."));
  const std::string own =
      "tags:\n- budget\ndecisions:\n- description: Ship in May\nvisibility: team\n"
      "icon: \"\xf0\x9f\x93\x8a\"\nposition: 3\ndescription: Quarterly numbers\n"
      "cover_position: 0.25\nattendees:\n- email: ada@example.test\n";
  using Writer = std::function<Status()>;
  // Both writers run against the same file and the same checks, so a field that only one of them
  // carries over fails under that writer's name.
  const std::vector<std::pair<std::string, Writer>> writers = {
      {"write_meeting_file", [&] { return write_meeting_file(db_, "s1", {}); }},
      {"rerender_meeting_file", [&] { return rerender_meeting_file(db_, "s1"); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // Each round starts from a newly generated page, so fields kept by the first writer can't make
    // the second one pass.
    fs::remove(meeting_file());
    write_ok();
    std::string text = read_file(meeting_file());
    const size_t at = text.find("modified_at:");
    ASSERT_NE(at, std::string::npos) << text;
    // The extra keys go in before `modified_at`, which keeps them inside the YAML block at its top
    // level.
    write_file(meeting_file(), text.insert(at, own));
    auto written = write();
    ASSERT_TRUE(written) << written.error().full_message();
    auto file = read_meeting_file(meeting_file());
    ASSERT_TRUE(file) << file.error().full_message();
    const Frontmatter& fm = file->frontmatter;
    EXPECT_EQ(fm.tags, std::vector<std::string>{"budget"});
    ASSERT_EQ(fm.decisions.size(), 1u);
    EXPECT_EQ(fm.decisions[0].description, "Ship in May");
    EXPECT_EQ(fm.visibility, "team");
    EXPECT_TRUE(fm.icon.has_value());
    EXPECT_EQ(fm.position, 3);
    EXPECT_EQ(fm.description, "Quarterly numbers");
    EXPECT_EQ(fm.cover_position, 0.25);
    ASSERT_EQ(fm.attendees.size(), 1u);
    EXPECT_EQ(fm.attendees[0].email, "ada@example.test");
    // The title still comes from the database row: only what the row can't supply is taken from
    // the file.
    EXPECT_EQ(fm.title, "Weekly sync");
  }
}

TEST_F(MeetingFileWriteTest, SummaryVariant) {
  add(session("s1"));
  const std::string head =
      "---\ntitle: T\ntype: meeting\ndate: D\nduration: 0s\nmodified_at: M\n---\n";
  write_file(meeting_file(), head + "\n## Transcript\n\n\nline\n\n");
  ASSERT_TRUE(set_meeting_summary_variant(meeting_file(), "brief"));
  // The file is parsed and written again as a whole, so the blank lines around "line" are trimmed
  // and, with no body, the transcript heading follows the closing fence directly. The new key sits
  // before `modified_at`, whose time is renewed.
  EXPECT_EQ(masked(read_file(meeting_file())),
            "---\ntitle: T\ntype: meeting\ndate: D\nduration: 0s\nsummary_variant: brief\n"
            "modified_at: <now>\n---\n## Transcript\n\nline\n");

  write_file(meeting_file(), head + "\n## Summary\n\nS\n");
  ASSERT_TRUE(set_meeting_summary_variant(meeting_file(), "full"));
  // The file had no transcript section; the rewrite adds an empty one.
  EXPECT_TRUE(read_file(meeting_file()).ends_with("---\n\n## Summary\n\nS\n\n## Transcript\n\n\n"));

  // Unlike write_meeting_file, which goes on past broken YAML, this call reports it, since it
  // takes its frontmatter from the file alone.
  write_file(meeting_file(), "---\ntitle: [\n---\n");
  auto bad = set_meeting_summary_variant(meeting_file(), "x");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full_message(),
              ::testing::StartsWith("Failed to parse frontmatter YAML"));
  auto missing = set_meeting_summary_variant(folder_dir() / "none.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().full_message(),
              ::testing::StartsWith("Failed to read meeting file: "));
}

TEST_F(MeetingFileWriteTest, ConcurrentWritesOfOneSessionStayWhole) {
  add(session("s1"));
  write_segments(line_json(0, 0, "You", "Hi."));
  {
    // Four threads write the page five times each, 20 writes in all. The block around the vector
    // matters: leaving it joins the threads, so the file is read only after the last write has
    // finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([this] {
        for (int n = 0; n < 5; ++n) EXPECT_TRUE(write_meeting_file(db_, "s1", {}));
      });
    }
  }
  auto file = read_meeting_file(meeting_file());
  ASSERT_TRUE(file) << file.error().full_message();
  EXPECT_EQ(file->transcript, "**You** (00:00)\nHi.");
  // Catches temporary files that a writer left behind, which reading the page alone would not
  // show.
  for (const auto& entry : fs::directory_iterator(folder_dir())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp")));
  }
}

TEST_F(MeetingFileWriteTest, SetFilePathUpdatesTheRow) {
  add(session("s1"));
  ASSERT_TRUE(set_file_path(db_, "s1", "meetings/2024-05-01-weekly-sync.md"));
  // An update that matches no row counts as success, so the result doesn't tell a caller whether
  // the session exists.
  ASSERT_TRUE(set_file_path(db_, "nobody", "x.md"));
  auto row = db_.get_session("s1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->file_path, "meetings/2024-05-01-weekly-sync.md");
}

TEST(FileLock, HoldersOfOneKeyTakeTurns) {
  int inside = 0, most = 0;  // guarded by the lock under test
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int n = 0; n < 200; ++n) {
          // The guard lives for one pass of the loop, so the lock is given up and taken again 200
          // times per thread. If two holders were ever inside together, `inside` would reach 2 and
          // `most` would record it.
          FileLock::Guard g = FileLock::acquire("session-a");
          most = std::max(most, ++inside);
          --inside;
        }
      });
    }
  }
  EXPECT_EQ(most, 1);
  // Another key is not held up by a held one.
  FileLock::Guard held = FileLock::acquire("session-a");
  // Taken on another thread while this one still holds the first key. If both keys shared a lock,
  // join() would never return and the test would hang instead of failing.
  std::jthread([] { FileLock::Guard other = FileLock::acquire("session-b"); }).join();
}

TEST(WriteFileAtomicMd, ReplacesWithoutLeftovers) {
  vellumio::testing::TempDir tmp;
  ASSERT_TRUE(write_file_atomic_md(tmp / "index.md", "one"));
  ASSERT_TRUE(write_file_atomic_md(tmp / "index.md", "two"));
  EXPECT_EQ(read_file(tmp / "index.md"), "two");
  // One entry is left, the page itself, so neither write left its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  // A bare file name has no parent part and is refused; it isn't taken as relative to the working
  // directory.
  auto r = write_file_atomic_md("index.md", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "Cannot determine parent for index.md");
}

TEST(WriteFileAtomicMd, ReportsTempAndRenameFailures) {
  vellumio::testing::TempDir tmp;
  // The parent folder is not created for the caller.
  auto missing = write_file_atomic_md(tmp / "absent" / "index.md", "x");
  ASSERT_FALSE(missing);
  // The temporary file is made in the target's own folder, under a hidden name built from the
  // target's: ".index.md." and a suffix. A rename within one folder stays on one file system,
  // which it needs to replace the page in a single step.
  EXPECT_TRUE(missing.error().full_message().starts_with("Failed to write temp file: " +
                                                         (tmp / "absent" / ".index.md.").string()))
      << missing.error().full_message();
  EXPECT_FALSE(fs::exists(tmp / "absent"));

  // A folder where the file should be: the rename fails and the folder is left as it was.
  fs::create_directories(tmp / "index.md" / "inner");
  auto blocked = write_file_atomic_md(tmp / "index.md", "x");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().full_message().starts_with("Failed to rename " +
                                                         (tmp / ".index.md.").string()))
      << blocked.error().full_message();
  EXPECT_NE(blocked.error().full_message().find(" -> " + (tmp / "index.md").string()),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(tmp / "index.md" / "inner"));
  // Only the blocking folder remains: the temporary file had been written by the time the rename
  // failed, and it was removed again.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vellumio::vault::markdown
