// Importing a transcript brought along with an imported recording: the parsers on their own,
// then the import on a real data folder, meetings database and vault, with a loopback model
// server for the automatic processing.
#include "commands/import/transcript_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auto_processing_fixture.h"
#include "support/eventually.h"
#include "util/log.h"

namespace vellumio::commands::import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// start, end, text and speaker of each segment, for comparing a whole list at once.
struct Seg {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string text;
  // No speaker and an empty speaker are different values here: a segment whose file says
  // "speaker":"" must not equal one whose file gives none. The "speakers as written" case below
  // depends on that difference.
  std::optional<std::string> speaker;
  bool operator==(const Seg&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup and calls it when a comparison
// fails. Without it a Seg would be printed as raw bytes.
void PrintTo(const Seg& s, std::ostream* os) {
  *os << "{" << s.start_ms << ", " << s.end_ms << ", \"" << s.text << "\""
      << (s.speaker ? ", speaker \"" + *s.speaker + "\"" : std::string()) << "}";
}
// Carries over just the four fields Seg has. The index i of a segment is dropped, so a wrong
// numbering does not show in these comparisons; FormatByExtension checks it separately.
std::vector<Seg> segs(const std::vector<ImportedSegment>& in) {
  std::vector<Seg> out;
  for (const auto& s : in) out.push_back({s.start_ms, s.end_ms, s.text, s.speaker});
  return out;
}

// The fraction is read by decimal place and cut after three digits, not rounded: "00:01.05" is
// 1050 ms, and "1:2:3.1239" is 3,600,000 + 120,000 + 3,000 + 123 = 3,723,123 ms. Minutes may pass
// 59, so "75:00" is 4,500,000 ms.
TEST(CueTimestamp, ReadsClockAndFraction) {
  struct Case {
    const char* text;
    // Holds nullopt where the text must be refused, which differs from a valid time of zero.
    std::optional<uint64_t> ms;
  };
  // A clock needs two or three fields, each with digits; a leading plus is accepted, a minus is
  // not. In the last row the hours come to 18,446,744,073,709,551,600 seconds, which still fits 64
  // bits (the maximum ends in 615), so the overflow appears only on the way to milliseconds.
  const Case cases[] = {
      {"00:01:02,500", 62'500},
      {"01:02.5", 62'500},
      {"01:03", 63'000},
      {"1:2:3.1239", 3'723'123},
      {"75:00", 4'500'000},
      {"+1:+2", 62'000},
      {"00:00:01.000 align:start", 1'000},
      {"00:01.05", 1'050},
      // A fraction that does not read counts nothing; the clock still does.
      {"00:01.x", 1'000},
      {"00:01.", 1'000},
      {"1:2:3:4", std::nullopt},
      {"", std::nullopt},
      {"a:b", std::nullopt},
      {"5", std::nullopt},
      {"1::2", std::nullopt},
      {"+:2", std::nullopt},
      {"-1:02", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
      // Fields read but the total passes the 64-bit range.
      {"5124095576030431:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cue_timestamp(c.text), c.ms);
  }
}

TEST(JsonTranscript, BareTimesAndFields) {
  // The ceiling for times too large to hold. Both 1e30 and 18446744073709551615, read as seconds,
  // overflow once multiplied by 1000, and the expected result is this maximum, not a wrapped
  // value.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    const char* json;
    std::vector<Seg> segments;
    // The word that ends the log line. It tells how the bare start and end were read, so a file
    // that also has start_ms, which is in milliseconds already, can still report "Seconds".
    const char* unit;
  };
  // One unit is chosen for the whole file, so a single fraction changes its neighbours too: beside
  // a start of 1.25, the whole number 3200 becomes 3,200,000 ms. Halves round up: with words
  // present, 1.5 and 2.5 give 2 and 3 ms, and 0.0005 s gives 1 ms where 0.0004 s gives 0.
  const std::vector<Case> cases = {
      {"two elements are read in seconds",
       R"([{"start":1,"end":2,"text":"a"},{"start":2,"text":"b"}])",
       {{1000, 2000, "a"}, {2000, 0, "b"}},
       "Seconds"},
      {"three whole starts are read in milliseconds",
       R"([{"start":0,"text":"a"},{"start":1500,"text":"b"},{"start":3200,"text":"c"}])",
       {{0, 0, "a"}, {1500, 0, "b"}, {3200, 0, "c"}},
       "Millis"},
      {"one fractional start makes the file seconds",
       R"([{"start":0,"text":"a"},{"start":1.25,"text":"b"},{"start":3200,"text":"c"}])",
       {{0, 0, "a"}, {1250, 0, "b"}, {3'200'000, 0, "c"}},
       "Seconds"},
      {"a real without fraction counts as whole",
       R"([{"start":0,"text":"a"},{"start":1000.0,"text":"b"},{"end":2e3,"text":"c"}])",
       {{0, 0, "a"}, {1000, 0, "b"}, {0, 2000, "c"}},
       "Millis"},
      {"words anywhere make the file milliseconds",
       R"({"segments":[{"start":1.5,"end":2.5,"text":"a","words":[{"text":"a"}]}]})",
       {{2, 3, "a"}},
       "Millis"},
      {"empty words do not",
       R"([{"start":1.5,"text":"a","words":[]}])",
       {{1500, 0, "a"}},
       "Seconds"},
      {"start_ms wins over start; a negative one falls back",
       R"([{"start_ms":700,"start":9,"end_ms":-5,"end":10,"text":"a"}])",
       {{700, 10'000, "a"}},
       "Seconds"},
      {"start_ms with a fraction or an exponent falls back",
       R"([{"start_ms":700.0,"start":9,"end_ms":7e2,"end":10,"text":"a"}])",
       {{9000, 10'000, "a"}},
       "Seconds"},
      {"rounding, negatives and saturation",
       R"([{"start":0.0004,"end":0.0005,"text":"a"},{"start":-3,"end":-0.4,"text":"b"},)"
       R"({"start":1e30,"end":18446744073709551615,"text":"c"}])",
       {{0, 1, "a"}, {0, 0, "b"}, {kMax, kMax, "c"}},
       "Seconds"},
      {"blank texts and non-objects are skipped, their times still measured",
       R"([{"start":0,"text":"  "}, 5, {"start":1,"text":" x "}, {"text":7}])",
       {{1000, 0, "x"}},
       "Seconds"},
      {"speakers as written",
       R"([{"text":"a","speaker":""},{"text":"b","speaker":" Ann "},{"text":"c","speaker":2}])",
       {{0, 0, "a", ""}, {0, 0, "b", " Ann "}, {0, 0, "c"}},
       "Seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before the parser runs, or the line naming the unit would be missed. A new one
    // for each case keeps an earlier case's line from satisfying a later check.
    log::CaptureSink logs;
    auto parsed = parse_json_transcript(c.json);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(segs(*parsed), c.segments);
    // The logged count is of raw array elements, not of segments kept. The case with blank texts
    // and non-objects has four elements and yields one segment, yet its line must say 4. The array
    // is either the whole document or the value under "segments".
    const size_t elements = json::parse(c.json).is_array() ? json::parse(c.json).size()
                                                           : json::parse(c.json)["segments"].size();
    EXPECT_TRUE(logs.contains(log::Level::info,
                              fmt::format("[import] JSON transcript: {} segment(s), bare start/end "
                                          "read as {}",
                                          elements, c.unit)));
  }
}

// Whole numbers are read as seconds or milliseconds by what they measure: the typical step
// between the file's time points (a segment lasts seconds), else whether a time passes a day in
// seconds. A byte-order mark before the JSON is no part of it.
TEST(JsonTranscript, SecondsOrMillisecondsByTheValues) {
  struct Case {
    const char* name;
    std::string json;
    // The end of the first segment is enough to tell the units apart: an end of 600 stays 600 as
    // milliseconds but would be 600,000 as seconds. It is 0 in the two cases with a lone start,
    // where the logged unit decides.
    uint64_t first_end_ms;
    const char* unit;
  };
  // The size of the numbers alone does not decide. The long talk starts at 3590, but its points
  // lie some 10 to 18 apart, so they are seconds; 0, 600, 700, 1300 has a typical step of 600, so
  // it is milliseconds. A lone start has no step: 90061000 is far beyond the 86,400 seconds of a
  // day, 120 is not.
  const std::vector<Case> cases = {
      {"whole seconds, three segments",
       R"([{"start":0,"end":4,"text":"a"},{"start":4,"end":9,"text":"b"},)"
       R"({"start":9,"end":15,"text":"c"}])",
       4'000, "Seconds"},
      {"whole seconds, long talk",
       R"({"segments":[{"start":3590,"end":3600,"text":"a"},{"start":3600,"end":3612,"text":"b"},)"
       R"({"start":3612,"end":3630,"text":"c"},{"start":3630,"end":3641,"text":"d"}]})",
       3'600'000, "Seconds"},
      {"milliseconds, three segments",
       R"([{"start":0,"end":4000,"text":"a"},{"start":4000,"end":9000,"text":"b"},)"
       R"({"start":9000,"end":15000,"text":"c"}])",
       4'000, "Millis"},
      {"milliseconds, short segments",
       R"([{"start":0,"end":600,"text":"a"},{"start":700,"end":1300,"text":"b"}])", 600, "Millis"},
      {"one start past a day", R"([{"start":90061000,"text":"a"}])", 0, "Millis"},
      {"one start within a day", R"([{"start":120,"text":"a"}])", 0, "Seconds"},
      {"a byte-order mark first",
       "\xEF\xBB\xBF"
       R"([{"start":0,"end":4,"text":"a"},{"start":4,"end":9,"text":"b"},)"
       R"({"start":9,"end":15,"text":"c"}])",
       4'000, "Seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink logs;
    // Goes through the entry point that picks a parser from the file name, so the case with the
    // byte-order mark covers that route as well.
    auto parsed = parse_transcript("talk.json", c.json);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Fatal, because the next check indexes the first element.
    ASSERT_FALSE(parsed->empty());
    EXPECT_EQ((*parsed)[0].end_ms, c.first_end_ms);
    EXPECT_TRUE(logs.contains(log::Level::info, std::string("read as ") + c.unit));
  }
}

// Cues are separated by lines that look empty, whatever white space they hold; a BOM before
// the first cue is dropped.
TEST(CueTranscript, BlankLookingLinesSeparateCues) {
  // The separators are a line of three spaces and a line of a tab and a carriage return. If either
  // were taken for cue text, two cues would run together and the list would no longer have three
  // entries.
  const std::string srt =
      "\xEF\xBB\xBF"
      "1\n00:00:01,000 --> 00:00:02,000\nFirst\n   \n"
      "2\n00:00:03,000 --> 00:00:04,000\nSecond\n\t\r\n"
      "3\n00:00:05,000 --> 00:00:06,000\nThird\n";
  auto parsed = parse_transcript("talk.srt", srt);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(
      segs(*parsed),
      (std::vector<Seg>{{1000, 2000, "First"}, {3000, 4000, "Second"}, {5000, 6000, "Third"}}));
}

TEST(JsonTranscript, RefusesWhatHoldsNoSegmentArray) {
  // Well-formed JSON of the wrong shape gets one fixed message, whether the array is under another
  // key, "segments" is an object, or the document is a bare number or string.
  for (const char* text : {R"({"foo":[]})", R"({"segments":{}})", "42", R"("text")"}) {
    auto parsed = parse_json_transcript(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "JSON transcript has no segment array");
  }
  // A repeated key counts as invalid JSON here, although nlohmann::json accepts one by default and
  // keeps a single value. An empty document is an error too, not an empty transcript.
  for (const char* text : {"[", R"([{"text":"a","text":"b"}])", ""}) {
    auto parsed = parse_json_transcript(text);
    ASSERT_FALSE(parsed) << text;
    // Only the prefix is compared; what follows depends on the particular fault in the text.
    EXPECT_THAT(parsed.error().message(), ::testing::StartsWith("Invalid transcript JSON: "));
  }
}

TEST(CueTranscript, SubRipAndWebVtt) {
  // Lines of one cue are joined with a space, and extra blank lines between cues add no segments.
  // In the third cue the start is readable but the end is not: both times become zero and the
  // words are kept.
  const std::string srt =
      "1\n00:01:02,500 --> 00:01:04,000\nHello there\nsecond line\n\n"
      "2\n01:02.5 --> 01:03\n<i>Markup</i> <font color=\"#fff\">goes</font>\n\n\n"
      "3\n00:00:05,000 --> not a time\nKept at zero\n";
  const std::vector<Seg> expected = {
      {62'500, 64'000, "Hello there second line"},
      {62'500, 63'000, "Markup goes"},
      {0, 0, "Kept at zero"},
  };
  // The same transcript with a carriage return before each line feed; it must give an identical
  // list, with no stray return left in the words.
  std::string crlf;
  for (char c : srt) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(segs(parse_cue_transcript(srt)), expected);
  EXPECT_EQ(segs(parse_cue_transcript(crlf)), expected);

  // The header, the NOTE and STYLE blocks and the "intro" identifier must leave no words behind,
  // and the settings after the end time must not spoil it. The voice tag yields the speaker while
  // the text after its closing tag stays, giving "Hi all". A cue with no text yields no segment.
  const std::string vtt =
      "WEBVTT - a talk\n\n"
      "NOTE written by hand\nover two lines\n\n"
      "STYLE\n::cue { color: red }\n\n"
      "intro\n00:00:01.000 --> 00:00:02.000 align:start position:10%\n<v Ann>Hi</v> all\n\n"
      "00:00:03.000 --> 00:00:04.000\n\n"
      "00:00:05.000 --> 00:00:06.000\n   \n  last  \n";
  // A line of spaces ends the last cue before its text: that cue gives nothing.
  EXPECT_THAT(segs(parse_cue_transcript(vtt)), ElementsAre(Seg{1000, 2000, "Hi all", "Ann"}));
}

// What a meeting program's WebVTT says: the voice names the speaker, and no tag or escape is
// part of the words; a "<" that opens no tag is text.
TEST(CueTranscript, TagsAreNotWordsAndTheVoiceIsTheSpeaker) {
  // The class in "v.loud" is no part of the name, so the speaker is "Ben", and the time tag inside
  // the text disappears. "<3 y>" survives because a tag name cannot start with a digit. The space
  // before the &nbsp; and the one it stands for both remain. The last cue has an empty voice and
  // no words, so it gives nothing.
  const std::string vtt =
      "WEBVTT\n\n"
      "6f2c/12-0\n00:00:01.230 --> 00:00:04.560\n<v Anna Smith>Good morning, everyone.</v>\n\n"
      "00:00:05.000 --> 00:00:06.000\n<v.loud Ben>Costs &lt; budget &amp; on "
      "<00:00:05.500>time</v>\n\n"
      "00:00:07.000 --> 00:00:08.000\n<c.yellow>x <3 y> z</c> &nbsp;end\n\n"
      "00:00:09.000 --> 00:00:10.000\n<v>\n";
  EXPECT_THAT(segs(parse_cue_transcript(vtt)),
              ElementsAre(Seg{1230, 4560, "Good morning, everyone.", "Anna Smith"},
                          Seg{5000, 6000, "Costs < budget & on time", "Ben"},
                          Seg{7000, 8000, "x <3 y> z  end"}));
}

TEST(TranscriptFile, FormatByExtension) {
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nCue\n";
  struct Case {
    const char* name;
    std::vector<Seg> segments;
  };
  // Only the last extension counts, in either case: "a.b.vtt" is read as cues, "talk.srt.txt" as
  // plain text. Plain text turns each non-blank line into a segment with zero times, so cue
  // numbers and timing lines show up as words.
  const std::vector<Case> cases = {
      {"talk.srt", {{1000, 2000, "Cue"}}},
      {"TALK.SRT", {{1000, 2000, "Cue"}}},
      {"a.b.vtt", {{1000, 2000, "Cue"}}},
      // A name that is only a leading dot and an extension has none: plain text.
      {".srt", {{0, 0, "1"}, {0, 0, "00:00:01,000 --> 00:00:02,000"}, {0, 0, "Cue"}}},
      {"talk.srt.txt", {{0, 0, "1"}, {0, 0, "00:00:01,000 --> 00:00:02,000"}, {0, 0, "Cue"}}},
      {"talk", {{0, 0, "1"}, {0, 0, "00:00:01,000 --> 00:00:02,000"}, {0, 0, "Cue"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path only lends its name. The content is passed in, and the test creates no such file.
    auto parsed = parse_transcript(fs::path("/in") / c.name, srt);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(segs(*parsed), c.segments);
    // Segments are numbered from zero without gaps, whichever parser made them.
    for (size_t i = 0; i < parsed->size(); ++i) EXPECT_EQ((*parsed)[i].i, i);
  }
  auto json_file = parse_transcript("/in/t.Json", R"([{"text":"x"},{"text":"y"}])");
  ASSERT_TRUE(json_file);
  EXPECT_EQ((*json_file)[1].i, 1u);
  // A .json name commits to the JSON parser: content that does not parse is an error and does not
  // fall back to plain text.
  EXPECT_FALSE(parse_transcript("/in/t.json", "not json"));

  EXPECT_THAT(transcript_text_lines("one\n\n  two \r\n\r\n\nthree\r\n  \n"),
              ElementsAre("one", "two", "three"));
}

// ---- The import task ------------------------------------------------------------------------

class TranscriptImportTest : public testing::AutoProcessingFixture {
 protected:
  // A remote provider: automatic processing makes one combined call.
  TranscriptImportTest() : AutoProcessingFixture("127.0.0.2") {}

  // The listener is registered before a test body runs, so lifecycle() also sees the first event
  // of an import.
  void SetUp() override {
    AutoProcessingFixture::SetUp();
    events.listen(fx.app, "session-lifecycle");
  }

  // An imported session as the audio import leaves it: processing, with its folder.
  db::MeetingSession add_import(const std::string& id) {
    db::MeetingSession s;
    s.id = id;
    s.kind = db::SessionKind::kMeeting;
    s.capture_mode = db::CaptureMode::kImportedAudio;
    s.title = "Budget talk";
    s.started_at = "2024-05-01T09:30:00.000Z";
    s.ended_at = "2024-05-01T10:00:00.000Z";
    s.status = "processing";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    // Relative to the vault; folder() turns it into a path on disk, and the directory is created
    // here before the import writes into it.
    s.folder_id = "Imports/" + id;
    fs::create_directories(folder(*s.folder_id));
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(db_->insert_session(s));
    return s;
  }
  fs::path transcript_file(const std::string& name, std::string_view text) {
    fs::path p = tmp_.path() / "brought" / name;
    write_file(p, std::string(text));
    return p;
  }
  // Returns the payloads in the order they were sent and leaves out other events, so tests can
  // check both how many there were and which came last.
  std::vector<json> lifecycle() const {
    std::vector<json> out;
    for (const auto& [name, payload] : events.all())
      if (name == "session-lifecycle") out.push_back(payload);
    return out;
  }
  // The complete payload, compared for equality, so an added or missing key fails the test. The
  // error stays null even for a failed session; the reason goes into the row's metadata instead.
  // Needs ended_at to be set, as add_import does.
  static json lifecycle_payload(const db::MeetingSession& s, const char* status) {
    return json{
        {"session_id", s.id},          {"kind", "meeting"}, {"capture_mode", "imported_audio"},
        {"runtime_state", "inactive"}, {"status", status},  {"started_at", s.started_at},
        {"ended_at", *s.ended_at},     {"error", nullptr}};
  }
};

TEST_F(TranscriptImportTest, SegmentsWrittenAndSessionCompleted) {
  const db::MeetingSession s = add_import("imp1");
  const fs::path file = transcript_file(
      "talk.srt", "1\r\n00:00:01,000 --> 00:00:02,500\r\nWe ship the budget on Friday.\r\n");

  // The last argument asks for the automatic processing. With false the session still reaches
  // "completed", but no request goes to the model.
  run_transcript_import(fx.app, *db_, s, folder(*s.folder_id), file.string(), false);

  auto written = vault::markdown::transcript::read_transcript_segments(
      folder(*s.folder_id), vault::markdown::kTranscriptFileName);
  ASSERT_TRUE(written);
  EXPECT_THAT(segs(*written), ElementsAre(Seg{1000, 2500, "We ship the budget on Friday."}));
  auto r = row("imp1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "completed");
  EXPECT_EQ(r->stt_provider, "imported_transcript");
  EXPECT_THAT(read_file(folder(*s.folder_id) / "index.md"),
              HasSubstr("We ship the budget on Friday."));
  EXPECT_EQ(model.request_count(), 0u);
  // Exactly one announcement for the whole import, with the final status.
  EXPECT_THAT(lifecycle(), ElementsAre(lifecycle_payload(s, "completed")));
}

TEST_F(TranscriptImportTest, FailuresEndTheSessionFailed) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: the file does not exist
    log::Level level;
    // A function, because the message contains the full path, which is known only once the test's
    // temporary folder exists.
    std::function<std::string(const std::string& path)> logged;
    const char* said;  // in the reason the page shows
  };
  // A file that reads well but holds no text is logged as a warning, while one that cannot be read
  // or parsed is an error. Both leave the session failed.
  const std::vector<Case> cases = {
      {"missing.srt", std::nullopt, log::Level::error,
       [](const std::string& p) {
         return fmt::format(
             "[import] Failed to parse imported transcript '{0}': Failed to read "
             "transcript file '{0}': No such file or directory",
             p);
       },
       "No such file or directory"},
      {"blank.txt", "\n  \r\n\n", log::Level::warn,
       [](const std::string& p) {
         return fmt::format("[import] Imported transcript '{}' contained no readable segments", p);
       },
       "holds no text that could be read as a transcript"},
      {"wrapped.json", R"({"items":[]})", log::Level::error,
       [](const std::string& p) {
         return fmt::format(
             "[import] Failed to parse imported transcript '{}': JSON transcript has no segment "
             "array",
             p);
       },
       "JSON transcript has no segment array"},
      {"latin1.txt", std::string("caf\xE9\n"), log::Level::error,
       [](const std::string& p) {
         return fmt::format(
             "[import] Failed to parse imported transcript '{0}': Failed to read "
             "transcript file '{0}': stream did not contain valid UTF-8",
             p);
       },
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's position in the vector, taken from its address, gives each session its own id,
    // bad-0 to bad-3. This works because c is a reference into cases and not a copy.
    const std::string id = std::string("bad-") + std::to_string(&c - cases.data());
    const db::MeetingSession s = add_import(id);
    // Puts metadata into the row after s was taken, so s does not carry it. The import has to
    // merge its reason into what the row holds now; writing back from s would lose "kept".
    ASSERT_TRUE(db::update_session_status(*db_, id, "processing", std::nullopt,
                                          std::string(R"({"kept":1})")));
    const fs::path file =
        c.text ? transcript_file(c.name, *c.text) : tmp_.path() / "brought" / c.name;
    log::CaptureSink logs;

    // Processing is requested here, yet the model must see no request by the end of the test: a
    // failed import stops before that step.
    run_transcript_import(fx.app, *db_, s, folder(*s.folder_id), file.string(), true);

    EXPECT_TRUE(logs.contains(c.level, c.logged(file.string())));
    auto r = row(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "failed");
    // The provider is changed only by a successful import.
    EXPECT_EQ(r->stt_provider, s.stt_provider);
    EXPECT_FALSE(fs::exists(folder(*s.folder_id) / "transcript.jsonl"));
    // The meeting file makes the folder the failed meeting's, whose page can be opened.
    EXPECT_THAT(read_file(folder(*s.folder_id) / "index.md"), HasSubstr("session_id: " + id));
    // Events pile up over the cases, so the latest one belongs to this session. The count after
    // the loop confirms one event for each case.
    EXPECT_EQ(lifecycle().back(), lifecycle_payload(s, "failed"));
    // Why, kept for the page beside what the row held.
    const json metadata = json::parse(r->metadata.value_or("{}"));
    EXPECT_EQ(metadata.value("kept", 0), 1);
    EXPECT_THAT(metadata.value("transcript_import_error", ""), HasSubstr(c.said));
  }
  EXPECT_EQ(lifecycle().size(), cases.size());
  EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(TranscriptImportTest, SummariseRunsTheProcessingAfterTheMeetingFile) {
  const db::MeetingSession s = add_import("imp2");
  // The fractional end makes the file seconds, so this segment runs from 0 to 1500 ms.
  const fs::path file = transcript_file(
      "talk.json",
      R"({"segments":[{"start":0,"end":1.5,"speaker":"Ann","text":"We ship the budget on Friday."}]})");
  // Queued before the import starts, since the call to the model happens inside it. One reply
  // carries title, summary and action items, as JSON text within the chat message.
  model.push(ScriptedResponse::json(
      200, testing::chat_reply(json{{"title", "Budget review"},
                                    {"summary", "The budget ships on Friday."},
                                    {"action_items", "- [ ] Send the deck (@Sam)"}}
                                   .dump())));

  run_transcript_import(fx.app, *db_, s, folder(*s.folder_id), file.string(), true);

  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("We ship the budget on Friday."));
  auto r = row("imp2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "completed");
  EXPECT_EQ(r->stt_provider, "imported_transcript");
  EXPECT_EQ(r->title, "Budget review");
  // The processing found the meeting file the import wrote and put its summary into it.
  ASSERT_TRUE(r->folder_id);
  EXPECT_THAT(read_file(folder(*r->folder_id) / "index.md"),
              HasSubstr("## Summary\n\nThe budget ships on Friday."));
  // The session is announced completed only once the processing is done.
  const auto all = events.steps();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "session-lifecycle meeting");
  // Something else was announced before the final event, so the last position checked above is not
  // trivially the first.
  EXPECT_GT(all.size(), 1u);
  EXPECT_EQ(lifecycle(), std::vector<json>{lifecycle_payload(s, "completed")});
}

TEST_F(TranscriptImportTest, TaskRunsOnThePool) {
  const db::MeetingSession s = add_import("imp3");
  const fs::path file = transcript_file("notes.txt", "First line\n\nSecond line\n");

  ASSERT_TRUE(import_transcript_task(fx.app, *db_, s, folder(*s.folder_id), file.string(), false));

  // The work is done on another thread, so the test has to wait for its result. The announcement
  // serves as the signal: the transcript must already be on disk when it arrives, because it is
  // read right afterwards without further waiting.
  ASSERT_TRUE(vellumio::testing::eventually([&] { return !lifecycle().empty(); }));
  EXPECT_EQ(lifecycle().front(), lifecycle_payload(s, "completed"));
  auto written = vault::markdown::transcript::read_transcript_segments(
      folder(*s.folder_id), vault::markdown::kTranscriptFileName);
  ASSERT_TRUE(written);
  EXPECT_THAT(segs(*written), ElementsAre(Seg{0, 0, "First line"}, Seg{0, 0, "Second line"}));
}

}  // namespace
}  // namespace vellumio::commands::import
