// Speaker review commands in process: the session metadata they own and the relabel of a
// speaker in the meeting file and its transcript file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/meeting/speakers.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/markdown/meeting_people.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

using vellumio::testing::read_file;

// A user data root with one meeting session "s1" in "vault/folders/Meetings/m1".
class SpeakerCommandsTest : public ::testing::Test {
 protected:
  // The database gets its root through a callback instead of a fixed path. The callback reads
  // root_fails_ each time it runs, so a test can set the flag after SetUp and make later calls on
  // the same db_ fail.
  void SetUp() override {
    auto db = db::MeetingDatabase::init([this]() -> Result<fs::path> {
      if (root_fails_) return fail("no home");
      return root();
    });
    ASSERT_TRUE(db);
    db_.emplace(*db);
  }
  fs::path root() const { return tmp_.path() / "user"; }
  // Matches the folder_id "Meetings/m1" given to each session in add_session; the two have to
  // change together.
  fs::path folder() const { return root() / "vault/folders/Meetings/m1"; }
  fs::path meeting_path() const { return folder() / "index.md"; }

  // Inserts a completed session and creates its folder, but no index.md. All ids share that one
  // folder, so several sessions are fine for metadata tests, while file tests work with "s1"
  // alone.
  void add_session(std::optional<std::string> metadata, std::string id = "s1") {
    db::MeetingSession s;
    s.id = std::move(id);
    s.started_at = "2026-01-01T10:00:00Z";
    s.status = "completed";
    s.folder_id = "Meetings/m1";
    s.metadata = std::move(metadata);
    ASSERT_TRUE(db_->insert_session(s));
    fs::create_directories(folder());
  }
  std::string metadata(std::string_view id = "s1") {
    auto s = db_->get_session(id);
    return s && *s && (*s)->metadata ? *(*s)->metadata : "<none>";
  }
  std::string updated_at() {
    auto s = db_->get_session("s1");
    return s && *s ? (*s)->updated_at : "";
  }
  // Sets the timestamp of all rows to a fixed old date. A later write is then visible even if it
  // happens within the same second as the insert.
  void age_row() {
    auto conn = db_->get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'"));
  }

  // Declared before db_, so the database handle is destroyed before the directory its files are
  // in.
  TempDir tmp_;
  bool root_fails_ = false;
  std::optional<db::MeetingDatabase> db_;
};

// ---- Metadata -------------------------------------------------------------------------------

TEST_F(SpeakerCommandsTest, ExpectedSpeakersOnUnparsableMetadataWritesThreeSortedKeys) {
  // Metadata that does not parse is not an error for the setter: it starts over from an empty
  // object, and the broken text is lost.
  add_session("{not json");
  ASSERT_TRUE(set_meeting_expected_speakers(*db_, "s1", 3));
  EXPECT_EQ(metadata(), R"({"expected_speakers":3,"expected_speakers_counts_self":true,)"
                        R"("expected_speakers_source":"user"})");
}

TEST_F(SpeakerCommandsTest, ExpectedSpeakersClearingTable) {
  // Both no count and a count of 0 ask for the stored number to be cleared.
  struct Case {
    const char* stored;
    std::optional<uint32_t> count;
    const char* expected;
  };
  const Case cases[] = {
      // A user-stated count goes away with no count or 0; other keys stay.
      {R"({"z":1,"expected_speakers":4,"expected_speakers_source":"user",)"
       R"("expected_speakers_counts_self":true,"a":"x"})",
       std::nullopt, R"({"a":"x","z":1})"},
      {R"({"expected_speakers":4,"expected_speakers_source":"user","b":[1]})", 0u, R"({"b":[1]})"},
      // A count from elsewhere is not the user's to clear; the object is still rewritten sorted.
      {R"({"z":1,"expected_speakers":5,"expected_speakers_source":"calendar"})", std::nullopt,
       R"({"expected_speakers":5,"expected_speakers_source":"calendar","z":1})"},
      {R"({"expected_speakers":5})", 0u, R"({"expected_speakers":5})"},
      // Replacing an earlier count; a non-object value is replaced whole.
      {R"({"expected_speakers":5,"expected_speakers_source":"calendar","k":null})", 2u,
       R"({"expected_speakers":2,"expected_speakers_counts_self":true,)"
       R"("expected_speakers_source":"user","k":null})"},
      {R"([1,2])", std::nullopt, R"({})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // A fresh session for each row keeps one row's metadata out of the next.
    const std::string id = "m" + std::to_string(n++);
    add_session(c.stored, id);
    ASSERT_TRUE(set_meeting_expected_speakers(*db_, id, c.count));
    EXPECT_EQ(metadata(id), c.expected);
  }
}

// Clearing leaves the imported count in place, so the metadata ends up with the same content, yet
// the row is still written and its timestamp moves.
TEST_F(SpeakerCommandsTest, MetadataWritesMoveUpdatedAt) {
  add_session(R"({"expected_speakers":5,"expected_speakers_source":"import"})");
  age_row();
  ASSERT_TRUE(set_meeting_expected_speakers(*db_, "s1", std::nullopt));
  EXPECT_NE(updated_at(), "2000-01-01 00:00:00");
  // Aged again, because otherwise the second check would pass on the timestamp left by the first
  // write.
  age_row();
  ASSERT_TRUE(set_session_metadata_flag(*db_, "s1", kSpeakerPromptShownKey, true));
  EXPECT_NE(updated_at(), "2000-01-01 00:00:00");
}

// A number is returned only if its source is "user" and it is above 0. Missing, unparsable or
// foreign metadata gives no value rather than an error. With a count of 2 that does not include
// the user, two imported participants give 3, while one participant leaves it at 2.
TEST_F(SpeakerCommandsTest, StatedSpeakers) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {R"({"expected_speakers":4,"expected_speakers_source":"calendar"})", std::nullopt},
      {R"({"expected_speakers_source":"user"})", std::nullopt},
      {R"({"expected_speakers":0,"expected_speakers_source":"user"})", std::nullopt},
      {R"({"expected_speakers":4,"expected_speakers_source":"user",)"
       R"("expected_speakers_counts_self":true})",
       4},
      // Without the user among the count, an import roster of exactly that size adds the user.
      {R"({"expected_speakers":2,"expected_speakers_source":"user",)"
       R"("import":{"participants":["a","b"]}})",
       3},
      {R"({"expected_speakers":2,"expected_speakers_source":"user",)"
       R"("import":{"participants":["a"]}})",
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>"));
    const std::string id = "m" + std::to_string(n++);
    add_session(c.stored, id);
    auto got = get_meeting_stated_speakers(*db_, id);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.expected);
  }
  // Round trip through the setter.
  ASSERT_TRUE(set_meeting_expected_speakers(*db_, "m0", 3));
  // "m0" began with no metadata. The setter also marks the count as including the user, so 3 comes
  // back as 3 without anyone added.
  EXPECT_EQ(get_meeting_stated_speakers(*db_, "m0").value(), 3u);
}

// Switching a flag off stores false instead of removing the key, and keys the command does not own
// are kept.
TEST_F(SpeakerCommandsTest, ReviewFlags) {
  add_session(R"({"keep":"me"})");
  ASSERT_TRUE(set_session_metadata_flag(*db_, "s1", kSpeakerReviewDismissedKey, true));
  ASSERT_TRUE(set_session_metadata_flag(*db_, "s1", kSpeakerReviewDismissedKey, false));
  ASSERT_TRUE(set_session_metadata_flag(*db_, "s1", kSpeakerPromptShownKey, true));
  EXPECT_EQ(metadata(), R"({"keep":"me","speaker_prompt_shown":true,)"
                        R"("speaker_review_dismissed":false})");
}

// The flag setter words an unknown session differently from the two count commands, and the texts
// are compared in full.
TEST_F(SpeakerCommandsTest, MetadataErrors) {
  auto a = set_meeting_expected_speakers(*db_, "nope", 2);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Session 'nope' not found");
  auto b = get_meeting_stated_speakers(*db_, "nope");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "Session 'nope' not found");
  auto c = set_session_metadata_flag(*db_, "nope", kSpeakerPromptShownKey, true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "Meeting session 'nope' not found");

  // From here the root callback fails, so the same calls report a database error instead of an
  // unknown session.
  root_fails_ = true;
  auto d = set_meeting_expected_speakers(*db_, "s1", 2);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(),
            "Failed to load session 's1': Failed to resolve app data dir: no home");
  auto e = set_session_metadata_flag(*db_, "s1", kSpeakerPromptShownKey, true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(),
            "Failed to fetch session: Failed to resolve app data dir: no home");
}

// ---- Relabel --------------------------------------------------------------------------------

std::vector<vault::markdown::SpeakerAttribution> high(
    std::vector<std::pair<const char*, const char*>> m) {
  // Keeps the given order and repeated labels, which the table below relies on to show that the
  // last entry of a label wins.
  std::vector<vault::markdown::SpeakerAttribution> out;
  for (auto [label, name] : m) {
    vault::markdown::SpeakerAttribution a;
    a.label = label;
    a.name = name;
    a.confidence = vault::markdown::SpeakerConfidence::High;
    out.push_back(a);
  }
  return out;
}

TEST(RelabelTranscriptBody, Table) {
  // This entry and the nameless one stand for the two kinds that rename nothing: a name without
  // high confidence, and high confidence without a name.
  vault::markdown::SpeakerAttribution medium;
  medium.label = "S2";
  medium.name = "Medium";
  medium.confidence = vault::markdown::SpeakerConfidence::Medium;
  vault::markdown::SpeakerAttribution nameless;
  nameless.label = "S1";
  nameless.confidence = vault::markdown::SpeakerConfidence::High;
  struct Case {
    const char* text;
    std::vector<vault::markdown::SpeakerAttribution> map;
    const char* expected;
  };
  // Once there is something to rename, the text is split into lines and joined again with "\n".
  // CRLF becomes LF and the final line break is dropped, even if no line matched, provided there
  // was one to drop. A lone "\r" at the very end is not a line break and stays.
  const Case cases[] = {
      {"**S1** (00:01)\nhello\n**S1**: again\n", high({{"S1", "Ada"}}),
       "**Ada** (00:01)\nhello\n**Ada**: again"},
      // Not opened at the line's start, never closed, or another label: untouched.
      {"say **S1** x\n**S1 no close\n*S1*: x\n**S3**: y", high({{"S1", "Ada"}}),
       "say **S1** x\n**S1 no close\n*S1*: x\n**S3**: y"},
      // A later entry of one label wins; other confidences and nameless entries are ignored.
      {"**S1**: a\r\n**S2**: b\r\n",
       [&] {
         // S1 is given twice and "Second" is used. S2 has a name too, but only at medium
         // confidence, so its label remains in the text.
         auto m = high({{"S1", "First"}, {"S1", "Second"}});
         m.push_back(medium);
         return m;
       }(),
       "**Second**: a\n**S2**: b"},
      // With nothing to rename, the text (CRLF and all) comes back as it was.
      {"**S1**: a\r\n", {medium, nameless}, "**S1**: a\r\n"},
      {"", high({{"S1", "Ada"}}), ""},
      {"**S1**: last\r", high({{"S1", "Ada"}}), "**Ada**: last\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relabel_transcript_body(c.text, c.map), c.expected);
  }
}

// The header without its stamp. Expected files are put together as kTop, the speaker map and then
// kStamp, because the written file has the map ahead of modified_at.
constexpr std::string_view kTop =
    "---\ntitle: M\ntype: meeting\ndate: 2026-01-01\nduration: 00:10:00\n";
// The header as it stands before a relabel, with a date in the year 2000 so that a new stamp is
// easy to tell apart.
constexpr std::string_view kHead =
    "---\ntitle: M\ntype: meeting\ndate: 2026-01-01\nduration: 00:10:00\n"
    "modified_at: 2000-01-01T00:00:00Z\nsession_id: s1\n";
// Where the writer puts the stamp: after the speaker map.
constexpr std::string_view kStamp = "modified_at: <now>\nsession_id: s1\n";

// The file with its modified_at value masked.
std::string masked(std::string text) {
  // The dot does not match a line break, so only the value on that line is replaced. Both the
  // actual and the expected text can be passed through here, since masking twice changes nothing.
  return std::regex_replace(text, std::regex("modified_at: .*\n"), "modified_at: <now>\n");
}

class RelabelSpeakerTest : public SpeakerCommandsTest {
 protected:
  void SetUp() override {
    // Has to come first: add_session needs the database that the base opens.
    SpeakerCommandsTest::SetUp();
    add_session(std::nullopt);
  }
  // Writes one JSON object per line. Segment 1, for example, runs from 1000 to 1900 ms with the
  // text "t1".
  void transcript_lines(const std::vector<std::string>& speakers,
                        std::string_view file = "transcript.jsonl") {
    std::string text;
    int i = 0;
    for (const auto& s : speakers) {
      json line = {{"i", i}, {"start_ms", i * 1000}, {"end_ms", i * 1000 + 900}};
      // An empty name leaves the key out altogether, which stands for a segment with no known
      // speaker.
      if (!s.empty()) line["speaker"] = s;
      line["text"] = "t" + std::to_string(i);
      text += line.dump() + "\n";
      ++i;
    }
    write_file(folder() / file, text);
  }
  // Reads the speakers back in file order. A line without the key yields "", so the result
  // compares directly with the list given to transcript_lines.
  std::vector<std::string> transcript_speakers(std::string_view file = "transcript.jsonl") {
    std::vector<std::string> out;
    std::istringstream in(read_file(folder() / file));
    for (std::string line; std::getline(in, line);)
      out.push_back(json::parse(line).value("speaker", ""));
    return out;
  }
};

TEST_F(RelabelSpeakerTest, LabelWithoutMapEntryStillRewritesFileAndTranscript) {
  write_file(meeting_path(), std::string(kHead) +
                                 "speaker_map:\n- label: SPEAKER_2\n  name: Bo\n  confidence: "
                                 "low\n---\n\n## Summary\n\nS\n\n## Transcript\n\n"
                                 "**SPEAKER_1** (00:00)\nhi\n");
  transcript_lines({"SPEAKER_1", "SPEAKER_2", "", "SPEAKER_1"});
  log::CaptureSink logs;
  auto map = relabel_speaker(*db_, "s1", "SPEAKER_1", "Ada");
  ASSERT_TRUE(map) << map.error().message();
  // SPEAKER_1 has no entry in the map and gets none: the relabel changes existing entries but does
  // not add one.
  EXPECT_EQ(speaker_map_json(*map).dump(),
            R"([{"label":"SPEAKER_2","name":"Bo","confidence":"low"}])");
  const std::string out = read_file(meeting_path());
  EXPECT_EQ(out.find("2000-01-01T00:00:00Z"), std::string::npos);  // modified_at moved
  // The body keeps **SPEAKER_1**, because headings are renamed from the map and the map has no
  // high confidence name for that label. Only the stamp and its position differ.
  EXPECT_EQ(masked(out), std::string(kTop) +
                             "speaker_map:\n- label: SPEAKER_2\n  name: Bo\n  confidence: low\n" +
                             std::string(kStamp) +
                             "---\n\n## Summary\n\nS\n\n## Transcript\n\n"
                             "**SPEAKER_1** (00:00)\nhi\n");
  // Transcript segments are matched by the label itself, not through the map, so they are renamed
  // here although the meeting text is not.
  EXPECT_EQ(transcript_speakers(), (std::vector<std::string>{"Ada", "SPEAKER_2", "", "Ada"}));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[confirm-speaker] relabelled 2 transcript segment(s) 'SPEAKER_1' -> "
                            "'Ada'"));
}

// The cleaned-up transcript is the one the meeting shows: a speaker named afterwards is named on
// its lines too, and its own keys (the text before the cleanup) stay.
TEST_F(RelabelSpeakerTest, CleanedTranscriptIsRelabelledToo) {
  // The header has no speaker map at all, which does not keep either transcript file from being
  // relabelled.
  write_file(meeting_path(),
             std::string(kHead) + "transcript_cleaned: true\n---\n\n## Transcript\n\n**S1**: x\n");
  transcript_lines({"S1", "S2", "S1"});
  write_file(
      folder() / "transcript.cleaned.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"S1","text":"Hi.","original_text":"um hi"})"
      "\n"
      R"({"i":1,"start_ms":2000,"end_ms":2900,"speaker":"S1","text":"Bye."})"
      "\n");
  log::CaptureSink logs;
  auto map = relabel_speaker(*db_, "s1", "S1", "Ada");
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(transcript_speakers(), (std::vector<std::string>{"Ada", "S2", "Ada"}));
  EXPECT_EQ(transcript_speakers("transcript.cleaned.jsonl"),
            (std::vector<std::string>{"Ada", "Ada"}));
  const std::string cleaned = read_file(folder() / "transcript.cleaned.jsonl");
  // The first line is parsed on its own to show that a key the relabel has no use for survives the
  // rewrite.
  EXPECT_EQ(json::parse(cleaned.substr(0, cleaned.find('\n'))).value("original_text", ""), "um hi");
  // Two segments from transcript.jsonl and two from the cleaned file add up to the 4 in the
  // message.
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[confirm-speaker] relabelled 4 transcript segment(s) 'S1' -> 'Ada'"));

  // Without a cleaned transcript none is made.
  fs::remove(folder() / "transcript.cleaned.jsonl");
  // Works on the result of the first relabel: "Ada" stays, and only the S2 segment becomes "Bo".
  ASSERT_TRUE(relabel_speaker(*db_, "s1", "S2", "Bo"));
  EXPECT_FALSE(fs::exists(folder() / "transcript.cleaned.jsonl"));
  EXPECT_EQ(transcript_speakers(), (std::vector<std::string>{"Ada", "Bo", "Ada"}));
}

TEST_F(RelabelSpeakerTest, EveryEntryOfTheLabelBecomesManualAndTheSectionIsRenamed) {
  write_file(meeting_path(),
             std::string(kHead) +
                 "speaker_map:\n- label: S1\n  name: Old\n  role: host\n  confidence: low\n"
                 "  source: llm\n  slug: old\n- label: S2\n  name: Eve\n  confidence: high\n"
                 "- label: S1\n---\n\nBody text\n\n## Transcript\r\n\r\n**S1** (00:00)\r\n"
                 "hello **S1**\r\n**S2**: hi\r\n**S1 unclosed\r\n");
  auto map = relabel_speaker(*db_, "s1", "S1", "Ada");
  ASSERT_TRUE(map) << map.error().message();
  // Both S1 entries get the new name, high confidence and the source "manual". Role and slug are
  // left alone, so the first entry still carries the slug "old", while the bare second entry gains
  // just the three fields.
  EXPECT_EQ(speaker_map_json(*map).dump(),
            R"([{"label":"S1","name":"Ada","role":"host","confidence":"high","source":"manual",)"
            R"("slug":"old"},{"label":"S2","name":"Eve","confidence":"high"},)"
            R"({"label":"S1","name":"Ada","confidence":"high","source":"manual"}])");
  // The section is renamed from the whole map, so S2 turns into Eve as well although only S1 was
  // asked for. Since there are names to apply, CRLF becomes LF; the **S1** in the middle of a line
  // and the unclosed one stay.
  EXPECT_EQ(masked(read_file(meeting_path())),
            std::string(kTop) +
                "speaker_map:\n- label: S1\n  name: Ada\n  role: host\n  confidence: high\n"
                "  source: manual\n  slug: old\n- label: S2\n  name: Eve\n  confidence: high\n"
                "- label: S1\n  name: Ada\n  confidence: high\n  source: manual\n" +
                std::string(kStamp) +
                "---\n\nBody text\n\n## Transcript\n\n**Ada** (00:00)\nhello **S1**\n**Eve**: hi\n"
                "**S1 unclosed\n");
}

TEST_F(RelabelSpeakerTest, SectionLayoutEdges) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const std::string head(kHead);
  // The layout is normalised even when nothing is renamed. The heading is followed by one blank
  // line and the file ends in a single "\n", while CRLF between transcript lines is kept. A body
  // without the heading is trimmed and gets an empty section, and a body of only white space
  // disappears.
  const Case cases[] = {
      // CRLF kept when no entry has a name of high confidence.
      {"crlf without lookup", head + "---\n\nB\n\n## Transcript\r\n\r\n**S9**: a\r\n**S9**: b\r\n",
       masked(head) + "---\n\nB\n\n## Transcript\n\n**S9**: a\r\n**S9**: b\n"},
      {"no heading", head + "---\n\n  Just a body  \n\n",
       masked(head) + "---\n\nJust a body\n\n## Transcript\n\n\n"},
      {"blank body", head + "---\n \n\t\n## Transcript\n\n**S9**: x\n",
       masked(head) + "---\n## Transcript\n\n**S9**: x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(meeting_path(), c.file);
    // No transcript file exists in this test, and the relabel succeeds without one.
    auto map = relabel_speaker(*db_, "s1", "S1", "Ada");
    ASSERT_TRUE(map) << map.error().message();
    EXPECT_TRUE(map->empty());
    EXPECT_EQ(masked(read_file(meeting_path())), c.expected);
  }
}

TEST_F(RelabelSpeakerTest, Failures) {
  // No meeting file.
  auto missing = relabel_speaker(*db_, "s1", "S1", "Ada");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Meeting .md file not found at " + meeting_path().string());

  // A folder where the file should be: it exists but cannot be read.
  fs::create_directories(meeting_path());
  auto unreadable = relabel_speaker(*db_, "s1", "S1", "Ada");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "Failed to update .md file: Failed to read meeting file: " + meeting_path().string());
  // The folder has to go before a regular file can be written under the same name.
  fs::remove(meeting_path());

  // YAML that does not parse: the file stays as it was.
  const std::string broken = std::string(kHead) + "speaker_map: [unclosed\n---\n\nB\n";
  write_file(meeting_path(), broken);
  // Parsing comes before any write, so the comparison below finds the file byte for byte as it
  // was, old stamp included.
  auto invalid = relabel_speaker(*db_, "s1", "S1", "Ada");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(),
            "Failed to update .md file: Failed to parse frontmatter YAML");
  EXPECT_EQ(read_file(meeting_path()), broken);

  // The broken file is still in place, yet the error is about the session: the session is looked
  // up before the file is read.
  auto unknown = relabel_speaker(*db_, "nope", "S1", "Ada");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Failed to resolve meeting file: session 'nope' not found");
}

TEST_F(RelabelSpeakerTest, FolderLookupFailingAfterTheWriteOnlyWarns) {
  // Must be written before the relabel starts, because the root callback below reads this file
  // each time it is called.
  write_file(meeting_path(),
             std::string(kHead) + "speaker_map:\n- label: S1\n---\n\n## Transcript\n\n**S1**: x\n");
  transcript_lines({"S1"});
  // Once the meeting file holds the new name, the database can no longer be reached (the data
  // root still resolves for the relabel's own lookup of it).
  bool root_given = false;
  // Uses the same root as db_ and so finds the session stored by SetUp. The callback holds
  // root_given by reference, which is why that variable is declared first. It returns the root
  // freely until "Ada" is in the file, then once more, and fails from then on.
  db::MeetingDatabase flaky([&]() -> Result<fs::path> {
    if (read_file(meeting_path()).find("Ada") != std::string::npos) {
      if (root_given) return fail("disk gone");
      root_given = true;
    }
    return root();
  });
  log::CaptureSink logs;
  auto map = relabel_speaker(flaky, "s1", "S1", "Ada");
  // The meeting file is already written when the lookup fails, so the call still returns the new
  // map and only logs a warning.
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(speaker_map_json(*map).dump(),
            R"([{"label":"S1","name":"Ada","confidence":"high","source":"manual"}])");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[confirm-speaker] meeting folder lookup failed: "));
  // The transcript keeps the old label while the meeting file has the new name, so after this kind
  // of failure the two files differ.
  EXPECT_EQ(transcript_speakers(), (std::vector<std::string>{"S1"}));
  EXPECT_NE(read_file(meeting_path()).find("**Ada**: x"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands::meeting
