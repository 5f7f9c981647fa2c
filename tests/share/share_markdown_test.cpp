// The published markdown of a meeting: what the frontmatter keeps, how speakers are numbered
// and replaced, and the sections' order and separators byte for byte.
#include "share/render/share_markdown.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vault/markdown/meeting_file.h"

namespace vellumio::share {
namespace {

using vault::markdown::Frontmatter;
using vault::markdown::SpeakerAttribution;

// Filled by position: nine flags, then the expiry. A field added to ShareOptions or moved within
// it has to be followed here, or a value lands in the wrong place.
ShareOptions all(bool on) { return {on, on, on, on, on, on, on, on, on, std::nullopt}; }

// Every flag `on` but the one given, which is the opposite.
ShareOptions all_but(bool on, bool ShareOptions::*flag) {
  ShareOptions o = all(on);
  // The flag is a pointer to member, so the caller picks the field: all_but(false,
  // &ShareOptions::include_transcript) turns on the transcript alone.
  o.*flag = !on;
  return o;
}

// Sets four fields and no speakers, so hiding speakers has nothing to rewrite and a test can
// expect this frontmatter back unchanged.
Frontmatter minimal() {
  Frontmatter fm;
  fm.title = "Weekly";
  fm.date = "2025-03-01T10:00:00+00:00";
  fm.duration = "00:30:00";
  fm.modified_at = "2025-03-01T11:00:00+00:00";
  return fm;
}

// A meeting with every field the renderer drops or rewrites.
Frontmatter full_meeting() {
  Frontmatter fm = minimal();
  fm.title = "Roadmap with Ada Lovelace";
  // The ids and the media file names are unusual enough to be searched for as values, not just by
  // their keys.
  fm.session_id = "sess-42";
  fm.sync_id = "sync-42";
  fm.folder = "Work/Plans";
  fm.belongs_to = "project-x";
  fm.media_evicted_at = "2025-04-01T00:00:00+00:00";
  fm.audio = vault::markdown::AudioAssets{"audio.wav", 1800, std::nullopt, std::nullopt};
  fm.video = vault::markdown::VideoAssets{"screen.mp4", 1800, {}};
  fm.transcript = vault::markdown::TranscriptMeta{"jsonl", 3, "en", true, {}, std::nullopt};
  fm.related_meetings = {"[[m-7]]"};
  fm.tags = {"roadmap"};
  fm.attendees = {
      vault::markdown::AttendeeRich{"ada@example.org", "Ada Lovelace", true, "[[ada]]"}};
  fm.people = {"[[ada]]"};
  fm.decisions = {vault::markdown::Decision{"Ship in May", "Ada Lovelace"}};
  // SPEAKER_1 is also the beginning of SPEAKER_10, which would trip a plain search and replace.
  // The second entry has no name, so its label is the one text to search for.
  fm.speaker_map = {SpeakerAttribution{"SPEAKER_1", "Ada Lovelace", "host",
                                       vault::markdown::SpeakerConfidence::High,
                                       vault::markdown::AttributionSource::Manual, "ada"},
                    SpeakerAttribution{"SPEAKER_10", std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt}};
  return fm;
}

// By position: summary, notes, chapters, transcript. The document prints chapters before notes, so
// this is not the order of the output.
ShareBody full_body() {
  return {"Ada Lovelace opened.", "SPEAKER_10 takes notes.", "00:00 Intro",
          "SPEAKER_1: hello\nSPEAKER_10: hi"};
}

// Builds the expected head with the type's own serializer. Tests that use it pin which fields
// remain and where the fences stand, not how the YAML is spelled.
std::string block(const Frontmatter& fm) {
  auto yaml = fm.serialize();
  EXPECT_TRUE(yaml) << yaml.error().full_message();
  return "---\n" + yaml.value_or("") + "---\n\n";
}

// Reads a rendered document back. A parse failure is reported and gives an empty Frontmatter,
// because ASSERT cannot be used in a function that returns a value.
Frontmatter published(const std::string& doc) {
  auto parsed = vault::markdown::parse_meeting_file(doc);
  EXPECT_TRUE(parsed) << parsed.error().full_message();
  return parsed ? parsed->frontmatter : Frontmatter{};
}

// A failed render is reported here and gives an empty text, so the caller's comparisons go on
// without reading a missing value.
std::string render(const Frontmatter& fm, const ShareBody& body,
                   const std::optional<vault::ActionItemsFile>& actions,
                   const ShareOptions& options) {
  auto doc = render_share_markdown(fm, body, actions, options);
  EXPECT_TRUE(doc) << doc.error().full_message();
  return doc.value_or("");
}

// Items share one id and one creation time; neither is printed in the published list.
vault::ActionItem item(std::string text, vault::ActionStatus status,
                       std::optional<std::string> assignee = std::nullopt,
                       std::optional<std::string> due = std::nullopt) {
  vault::ActionItem i;
  i.id = "a1";
  i.text = std::move(text);
  i.status = status;
  i.assignee = std::move(assignee);
  i.due = std::move(due);
  i.created_at = "2025-03-01T10:00:00+00:00";
  return i;
}

// Pairs are applied one after another over the whole text, longest search text first. If SPEAKER_1
// went first, SPEAKER_10 would turn into Participant 10, a number nobody has.
TEST(RedactSpeakerNames, ReplacementTable) {
  const SpeakerReplacements numbered = {{"SPEAKER_1", "Participant 1"},
                                        {"SPEAKER_10", "Participant 2"}};
  // Two cases traced: Bob becomes Al by the first pair and then Cy by the second, which works on
  // the first one's result. In aaa the search for aa takes the first two letters and leaves the
  // last, giving Xa.
  struct Case {
    const char* name;
    std::string text;
    bool include_speakers;
    SpeakerReplacements pairs;
    std::string expected;
  } cases[] = {
      {"speakers published", "SPEAKER_10: hi", true, numbered, "SPEAKER_10: hi"},
      {"no pairs", "SPEAKER_10: hi", false, {}, "SPEAKER_10: hi"},
      {"longest first", "SPEAKER_10: hi, SPEAKER_1", false, numbered,
       "Participant 2: hi, Participant 1"},
      // Equal lengths keep list order: the earlier entry's number wins.
      {"one name twice",
       "Sam and Sam",
       false,
       {{"Sam", "Participant 1"},
        {"A", "Participant 1"},
        {"Sam", "Participant 2"},
        {"B", "Participant 2"}},
       "Participant 1 and Participant 1"},
      {"non-overlapping from the start", "aaa", false, {{"aa", "X"}}, "Xa"},
      {"each pair over the previous result", "Bob", false, {{"Bob", "Al"}, {"Al", "Cy"}}, "Cy"},
      {"case-sensitive", "ada ADA Ada", false, {{"Ada", "P"}}, "ada ADA P"},
      {"empty text to find skipped", "abc", false, {{"", "Participant 1"}}, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_speaker_names(c.text, c.include_speakers, c.pairs), c.expected);
  }
}

TEST(ShareMarkdown, SpeakersPublishedLeaveEveryTextAndTheSpeakerFieldsAsTheyAre) {
  const Frontmatter fm = full_meeting();
  const ShareBody body = full_body();
  const std::string doc = render(fm, body, std::nullopt, all(true));
  EXPECT_EQ(doc.find("Participant"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\n\nAda Lovelace opened.\n\n"), std::string::npos);
  EXPECT_NE(doc.find("\n\nSPEAKER_10 takes notes.\n\n"), std::string::npos);
  // The transcript closes the document with a single newline after its text, where the sections
  // before it end with a blank line.
  EXPECT_TRUE(doc.ends_with("## Transcript\n\nSPEAKER_1: hello\nSPEAKER_10: hi\n")) << doc;
  // Comparing the parsed fields keeps this independent of how the YAML is laid out.
  const Frontmatter out = published(doc);
  EXPECT_EQ(out.attendees, fm.attendees);
  EXPECT_EQ(out.people, fm.people);
  EXPECT_EQ(out.speaker_map, fm.speaker_map);
  EXPECT_EQ(out.decisions, fm.decisions);
}

TEST(ShareMarkdown, HiddenSpeakersBecomeNumberedParticipantsEverywhere) {
  const Frontmatter fm = full_meeting();
  // The first map entry turns both SPEAKER_1 and Ada Lovelace into Participant 1, the second turns
  // SPEAKER_10 into Participant 2. Numbers follow the place in the map, not the digits in the
  // label.
  ShareOptions options = all(true);
  options.include_speakers = false;
  const std::string doc = render(fm, full_body(), std::nullopt, options);
  // SPEAKER_10 is the second entry: "Participant 2", never "Participant 10".
  EXPECT_TRUE(doc.ends_with("## Transcript\n\nParticipant 1: hello\nParticipant 2: hi\n")) << doc;
  EXPECT_NE(doc.find("## Summary\n\nParticipant 1 opened.\n\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("## Notes\n\nParticipant 2 takes notes.\n\n"), std::string::npos) << doc;

  const Frontmatter out = published(doc);
  // Attendees carry an address and a link besides the name, and are dropped whole, not renumbered.
  EXPECT_TRUE(out.attendees.empty());
  EXPECT_TRUE(out.people.empty());
  ASSERT_EQ(out.speaker_map.size(), 2u);
  // Label and name numbered, role dropped; slug, confidence and source kept.
  EXPECT_EQ(out.speaker_map[0],
            (SpeakerAttribution{"Participant 1", "Participant 1", std::nullopt,
                                vault::markdown::SpeakerConfidence::High,
                                vault::markdown::AttributionSource::Manual, "ada"}));
  // An entry that had no name gets the numbered one too.
  EXPECT_EQ(out.speaker_map[1], (SpeakerAttribution{"Participant 2", "Participant 2", std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt}));
  // The title and a decision's `decided_by` are published as written.
  EXPECT_EQ(out.title, "Roadmap with Ada Lovelace");
  EXPECT_EQ(out.decisions, fm.decisions);
}

TEST(ShareMarkdown, TwoEntriesWithOneNameTakeTheEarlierNumber) {
  Frontmatter fm = minimal();
  // Both entries give a pair for Sam. The earlier one replaces the name, so the later one finds
  // nothing left, while the label SPEAKER_2 still leads to Participant 2.
  fm.speaker_map = {SpeakerAttribution{"SPEAKER_1", "Sam", {}, {}, {}, {}},
                    SpeakerAttribution{"SPEAKER_2", "Sam", {}, {}, {}, {}}};
  ShareOptions options = all(false);
  options.include_transcript = true;
  const std::string doc =
      render(fm, {std::nullopt, std::nullopt, std::nullopt, "Sam: one\nSPEAKER_2: two"},
             std::nullopt, options);
  EXPECT_TRUE(doc.ends_with("\n\nParticipant 1: one\nParticipant 2: two\n")) << doc;
}

TEST(ShareMarkdown, EmptySpeakerMapWithSpeakersHiddenStillEmptiesAttendeesAndPeople) {
  Frontmatter fm = full_meeting();
  // Without entries there are no pairs, so labels in the transcript pass through as well.
  fm.speaker_map.clear();
  ShareOptions options = all(true);
  options.include_speakers = false;
  const std::string doc = render(fm, full_body(), std::nullopt, options);
  // Only the speaker map's labels and names are replaced: an attendee's name stays in texts.
  EXPECT_NE(doc.find("\n\nAda Lovelace opened.\n\n"), std::string::npos) << doc;
  EXPECT_TRUE(doc.ends_with("\n\nSPEAKER_1: hello\nSPEAKER_10: hi\n")) << doc;
  const Frontmatter out = published(doc);
  EXPECT_TRUE(out.attendees.empty());
  EXPECT_TRUE(out.people.empty());
}

TEST(ShareMarkdown, AnEmptyLabelOrNameIsNotSearchedFor) {
  Frontmatter fm = minimal();
  // An empty search text would match at every position, so its pair is skipped. The entry still
  // takes number 1, which is why SPEAKER_2 becomes Participant 2.
  fm.speaker_map = {SpeakerAttribution{"", "", {}, {}, {}, {}},
                    SpeakerAttribution{"SPEAKER_2", {}, {}, {}, {}, {}}};
  ShareOptions options = all(false);
  options.include_transcript = true;
  const std::string doc =
      render(fm, {std::nullopt, std::nullopt, std::nullopt, "ab SPEAKER_2"}, std::nullopt, options);
  EXPECT_TRUE(doc.ends_with("## Transcript\n\nab Participant 2\n")) << doc;
  const Frontmatter out = published(doc);
  ASSERT_EQ(out.speaker_map.size(), 2u);
  // The field itself is rewritten although there was no label to search for.
  EXPECT_EQ(out.speaker_map[0].label, "Participant 1");
}

TEST(ShareMarkdown, FieldsOfTheOwnersVaultAreNeverPublished) {
  const Frontmatter fm = full_meeting();
  // Flags all on, all off, and on with speakers and decisions hidden: the owner's fields must be
  // gone under each set.
  std::vector<ShareOptions> option_sets = {all(true), all(false)};
  ShareOptions mixed = all(true);
  mixed.include_speakers = false;
  mixed.include_decisions = false;
  option_sets.push_back(mixed);
  for (const ShareOptions& options : option_sets) {
    SCOPED_TRACE(options.include_speakers);
    const std::string doc = render(fm, full_body(), std::nullopt, options);
    // Cuts at the closing fence, so words in the body cannot match. The opening fence has no
    // newline before it and is not found by this search.
    const std::string head = doc.substr(0, doc.find("\n---\n"));
    // The leading newline ties audio:, video: and transcript: to the start of a line; without it a
    // key such as has_audio: would match too. The last four are values, which catches one that
    // turns up under another key.
    for (const char* key :
         {"related_meetings", "sync_id", "folder:", "belongs_to", "media_evicted_at", "session_id",
          "\naudio:", "\nvideo:", "\ntranscript:", "sess-42", "sync-42", "audio.wav", "screen.mp4"})
      EXPECT_EQ(head.find(key), std::string::npos) << key << "\n" << head;
    const Frontmatter out = published(doc);
    // The title stays even with speakers hidden, though it holds a speaker's name.
    EXPECT_EQ(out.title, fm.title);
    EXPECT_EQ(out.tags, fm.tags);
    EXPECT_EQ(out.decisions.empty(), !options.include_decisions);
  }
  // The caller's record is its own.
  EXPECT_EQ(fm, full_meeting());
}

TEST(ShareMarkdown, SectionsInTheirOrderWithTheirSeparators) {
  const Frontmatter fm = minimal();
  // The same head is expected in each case, flags on or off, so asking for audio or video adds
  // nothing to the frontmatter here.
  const std::string head = block(fm);
  vault::ActionItemsFile actions;
  // Done ticks the box, while open and cancelled items share the empty one. Assignee and due date
  // are each left out when absent, and the due text is printed as written, Friday included.
  actions.items = {item("Send the deck", vault::ActionStatus::Done, "Ann", "2025-03-01"),
                   item("Book a room", vault::ActionStatus::Open),
                   item("Old plan", vault::ActionStatus::Cancelled, std::nullopt, "Friday")};
  const ShareBody body{"Sum", "Note", "Chap", "T1\nT2"};
  // The transcript differs from the other sections: with its flag on, the heading is written even
  // without a text, followed by a blank line and the closing newline. The others leave no heading
  // when they have no content, and an action file with neither items nor body counts as having
  // none.
  struct Case {
    const char* name;
    ShareBody body;
    std::optional<vault::ActionItemsFile> actions;
    ShareOptions options;
    std::string after_frontmatter;
  } cases[] = {
      {"every section", body, actions, all(true),
       "## Summary\n\nSum\n\n"
       "## Chapters\n\nChap\n\n"
       "## Action Items\n\n"
       "- [x] Send the deck \u2014 Ann (due 2025-03-01)\n"
       "- [ ] Book a room\n"
       "- [ ] Old plan (due Friday)\n\n"
       "## Notes\n\nNote\n\n"
       "## Transcript\n\nT1\nT2\n"},
      {"every flag false", body, actions, all(false), ""},
      {"empty transcript",
       {},
       std::nullopt,
       all_but(false, &ShareOptions::include_transcript),
       "## Transcript\n\n\n"},
      {"sections absent", {}, std::nullopt, all_but(true, &ShareOptions::include_transcript), ""},
      {"no items, no body", body, vault::ActionItemsFile{},
       all_but(false, &ShareOptions::include_actions), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(fm, c.body, c.actions, c.options), head + c.after_frontmatter);
  }
}

TEST(ShareMarkdown, ActionItemsFromTheBodyOrTheList) {
  Frontmatter fm = minimal();
  fm.speaker_map = {SpeakerAttribution{"SPEAKER_1", {}, {}, {}, {}, {}},
                    SpeakerAttribution{"SPEAKER_2", "Ada Lovelace", {}, {}, {}, {}}};
  ShareOptions options = all(false);
  options.include_actions = true;
  // The head that hidden speakers leave, with label and name of both entries numbered. It works on
  // a copy, so fm still reaches the renderer with the real name.
  const std::string head = block([&] {
    Frontmatter scrubbed = fm;
    scrubbed.speaker_map = {SpeakerAttribution{"Participant 1", "Participant 1", {}, {}, {}, {}},
                            SpeakerAttribution{"Participant 2", "Participant 2", {}, {}, {}, {}}};
    return scrubbed;
  }());
  vault::ActionItemsFile listed;
  listed.items = {item("Send the deck", vault::ActionStatus::Done, "Ada Lovelace", "2025-03-01"),
                  item("Drop the old plan", vault::ActionStatus::Cancelled)};
  // A body of nothing but whitespace counts as none, and the list is printed.
  vault::ActionItemsFile blank_body = listed;
  blank_body.body = " \n\t ";
  // A body with text wins over the list, whose items are then not printed. It is trimmed at both
  // ends and its names are replaced.
  vault::ActionItemsFile with_body = listed;
  with_body.body = "\n  Ada Lovelace owns the launch.  \n";
  // The assignee goes through the same replacement as the texts: Ada Lovelace is the second entry,
  // hence Participant 2.
  const std::string list =
      "## Action Items\n\n"
      "- [x] Send the deck \u2014 Participant 2 (due 2025-03-01)\n"
      "- [ ] Drop the old plan\n\n";
  EXPECT_EQ(render(fm, {}, listed, options), head + list);
  EXPECT_EQ(render(fm, {}, blank_body, options), head + list);
  EXPECT_EQ(render(fm, {}, with_body, options),
            head + "## Action Items\n\nParticipant 2 owns the launch.\n\n");
}

TEST(ShareOptionsReader, ObjectAndArrayForms) {
  using nlohmann::json;
  // The flags alternate, so two neighbours read from each other's place would show. The unknown
  // key has to be ignored.
  const json object = {
      {"include_summary", true},  {"include_transcript", false}, {"include_notes", true},
      {"include_actions", false}, {"include_decisions", true},   {"include_speakers", false},
      {"include_audio", true},    {"include_video", false},      {"include_chapters", true},
      {"expires_in_days", 7},     {"other", "ignored"}};
  const ShareOptions expected{true, false, true, false, true, false, true, false, true, 7};
  auto from_object = share_options_from_json(object);
  ASSERT_TRUE(from_object) << from_object.error().message();
  EXPECT_EQ(*from_object, expected);
  // The array form has no names, so its ten values must stand in the order of the fields of
  // ShareOptions.
  auto from_array = share_options_from_json(
      json::array({true, false, true, false, true, false, true, false, true, 7}));
  ASSERT_TRUE(from_array) << from_array.error().message();
  EXPECT_EQ(*from_array, expected);

  // Copies the accepted object and changes one key. A discarded value means taking the key out;
  // null could not say that, as null is itself tried as a value.
  auto with = [&](const char* key, json value) {
    json o = object;
    if (value.is_discarded())
      o.erase(key);
    else
      o[key] = value;
    return o;
  };
  // A missing expiry and a null one both read as none. Negative days and both ends of int64_t
  // pass, so the reader checks the type and not the range.
  struct Good {
    json value;
    std::optional<int64_t> days;
  } good[] = {
      {with("expires_in_days", json(json::value_t::discarded)), std::nullopt},
      {with("expires_in_days", nullptr), std::nullopt},
      {with("expires_in_days", -3), -3},
      {with("expires_in_days", INT64_MIN), INT64_MIN},
      {with("expires_in_days", INT64_MAX), INT64_MAX},
  };
  for (const Good& g : good) {
    auto got = share_options_from_json(g.value);
    ASSERT_TRUE(got) << g.value.dump() << ": " << got.error().message();
    EXPECT_EQ(got->expires_in_days, g.days) << g.value.dump();
  }

  // A float is refused even when whole, as 2.0 is, and so is one past INT64_MAX. Nine array values
  // fail although just the expiry is absent, which the object form allows. Flags accept neither
  // text nor null.
  struct Bad {
    json value;
    std::string message;  // empty: any message
  } bad[] = {
      {with("include_audio", json(json::value_t::discarded)), "missing field `include_audio`"},
      {with("include_summary", "yes"), ""},
      {with("include_chapters", nullptr), ""},
      {with("expires_in_days", 1.5), ""},
      {with("expires_in_days", 2.0), ""},
      {with("expires_in_days", uint64_t(INT64_MAX) + 1), ""},
      {with("expires_in_days", "7"), ""},
      {json::array({true, true, true, true, true, true, true, true, true}),
       "invalid length 9, expected struct ShareOptions with 10 elements"},
      {"options", ""},
      {nullptr, ""},
  };
  for (const Bad& b : bad) {
    auto got = share_options_from_json(b.value);
    // The test stops here if the value was accepted, since the next lines read the error.
    ASSERT_FALSE(got) << b.value.dump();
    if (!b.message.empty()) {
      EXPECT_EQ(got.error().message(), b.message);
    }
  }
}

}  // namespace
}  // namespace vellumio::share
