// The speaker review, assignment, enrolment and diarization model commands through the real
// program's headless shell.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/diarization_models.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/wav.h"
#include "vault/markdown/meeting_file.h"
#include "vault/notes/person.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::write_file;

using vellumio::testing::read_file;

using vellumio::testing::request_line;

// A finished meeting whose speaker S1 talks on the microphone stem (espeak-ng speech).
void seed_meeting(const fs::path& scope) {
  // The helper returns void because the ASSERT macros leave a function with a plain return. The
  // database is found through a callback, so the lambda holds its own copy of scope and does not
  // depend on the caller's reference.
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  db::MeetingSession s;
  s.id = "s1";
  s.started_at = "2026-01-01T10:00:00Z";
  s.status = "completed";
  // The folder id is relative to vault/folders and has to match the folder built below, and
  // mic.wav has to be the name of the file written there. No system audio path is set, and the
  // enrolment test relies on that gap to get its error for S2.
  s.folder_id = "Meetings/m1";
  s.mic_audio_path = "mic.wav";
  ASSERT_TRUE(db->insert_session(s));
  const fs::path folder = scope / "vault/folders/Meetings/m1";
  fs::create_directories(folder);
  const std::vector<float> speech = vellumio::testing::synthesize_speech_16k(
      "Good morning everyone, thank you for joining the planning meeting today.");
  auto w = wav::WavWriter::create(folder / "mic.wav");
  ASSERT_TRUE(w);
  // The steps go begin, write_f32, finish, and each result is checked, so a stem that was only
  // partly written stops the seeding here instead of showing up later as an enrolment failure.
  ASSERT_TRUE(w->begin(wav::stem_spec(16000), wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(speech));
  ASSERT_TRUE(w->finish());
  // 16000 samples a second for 3 seconds is 48000 samples. The S1 row written below ends at 2500
  // ms, which is sample 40000, so its whole span lies inside the audio.
  ASSERT_GT(speech.size(), 16000u * 3);
  // S1 is on channel 0 and S2 on channel 1. Enrolling S1 reads the microphone stem, while
  // enrolling S2 asks for system audio, so the two rows cover both outcomes. Tests that need other
  // speakers overwrite this file after seeding.
  write_file(
      folder / "transcript.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":2500,"speaker":"S1","text":"Good morning","channel":0})"
      "\n"
      R"({"i":1,"start_ms":2500,"end_ms":3000,"speaker":"S2","text":"Hi","channel":1})"
      "\n");
  // Only S2 has an entry in the speaker map, and a low confidence one. That gives the tests both
  // starting points: naming S2 changes an existing attribution, naming S1 has to add one. The body
  // repeats the transcript rows so that renames can be checked in the text too.
  write_file(
      folder / "index.md",
      "---\ntitle: Planning\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
      "session_id: s1\nspeaker_map:\n- label: S2\n  name: Maybe Bob\n  confidence: low\n"
      "---\n\n## Summary\n\nPlans.\n\n## Transcript\n\n**S1**: Good morning\n\n**S2**: Hi\n");
}

TEST(SpeakerProgram, ReviewAndMetadataCommands) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  const json s1 = {{"sessionId", "s1"}};
  // The review is read after the dismissal was undone and before S2 is confirmed. Request 8 names
  // a session that does not exist, and request 9 leaves out the count that request 1 gave.
  auto run = program.run(
      request_line(1, "set_meeting_expected_speakers", {{"sessionId", "s1"}, {"count", 3}}) +
      request_line(2, "get_meeting_stated_speakers", s1) +
      request_line(3, "dismiss_speaker_review", s1) +
      request_line(4, "restore_speaker_review", s1) +
      request_line(5, "mark_speaker_prompt_shown", s1) + request_line(6, "get_speaker_review", s1) +
      request_line(7, "confirm_speaker",
                   {{"sessionId", "s1"}, {"speakerLabel", "S2"}, {"confirmedName", "Bob"}}) +
      request_line(8, "get_meeting_stated_speakers", {{"sessionId", "nope"}}) +
      request_line(9, "set_meeting_expected_speakers", {{"sessionId", "s1"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole envelope is compared once here: a command with nothing to return answers with its id
  // and a null ok. The checks that follow look at a single key.
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2)["ok"], 3);
  EXPECT_EQ(run.answer(3)["ok"], nullptr);
  EXPECT_EQ(run.answer(4)["ok"], nullptr);
  EXPECT_EQ(run.answer(5)["ok"], nullptr);
  const json review = run.answer(6)["ok"];
  EXPECT_EQ(review["session_id"], "s1");
  EXPECT_EQ(review["dismissed"], false);
  // Two entries although the speaker map lists only S2: a speaker who talks in the meeting but has
  // no attribution is still up for review.
  ASSERT_EQ(review["entries"].size(), 2u);
  // Confirming replaces the guess in place: "Maybe Bob" with low confidence becomes "Bob" with
  // high confidence and a manual source, under the same label. S1 stays out of the map because
  // nobody has named it.
  EXPECT_EQ(run.answer(7)["ok"],
            json::parse(R"([{"label":"S2","name":"Bob","confidence":"high","source":"manual"}])"));
  EXPECT_EQ(run.answer(8)["err"], "Session 'nope' not found");
  EXPECT_EQ(run.answer(9)["ok"], nullptr);

  // The database is read directly once the run has returned. The metadata is compared as exact
  // text, which shows that restoring a review leaves its flag behind as false instead of removing
  // the key, and that no speaker count is kept there.
  auto db = db::MeetingDatabase([scope = program.scope()]() -> Result<fs::path> { return scope; });
  EXPECT_EQ(db.get_session("s1").value()->metadata,
            R"({"speaker_prompt_shown":true,"speaker_review_dismissed":false})");
  const fs::path folder = program.scope() / "vault/folders/Meetings/m1";
  // Confirming a name also rewrites the spoken lines, so "**S2**: Hi" has become "**Bob**: Hi" in
  // the meeting file, and the transcript row carries the name in place of the label.
  EXPECT_NE(read_file(folder / "index.md").find("**Bob**: Hi"), std::string::npos);
  EXPECT_NE(read_file(folder / "transcript.jsonl").find(R"("speaker":"Bob")"), std::string::npos);
}

TEST(SpeakerProgram, EnrolmentAndAssignmentWithStandInModels) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  // Tiny ONNX models in the shared models folder: the real engine loads and runs them.
  const fs::path models = program.data_home() / "com.vellumio.desktop" / "models";
  fs::create_directories(models);
  // The file names matter: they are the same two names that the download test expects the program
  // to write into this folder.
  vellumio::testing::write_segmentation_stub(models / "segmentation-3.0.onnx");
  vellumio::testing::write_embedding_stub(models / "wespeaker-voxceleb-resnet34-LM.onnx");

  // One success and two refusals share this run: S1 has audio to enrol from, the second request
  // has a slug that is not a plain name, and S2 speaks on the channel that has no recording.
  auto run = program.run(request_line(1, "extract_voice_embedding",
                                      {{"sessionId", "s1"},
                                       {"speakerLabel", "S1"},
                                       {"personSlug", "ada"},
                                       {"displayName", "Ada"}}) +
                         request_line(2, "assign_speaker",
                                      {{"sessionId", "s1"},
                                       {"speakerLabel", "S1"},
                                       {"personSlug", "../x"},
                                       {"displayName", "X"},
                                       {"enrollVoice", true}}) +
                         request_line(3, "extract_voice_embedding",
                                      {{"sessionId", "s1"},
                                       {"speakerLabel", "S2"},
                                       {"personSlug", "bob"},
                                       {"displayName", "Bob"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], nullptr) << run.answer(1).dump();
  EXPECT_EQ(run.answer(2)["err"], "invalid person slug '../x'");
  EXPECT_EQ(run.answer(3)["err"], "No system audio path for this session");
  const fs::path people = program.scope() / "vault" / "people";
  // The slug gives the page its file name and the display name goes into its front matter, so
  // "ada" and "Ada" end up in ada.md. No such page existed before; enrolling the voice created it.
  auto ada = vault::read_person_frontmatter(people / "ada.md");
  ASSERT_TRUE(ada) << ada.error().message();
  EXPECT_EQ(ada->frontmatter.name, "Ada");
  ASSERT_TRUE(ada->frontmatter.voice);
  EXPECT_EQ(ada->frontmatter.voice->embedding_dim, 256u);
  // The voice remembers the id of the session it was taken from.
  EXPECT_EQ(ada->frontmatter.voice->enrolled_from, "s1");
  // Joined to the people folder, "../x" would have meant people/../x.md, which is vault/x.md.
  // Nothing may exist there, so the refusal must come before a page is written.
  EXPECT_FALSE(fs::exists(program.scope() / "vault" / "x.md"));

  // A second run on the same scope, so everything it knows about the first comes from disk. S1 is
  // still addressed by its label, because enrolling a voice did not rename the speaker. No slug is
  // given here, so one is derived from the name: "Ada Lovelace" becomes "ada-lovelace", a
  // different page from ada.md.
  auto assign = program.run(request_line(4, "assign_speaker",
                                         {{"sessionId", "s1"},
                                          {"speakerLabel", "S1"},
                                          {"displayName", "Ada Lovelace"},
                                          {"enrollVoice", true},
                                          {"attendeeEmail", "ada@example.com"}}));
  ASSERT_EQ(assign.status, 0) << assign.err;
  // S1 had no attribution: naming it records one, so the review knows the speaker is named.
  EXPECT_EQ(assign.answer(4)["ok"],
            json::parse(R"([{"label":"S2","name":"Maybe Bob","confidence":"low"},
              {"label":"S1","name":"Ada Lovelace","confidence":"high","source":"manual",
               "slug":"ada-lovelace"}])"));
  // With enrolment asked for, one assignment leaves a page that holds both the attendee's address
  // and a voice.
  auto page = vault::read_person_frontmatter(people / "ada-lovelace.md");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->frontmatter.emails, std::vector<std::string>{"ada@example.com"});
  EXPECT_TRUE(page->frontmatter.voice);
  EXPECT_NE(read_file(program.scope() / "vault/folders/Meetings/m1/transcript.jsonl")
                .find(R"("speaker":"Ada Lovelace")"),
            std::string::npos);
  const std::string body = read_file(program.scope() / "vault/folders/Meetings/m1/index.md");
  EXPECT_NE(body.find("**Ada Lovelace**: Good morning"), std::string::npos) << body;

  // The named speaker is no longer one to name; the other one still is.
  auto review = program.run(request_line(5, "get_speaker_review", {{"sessionId", "s1"}}));
  ASSERT_EQ(review.status, 0) << review.err;
  const json answer = review.answer(5);
  // Keyed by label, so the order of the entries does not matter. A named speaker is listed under
  // the new name and no longer under S1. S2 counts as unknown even though the map suggests "Maybe
  // Bob", since that attribution has low confidence.
  std::map<std::string, std::string> states;
  for (const auto& e : answer["ok"]["entries"]) states[e["label"]] = e["state"];
  EXPECT_EQ(states,
            (std::map<std::string, std::string>{{"Ada Lovelace", "matched"}, {"S2", "unknown"}}));
}

// A person made by naming a speaker is one the people lists know as soon as the naming has
// answered: naming the next speaker after them finds them, instead of offering to create them
// again (a second page).
TEST(SpeakerProgram, APersonMadeByNamingASpeakerIsListedAtOnce) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  // The people are listed once while there are none, and each step waits for its answer before the
  // next is sent. A list remembered from that first request would therefore show up as an empty
  // answer 3.
  auto run = program.converse({
      {vellumio::testing::request(1, "list_people", json::object()),
       vellumio::testing::answered(1)},
      {vellumio::testing::request(2, "assign_speaker",
                                  {{"sessionId", "s1"},
                                   {"speakerLabel", "S1"},
                                   {"displayName", "Dana Scully"},
                                   {"enrollVoice", false}}),
       vellumio::testing::answered(2)},
      {vellumio::testing::request(3, "list_people", {{"limit", 20}}),
       vellumio::testing::answered(3)},
      {vellumio::testing::request(4, "search_people", {{"query", "Dana"}, {"limit", 20}}),
       vellumio::testing::answered(4)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::array());
  ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2).dump();
  // The size is asserted before the first element is read. Exactly one entry also rules out a
  // second page for the same person.
  ASSERT_EQ(run.answer(3)["ok"].size(), 1u) << run.answer(3).dump();
  EXPECT_EQ(run.answer(3)["ok"][0]["slug"], "dana-scully");
  EXPECT_EQ(run.answer(3)["ok"][0]["name"], "Dana Scully");
  ASSERT_EQ(run.answer(4)["ok"].size(), 1u) << run.answer(4).dump();
  EXPECT_EQ(run.answer(4)["ok"][0]["slug"], "dana-scully");
}

// One naming of a speaker of the meeting "s1", as a person names it in the review, as a step
// of a conversation with the program.
vellumio::testing::HeadlessProgram::Step assign(int id, std::string_view label,
                                                std::optional<std::string> slug,
                                                std::string_view name) {
  // The label is whatever the speaker is called at that moment, so a speaker who was already
  // renamed is addressed by the new name. Ids must differ within a conversation, as each step
  // waits for the answer with its own id. Both arms of the slug choice are wrapped in json to give
  // them one type, and without a slug null is sent. No voice is enrolled, so these tests need no
  // model files.
  return vellumio::testing::HeadlessProgram::Step{
      vellumio::testing::request(id, "assign_speaker",
                                 {{"sessionId", "s1"},
                                  {"speakerLabel", label},
                                  {"personSlug", slug ? json(*slug) : json(nullptr)},
                                  {"displayName", name},
                                  {"enrollVoice", false},
                                  {"attendeeEmail", nullptr}}),
      vellumio::testing::answered(id)};
}

// A speaker named wrongly and renamed, whose first name then goes to the other speaker: each
// keeps its own name in the review, the meeting file and the transcript, also after a later
// naming rewrites the meeting file again.
TEST(SpeakerProgram, ANameGivenBackToAnotherSpeakerStaysWithThatSpeaker) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  // The speaker of "Good morning" goes from S1 to Ada to Bea, then the speaker of "Hi" goes from
  // S2 to Ada. Request 4 names Bea as Bea again, which changes no name but makes the program
  // rewrite the file while "Ada" has already belonged to both speakers.
  auto run =
      program.converse({assign(1, "S1", std::nullopt, "Ada"),
                        assign(2, "Ada", std::nullopt, "Bea"),
                        assign(3, "S2", "ada", "Ada"),
                        assign(4, "Bea", "bea", "Bea"),
                        {vellumio::testing::request(5, "get_speaker_review", {{"sessionId", "s1"}}),
                         vellumio::testing::answered(5)}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(run.answer(id).contains("ok")) << run.answer(id);
  // The entries keep the labels they began with through every rename, and that is what tells the
  // two speakers apart. S2 comes first because it was in the seeded map; S1 was added by the first
  // naming.
  EXPECT_EQ(run.answer(4)["ok"], json::parse(R"([
    {"label":"S2","name":"Ada","confidence":"high","source":"manual"},
    {"label":"S1","name":"Bea","confidence":"high","source":"manual","slug":"bea"}])"));
  const json review = run.answer(5);
  std::map<std::string, std::string> named;
  // Name and state are joined into one string, such as "Ada matched", so a single comparison
  // covers both. An entry without a suggested name would give " unknown" with a leading space
  // rather than throw.
  for (const auto& e : review["ok"]["entries"])
    named[e["label"]] = e.value("suggested_name", "") + " " + e["state"].get<std::string>();
  EXPECT_EQ(named,
            (std::map<std::string, std::string>{{"Ada", "Ada matched"}, {"Bea", "Bea matched"}}));
  const fs::path folder = program.scope() / "vault/folders/Meetings/m1";
  const std::string body = read_file(folder / "index.md");
  EXPECT_NE(body.find("**Bea**: Good morning"), std::string::npos) << body;
  EXPECT_NE(body.find("**Ada**: Hi"), std::string::npos) << body;
  const std::string transcript = read_file(folder / "transcript.jsonl");
  // The searched text runs from the speaker into the words, so it proves who said which line and
  // not merely that both names occur somewhere.
  EXPECT_NE(transcript.find(R"("speaker":"Bea","text":"Good morning")"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find(R"("speaker":"Ada","text":"Hi")"), std::string::npos) << transcript;
}

// The same for a speaker a stored voice named, whose attribution is keyed by the person's name.
TEST(SpeakerProgram, ANameAVoiceGaveBackToAnotherSpeakerStaysWithThatSpeaker) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  const fs::path folder = program.scope() / "vault/folders/Meetings/m1";
  // These files replace the seeded ones, so they must be written after seed_meeting and before the
  // program starts. The first speaker is already called Cy in the transcript, and no S1 is left to
  // fall back on.
  write_file(
      folder / "transcript.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":2500,"speaker":"Cy","text":"Good morning","channel":0})"
      "\n"
      R"({"i":1,"start_ms":2500,"end_ms":3000,"speaker":"S2","text":"Hi","channel":1})"
      "\n");
  // Here the label of the attribution is itself a person's name, Cy, with enrollment as its
  // source.
  write_file(folder / "index.md",
             "---\ntitle: Planning\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
             "session_id: s1\nspeaker_map:\n- label: Cy\n  name: Cy\n  confidence: medium\n"
             "  source: enrollment\n  slug: cy\n---\n\n## Transcript\n\n**Cy**: Good morning\n\n"
             "**S2**: Hi\n");
  // After request 1 the entry labelled Cy belongs to the speaker now called Dee. Request 2 then
  // gives the name Cy to S2, so "Cy" is at once the old label of one speaker and the current name
  // of the other. Request 3 forces another rewrite in that state, where a lookup by label alone
  // could swap them.
  auto run =
      program.converse({assign(1, "Cy", std::nullopt, "Dee"),
                        assign(2, "S2", "cy", "Cy"),
                        assign(3, "Dee", "dee", "Dee"),
                        {vellumio::testing::request(4, "get_speaker_review", {{"sessionId", "s1"}}),
                         vellumio::testing::answered(4)}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(run.answer(id).contains("ok")) << run.answer(id);
  const json review = run.answer(4);
  std::map<std::string, std::string> named;
  for (const auto& e : review["ok"]["entries"])
    named[e["label"]] = e.value("suggested_name", "") + " " + e["state"].get<std::string>();
  EXPECT_EQ(named,
            (std::map<std::string, std::string>{{"Cy", "Cy matched"}, {"Dee", "Dee matched"}}));
  const std::string body = read_file(folder / "index.md");
  EXPECT_NE(body.find("**Dee**: Good morning"), std::string::npos) << body;
  EXPECT_NE(body.find("**Cy**: Hi"), std::string::npos) << body;
  const std::string transcript = read_file(folder / "transcript.jsonl");
  EXPECT_NE(transcript.find(R"("speaker":"Dee","text":"Good morning")"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find(R"("speaker":"Cy","text":"Hi")"), std::string::npos) << transcript;
}

// The meeting file rebuilt from the session once speakers were named (the media removed to free
// the disk): the speakers keep their names and people in the speaker map, and the review does
// not ask for them again.
TEST(SpeakerProgram, NamedSpeakersStayNamedWhenTheMeetingFileIsRebuilt) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  const fs::path folder = program.scope() / "vault/folders/Meetings/m1";
  // A few bytes are enough, since the file only has to be there to be removed.
  write_file(folder / "audio.wav", "RIFF");
  // Both speakers are named before the media goes, so the rebuild has names to carry over, and the
  // review is asked for last so that it reads the rebuilt file.
  auto run = program.converse(
      {assign(1, "S1", std::nullopt, "Ada"),
       assign(2, "S2", "bob", "Bob"),
       {vellumio::testing::request(3, "evict_session_media",
                                   {{"sessionId", "s1"}, {"overrideSync", true}, {"scope", "all"}}),
        vellumio::testing::answered(3)},
       {vellumio::testing::request(4, "get_speaker_review", {{"sessionId", "s1"}}),
        vellumio::testing::answered(4)}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(run.answer(id).contains("ok")) << run.answer(id);
  // Shows that the eviction really took place; otherwise the checks below could pass on a meeting
  // file that was never rebuilt.
  ASSERT_FALSE(fs::exists(folder / "audio.wav")) << run.answer(3);
  const json review = run.answer(4);
  ASSERT_TRUE(review.contains("ok")) << review;
  std::map<std::string, std::string> named;
  for (const auto& e : review["ok"]["entries"])
    named[e["label"]] = e.value("suggested_name", "") + " " + e["state"].get<std::string>();
  EXPECT_EQ(named,
            (std::map<std::string, std::string>{{"Ada", "Ada matched"}, {"Bob", "Bob matched"}}));
  auto file = vault::markdown::read_meeting_file(folder / "index.md");
  ASSERT_TRUE(file) << file.error().message();
  // The size is asserted before indexing. Ada is expected first, although the seeded map started
  // with S2, the speaker now called Bob.
  ASSERT_EQ(file->frontmatter.speaker_map.size(), 2u);
  EXPECT_EQ(file->frontmatter.speaker_map[0].name, "Ada");
  // Ada was named without a slug, so this one was derived from the name and had to survive the
  // rebuild.
  EXPECT_EQ(file->frontmatter.speaker_map[0].slug, "ada");
  EXPECT_EQ(file->frontmatter.speaker_map[0].source, vault::markdown::AttributionSource::Manual);
  EXPECT_EQ(file->frontmatter.speaker_map[1].name, "Bob");
}

// Speakers named side by side (the review's rows each save on their own): every one of them is
// renamed in the transcript file, none put back under its label by another's rewrite.
TEST(SpeakerProgram, SpeakersNamedAtOnceAreAllRenamedInTheTranscript) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  seed_meeting(program.scope());
  program.mark_data_migrations_done();
  constexpr int kSpeakers = 24;
  const fs::path folder = program.scope() / "vault/folders/Meetings/m1";
  std::string transcript;
  std::string body;
  // 24 speakers with 100 rows each make 2400 rows, dealt out in turn: row 0 is SPEAKER_0, row 23
  // is SPEAKER_23, row 24 is SPEAKER_0 again. Every speaker is spread over the whole file, so no
  // rename can be confined to one part of it.
  for (int i = 0; i < kSpeakers * 100; ++i) {
    const std::string label = fmt::format("SPEAKER_{}", i % kSpeakers);
    transcript += json{{"i", i},
                       {"start_ms", i * 1000},
                       {"end_ms", i * 1000 + 900},
                       {"speaker", label},
                       {"text", fmt::format("line {}", i)},
                       {"channel", 0}}
                      .dump() +
                  "\n";
    // The same words under the same label as the transcript row, so the meeting file and the
    // transcript agree before the naming starts.
    body += fmt::format("**{}**: line {}\n\n", label, i);
  }
  write_file(folder / "transcript.jsonl", transcript);
  write_file(folder / "index.md",
             "---\ntitle: Planning\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n"
             "session_id: s1\n---\n\n## Transcript\n\n" +
                 body);
  // All the requests go into one input for run, without waiting for answers in between as converse
  // does, so that the namings can overlap. Ids start at 1 while speakers start at 0: SPEAKER_0 is
  // answered under id 1.
  std::string input;
  for (int i = 0; i < kSpeakers; ++i) {
    input += request_line(i + 1, "assign_speaker",
                          {{"sessionId", "s1"},
                           {"speakerLabel", fmt::format("SPEAKER_{}", i)},
                           {"personSlug", fmt::format("p{}", i)},
                           {"displayName", fmt::format("Person {}", i)},
                           {"enrollVoice", false},
                           {"attendeeEmail", nullptr}});
  }
  auto run = program.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  for (int i = 1; i <= kSpeakers; ++i) ASSERT_TRUE(run.answer(i).contains("ok")) << run.answer(i);
  const std::string after = read_file(folder / "transcript.jsonl");
  // The bare prefix matches all 24 labels, so one row put back under its label is enough to fail.
  // Only the first 2000 characters are printed, as the file is long.
  EXPECT_EQ(after.find("SPEAKER_"), std::string::npos) << after.substr(0, 2000);
  const std::string file = read_file(folder / "index.md");
  // The asterisks limit the search to spoken lines. The speaker map in the front matter may still
  // hold the original labels, as the tests above expect of it.
  EXPECT_EQ(file.find("**SPEAKER_"), std::string::npos);
}

TEST(SpeakerProgram, DiarizationModelStatusAndDownload) {
  // Declared before the program, so it is destroyed after it and is there for as long as the
  // program may send requests.
  vellumio::testing::HttpStandIn host;
  host.set_handler([](const vellumio::testing::RecordedRequest& r) {
    vellumio::testing::ScriptedResponse slow;
    if (r.path() == "/models/segmentation-3.0.onnx") {
      // Held long enough for the requests below to arrive while it runs.
      slow.chunks = {{"seg"}, {"ment", std::chrono::milliseconds(1500)}};
      slow.headers = {{"Content-Length", "7"}};
      return slow;
    }
    return vellumio::testing::ScriptedResponse::text(200, "embedding", "application/octet-stream");
  });
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_API_URL", host.url());
  // An answer that has not arrived yet reads as null. The inner lambda copies the id because it is
  // called after the outer one has returned.
  const auto has = [](int id) {
    return [id](const vellumio::testing::HeadlessRun& r) { return !r.answer(id).is_null(); };
  };
  // Step 2 waits for the host to see a request, not for its answer, which comes only once the
  // download is over; waiting for it would leave nothing running for steps 3 and 4 to meet. Step 4
  // then waits for answer 2 as well, so the last status is asked for after the download has ended.
  auto run = program.converse({
      {request_line(1, "get_diarization_model_status", json::object()), has(1)},
      {request_line(2, "download_diarization_models", json::object()),
       [&](const vellumio::testing::HeadlessRun&) { return host.request_count() >= 1; }},
      {request_line(3, "download_diarization_models", json::object()), has(3)},
      {request_line(4, "get_diarization_model_status", json::object()),
       [&](const vellumio::testing::HeadlessRun& r) { return has(4)(r) && has(2)(r); }},
      {request_line(5, "get_diarization_model_status", json::object()), has(5)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const auto status = [](bool seg, bool emb, bool busy) {
    return json{
        {"segmentation_downloaded", seg}, {"embedding_downloaded", emb}, {"is_downloading", busy}};
  };
  EXPECT_EQ(run.answer(1)["ok"], status(false, false, false));
  EXPECT_EQ(run.answer(3)["ok"], nullptr);  // turned away at once while the first one runs
  // Half of the first model has been sent by now, yet it does not count as downloaded: a model is
  // reported only once it is complete.
  EXPECT_EQ(run.answer(4)["ok"], status(false, false, true));
  EXPECT_EQ(run.answer(2)["ok"], nullptr) << run.answer(2).dump();
  EXPECT_EQ(run.answer(5)["ok"], status(true, true, false));

  const fs::path models = program.data_home() / "com.vellumio.desktop" / "models";
  // The two chunks are joined in the stored file, and each model is saved under the name it was
  // requested by.
  EXPECT_EQ(read_file(models / "segmentation-3.0.onnx"), "segment");
  EXPECT_EQ(read_file(models / "wespeaker-voxceleb-resnet34-LM.onnx"), "embedding");
  const auto events = run.events("diarization-download-progress");
  // The first and last events are read below, so the list must not be empty. Only a lower bound is
  // checked, which leaves the number of progress events in between open.
  ASSERT_GE(events.size(), 4u);
  // The model index counts from 1. At the start the size is not known yet, so the total is 0 and
  // the percentage is 0 as well.
  EXPECT_EQ(events.front()["payload"],
            json::parse(R"({"model":"segmentation-3.0.onnx","model_index":1,"model_count":2,
              "status":"starting","downloaded":0,"total":0,"percentage":0.0})"));
  // "embedding" is 9 bytes, so 9 of 9 gives 100 percent. Being the last event, it also shows that
  // the models are fetched in order, segmentation first.
  EXPECT_EQ(events.back()["payload"],
            json::parse(R"({"model":"wespeaker-voxceleb-resnet34-LM.onnx","model_index":2,
              "model_count":2,"status":"complete","downloaded":9,"total":9,"percentage":100.0})"));
  // One request for each model: the download that was turned away fetched nothing.
  EXPECT_EQ(host.request_count(), 2u);
}

}  // namespace
}  // namespace vellumio::commands
