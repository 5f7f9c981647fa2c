// The audio import through the built program (headless shell, temporary data folder): real
// media made at test time, the transcript brought along, the sidecar and file times, the
// participants, the refusals, and the hand-off to transcription through the product's cloud
// and to automatic processing, played by loopback stand-ins.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/media_maker.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/wav.h"

namespace vellumio::commands::import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

constexpr const char* kProxyPath = "/api/cloud-ai-proxy";
constexpr const char* kFormats = "Supported: wav, m4a, mp3, mp4, ogg";

// A chat completion answer with one choice, {"choices":[{"message":{"content":"..."}}]}. The
// number of braces matters: a list of key and value pairs becomes an object, and one more layer
// makes it an array.
std::string chat_reply(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The "session-lifecycle" payloads of session `id`, in order.
std::vector<json> lifecycle(const HeadlessRun& run, const std::string& id) {
  // One run can carry several imports whose events share the output, so they are told apart by
  // session id.
  std::vector<json> out;
  for (const auto& e : run.events("session-lifecycle"))
    if (e["payload"]["session_id"] == id) out.push_back(e["payload"]);
  return out;
}
// "runtime_state/status" of each payload.
std::vector<std::string> states(const std::vector<json>& payloads) {
  std::vector<std::string> out;
  for (const auto& p : payloads)
    out.push_back(p["runtime_state"].get<std::string>() + "/" + p["status"].get<std::string>());
  return out;
}
// The session of the reply to request `id` has been announced "inactive".
auto settled(int id) {
  // The predicate is asked again as output arrives. It captures id by value because it outlives
  // this call.
  return [id](const HeadlessRun& r) {
    const json answer = r.answer(id);
    if (answer.is_null()) return false;
    // A refused import has no session and so no event to wait for; its answer ends the wait.
    if (!answer.contains("ok")) return true;
    for (const auto& p : lifecycle(r, answer["ok"]["id"]))
      if (p["runtime_state"] == "inactive") return true;
    return false;
  };
}

// A silent 16-bit mono WAV of exactly `frames` frames at 8 kHz.
void silent_wav(const fs::path& path, uint64_t frames) {
  fs::create_directories(path.parent_path());
  // An ASSERT in here leaves this helper and not the calling test, which goes on with the failure
  // recorded.
  auto w = wav::WavWriter::create(path);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_TRUE(w->begin({1, 8000, 16, wav::SampleEncoding::kInt}, wav::WavHeader::kPlain));
  for (uint64_t i = 0; i < frames; ++i) ASSERT_TRUE(w->write_i16(0));
  ASSERT_TRUE(w->finish());
}

// The rate given to make_media has to match the samples, which are synthesised at 16 kHz.
void speech(const fs::path& path, const std::string& encoder, const std::string& words) {
  audio::testing::make_media(path, {encoder, 16000, 1},
                             vellumio::testing::synthesize_speech_16k(words));
}

void set_mtime(const fs::path& path, std::string_view rfc3339) {
  const auto when = *time::parse_rfc3339(rfc3339);
  // The time is split into whole seconds and the nanoseconds left over: 2021-06-01T08:00:00.250Z
  // gives 1622534400 and 250000000. Use instants from 1970 on, since a negative remainder is not a
  // valid nanosecond field.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
  // modification time.
  const struct timespec times[2] = {
      {0, UTIME_OMIT},
      {time_t(since.count() / 1'000'000'000), long(since.count() % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The cloud's speech-to-text answers, in order.
class Cloud {
 public:
  Cloud() {
    stand_in.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      // A request on another path, or one more than was scripted, gets a 404, so it shows up as an
      // error in the program under test.
      if (r.path() != kProxyPath || transcripts_.empty())
        return ScriptedResponse::text(404, "no script");
      ScriptedResponse next = ScriptedResponse::json(200, transcripts_.front());
      transcripts_.pop_front();
      return next;
    });
  }
  // Queue the answers before the program asks for them; each is used once, in the order given.
  void transcript(std::string body) {
    std::lock_guard l(m_);
    transcripts_.push_back(std::move(body));
  }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::deque<std::string> transcripts_;
};

class AudioImportProgram : public ::testing::Test {
 protected:
  AudioImportProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // the file-backed credential store
    // Gives every test a settings file to start from; a test with other needs calls use_settings()
    // again.
    use_settings({});
  }

  // Each call starts from the defaults and replaces the whole file, so changes made by an earlier
  // call are not carried over. It has to happen before the program runs.
  void use_settings(const std::function<void(settings::AppSettings&)>& more) {
    settings::AppSettings s = settings::get_default_settings();
    settings::PostProcessProvider p;
    p.id = "standin";
    p.label = "Stand-in";
    p.base_url = model.url("/v1");
    p.requires_api_key = false;
    s.post_process_providers.push_back(p);
    // The same id ties together the provider entry above, this selection and the model name below.
    s.post_process_provider_id = "standin";
    s.meeting_processing_provider_id.reset();
    s.post_process_models["standin"] = "m1";
    s.selected_language = "auto";
    // Runs last so that a test can override the values above; an empty function is skipped.
    if (more) more(s);
    write_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json",
               json{{"settings", settings::encode_settings(s)}}.dump());
  }
  // Call it before the program runs. The data then goes to the account's own scope, which scope()
  // finds by looking.
  void sign_in() {
    write_file(program.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1","expires_at":4000000000}})");
  }

  // The user scope in use: the signed-in account's, else the anonymous one.
  fs::path scope() const {
    // The account's directory name is not assumed: a directory other than "anon" that has a vault
    // is taken. Until a signed-in run has made one, the result is the anonymous scope, so ask
    // after the run.
    const fs::path users = program.data_home() / "com.vellumio.desktop" / "users";
    if (fs::exists(users))
      for (const auto& e : fs::directory_iterator(users))
        if (e.path().filename() != "anon" && fs::exists(e.path() / "vault" / "folders"))
          return e.path();
    return users / "anon";
  }
  fs::path folders() const { return scope() / "vault" / "folders"; }
  std::vector<std::string> folder_names() const {
    // Directory order is unspecified, so the names are sorted before they are returned. A missing
    // folder gives an empty list.
    std::vector<std::string> out;
    if (fs::exists(folders()))
      for (const auto& e : fs::directory_iterator(folders())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // scope() is evaluated here and captured by value, so the database keeps to the scope found at
  // this moment.
  db::MeetingDatabase database() const {
    return db::MeetingDatabase([s = scope()]() -> Result<fs::path> { return s; });
  }
  // A missing row fails the test and gives back an empty session, so the caller's further checks
  // do not read through an empty optional.
  db::MeetingSession row(const std::string& id) const {
    auto r = database().get_session(id);
    EXPECT_TRUE(r && *r) << id;
    return r && *r ? **r : db::MeetingSession{};
  }

  static std::string import(int id, json options) {
    return request(id, "import_audio", {{"options", std::move(options)}});
  }
  // The parameter is a copy, so a json shared by several imports keeps its contents. file_path is
  // set last and wins over one already present.
  json opts(const fs::path& p, json more = json::object()) const {
    more["file_path"] = p.string();
    return more;
  }

  vellumio::testing::TempDir media;
  Cloud cloud;
  HttpStandIn model{"127.0.0.2"};
  HeadlessProgram program{VELLUMIO_BIN};
};

TEST_F(AudioImportProgram, ALectureWithItsSubtitlesBecomesAMeeting) {
  vellumio::testing::write_mono_wav(
      media.path() / "lecture.wav",
      vellumio::testing::synthesize_speech_16k("Welcome to the lecture on rivers."), 16000);
  // Two cues in SRT form, with a comma before the milliseconds; 00:00:01,500 is expected back as
  // 1500.
  write_file(media.path() / "lecture.srt",
             "1\n00:00:00,000 --> 00:00:01,500\nWelcome to the lecture.\n\n"
             "2\n00:00:01,500 --> 00:00:03,000\nToday: rivers.\n");
  const fs::path source = media.path() / "lecture.wav";
  // The answer comes while the import is still at work, so the conversation is held until the
  // "inactive" event. The row and the files are read after that.
  auto run = program.converse(
      {{import(1, opts(source, {{"transcript_path", (media.path() / "lecture.srt").string()},
                                {"summary_template_id", "none"}})),
        settled(1)}});
  ASSERT_EQ(run.status, 0) << run.err;

  const json s = run.answer(1)["ok"];
  ASSERT_TRUE(s.is_object()) << run.answer(1);
  const std::string id = s["id"];
  EXPECT_THAT(id, MatchesRegex("import-[0-9]+"));
  EXPECT_EQ(s["capture_mode"], "imported_audio");
  // This is the state when the answer was made; the row read further down already says
  // "completed".
  EXPECT_EQ(s["status"], "processing");
  EXPECT_EQ(s["kind"], "voice_memo");
  EXPECT_EQ(s["title"], "lecture");
  EXPECT_EQ(s["folder_id"], "lecture");
  const fs::path copy = folders() / "lecture" / (id + ".wav");
  EXPECT_EQ(s["audio_path"], copy.string());
  EXPECT_EQ(read_file(copy), read_file(source));

  std::vector<std::string> cues;
  // Turns JSON lines into one array: newlines become commas, the last comma goes and brackets are
  // added, so two lines {a} and {b} become [{a},{b}]. This works because a newline inside a JSON
  // string is escaped.
  for (const auto& line : json::parse("[" + [&] {
         std::string t = read_file(folders() / "lecture" / "transcript.jsonl");
         std::string joined;
         for (char c : t) joined += c == '\n' ? ',' : c;
         if (!joined.empty() && joined.back() == ',') joined.pop_back();
         return joined;
       }() + "]"))
    cues.push_back(fmt::format("{}-{} {}", line["start_ms"].get<int>(), line["end_ms"].get<int>(),
                               line["text"].get<std::string>()));
  EXPECT_THAT(cues, ElementsAre("0-1500 Welcome to the lecture.", "1500-3000 Today: rivers."));

  const db::MeetingSession r = row(id);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.stt_provider, "imported_transcript");
  ASSERT_TRUE(r.metadata);
  const json m = json::parse(*r.metadata);
  EXPECT_EQ(m["import"]["byo_transcript"], true);
  EXPECT_EQ(m["import"]["summary_template_id"], "none");
  // Stored with its keys in byte order at every level: the text is its own sorted dump.
  EXPECT_EQ(*r.metadata, m.dump());
  // The complete set of keys is pinned, so a key added to the import block has to be added here
  // too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m["import"].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("byo_transcript", "imported_at", "participants", "processing_mode",
                                "recorded_at", "source_path", "summary_template_id"));
  EXPECT_THAT(states(lifecycle(run, id)),
              ElementsAre("finalizing/processing", "inactive/completed"));
  EXPECT_EQ(model.request_count(), 0u);  // "none": nothing summarised
}

TEST_F(AudioImportProgram, FormatsAndKinds) {
  // Extension and name have capitals on purpose: the format comes back as "mp3" and the folder as
  // "lecture".
  speech(media.path() / "Lecture.MP3", "libmp3lame", "An mp3 lecture.");
  speech(media.path() / "call.m4a", "aac", "An m4a call.");
  write_file(media.path() / "notes", "no extension");
  // By the rules of std::filesystem a file called ".wav" has a stem and no extension, so it is
  // refused with the same empty format as "notes".
  write_file(media.path() / ".wav", "a dot file");
  // At 8000 frames a second, 120 * 8000 frames are exactly 120 s and 4000 more make 120.5 s, which
  // puts files on both sides of the voice memo limit.
  silent_wav(media.path() / "two minutes.wav", 120 * 8000);
  silent_wav(media.path() / "longer.wav", 120 * 8000 + 4000);
  silent_wav(media.path() / "spaced.wav", 120 * 8000 + 4000);
  const json store = {{"processing_mode", "store_only"}};
  auto o = [&](std::string_view name, json more = json::object()) {
    more.update(store);
    return opts(media.path() / name, more);
  };
  auto run = program.run(import(1, o("notes")) + "\n" + import(2, o(".wav")) + "\n" +
                         import(3, o("Lecture.MP3")) + "\n" + import(4, o("two minutes.wav")) +
                         "\n" + import(5, o("longer.wav")) + "\n" + import(6, o("call.m4a")) +
                         "\n" + import(7, o("spaced.wav", {{"content_type", " voice_memo"}})) +
                         "\n" + import(8, o("call.m4a", {{"content_type", "voice_memo"}})) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], std::string("Unsupported audio format '.'. ") + kFormats);
  EXPECT_EQ(run.answer(2)["err"], std::string("Unsupported audio format '.'. ") + kFormats);

  const json mp3 = run.answer(3)["ok"];
  ASSERT_TRUE(mp3.is_object()) << run.answer(3);
  EXPECT_EQ(mp3["audio_format"], "mp3");
  EXPECT_EQ(mp3["kind"], "meeting");
  EXPECT_EQ(mp3["duration_seconds"], nullptr);
  EXPECT_EQ(mp3["status"], "processing");  // the answer's, even when store-only completes it
  EXPECT_TRUE(fs::exists(folders() / "lecture" / (mp3["id"].get<std::string>() + ".mp3")));
  EXPECT_EQ(row(mp3["id"]).status, "completed");
  // Storing alone has no "finalizing" stage, so a single event is announced.
  EXPECT_THAT(states(lifecycle(run, mp3["id"])), ElementsAre("inactive/completed"));

  struct Kind {
    int request;
    std::string kind;
    std::optional<double> secs;
  };
  // Without a usable content_type the length decides: 120.0 s is still a voice memo, 120.5 s is a
  // meeting, and so is a file of unknown length. Request 7 shows that the type is not trimmed: "
  // voice_memo" does not count, and its 120.5 s make it a meeting. In request 8 the exact word
  // wins over the unknown length.
  for (const Kind& k : std::vector<Kind>{{4, "voice_memo", 120.0},
                                         {5, "meeting", 120.5},
                                         {6, "meeting", std::nullopt},
                                         {7, "meeting", 120.5},
                                         {8, "voice_memo", std::nullopt}}) {
    SCOPED_TRACE(k.request);
    const json s = run.answer(k.request)["ok"];
    ASSERT_TRUE(s.is_object()) << run.answer(k.request);
    EXPECT_EQ(s["kind"], k.kind);
    EXPECT_EQ(s["content_type"], k.kind);
    if (k.secs) EXPECT_EQ(s["duration_seconds"], *k.secs);
  }
  // The refused files made no folder; two imports of one name got a folder each.
  EXPECT_THAT(folder_names(), ::testing::IsSupersetOf({"call", "call-1", "lecture", "longer",
                                                       "spaced", "two-minutes"}));
  // IsSupersetOf allows further folders, so the absence of "notes" needs its own check.
  for (const auto& name : folder_names()) EXPECT_NE(name, "notes");
}

TEST_F(AudioImportProgram, TheRecordingStartFromSidecarAndFileTimes) {
  // These bytes are no real MP3; with store_only the import takes them as they are.
  for (const char* name : {"a.mp3", "b.mp3"}) write_file(media.path() / name, "mp3 bytes");
  // recorded_at is a number here and is passed over. started_at is used instead and turned into
  // UTC, 10:00 at +01:00 giving 09:00Z.
  write_file(media.path() / "a.json",
             R"({"recorded_at":5,"started_at":"2023-02-03T10:00:00+01:00"})");
  // A recorded_at in the future is not accepted, and started_at, though valid, is not used in its
  // place: the result is the file's modification time.
  write_file(media.path() / "b.json",
             R"({"recorded_at":"2999-01-01T00:00:00Z","started_at":"2023-02-03T10:00:00Z"})");
  // Set after the file has been written, because writing moves the modification time.
  set_mtime(media.path() / "b.mp3", "2021-06-01T08:00:00.250Z");
  const json store = {{"processing_mode", "store_only"}};
  auto run = program.run(import(1, opts(media.path() / "a.mp3", store)) + "\n" +
                         import(2, opts(media.path() / "b.mp3", store)) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"]["started_at"], "2023-02-03T09:00:00.000Z");
  EXPECT_EQ(run.answer(2)["ok"]["started_at"], "2021-06-01T08:00:00.250Z");
  // metadata is JSON text inside the JSON answer, so it is parsed a second time. The sidecar is
  // kept whole in it, with the recorded_at that was not used.
  const json meta = json::parse(run.answer(1)["ok"]["metadata"].get<std::string>());
  EXPECT_EQ(meta["sidecar"],
            json::parse(R"({"recorded_at":5,"started_at":"2023-02-03T10:00:00+01:00"})"));
  EXPECT_EQ(meta["import"]["recorded_at"], "2023-02-03T09:00:00.000Z");
}

TEST_F(AudioImportProgram, AnOldModificationTimeGivesWayToTheBirthTime) {
  const fs::path file = media.path() / "old.mp3";
  write_file(file, "mp3 bytes");
  struct statx stx {};
  // utimensat cannot set a birth time, so the test reads the real one and expects it back.
  ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &stx), 0);
  // The mask says whether the file system supplied the field; without it stx_btime has no meaning
  // and the test is skipped.
  if (!(stx.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "the file system of " << media.path() << " keeps no birth time";
  set_mtime(file, "1980-01-01T00:00:00Z");
  const auto born = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stx.stx_btime.tv_sec) +
          std::chrono::nanoseconds(stx.stx_btime.tv_nsec)));
  auto run = program.run(import(1, opts(file, {{"processing_mode", "store_only"}})) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"]["started_at"], time::format_rfc3339_utc_millis(born));
}

TEST_F(AudioImportProgram, ParticipantsAndTheExpectedSpeakers) {
  // The setting and the person file differ in case, "Jo Smith" and "jo smith", and "me" is still
  // taken for the user.
  use_settings([](settings::AppSettings& s) { s.user_name = "Jo Smith"; });
  program.mark_data_migrations_done();
  write_file(program.scope() / "vault/people/me.md",
             "---\nkind: person\nslug: me\nschema_version: 1\nname: jo smith\nemails: []\n"
             "created_at: 2025-01-01T00:00:00+00:00\nupdated_at: 2025-01-01T00:00:00+00:00\n---\n");
  for (const char* name : {"a.mp3", "b.mp3"}) write_file(media.path() / name, "mp3 bytes");
  const json store = {{"processing_mode", "store_only"}};
  json many = store;
  // Trimming, and dropping the empty slug, leaves ann, ann and me. The participant list keeps the
  // repeat, while the speaker count is 2: ann once, and the user.
  many["participant_slugs"] = {"ann", " ann ", "", "me"};
  json alone = store;
  // With just the user named there is nobody else to count, and none of the three speaker keys is
  // written.
  alone["participant_slugs"] = {"me"};
  auto run = program.run(import(1, opts(media.path() / "a.mp3", many)) + "\n" +
                         import(2, opts(media.path() / "b.mp3", alone)) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const json m1 = json::parse(run.answer(1)["ok"]["metadata"].get<std::string>());
  EXPECT_EQ(m1["import"]["participants"], json({"ann", "ann", "me"}));
  EXPECT_EQ(m1["expected_speakers"], 2);
  EXPECT_EQ(m1["expected_speakers_source"], "user");
  EXPECT_EQ(m1["expected_speakers_counts_self"], true);
  const json m2 = json::parse(run.answer(2)["ok"]["metadata"].get<std::string>());
  EXPECT_EQ(m2["import"]["participants"], json({"me"}));
  EXPECT_FALSE(m2.contains("expected_speakers"));
  EXPECT_FALSE(m2.contains("expected_speakers_source"));
  EXPECT_FALSE(m2.contains("expected_speakers_counts_self"));
  // The meeting file lists the participants as people.
  EXPECT_THAT(read_file(folders() / "a" / "index.md"), HasSubstr("[[ann]]"));
}

TEST_F(AudioImportProgram, AMeetingFolderIsNoDestinationAndStoreOnlyStillTakesATranscript) {
  program.mark_data_migrations_done();
  // The type in the front matter makes this folder a meeting, and so no place for another one.
  write_file(program.scope() / "vault/folders/standup/index.md",
             "---\ntype: meeting\ntitle: Standup\n---\n");
  write_file(media.path() / "x.mp3", "mp3 bytes");
  write_file(media.path() / "talk.txt", "We ship the budget on Friday.\nAnn sends the deck.\n");
  // Queued before the program runs. The model's content is itself JSON text, so it is dumped here
  // and then once more as a string inside the reply.
  model.push(
      ScriptedResponse::json(200, chat_reply(json{{"title", "Budget"},
                                                  {"summary", "The budget ships on Friday."},
                                                  {"action_items", "- [ ] Send the deck (@Ann)"}}
                                                 .dump())));
  // The refusal needs just its answer, while the second import has to settle, since the summary is
  // made after the answer.
  auto run = program.converse(
      {{import(1, opts(media.path() / "x.mp3", {{"destination_folder_id", "standup"}})),
        answered(1)},
       {import(2, opts(media.path() / "x.mp3",
                       {{"processing_mode", "store_only"},
                        {"transcript_path", (media.path() / "talk.txt").string()}})),
        settled(2)}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"],
            "Failed to create vault folder for import: Cannot create a meeting folder inside "
            "another meeting folder");
  EXPECT_FALSE(fs::exists(program.scope() / "vault/folders/standup/x"));

  const json s = run.answer(2)["ok"];
  ASSERT_TRUE(s.is_object()) << run.answer(2);
  const db::MeetingSession r = row(s["id"]);
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.stt_provider, "imported_transcript");
  EXPECT_EQ(model.request_count(), 1u);  // processed: summarised after the transcript
  // The processing titled the meeting, and its folder took the title.
  EXPECT_EQ(r.title, "Budget");
  // The folder is looked up through the row, because after the retitling it no longer goes by the
  // source name "x".
  ASSERT_TRUE(r.folder_id);
  EXPECT_THAT(read_file(folders() / *r.folder_id / "index.md"),
              HasSubstr("The budget ships on Friday."));
  EXPECT_THAT(states(lifecycle(run, s["id"])),
              ElementsAre("finalizing/processing", "inactive/completed"));
}

TEST_F(AudioImportProgram, TwoImportsInOneMillisecond) {
  // Holds the import's clock at one value, so both imports start from the same id.
  program.set_env("VELLUMIO_TEST_IMPORT_CLOCK_MS", "1714573805123");
  for (const char* name : {"a.mp3", "b.mp3"}) write_file(media.path() / name, "mp3 bytes");
  const json store = {{"processing_mode", "store_only"}};
  auto run = program.run(import(1, opts(media.path() / "a.mp3", store)) + "\n" +
                         import(2, opts(media.path() / "b.mp3", store)) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> ids;
  for (int id : {1, 2}) {
    const json s = run.answer(id)["ok"];
    ASSERT_TRUE(s.is_object()) << run.answer(id);
    ids.push_back(s["id"]);
    EXPECT_EQ(s["created_at"], "2024-05-01T14:30:05.123Z");  // the time the import read
  }
  // Which import gets the first id is left open, so the ids are sorted. The later one moves on by
  // one millisecond, 123 to 124, while created_at stays at the clock's value for both.
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre("import-1714573805123", "import-1714573805124"));
}

TEST_F(AudioImportProgram, TranscriptionThroughTheCloud) {
  sign_in();
  use_settings([](settings::AppSettings& s) { s.meeting_stt_provider_id = "vellumio_cloud"; });
  speech(media.path() / "call.m4a", "aac", "The team sync starts now.");
  // The two texts differ in the capital letter and the full stop, so the check on the transcript
  // file shows that the segment's wording is the one stored.
  cloud.transcript(R"({"text":"the team sync starts now","segments":[)"
                   R"({"start":0.5,"end":2.0,"text":"The team sync starts now."}]})");
  // Unlike settled(), this stops at the first status other than "processing", whatever the runtime
  // state, so a failed transcription ends the wait too.
  auto transcribed = [](const HeadlessRun& r) {
    const json answer = r.answer(1);
    if (answer.is_null()) return false;
    if (!answer.contains("ok")) return true;
    for (const auto& p : lifecycle(r, answer["ok"]["id"]))
      if (p["status"] != "processing") return true;
    return false;
  };
  auto run = program.converse(
      {{import(1, opts(media.path() / "call.m4a", {{"summary_template_id", "none"}})),
        transcribed}});
  ASSERT_EQ(run.status, 0) << run.err;
  const json s = run.answer(1)["ok"];
  ASSERT_TRUE(s.is_object()) << run.answer(1);
  EXPECT_EQ(s["stt_provider"], "vellumio_cloud");
  // Just the first state is compared, as the wait may end before the last event has come.
  EXPECT_EQ(states(lifecycle(run, s["id"])).front(), "finalizing/processing");
  EXPECT_EQ(row(s["id"]).status, "completed");
  EXPECT_THAT(read_file(folders() / "call" / "transcript.jsonl"),
              HasSubstr("The team sync starts now."));
  EXPECT_EQ(model.request_count(), 0u);  // "none": no automatic processing
}

}  // namespace
}  // namespace vellumio::commands::import
