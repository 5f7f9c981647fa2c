/*
 * Pins down how a meeting's frontmatter record reads from YAML and how it is written back,
 * comparing exact text, field values and error messages. The helpers put a fixed block of five
 * keys before a case's own lines, so a table row holds just the part under test. Reading,
 * rewriting and refusal are driven by tables, first for top-level keys and then for nested
 * records. One golden record and its golden text tie both directions together and are used again
 * for the round trip through a document file. The last test covers the JSON form of a speaker
 * entry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/wire_json.h"
#include "vault/frontmatter.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::vault::markdown {
namespace {

using ::testing::HasSubstr;

// The five keys every block needs; cases add one key after them.
constexpr std::string_view kBase =
    "title: T\ntype: meeting\ndate: D\nduration: '1'\nmodified_at: M\n";

Result<Frontmatter> read_with(std::string_view extra) {
  return Frontmatter::from_yaml(std::string(kBase) + std::string(extra));
}

// A failed write is recorded without ending the test, and the empty string returned then goes into
// the caller's own comparison.
std::string serialized(const Frontmatter& f) {
  auto s = f.serialize();
  // The streamed part runs only when the check fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(s) << s.error().full_message();
  return s ? *s : std::string();
}

// Matches a substring of the full message, so a table row may leave out the key path in front or
// the position at the end.
template <class T>
void expect_error(const Result<T>& r, std::string_view error, std::string_view input) {
  // A fatal check returns from this helper alone, not from the test that called it, so a table
  // loop still goes on to its next row. It also requires the helper to return void.
  ASSERT_FALSE(r) << input;
  EXPECT_THAT(r.error().full_message(), HasSubstr(std::string(error))) << input;
}

// The block written back, less the five base keys.
std::string rewrite_extra(std::string_view extra) {
  auto f = read_with(extra);
  // A read failure yields the marker "<error>", which keeps f from being dereferenced and makes
  // the caller's comparison fail as well.
  EXPECT_TRUE(f) << extra << ": " << f.error().full_message();
  if (!f) return "<error>";
  std::string out = serialized(*f);
  // Just four of the five base keys open the written block. The writer puts modified_at after keys
  // such as tags and has_video and before session_id, so the fifth has to be searched for and cut
  // out separately.
  const std::string base = "title: T\ntype: meeting\ndate: D\nduration: '1'\n";
  EXPECT_TRUE(out.starts_with(base)) << out;
  out.erase(0, base.size());
  size_t m = out.find("modified_at: M\n");
  EXPECT_NE(m, std::string::npos) << out;
  // The guard matters because erase throws when its start position is npos.
  if (m != std::string::npos) out.erase(m, std::string_view("modified_at: M\n").size());
  return out;
}

// Fills optional fields and nested records with values that stress the writer: text that needs
// quotes, negative numbers, and list entries with only their required part set. It has to stay in
// step with kRichYaml, since the golden test compares the two in both directions.
Frontmatter rich() {
  Frontmatter f;
  // The colon followed by a space would start a mapping in plain YAML, so the golden text quotes
  // this title. The times below hold colons too, but with no space after them, and stay plain.
  f.title = "Weekly sync: roadmap";
  f.type = ContentType::Memo;
  f.date = "2024-03-05T14:00:00Z";
  f.duration = "01:02:03";
  f.source = "desktop";
  f.status = "complete";
  f.recorded_by = "Ana";
  // The second attendee has no name, person or organizer flag, so its written form shrinks to the
  // email line.
  f.attendees = {{"ana@example.com", "Ana", true, "[[ana]]"}, {"bo@example.com", {}, false, {}}};
  f.people = {"[[ana]]", "[[bo]]"};
  f.entities = EntityLinks{{{"Atlas", "https://atlas.example"}}, {{"Figma", {}}}};
  // A description spelled "true" must come out in quotes, or it would read as a boolean. The tag
  // "2024" below does the same for numbers.
  f.decisions = {{"Ship in May", "Ana"}, {"true", {}}};
  f.intents = {{IntentKind::FollowUp, "Send notes"}, {IntentKind::Research, "Check prices"}};
  f.speaker_map = {
      {"SPEAKER_1", "Ana", "host", SpeakerConfidence::High, AttributionSource::Enrollment, "ana"},
      {"You", {}, {}, {}, {}, {}}};
  f.visibility = "private";
  f.sync_id = "s-1";
  f.folder = "work/syncs";
  // 0.875, like 0.25 further down, is an exact binary fraction, so comparing the record after a
  // round trip needs no tolerance.
  f.calendar = CalendarLink{"google", "ev1", 0.875, "https://meet.example/x"};
  f.audio = AudioAssets{"audio.wav", 3723, "mic.wav", "system.wav"};
  // The negative duration shows that the field is signed and that the value is neither clamped nor
  // dropped.
  f.video = VideoAssets{"video.mp4", -5, {{0, 1500, "v0.mp4"}, {1500, 3000, "v1.mp4"}}};
  f.transcript = TranscriptMeta{"jsonl", 42, "en", true, {"stem", "ml_diarization"}, "too short"};
  f.belongs_to = "project-x";
  f.related_meetings = {"m-1", "m-2"};
  f.tags = {"sync", "2024"};
  f.transcript_cleaned = true;
  f.summary_variant = "detailed";
  f.has_audio = true;
  f.has_video = true;
  f.modified_at = "2024-03-05T15:02:03Z";
  f.session_id = "sess-1";
  f.icon = vault::IconValue(vault::IconValue::Lucide{"calendar", vault::IconTint::Blue});
  f.position = -3;
  // Ends with a newline, which the golden text shows as a "|" block. Multi-line text without a
  // final newline gets "|-" instead, as WrittenTextForms checks.
  f.description = "Line one\nline two\n";
  f.cover = vault::CoverValue(vault::CoverValue::Gallery{"aurora"});
  f.cover_position = 0.25;
  f.media_evicted_at = "2024-04-01T00:00:00Z";
  return f;
}

// Key order here is the writer's order, so moving a key breaks the golden test even though YAML
// mappings have no order. The raw string starts right after its opening parenthesis, because a
// line break there would become part of the expected text.
constexpr std::string_view kRichYaml = R"(title: 'Weekly sync: roadmap'
type: memo
date: 2024-03-05T14:00:00Z
duration: 01:02:03
source: desktop
status: complete
recorded_by: Ana
attendees:
- email: ana@example.com
  name: Ana
  is_organizer: true
  person: '[[ana]]'
- email: bo@example.com
people:
- '[[ana]]'
- '[[bo]]'
entities:
  projects:
  - name: Atlas
    url: https://atlas.example
  tools:
  - name: Figma
decisions:
- description: Ship in May
  decided_by: Ana
- description: 'true'
intents:
- kind: follow_up
  description: Send notes
- kind: research
  description: Check prices
speaker_map:
- label: SPEAKER_1
  name: Ana
  role: host
  confidence: high
  source: enrollment
  slug: ana
- label: You
visibility: private
sync_id: s-1
folder: work/syncs
calendar:
  provider: google
  event_id: ev1
  link_confidence: 0.875
  conferencing_url: https://meet.example/x
audio:
  primary: audio.wav
  primary_duration_seconds: 3723
  mic: mic.wav
  system: system.wav
video:
  primary: video.mp4
  duration_seconds: -5
  segments:
  - start_ms: 0
    end_ms: 1500
    file: v0.mp4
  - start_ms: 1500
    end_ms: 3000
    file: v1.mp4
transcript:
  format: jsonl
  segment_count: 42
  language: en
  speaker_attribution_done: true
  attribution_levels_applied:
  - stem
  - ml_diarization
  diarization_skipped: too short
belongs_to: project-x
related_meetings:
- m-1
- m-2
tags:
- sync
- '2024'
transcript_cleaned: true
summary_variant: detailed
has_audio: true
has_video: true
modified_at: 2024-03-05T15:02:03Z
session_id: sess-1
icon:
  kind: lucide
  name: calendar
  tint: blue
position: -3
description: |
  Line one
  line two
cover:
  kind: gallery
  id: aurora
cover_position: 0.25
media_evicted_at: 2024-04-01T00:00:00Z
)";

// Writing and reading are both checked against the fixed text, not against each other, so a
// mistake made the same way in the writer and the reader cannot cancel out.
TEST(MeetingFrontmatter, RichRecordGoldenForm) {
  EXPECT_EQ(serialized(rich()), kRichYaml);
  auto back = Frontmatter::from_yaml(kRichYaml);
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(*back, rich());
}

TEST(MeetingFrontmatter, RequiredKeysOnly) {
  auto f = Frontmatter::from_yaml(kBase);
  ASSERT_TRUE(f) << f.error().full_message();
  // The type is left unset although the input says "meeting", so equality also proves that a new
  // record defaults to Meeting. The other fields must equal their defaults after a read that does
  // not mention them.
  Frontmatter expected;
  expected.title = "T";
  expected.date = "D";
  expected.duration = "1";
  expected.modified_at = "M";
  EXPECT_EQ(*f, expected);
  // Nothing but the five keys may be written, and the duration keeps its quotes because a plain 1
  // would read as an integer.
  EXPECT_EQ(serialized(*f), kBase);
}

TEST(MeetingFrontmatter, ContentTypeWords) {
  // Only the first entry names std::pair. The list's element type is deduced from it, which lets
  // the later entries be bare braces.
  for (auto [word, type] : {std::pair{"meeting", ContentType::Meeting},
                            {"memo", ContentType::Memo},
                            {"dictation", ContentType::Dictation}}) {
    EXPECT_EQ(to_string(type), word);
    EXPECT_EQ(parse_content_type(word), type);
    Frontmatter f;
    f.type = type;
    // A record with empty text still writes the required keys, as '' and not as missing lines, so
    // the result can be read back.
    EXPECT_EQ(serialized(f), fmt::format("title: ''\ntype: {}\ndate: ''\nduration: ''\n"
                                         "modified_at: ''\n",
                                         word));
  }
  // Words are matched with exact case.
  EXPECT_EQ(parse_content_type("Memo"), std::nullopt);
}

// What each value kind accepts and what it refuses, with the message for the refusal.
TEST(MeetingFrontmatter, ValueKinds) {
  struct Case {
    std::string_view extra;  // appended to the base block
    std::string_view error;  // empty: reads
  } cases[] = {
      // text
      {"belongs_to: 42\n", ""},
      {"belongs_to: [a]\n",
       "belongs_to: invalid type: sequence, expected a string at line 6 column 13"},
      {"belongs_to: {a: 1}\n",
       "belongs_to: invalid type: map, expected a string at line 6 column 13"},
      // optional text
      {"source: ~\n", ""},
      {"source: ''\n", ""},
      {"source:\n  - a\n", "source: invalid type: sequence, expected a string at line 7 column 3"},
      // text list
      {"tags:\n", ""},
      {"tags: [a, 1, true]\n", ""},
      {"tags: ~\n", "tags: invalid type: unit value, expected a sequence at line 6 column 7"},
      {"tags: solo\n",
       "tags: invalid type: string \"solo\", expected a sequence at line 6 column 7"},
      {"tags: {a: b}\n", "tags: invalid type: map, expected a sequence at line 6 column 7"},
      {"tags: [[a]]\n", "tags[0]: invalid type: sequence, expected a string at line 6 column 8"},
      // flag
      {"has_audio: True\n", ""},
      {"has_audio: !!bool false\n", ""},
      {"has_audio: yes\n",
       "has_audio: invalid type: string \"yes\", expected a boolean at line 6 column 12"},
      {"has_audio: 'true'\n",
       "has_audio: invalid type: string \"true\", expected a boolean at line 6 column 12"},
      {"has_audio: 1\n",
       "has_audio: invalid type: integer `1`, expected a boolean at line 6 column 12"},
      // optional integer
      {"position: -0x10\n", ""},
      {"position: 0b101\n", ""},
      {"position: '3'\n", "position: invalid type: string \"3\", expected i64 at line 6 column 11"},
      {"position: 2.5\n",
       "position: invalid type: floating point `2.5`, expected i64 at line 6 column 11"},
      {"position: 9223372036854775808\n",
       "position: invalid type: integer `9223372036854775808`, expected i64 at line 6 column "
       "11"},
      // optional fraction
      {"cover_position: 1\n", ""},
      {"cover_position: -.INF\n", ""},
      {"cover_position: '0.5'\n",
       "cover_position: invalid type: string \"0.5\", expected f64 at line 6 column 17"},
      {"cover_position: half\n",
       "cover_position: invalid type: string \"half\", expected f64 at line 6 column 17"},
      // optional record
      {"calendar:\n", ""},
      {"calendar: null\n", ""},
      {"calendar: x\n",
       "calendar: invalid type: string \"x\", expected struct CalendarLink at line 6 column 11"},
      {"calendar: [google, e]\n",
       "calendar: invalid type: sequence, expected struct CalendarLink at line 6 column 11"},
      {"icon: 🚀\n", ""},
      {"cover: x\n", "cover: invalid type: string \"x\""},
      // list of records; attendee entries take records and plain text (see also ReadErrors
      // for the enumeration)
      {"attendees: [a@x, [b@x, B], {email: c@x}]\n", ""},
      {"attendees: [42]\n",
       "attendees[0]: data did not match any variant of untagged enum One at line 6 column 13"},
  };
  // Rows that read are checked for success only; the values they give are checked in ValuesRead.
  for (const auto& c : cases) {
    auto f = read_with(c.extra);
    if (c.error.empty()) {
      EXPECT_TRUE(f) << c.extra << ": " << f.error().full_message();
    } else {
      expect_error(f, c.error, c.extra);
    }
  }
}

// Takes accepted forms from ValueKinds and checks what ends up in the record.
TEST(MeetingFrontmatter, ValuesRead) {
  auto f = read_with(
      "belongs_to: 42\nsource: ''\ntags: [a, 1, true]\nhas_audio: True\nposition: -0x10\n"
      "cover_position: 1\nicon: 🚀\nattendees: [a@x, [b@x, B], {email: c@x}]\n");
  ASSERT_TRUE(f) << f.error().full_message();
  EXPECT_EQ(f->belongs_to, "42");
  // Quoted empty text is a value of its own, while the "~" read further down leaves the same field
  // unset.
  EXPECT_EQ(f->source, "");
  EXPECT_EQ(f->tags, (std::vector<std::string>{"a", "1", "true"}));
  EXPECT_TRUE(f->has_audio);
  // The sign applies to the hexadecimal number: -0x10 is -16.
  EXPECT_EQ(f->position, -16);
  EXPECT_EQ(f->cover_position, 1.0);
  // An icon given as plain text becomes an emoji icon, the short form of the record with kind and
  // value.
  EXPECT_EQ(f->icon, vault::IconValue(vault::IconValue::Emoji{"🚀"}));
  // Fatal, because the lines after it index three entries.
  ASSERT_EQ(f->attendees.size(), 3u);
  EXPECT_EQ(f->attendees[0], (AttendeeRich{"a@x", {}, false, {}}));
  // The list form is positional: email, name, organizer flag, person. Positions left off at the
  // end keep their defaults.
  EXPECT_EQ(f->attendees[1], (AttendeeRich{"b@x", "B", false, {}}));
  EXPECT_EQ(f->attendees[2], (AttendeeRich{"c@x", {}, false, {}}));

  auto g = read_with("source: ~\ncalendar:\ncover_position: -.INF\n");
  ASSERT_TRUE(g) << g.error().full_message();
  EXPECT_EQ(g->source, std::nullopt);
  EXPECT_EQ(g->calendar, std::nullopt);
  EXPECT_EQ(g->cover_position, -INFINITY);
}

// A text field takes the scalar as spelled in the source, before any typing: "~" stays a tilde
// instead of becoming null, and 3600 and true stay text.
TEST(MeetingFrontmatter, TextFieldsKeepTheirText) {
  auto f = Frontmatter::from_yaml(
      "title: ~\ntype: 'memo'\ndate: 2024-01-01\nduration: 3600\nmodified_at: true\n");
  ASSERT_TRUE(f) << f.error().full_message();
  EXPECT_EQ(f->title, "~");
  EXPECT_EQ(f->type, ContentType::Memo);
  EXPECT_EQ(f->duration, "3600");
  // Quotes are added on writing where the plain form would read as null, a number or a boolean.
  // The date has no such reading here and stays plain, and the quotes around the type word are not
  // kept.
  EXPECT_EQ(serialized(*f),
            "title: '~'\ntype: memo\ndate: 2024-01-01\nduration: '3600'\nmodified_at: 'true'\n");

  // A required key with nothing after it counts as present and gives empty text, unlike a missing
  // key, which is an error. The type word may also be given as a YAML tag.
  auto empty = Frontmatter::from_yaml(
      "title:\ntype: !dictation\ndate: ''\nduration: x\n"
      "modified_at: M\n");
  ASSERT_TRUE(empty) << empty.error().full_message();
  EXPECT_EQ(empty->title, "");
  EXPECT_EQ(empty->type, ContentType::Dictation);
}

TEST(MeetingFrontmatter, ReadErrors) {
  // Completes a block in which the case itself supplies title and type, the two keys that are
  // varied.
  constexpr std::string_view kAfterTitle = "date: D\nduration: '1'\nmodified_at: M\n";
  struct Case {
    // Owns its text, since several cases are joined from pieces at run time; the expected errors
    // are views of constants.
    std::string yaml;
    std::string_view error;
  } cases[] = {
      {"", "missing field `title`"},
      {"# only a comment\n", "missing field `title`"},
      {"title: T\ntype: meeting\ndate: D\nduration: '1'\n", "missing field `modified_at`"},
      {"date: D\nduration: '1'\nmodified_at: M\n", "missing field `title`"},
      {"Title: T\ntype: meeting\n" + std::string(kAfterTitle), "missing field `title`"},
      {std::string(kBase) + "tags: [a]\ntags: [b]\n", "duplicate field `tags` at line 7 column 1"},
      {"title: T\ntype: Meeting\n" + std::string(kAfterTitle),
       "type: unknown variant `Meeting`, expected one of `meeting`, `memo`, `dictation` at line "
       "2 column 7"},
      {"title: T\ntype: [memo]\n" + std::string(kAfterTitle),
       "type: invalid type: sequence, expected a YAML tag starting with '!'"},
      {std::string(kBase) + "speaker_map:\n  SPEAKER_1: Ana\n",
       "speaker_map: invalid type: map, expected a sequence"},
      {"- a\n", "invalid type: sequence, expected struct Frontmatter at line 1 column 1"},
      {"~\n", "invalid type: unit value, expected struct Frontmatter"},
      {"just text\n", "invalid type: string \"just text\", expected struct Frontmatter"},
      {std::string(kBase) + "---\n" + std::string(kBase),
       std::string_view(yaml::kMoreThanOneDocument)},
  };
  for (const auto& c : cases) {
    auto f = Frontmatter::from_yaml(c.yaml);
    expect_error(f, c.error, c.yaml);
  }
}

TEST(MeetingFrontmatter, RewriteDropsUnknownKeysAndDefaults) {
  // An unknown key may even be repeated without an error, unlike a known one. Everything else in
  // this input is null, empty or false, which is the default for those fields, so nothing remains
  // to write.
  EXPECT_EQ(rewrite_extra("kind: page\nkind: again\nextra:\n  nested: [1, 2]\nsource: ~\n"
                          "tags:\nattendees: []\nhas_audio: false\ntranscript_cleaned: False\n"
                          "session_id: ''\nicon: ~\nentities: null\n"),
            "");
  // Attendee text items come back as records; an organiser flag of false is left out.
  EXPECT_EQ(
      rewrite_extra("attendees:\n- a@x\n- {email: b@x, company: Acme, is_organizer: false}\n"),
      "attendees:\n- email: a@x\n- email: b@x\n");
  // Empty source text is kept because that field tells empty from unset. An empty session_id in
  // the first check was left out.
  EXPECT_EQ(rewrite_extra("source: ''\n"), "source: ''\n");
  EXPECT_EQ(rewrite_extra("session_id: s\n"), "session_id: s\n");
  // Tools come first in the input, but the empty projects list leaves no line behind.
  EXPECT_EQ(rewrite_extra("entities:\n  tools: [{name: T}]\n  projects: []\n"),
            "entities:\n  tools:\n  - name: T\n");
  // An empty mapping is a present record and survives as "{}", while the null in the first check
  // means no record and is dropped.
  EXPECT_EQ(rewrite_extra("entities: {}\n"), "entities: {}\n");
  EXPECT_EQ(rewrite_extra("video:\n  primary: v.mp4\n  codec: h264\n  segments:\n"),
            "video:\n  primary: v.mp4\n");
  // Integers come back in decimal, so 0x10 is written as 16, and the false flag is left out.
  EXPECT_EQ(rewrite_extra("transcript: {format: jsonl, segment_count: 0x10, "
                          "speaker_attribution_done: False}\n"),
            "transcript:\n  format: jsonl\n  segment_count: 16\n");
  // A whole number in a fraction field is written with a decimal point, 1 becoming 1.0.
  EXPECT_EQ(rewrite_extra("position: 0x10\ncover_position: 1\n"),
            "position: 16\ncover_position: 1.0\n");
  // The short form is not preserved: plain text comes back as the full icon record.
  EXPECT_EQ(rewrite_extra("icon: x\n"), "icon:\n  kind: emoji\n  value: x\n");
}

// Text is quoted when it is empty or when its plain form would read as a boolean, number or null.
// Text with line breaks becomes a block, with "|-" recording that there is no final newline.
TEST(MeetingFrontmatter, WrittenTextForms) {
  struct Case {
    std::string title;
    std::string written;
  } cases[] = {
      {"true", "'true'"},
      {"42", "'42'"},
      {"1.5", "'1.5'"},
      {"~", "'~'"},
      {"", "''"},
      {"Null", "'Null'"},
      {"plain words", "plain words"},
      {"a\nb", "|-\n  a\n  b"},
  };
  for (const auto& c : cases) {
    Frontmatter f;
    f.title = c.title;
    std::string out = serialized(f);
    // Checked apart from the round trip below, which would not notice missing quotes: a title
    // reads back as spelled, so a plain 42 would still give "42". Including the type line fixes
    // where the title ends.
    EXPECT_TRUE(out.starts_with("title: " + c.written + "\ntype: meeting\n")) << out;
    auto back = Frontmatter::from_yaml(out);
    ASSERT_TRUE(back) << out << back.error().full_message();
    EXPECT_EQ(back->title, c.title);
  }
}

// Covers the forms that differ from ordinary decimal output, in one top-level field and one nested
// field, so both paths through the writer must agree.
TEST(MeetingFrontmatter, WrittenNumbers) {
  Frontmatter f;
  f.modified_at = "M";
  for (auto [value, written] : {std::pair{0.5, "0.5"},
                                {1.0, "1.0"},
                                {NAN, ".nan"},
                                {INFINITY, ".inf"},
                                {-INFINITY, "-.inf"}}) {
    f.cover_position = value;
    f.calendar = CalendarLink{"p", "e", value, {}};
    std::string out = serialized(f);
    // The line break belongs to the pattern; without it a longer number starting with the same
    // digits would also match.
    EXPECT_THAT(out, HasSubstr(fmt::format("link_confidence: {}\n", written)));
    EXPECT_THAT(out, HasSubstr(fmt::format("cover_position: {}\n", written)));
    auto back = Frontmatter::from_yaml(out);
    ASSERT_TRUE(back) << out << back.error().full_message();
    // Compares text and not records because NaN is not equal to itself.
    EXPECT_EQ(serialized(*back), out);
  }
}

// The file layer adds the "---" lines and one blank line before the body. On reading, that blank
// line is not part of the body, so the body comes back exactly as it was given.
TEST(MeetingFrontmatter, ThroughTheDocumentFile) {
  testing::TempDir dir;
  auto path = dir / "index.md";
  ASSERT_TRUE(vault::write_frontmatter_file(path, rich().to_node(), "## Summary\n"));
  EXPECT_EQ(testing::read_file(path), "---\n" + std::string(kRichYaml) + "---\n\n## Summary\n");
  // The record's own from_node is passed in to turn the parsed YAML into a Frontmatter, and its
  // errors come back through the file layer.
  auto doc = vault::read_frontmatter_file(path, Frontmatter::from_node);
  ASSERT_TRUE(doc) << doc.error().full_message();
  EXPECT_EQ(doc->frontmatter, rich());
  EXPECT_EQ(doc->body, "## Summary\n");

  auto bad = vault::parse_frontmatter("---\ntitle: T\n---\n", Frontmatter::from_node);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full_message(),
            "parsing YAML frontmatter: missing field `type` at line 1 column 1");
}

// Nested records read and written back (the block less its five base keys).
TEST(MeetingRecords, Rewrites) {
  // Input uses short forms, odd key order or other number notations, and written is the one form
  // they settle into. The segment given as file, end_ms, start_ms comes back as start_ms, end_ms,
  // file, and 0o17 becomes 15 (1 * 8 + 7). In the decisions case both values are "~": the required
  // description keeps it as text, while the optional decided_by is dropped.
  struct Case {
    std::string_view extra;
    std::string_view written;
  } cases[] = {
      // attendees: text, short lists, mappings with unknown keys
      {"attendees: [a@x]\n", "attendees:\n- email: a@x\n"},
      {"attendees: ['42']\n", "attendees:\n- email: '42'\n"},
      {"attendees: [[a@x, A]]\n", "attendees:\n- email: a@x\n  name: A\n"},
      {"attendees: [[a@x, ~, true, '[[a]]']]\n",
       "attendees:\n- email: a@x\n  is_organizer: true\n  person: '[[a]]'\n"},
      {"attendees:\n- email: a@x\n  company: Acme\n  name: ~\n", "attendees:\n- email: a@x\n"},
      {"attendees: [{email: a, x: 1, x: 2}]\n", "attendees:\n- email: a\n"},
      // entities
      {"entities: {tools: [{name: T}]}\n", "entities:\n  tools:\n  - name: T\n"},
      {"entities:\n", ""},
      {"entities: {projects: [{name: P, url: 'https://p'}, {name: 12}]}\n",
       "entities:\n  projects:\n  - name: P\n    url: https://p\n  - name: '12'\n"},
      {"entities: {projects: [{name: P, url: ~}], tools: []}\n",
       "entities:\n  projects:\n  - name: P\n"},
      {"entities:\n  projects:\n  tools:\n", "entities: {}\n"},
      // decisions and intents
      {"decisions: [{description: ~, decided_by: ~}]\n", "decisions:\n- description: '~'\n"},
      {"intents: [{kind: other, description: d}, {kind: !schedule , description: e}]\n",
       "intents:\n- kind: other\n  description: d\n- kind: schedule\n  description: e\n"},
      // speaker map
      {"speaker_map: [{label: You}]\n", "speaker_map:\n- label: You\n"},
      {"speaker_map: [{label: S1, confidence: ~, source: 'llm', slug: null}]\n",
       "speaker_map:\n- label: S1\n  source: llm\n"},
      {"speaker_map: [{label: S1, source: !manual , confidence: low, role: r}]\n",
       "speaker_map:\n- label: S1\n  role: r\n  confidence: low\n  source: manual\n"},
      // media, calendar, transcript
      {"audio: {primary: a.wav, mic: ~, system: s.wav, primary_duration_seconds: +7}\n",
       "audio:\n  primary: a.wav\n  primary_duration_seconds: 7\n  system: s.wav\n"},
      {"video: {primary: v.mp4, duration_seconds: 90}\n",
       "video:\n  primary: v.mp4\n  duration_seconds: 90\n"},
      {"video: {primary: v.mp4, duration_seconds: -5, segments: [{file: f, end_ms: 0x2, "
       "start_ms: -1}]}\n",
       "video:\n  primary: v.mp4\n  duration_seconds: -5\n  segments:\n  - start_ms: -1\n"
       "    end_ms: 2\n    file: f\n"},
      {"calendar: {provider: g, event_id: 7, link_confidence: 1}\n",
       "calendar:\n  provider: g\n  event_id: '7'\n  link_confidence: 1.0\n"},
      {"calendar: {provider: g, event_id: e, link_confidence: .NaN, conferencing_url: ''}\n",
       "calendar:\n  provider: g\n  event_id: e\n  link_confidence: .nan\n  conferencing_url: "
       "''\n"},
      {"transcript: {format: jsonl, segment_count: 3, attribution_levels_applied: [stem, 42], "
       "language: ~, diarization_skipped: short}\n",
       "transcript:\n  format: jsonl\n  segment_count: 3\n  attribution_levels_applied:\n"
       "  - stem\n  - '42'\n  diarization_skipped: short\n"},
      {"transcript: {format: jsonl, segment_count: 0o17, speaker_attribution_done: TRUE}\n",
       "transcript:\n  format: jsonl\n  segment_count: 15\n  speaker_attribution_done: true\n"},
  };
  // A failed row does not stop the loop, and the streamed input tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(rewrite_extra(c.extra), c.written) << c.extra;
}

// Errors below the top level carry the path to the failing value, such as "entities.tools[0]" or
// "intents[0].kind". Most rows leave out the position, which the substring match allows.
TEST(MeetingRecords, ReadErrors) {
  // An attendee may be text, a list or a mapping, and when none of them fits the message does not
  // say why. Attendee text is also stricter than other text: a bare 42 is refused here, though an
  // entity name of 12 reads as text. A list needs one to four items, so both the empty one and the
  // one with five fail.
  constexpr std::string_view kOne = "data did not match any variant of untagged enum One";
  // An empty item in speaker_map or segments is reported as a record with a missing field, not as
  // a null. When several fields are missing, one is named: a segment with just a file reports
  // start_ms, although end_ms is missing too. The segment count is unsigned and refuses -1, while
  // a video duration may be negative. A leading zero as in 012 is not accepted as an integer;
  // octal needs the 0o prefix.
  struct Case {
    std::string_view extra;
    std::string_view error;
  } cases[] = {
      // attendees: every failing entry gives the same message, at the entry
      {"attendees: [{name: A}]\n", kOne},
      {"attendees: [42]\n", kOne},
      {"attendees: [true]\n", kOne},
      {"attendees: [~]\n", kOne},
      {"attendees:\n- \n", kOne},
      {"attendees: [{email: a, is_organizer: 'true'}]\n", kOne},
      {"attendees: [{email: 42}]\n", kOne},
      {"attendees: [{email: a, name: 3}]\n", kOne},
      {"attendees: [{email: a, email: b}]\n", kOne},
      {"attendees: [[]]\n", kOne},
      {"attendees: [[a, b, false, c, d]]\n", kOne},
      {"attendees: [a, {}]\n",
       "attendees[1]: data did not match any variant of untagged enum "
       "One at line 6 column 16"},
      // people and content records
      {"entities: {projects: ~}\n",
       "entities.projects: invalid type: unit value, expected a "
       "sequence"},
      {"entities: {tools: [{url: u}]}\n", "entities.tools[0]: missing field `name`"},
      {"entities: {tools: [\"\"]}\n", "invalid type: string \"\", expected struct EntityRef"},
      {"entities: []\n", "entities: invalid type: sequence, expected struct EntityLinks"},
      {"decisions: ['ship it']\n",
       "decisions[0]: invalid type: string \"ship it\", expected struct Decision"},
      {"decisions: [{decided_by: A}]\n", "decisions[0]: missing field `description`"},
      {"intents: [{kind: task, description: d}]\n",
       "intents[0].kind: unknown variant `task`, expected one of `follow_up`, `research`, "
       "`schedule`, `other`"},
      {"intents: [{description: d}]\n", "intents[0]: missing field `kind`"},
      {"intents: [{}]\n", "intents[0]: missing field `kind`"},
      {"intents: [{kind: {other: ~}, description: d}]\n",
       "intents[0].kind: invalid type: map, expected a YAML tag starting with '!'"},
      {"speaker_map:\n- \n", "speaker_map[0]: missing field `label`"},
      {"speaker_map:\n- label: A\n  label: B\n", "speaker_map[0]: duplicate field `label`"},
      {"speaker_map: [{label: A, confidence: High}]\n",
       "speaker_map[0].confidence: unknown variant `High`, expected one of `high`, `medium`, "
       "`low`"},
      {"speaker_map: [{label: A, source: human}]\n",
       "unknown variant `human`, expected one of `deterministic`, `llm`, `enrollment`, `manual`"},
      // media, calendar and transcript records
      {"audio: {mic: m, system: s}\n", "audio: missing field `primary`"},
      {"audio: {primary: a, primary_duration_seconds: 1.5}\n",
       "audio.primary_duration_seconds: invalid type: floating point `1.5`, expected i64"},
      {"video: {primary: v, duration_seconds: 90.5}\n",
       "video.duration_seconds: invalid type: floating point `90.5`, expected i64"},
      {"video: {primary: v, duration_seconds: '90'}\n", "expected i64"},
      {"video: {primary: v, duration_seconds: 012}\n", "video.duration_seconds: invalid type"},
      {"video: {primary: v, segments: [{start_ms: 0, end_ms: 1}]}\n",
       "video.segments[0]: missing field `file`"},
      {"video:\n  primary: v\n  segments:\n  - \n", "video.segments[0]: missing field `start_ms`"},
      {"video: {primary: v, segments: [{file: f}]}\n", "missing field `start_ms`"},
      {"video: {primary: v, segments: [{start_ms: 0, file: f}]}\n", "missing field `end_ms`"},
      {"video: {primary: v, segments: ~}\n", "video.segments: invalid type: unit value"},
      {"video: [v]\n", "video: invalid type: sequence, expected struct VideoAssets"},
      {"calendar: {provider: g}\n", "calendar: missing field `event_id`"},
      {"calendar: {event_id: e}\n", "calendar: missing field `provider`"},
      {"calendar: {provider: g, event_id: e, link_confidence: '0.8'}\n",
       "calendar.link_confidence: invalid type: string \"0.8\", expected f64"},
      {"transcript: {format: jsonl}\n", "transcript: missing field `segment_count`"},
      {"transcript: {language: en}\n", "transcript: missing field `format`"},
      {"transcript: {format: j, segment_count: '12'}\n",
       "transcript.segment_count: invalid type: string \"12\", expected u64"},
      {"transcript: {format: j, segment_count: -1}\n", "transcript.segment_count: invalid"},
      {"transcript: {format: j, segment_count: 12.5}\n", "transcript.segment_count: invalid"},
      {"transcript: {format: j, segment_count: 1, speaker_attribution_done: yes}\n",
       "transcript.speaker_attribution_done: invalid type: string \"yes\", expected a boolean"},
      {"transcript: {format: j, segment_count: 1, attribution_levels_applied: stem}\n",
       "transcript.attribution_levels_applied: invalid type: string \"stem\", expected a "
       "sequence"},
      {"transcript: 5\n", "transcript: invalid type: integer `5`, expected struct TranscriptMeta"},
  };
  for (const auto& c : cases) expect_error(read_with(c.extra), c.error, c.extra);
}

// The words are the ones used in the YAML, lower case with underscores, and parsing is exact about
// case, so "Other" gives no value.
TEST(MeetingRecords, EnumerationWords) {
  EXPECT_EQ(to_string(IntentKind::FollowUp), "follow_up");
  EXPECT_EQ(parse_intent_kind("other"), IntentKind::Other);
  EXPECT_EQ(parse_intent_kind("Other"), std::nullopt);
  EXPECT_EQ(to_string(AttributionSource::Enrollment), "enrollment");
  EXPECT_EQ(parse_attribution_source("deterministic"), AttributionSource::Deterministic);
  EXPECT_EQ(to_string(SpeakerConfidence::Medium), "medium");
  EXPECT_EQ(parse_speaker_confidence("low"), SpeakerConfidence::Low);
}

TEST(MeetingRecords, SpeakerAttributionJson) {
  SpeakerAttribution full{"S1", "Ana", "host", SpeakerConfidence::High, AttributionSource::Llm,
                          "ana"};
  // ordered_json keeps keys in the order they were inserted, which the exact text relies on; the
  // plain json type would sort them by name.
  EXPECT_EQ(nlohmann::ordered_json(full).dump(),
            R"({"label":"S1","name":"Ana","role":"host","confidence":"high","source":"llm",)"
            R"("slug":"ana"})");
  // Unset optional fields are left out of the object instead of appearing as null.
  EXPECT_EQ(nlohmann::ordered_json(SpeakerAttribution{"You", {}, {}, {}, {}, {}}).dump(),
            R"({"label":"You"})");
}

}  // namespace
}  // namespace vellumio::vault::markdown
