// The capture commands through the built program (headless shell): documents, images and media
// files into capture notes, pages through the page pipeline, and the capture summary, with the
// product's cloud (speech-to-text, reached through VELLUMIO_API_URL, signed in from a stored
// session) and a language-model provider played by loopback stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/media_maker.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::commands::capture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

constexpr const char* kEventName = "capture://progress";
constexpr const char* kProxyPath = "/api/cloud-ai-proxy";
constexpr const char* kShortPage =
    "<html><head><title>Short page</title></head><body><p>Only a line.</p></body></html>";

// Builds a chat reply whose text sits at choices[0].message.content. The additional pair of braces
// makes "choices" an array with one object, and dump() escapes whatever the content holds.
std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The stages of "capture://progress" events whose url is `url`, in order.
std::vector<std::string> stages(const HeadlessRun& run, std::string_view url) {
  // The match is exact, so the caller must know which key the events carry: a capture reports
  // under the address or file path as it was passed, a summary under the relative path of its
  // note.
  std::vector<std::string> out;
  for (const auto& e : run.events(kEventName))
    if (e["payload"]["url"] == url) out.push_back(e["payload"]["stage"]);
  return out;
}

// The cloud: speech-to-text answers in order, and a near-empty page.
class Cloud {
 public:
  Cloud() {
    stand_in.set_handler([this](const RecordedRequest& r) {
      if (r.path() == "/page") return ScriptedResponse::text(200, kShortPage, "text/html");
      // One lock covers both the check for an empty queue and the removal from it, so two requests
      // arriving together cannot take the same transcript.
      std::lock_guard l(m_);
      if (auto it = files_.find(r.path()); it != files_.end()) return it->second;
      // A transcription request beyond the scripted ones gets a 404, as does an unknown path. A
      // capture that asks once too often therefore fails visibly.
      if (r.path() != kProxyPath || transcripts_.empty())
        return ScriptedResponse::text(404, "no script");
      ScriptedResponse next = ScriptedResponse::json(200, transcripts_.front());
      transcripts_.pop_front();
      return next;
    });
  }
  // Answers every request for `path` with `response`.
  void serve(std::string path, ScriptedResponse response) {
    std::lock_guard l(m_);
    files_[std::move(path)] = std::move(response);
  }
  // Transcripts are handed out in the order of the requests, whatever audio they carry, so they
  // must be queued in the order in which the captures will run.
  void transcript(std::string body) {
    std::lock_guard l(m_);
    transcripts_.push_back(std::move(body));
  }
  // Parses each body as JSON and throws if one is not, so a malformed request fails the test here.
  // The order is that of the recorded requests.
  std::vector<json> proxy_bodies() const {
    std::vector<json> out;
    for (const auto& r : stand_in.requests())
      if (r.path() == kProxyPath) out.push_back(json::parse(r.body));
    return out;
  }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::deque<std::string> transcripts_;
  std::map<std::string, ScriptedResponse> files_;
};

class CaptureProgram : public ::testing::Test {
 protected:
  CaptureProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // the file-backed credential store
    // Gives the program a temporary directory of its own, so that temporary_files() can show what
    // it left behind without seeing the files of other processes.
    program.set_env("TMPDIR", (media / "tmp").string());
    fs::create_directories(media / "tmp");
    const fs::path app_data = program.data_home() / "com.vellumio.desktop";
    // The expiry lies in the year 2096, so the stored token is still valid when the test runs and
    // the bearer checks can expect exactly this one.
    write_file(app_data / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1","expires_at":4000000000}})");
    use_settings({});
  }

  // Starts from the defaults each time and replaces the whole settings file, so changes made by an
  // earlier call are lost. The callback runs last and can override anything set here. It must be
  // called before converse().
  void use_settings(const std::function<void(settings::AppSettings&)>& more) {
    settings::AppSettings s = settings::get_default_settings();
    settings::PostProcessProvider p;
    p.id = "standin";
    p.label = "Stand-in";
    p.base_url = model.url("/v1");
    p.requires_api_key = false;
    s.post_process_providers.push_back(p);
    s.post_process_provider_id = "standin";
    s.meeting_processing_provider_id.reset();
    s.post_process_models["standin"] = "m1";
    s.meeting_stt_provider_id = "vellumio_cloud";
    // With "auto" the speech request must not name a language, which the file test checks.
    s.selected_language = "auto";
    // Off, so that a summary starts only where a test asks for one. The counts of model requests
    // rely on this.
    s.auto_summarize_captures = false;
    // The constructor passes an empty function, and calling that would throw
    // std::bad_function_call.
    if (more) more(s);
    write_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json",
               json{{"settings", settings::encode_settings(s)}}.dump());
  }

  // The signed-in user's vault (the scope is the account's, not the anonymous one).
  fs::path vault() const {
    // Looks for the account's directory on disk, since its name is not known to the test. It
    // counts only once it has a vault with folders, so until the program has created that the
    // anonymous path is returned. Call it after a capture has answered and not before the run.
    const fs::path users = program.data_home() / "com.vellumio.desktop" / "users";
    if (fs::exists(users))
      for (const auto& e : fs::directory_iterator(users))
        if (e.path().filename() != "anon" && fs::exists(e.path() / "vault" / "folders"))
          return e.path() / "vault";
    return users / "anon" / "vault";
  }
  std::vector<fs::path> temporary_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(media / "tmp")) out.push_back(e.path());
    return out;
  }
  // The samples are synthesized at 16 kHz in one channel, so the format given to the encoder must
  // stay the same or the speech would play at the wrong speed.
  static void make_speech(const fs::path& path, const std::string& encoder,
                          const std::string& words) {
    audio::testing::make_media(path, {encoder, 16000, 1},
                               vellumio::testing::synthesize_speech_16k(words));
  }
  // Writes a valid WAV without samples, lengthens the file and then corrects the two sizes in its
  // header. It returns void because ASSERT macros require that; a failed ASSERT leaves only this
  // helper, and the test that called it goes on.
  static void make_silence(const fs::path& path, uint32_t rate, uint64_t frames) {
    auto w = wav::WavWriter::create(path);
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_TRUE(w->begin({1, rate, 16, wav::SampleEncoding::kInt}, wav::WavHeader::kPlain));
    ASSERT_TRUE(w->finish());
    // The data chunk's zeros as a hole in the file: hours of silence without the disk space.
    const uint64_t header = 44;
    // One channel of 16 bits takes two bytes a frame. The long file of 10,801,000 frames thus
    // becomes 21,602,044 bytes.
    ASSERT_EQ(::truncate(path.c_str(), off_t(header + frames * 2)), 0);
    // "r+b" changes the file in place, where "wb" would empty it and lose the length just set.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // WAV sizes are little-endian, so the bytes are written one by one, lowest first, which gives
    // the same file on any machine.
    auto put32 = [&](long at, uint32_t v) {
      std::fseek(f, at, SEEK_SET);
      unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      std::fwrite(b, 1, 4, f);
    };
    // The size at offset 4 counts everything after itself, that is the file less 8 bytes; the one
    // at offset 40 counts the samples alone. For 16,000 frames they are 32,036 and 32,000. Both
    // must fit into 32 bits.
    put32(4, uint32_t(header - 8 + frames * 2));
    put32(40, uint32_t(frames * 2));
    std::fclose(f);
  }

  // The order of these members matters. The constructor puts paths and addresses of the first
  // three into the program's environment and settings, so they have to exist before it and outlast
  // it.
  vellumio::testing::TempDir media;
  Cloud cloud;
  HttpStandIn model{"127.0.0.2"};
  HeadlessProgram program{VELLUMIO_BIN};
};

// Runs eight files of different kinds through capture_file in one session and then checks the
// notes, the events and what was sent to each server. The transcripts and the model reply are
// scripted in advance, so the order of the requests is fixed.
TEST_F(CaptureProgram, FilesBecomeNotesAndMediaIsTranscribed) {
  write_file(media / "notes.md", "# Meeting notes\n\nWe agreed on the budget.\n");
  // The content is no real picture. The test only needs it copied unchanged, with an extension in
  // capitals that must still be recognised.
  write_file(media / "Photo.PNG", "\x89PNG not really");
  write_file(media / "notes.csv", "a,b\n");
  write_file(media / "README", "no extension");
  make_speech(media / "Talk.MP3", "libmp3lame", "Hello from the quarterly talk.");
  make_speech(media / "team_sync-2026.final.m4a", "aac", "The team sync starts now.");
  // Sixteen thousand frames at 16 kHz are exactly one second, the duration expected in the second
  // speech request.
  make_silence(media / "silence.wav", 16000, 16000);
  // Three hours and one second at 1 kHz: refused once decoding passes three hours at 16 kHz.
  make_silence(media / "long.wav", 1000, 3 * 3600 * 1000 + 1000);

  // Three transcripts serve four audio files, for the talk, the silence and the team sync in that
  // order. The long file is refused before anything is sent. The empty text of the second makes
  // the note that reports no speech.
  cloud.transcript(R"({"text":"hello from the quarterly talk","segments":[)"
                   R"({"start":0.0,"end":1.2,"text":"Hello from the"},)"
                   R"({"start":1.2,"end":2.5,"text":" quarterly talk. "}]})");
  cloud.transcript(R"({"text":""})");
  cloud.transcript(R"({"text":"the team sync starts now","segments":[)"
                   R"({"start":0.5,"end":2.0,"text":"The team sync starts now."}]})");
  // One reply is enough, as only the team sync ends up summarised. The picture and the silence ask
  // for a summary too but must not use it up.
  model.push(ScriptedResponse::json(200, reply_with("Sync summary.")));

  // Takes the additional arguments by value and adds the path to them, so each call builds its own
  // argument object.
  auto file = [&](int id, const fs::path& path, json more = json::object()) {
    more["filePath"] = path.string();
    return request(id, "capture_file", more);
  };
  const std::string sync = (media / "team_sync-2026.final.m4a").string();
  auto run = program.converse({
      {file(1, media / "notes.md", {{"destFolder", nullptr}}), answered(1)},
      {file(2, media / "Photo.PNG", {{"summarizeNow", true}}), answered(2)},
      {file(3, media / "notes.csv"), answered(3)},
      {file(4, media / "README"), answered(4)},
      {file(5, media / "Talk.MP3", {{"destFolder", ""}}), answered(5)},
      {file(6, media / "silence.wav", {{"summarizeNow", true}}), answered(6)},
      // The setting is off: summarizeNow starts the summary; wait for it to end.
      {file(7, sync, {{"destFolder", "Research/2026"}, {"summarizeNow", true}}),
       [](const HeadlessRun& r) {
         // The check runs while replies are still arriving, so it has to cope with no answer and
         // with an error before it reads the path. It holds once "summarizing" and "done" have
         // both come, since the summary goes on after the command has answered.
         const json a = r.answer(7);
         return !a.is_null() && a.contains("ok") &&
                stages(r, a["ok"]["rel_path"].get<std::string>()).size() == 2;
       }},
      {file(8, media / "long.wav"), answered(8)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // "folders/Inbox/" is 14 characters long and the date after it 10. Taking the date from the
  // program's own answer avoids having to agree with it on a clock or time zone.
  const std::string today = run.answer(1)["ok"]["rel_path"].get<std::string>().substr(14, 10);

  // A markdown document: its heading is the title; no events for a document.
  const json doc = run.answer(1)["ok"];
  EXPECT_EQ(doc, json({{"rel_path", "folders/Inbox/" + today + "_meeting-notes.md"},
                       {"display_name", "Meeting notes"},
                       {"degraded", false}}))
      << run.answer(1);
  // The heading gives the title but also stays in the text, so the note holds the document as it
  // was written.
  const std::string doc_text = read_file(vault() / doc["rel_path"].get<std::string>());
  EXPECT_THAT(doc_text, HasSubstr("source_type: file\n"));
  EXPECT_THAT(doc_text, HasSubstr("## Content\n\n# Meeting notes\n\nWe agreed on the budget.\n\n"
                                  "## Notes\n"));
  EXPECT_TRUE(stages(run, (media / "notes.md").string()).empty());

  // An image keeps its picture with the extension as written, and is never summarised.
  const json photo = run.answer(2)["ok"];
  const std::string photo_rel = photo["rel_path"];
  EXPECT_EQ(photo_rel, "folders/Inbox/" + today + "_photo.md") << run.answer(2);
  // The picture lies beside the note under the same lower-case name, while its extension keeps the
  // capitals of the source file.
  EXPECT_EQ(read_file(vault() / ("folders/Inbox/" + today + "_photo.PNG")), "\x89PNG not really");
  EXPECT_THAT(read_file(vault() / photo_rel), HasSubstr("original: " + today + "_photo.PNG\n"));
  EXPECT_TRUE(stages(run, photo_rel).empty());

  EXPECT_EQ(run.answer(3)["err"], "unsupported file type: .csv");
  // A file without an extension gets the same message, with nothing after the dot.
  EXPECT_EQ(run.answer(4)["err"], "unsupported file type: .");

  // Talk.MP3: the media branch, events under the path as passed, the transcript and original.
  const json talk = run.answer(5)["ok"];
  // The empty destination folder means Inbox here, just as the null one did for the markdown
  // document.
  EXPECT_EQ(talk, json({{"rel_path", "folders/Inbox/" + today + "_talk.md"},
                        {"display_name", "Talk"},
                        {"degraded", false}}))
      << run.answer(5);
  EXPECT_EQ(stages(run, (media / "Talk.MP3").string()),
            (std::vector<std::string>{"transcribing", "writing", "done"}));
  const std::string talk_text = read_file(vault() / talk["rel_path"].get<std::string>());
  EXPECT_THAT(talk_text, HasSubstr("source_type: media\n"));
  EXPECT_THAT(talk_text, HasSubstr("duration_secs: "));
  EXPECT_THAT(talk_text, HasSubstr("original: " + today + "_talk.MP3\n"));
  // The two segments become one paragraph. Their texts are joined, the space at the end is
  // trimmed, and the time is that of the first segment, 0.0 seconds, shown as 00:00.
  EXPECT_THAT(talk_text, HasSubstr("## Transcript\n\n**[00:00]** \u2014 Hello from the quarterly "
                                   "talk.\n\n## Notes\n"));
  EXPECT_EQ(read_file(vault() / ("folders/Inbox/" + today + "_talk.MP3")),
            read_file(media / "Talk.MP3"));

  // Silence: the no-speech text, degraded, and no summary although one was asked for.
  const json silent = run.answer(6)["ok"];
  EXPECT_EQ(silent["degraded"], true) << run.answer(6);
  EXPECT_THAT(read_file(vault() / silent["rel_path"].get<std::string>()),
              HasSubstr("## Transcript\n\n> No speech detected in this audio.\n\n## Notes\n"));
  // Summary events would carry the note's path, so it is this key, and not the path of the audio
  // file, that has to be without stages.
  EXPECT_TRUE(stages(run, silent["rel_path"].get<std::string>()).empty());

  // The m4a: display name from the spaced stem, its own folder, and the summary it asked for.
  const json sync_note = run.answer(7)["ok"];
  const std::string sync_rel = sync_note["rel_path"];
  // Only the last extension is removed from team_sync-2026.final.m4a. Underscore and dot become
  // hyphens in the file name, and all three separators become spaces in the display name.
  EXPECT_EQ(sync_rel, "folders/Research/2026/" + today + "_team-sync-2026-final.md");
  EXPECT_EQ(sync_note["display_name"], "team sync 2026 final");
  EXPECT_EQ(stages(run, sync_rel), (std::vector<std::string>{"summarizing", "done"}));
  const std::string sync_text = read_file(vault() / sync_rel);
  // The summary is placed ahead of the transcript, which remains in the note. The segment starts
  // at 0.5 seconds, and the shown time drops the fraction.
  EXPECT_THAT(sync_text, HasSubstr("summarized_at: "));
  EXPECT_THAT(sync_text, HasSubstr("## Summary\n\nSync summary.\n\n## Transcript\n\n"
                                   "**[00:00]** \u2014 The team sync starts now."));

  // Longer than three hours: refused after "transcribing", nothing written.
  EXPECT_EQ(run.answer(8)["err"],
            "media longer than 3 hours \u2014 split the file and import shorter parts");
  EXPECT_EQ(stages(run, (media / "long.wav").string()),
            (std::vector<std::string>{"transcribing", "failed"}));
  EXPECT_FALSE(fs::exists(vault() / ("folders/Inbox/" + today + "_long.md")));

  // Three requests to the cloud, each one 16 kHz float WAV of the capture; nothing left over.
  const std::vector<json> bodies = cloud.proxy_bodies();
  // The long file accounts for the difference between four audio files and three requests: its
  // length was found out locally, so no audio of it was uploaded.
  ASSERT_EQ(bodies.size(), 3u);
  for (const json& b : bodies) {
    EXPECT_THAT(b["session_id"].get<std::string>(), StartsWith("capture:"));
    EXPECT_EQ(b["input_audio"]["format"], "wav");
    EXPECT_FALSE(b.contains("language")) << "auto means detection";
  }
  EXPECT_EQ(bodies[1]["duration_seconds"], 1.0);
  for (const auto& r : cloud.stand_in.requests())
    if (r.path() == kProxyPath) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  // Holds for the refused file as well as for those that were transcribed.
  EXPECT_TRUE(temporary_files().empty());
  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("The team sync starts now."));
}

// Captures a page, summarises its note three times, and captures the same page again into another
// folder. Most steps need the note's path or change its file, so their requests are built only
// when their turn comes.
TEST_F(CaptureProgram, PagesAndSummariesOnRequest) {
  // Three replies for the summaries with ids 2, 3 and 4. The request with id 5 is refused before
  // it reaches the model and so needs none.
  model.push(ScriptedResponse::json(200, reply_with("First summary.")));
  model.push(ScriptedResponse::json(200, reply_with("Second summary.")));
  model.push(ScriptedResponse::json(200, reply_with("Third summary.")));
  const std::string page = cloud.stand_in.url("/page");
  std::string rel;  // the page's note, known once the first capture has answered
  auto note_path = [&](const HeadlessRun& r) {
    return vault() / r.answer(1)["ok"]["rel_path"].get<std::string>();
  };
  // The library's index as it stands the moment a command answers: before the vault's watcher
  // can have passed, so it shows what the command itself wrote there.
  std::vector<json> index_at_answer;
  std::string notes_at_first_answer;
  // Adds an entry even when there is no index yet, a null one, so that the position in the list
  // still tells which answer it belongs to. The notes index is kept only for the first call, when
  // the list has just reached one entry.
  auto index_now = [&] {
    const fs::path cache = vault().parent_path() / "cache";
    const fs::path index = cache / "captures-index.json";
    index_at_answer.push_back(fs::exists(index) ? json::parse(read_file(index)) : json());
    if (index_at_answer.size() == 1 && fs::exists(cache / "notes-index.json"))
      notes_at_first_answer = read_file(cache / "notes-index.json");
  };
  // Returns a function that makes the request later. It copies the id and the instructions but
  // refers to `rel`, which is still empty when the steps are listed and is filled in by the first
  // one. Null instructions leave the key out altogether.
  auto summarize = [&](int id, json instructions) {
    return [id, instructions, &rel](const HeadlessRun&) {
      json args = {{"relPath", rel}};
      if (!instructions.is_null()) args["instructions"] = instructions;
      return request(id, "run_capture_summarize", args);
    };
  };
  auto run = program.converse({
      {request(1, "capture_url", {{"url", page}}),
       [&](const HeadlessRun& r) {
         // Returning early until the reply is there means the index is read once, at the moment
         // the command answers.
         if (r.answer(1).is_null()) return false;
         index_now();
         rel = r.answer(1)["ok"]["rel_path"];
         return true;
       }},
      {"",
       [&](const HeadlessRun& r) {
         if (r.answer(2).is_null()) return false;
         index_now();
         return true;
       },
       summarize(2, nullptr)},
      // Pretend the first summary is old, to see the second one replace its time.
      {"",
       [&](const HeadlessRun& r) {
         if (r.answer(3).is_null()) return false;
         return true;
       },
       [&](const HeadlessRun& r) {
         // Runs after the first summary has answered and before the second is requested, so the
         // program is not writing the note while the test edits it.
         std::string text = read_file(note_path(r));
         const size_t at = text.find("summarized_at: ");
         // "summarized_at: " is 15 characters long and the time after it 20, as is its
         // replacement. The rest of the note therefore stays where it was.
         text.replace(at + 15, 20, "2000-01-01T00:00:00Z");
         write_file(note_path(r), text);
         // Instructions made of blanks only must count as none, which the second prompt is later
         // checked for.
         return summarize(3, "   ")(r);
       }},
      {"", answered(4), summarize(4, "Shorter, and name the author.")},
      {request(5, "run_capture_summarize", {{"relPath", "../secret.md"}}), answered(5)},
      {request(6, "capture_active_page",
               {{"url", page}, {"title", "Ignored"}, {"destFolder", "Web"}}),
       answered(6)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // The near-empty page: the fallback note, degraded, its events under the address.
  const json captured = run.answer(1)["ok"];
  // The title comes from the page's own title element. One line of text is too little to extract,
  // hence the degraded flag.
  EXPECT_EQ(captured["display_name"], "Short page") << run.answer(1);
  EXPECT_EQ(captured["degraded"], true);
  EXPECT_THAT(rel, StartsWith("folders/Inbox/"));
  // Two captures of the address, four stages each.
  EXPECT_EQ(stages(run, page),
            (std::vector<std::string>{"fetching", "extracting", "writing", "done", "fetching",
                                      "extracting", "writing", "done"}));

  // The new note is listed, then listed as summarised, as each command answers.
  ASSERT_EQ(index_at_answer.size(), 2u);
  // Finds the note's entry by its path, and gives null when the index or the entry is not there.
  // The callers first assert that they got an object, because only then can its fields be read.
  auto listed = [&](const json& at) -> json {
    if (!at.is_object() || !at.contains("captures")) return nullptr;
    for (const json& entry : at["captures"])
      if (entry.value("path", "") == rel) return entry;
    return nullptr;
  };
  ASSERT_TRUE(listed(index_at_answer[0]).is_object()) << index_at_answer[0];
  EXPECT_EQ(listed(index_at_answer[0])["summarized"], false);
  EXPECT_THAT(notes_at_first_answer, HasSubstr(fs::path(rel).stem().string()));
  ASSERT_TRUE(listed(index_at_answer[1]).is_object()) << index_at_answer[1];
  EXPECT_EQ(listed(index_at_answer[1])["summarized"], true);

  EXPECT_EQ(run.answer(2)["ok"], "First summary.") << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"], "Second summary.") << run.answer(3);
  EXPECT_EQ(run.answer(4)["ok"], "Third summary.") << run.answer(4);
  // Three summaries with two stages each. The refused request is not among them, as its events
  // carry the path that was asked for.
  EXPECT_EQ(stages(run, rel), (std::vector<std::string>{"summarizing", "done", "summarizing",
                                                        "done", "summarizing", "done"}));
  const std::string text = read_file(vault() / rel);
  // The planted time has gone, so the later summaries replaced the line and did not keep the first
  // value.
  EXPECT_THAT(text, Not(HasSubstr("2000-01-01T00:00:00Z")));
  EXPECT_THAT(text, HasSubstr("summarized_at: "));
  // Inserted before the first section, then replaced in place: one summary section.
  EXPECT_THAT(text, HasSubstr("---\n\n## Summary\n\nThird summary.\n\n## Content\n\n> Extraction "
                              "came back nearly empty"));
  // The first and the last find agree, so the heading occurs exactly once after three summaries.
  EXPECT_EQ(text.find("## Summary"), text.rfind("## Summary"));

  // The template's input: the body unchanged, blank instructions as none, then the revision
  // prompt around the trimmed instructions and the body (with the earlier summary in it).
  ASSERT_EQ(model.request_count(), 3u);
  const auto sent = model.requests();
  EXPECT_THAT(sent[0].body, Not(HasSubstr("Revision instructions")));
  EXPECT_THAT(sent[1].body, Not(HasSubstr("Revision instructions")));
  // The second prompt contains the first summary because that had become part of the note by then.
  EXPECT_THAT(sent[1].body, HasSubstr("First summary."));
  // The backslashes are doubled because the body is compared as raw JSON, where a line break is
  // the two characters backslash and n.
  EXPECT_THAT(sent[2].body,
              HasSubstr("# Revision instructions\\n\\nThe reader was not satisfied with the "
                        "previous summary. Regenerate it from the source below, applying these "
                        "changes:\\n\\nShorter, and name the author.\\n\\n---\\n\\n## Summary"));

  // A path outside the capture folders: refused after "summarizing" only.
  EXPECT_EQ(run.answer(5)["err"], "invalid capture rel_path '../secret.md'");
  // The refusal is told by the command's error. Its events stop after the first stage, without a
  // "failed".
  EXPECT_EQ(stages(run, "../secret.md"), (std::vector<std::string>{"summarizing"}));

  // The browser's page: its own title is not used.
  const json active = run.answer(6)["ok"];
  EXPECT_EQ(active["display_name"], "Short page") << run.answer(6);
  EXPECT_THAT(active["rel_path"].get<std::string>(), StartsWith("folders/Web/"));
}

// A WAV of exactly `bytes` bytes: speech, then silence.
std::string speech_wav_bytes(const fs::path& dir, size_t bytes) {
  // Writes speech padded with silence to an exact size. The 44 bytes of the header are subtracted
  // and two bytes go to each sample, so 5 MiB hold 2,621,418 samples. The size must be even and at
  // least 44, and a size shorter than the speech would cut it off.
  std::vector<float> samples =
      vellumio::testing::synthesize_speech_16k("An episode about the launch.");
  samples.resize((bytes - 44) / 2, 0.0f);
  const fs::path path = dir / "episode.wav";
  auto w = wav::WavWriter::create(path);
  // Throws because the function returns a string, and ASSERT macros can only be used where the
  // return type is void.
  if (!w || !w->begin({1, 16000, 16, wav::SampleEncoding::kInt}, wav::WavHeader::kPlain))
    throw std::runtime_error("wav");
  // Scaling by 32767 maps -1 to 1 onto 16 bits, so the samples must lie within that range for the
  // cast to hold.
  for (float v : samples)
    if (!w->write_i16(int16_t(v * 32767.0f))) throw std::runtime_error("wav");
  if (!w->finish()) throw std::runtime_error("wav");
  return read_file(path);
}

TEST_F(CaptureProgram, MediaLinksAreProbedDownloadedAndTranscribed) {
  // This answers a request for a single byte: the full size is the number after the slash in
  // Content-Range, 12345, and not the length of the body. With a star in its place the size is
  // unknown and must be reported as null.
  ScriptedResponse partial;
  partial.status = 206;
  partial.body = "x";
  partial.headers = {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 0-0/12345"}};
  cloud.serve("/probe/partial", partial);
  partial.headers = {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 0-0/*"}};
  cloud.serve("/probe/unknown", partial);
  // A server that ignores the range and sends the whole file, so the size is the full 5,000,000
  // bytes. The control character makes the content type unusable, and the general
  // application/octet-stream is expected instead.
  ScriptedResponse whole;
  whole.headers = {{"Content-Type", "audio/mp4\x01"}};
  whole.generated_bytes = 5'000'000;
  cloud.serve("/probe/whole", whole);
  // The redirect names only a path, so the program must resolve it against the first address. The
  // probe then reports where it ended up.
  ScriptedResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/probe/partial"}};
  cloud.serve("/probe/moved", moved);

  // 5 MiB of audio in 64 KiB pieces.
  const std::string episode = speech_wav_bytes(media.path(), 5 * 1024 * 1024);
  ScriptedResponse pieces;
  pieces.headers = {{"Content-Type", "audio/x-wav"}};
  // The 5,242,880 bytes make exactly 80 pieces. Sending them one by one lets the program see the
  // download grow.
  for (size_t at = 0; at < episode.size(); at += 65536)
    pieces.chunks.push_back({episode.substr(at, 65536)});
  cloud.serve("/episodes/Team_Sync-42.final.wav", pieces);
  // Promises 100,000 bytes but closes the connection after 1000, as a broken download would.
  ScriptedResponse cut;
  cut.headers = {{"Content-Type", "audio/mpeg"}};
  cut.body = std::string(100'000, 'x');
  cut.cut_after = 1000;
  cut.close = true;
  cloud.serve("/cut.mp3", cut);
  // One transcript for the episode alone, since the cut-off file does not get as far as
  // transcription.
  cloud.transcript(R"({"text":"an episode about the launch","segments":[)"
                   R"({"start":0.2,"end":2.0,"text":"An episode about the launch."}]})");

  const std::string episode_url = cloud.stand_in.url("/episodes/Team_Sync-42.final.wav");
  const std::string cut_url = cloud.stand_in.url("/cut.mp3");
  auto probe = [&](int id, const std::string& path) {
    return request(id, "capture_probe_media", {{"url", cloud.stand_in.url(path)}});
  };
  auto run = program.converse({
      {probe(1, "/probe/partial"), answered(1)},
      {probe(2, "/probe/unknown"), answered(2)},
      {probe(3, "/probe/whole"), answered(3)},
      {probe(4, "/probe/moved"), answered(4)},
      {probe(5, "/probe/none"), answered(5)},
      {request(6, "capture_media_url", {{"url", episode_url}, {"destFolder", "Podcasts"}}),
       answered(6)},
      {request(7, "capture_media_url", {{"url", cut_url}}), answered(7)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], json({{"final_url", cloud.stand_in.url("/probe/partial")},
                                       {"content_type", "audio/mpeg"},
                                       {"size_bytes", 12345}}))
      << run.answer(1);
  EXPECT_EQ(run.answer(2)["ok"]["size_bytes"], nullptr) << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"]["size_bytes"], 5'000'000) << run.answer(3);
  EXPECT_EQ(run.answer(3)["ok"]["content_type"], "application/octet-stream");
  EXPECT_EQ(run.answer(4)["ok"]["final_url"], cloud.stand_in.url("/probe/partial"));
  // The path was not scripted, so the cloud answers 404, and the error names the probed address
  // with the status.
  EXPECT_EQ(run.answer(5)["err"],
            "probe " + cloud.stand_in.url("/probe/none") + ": HTTP 404 Not Found");
  // Every probe asks for the first byte only, and so does the request that follows the redirect.
  for (const auto& r : cloud.stand_in.requests())
    if (r.path().starts_with("/probe/")) EXPECT_EQ(r.header("Range"), "bytes=0-0");

  // The episode: downloading before the request and at 2 and 4 MiB, then the transcript.
  const json note = run.answer(6)["ok"];
  ASSERT_TRUE(note.is_object()) << run.answer(6);
  EXPECT_EQ(note["display_name"], "Team Sync 42 final");
  EXPECT_EQ(note["degraded"], false);
  // The first "downloading" comes before any data. The other two mark 2 and 4 MiB, and at 5 MiB
  // there is no third mark, so the size of the episode decides this list.
  EXPECT_EQ(stages(run, episode_url),
            (std::vector<std::string>{"downloading", "downloading", "downloading", "transcribing",
                                      "writing", "done"}));
  const std::string rel = note["rel_path"];
  EXPECT_THAT(rel, StartsWith("folders/Podcasts/"));
  const std::string text = read_file(vault() / rel);
  EXPECT_THAT(text, HasSubstr("source_url: " + episode_url + "\n"));
  EXPECT_THAT(text, HasSubstr("source_type: podcast\n"));
  EXPECT_THAT(text, HasSubstr("## Transcript\n\n**[00:00]** \u2014 An episode about the launch."));
  // The audio lies beside the note with the same name and its own extension, so its path can be
  // derived from that of the note.
  fs::path original = vault() / rel;
  original.replace_extension(".wav");
  EXPECT_THAT(text, HasSubstr("original: " + original.filename().string() + "\n"));
  // Byte for byte the same, which shows that all the pieces arrived and were joined in order.
  EXPECT_EQ(read_file(original), episode);

  // A body cut off: the client's error, "failed", nothing left.
  EXPECT_THAT(run.answer(7)["err"].get<std::string>(), Not(HasSubstr("size cap"))) << run.answer(7);
  EXPECT_FALSE(run.answer(7)["err"].get<std::string>().empty());
  // The error's wording belongs to the HTTP client and is not fixed here, but the stages must
  // still end with "failed".
  EXPECT_EQ(stages(run, cut_url), (std::vector<std::string>{"downloading", "failed"}));
  EXPECT_TRUE(temporary_files().empty());
}

// With a cap of zero a body of three bytes is already too large, so the limit is tested without a
// big download.
TEST_F(CaptureProgram, MediaDownloadsPastTheCapStopWithNothingLeft) {
  // Writes the settings anew over those from the constructor. This works because the program has
  // not been started yet.
  use_settings([](settings::AppSettings& s) { s.capture_download_cap_mb = 0; });
  cloud.serve("/declared.mp3", ScriptedResponse::text(200, "abc", "audio/mpeg"));
  // This body comes in pieces with no length given in advance, so the limit can only be noticed
  // while reading. That is why its error, unlike the first, names no Content-Length.
  ScriptedResponse streamed;
  streamed.headers = {{"Content-Type", "audio/mpeg"}};
  streamed.chunks = {{"abc"}, {"def"}};
  cloud.serve("/streamed.mp3", streamed);
  const std::string declared = cloud.stand_in.url("/declared.mp3");
  const std::string chunked = cloud.stand_in.url("/streamed.mp3");
  auto run = program.converse({
      {request(1, "capture_media_url", {{"url", declared}}), answered(1)},
      {request(2, "capture_media_url", {{"url", chunked}, {"summarizeNow", true}}), answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"],
            "download " + declared + ": size cap 0 bytes exceeded (Content-Length 3)");
  EXPECT_EQ(run.answer(2)["err"], "download " + chunked + ": size cap 0 bytes exceeded");
  for (const std::string& url : {declared, chunked})
    EXPECT_EQ(stages(run, url), (std::vector<std::string>{"downloading", "failed"}));
  EXPECT_TRUE(temporary_files().empty());
  // The second request asked for a summary, but without a note there is nothing to summarise and
  // the model must not be called.
  EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(CaptureProgram, LibraryHighlightsAndTheCompanion) {
  // Removes the session that the constructor stored, so this test works in the scope of a
  // signed-out user, which program.scope() gives.
  fs::remove(program.data_home() / "com.vellumio.desktop" / "supabase-auth.json");
  program.mark_data_migrations_done();
  const fs::path vault_root = program.scope() / "vault";
  const std::string report_rel = "folders/Research/2026/2026-01-05_report.md";
  const fs::path report = vault_root / report_rel;
  write_file(report,
             "---\nkind: capture\ndisplay_name: Report\nsource_url: https://www.example.org/r?"
             "utm_medium=x\nsource_type: web\ncaptured_at: 2026-01-05T10:00:00Z\nauthor: Ann\n"
             "duration_secs: 93\n---\n\n## Content\n\nText\n\n## Notes\n");
  const fs::path index = program.scope() / "cache" / "captures-index.json";
  // Copies of the report taken as each of the two commands answers. Comparing them later shows
  // whether the second one touched the file.
  std::string after_first_read, after_second_read;
  auto run = program.converse({
      {request(1, "get_capture_meta", {{"relPath", report_rel}}), answered(1)},
      {request(2, "mark_capture_read", {{"relPath", report_rel}}),
       [&](const HeadlessRun& r) {
         if (r.answer(2).is_null()) return false;
         after_first_read = read_file(report);
         return true;
       }},
      {request(3, "mark_capture_read", {{"relPath", report_rel}}),
       [&](const HeadlessRun& r) {
         if (r.answer(3).is_null()) return false;
         after_second_read = read_file(report);
         return true;
       }},
      {"", answered(4),
       [&](const HeadlessRun&) {
         // Deletes the index right before the request is sent. Done earlier, one of the commands
         // before it could have written it again.
         fs::remove(index);
         return request(4, "list_captures");
       }},
      {request(5, "capture_highlight",
               {{"text", "First line\r\nsecond\r\nthird\n"},
                {"url", "https://www.news.example/post?utm_source=feed"}}),
       answered(5)},
      {request(6, "capture_highlight",
               {{"text", "Another"}, {"url", "https://news.example/post"}, {"title", "T"}}),
       answered(6)},
      {request(7, "capture_highlight", {{"text", " \n "}, {"url", "https://x.example/"}}),
       answered(7)},
      {request(8, "capture_highlight", {{"text", "x"}, {"url", "  "}}), answered(8)},
      {request(9, "capture_highlight",
               {{"text", "On the report"}, {"url", "https://example.org/r"}}),
       answered(9)},
      {request(10, "check_browser_automation", {{"browser", "Firefox"}}), answered(10)},
      {request(11, "check_browser_automation", {{"browser", "Safari"}}), answered(11)},
      {request(12, "companion_context"), answered(12)},
      {request(13, "mark_capture_read", {{"relPath", "../secret.md"}}), answered(13)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"],
            json::parse(R"({"path":"folders/Research/2026/2026-01-05_report.md",
      "folder":"Research/2026","title":"Report","source_url":"https://www.example.org/r?utm_medium=x",
      "normalized_url":"example.org/r","source_type":"web","captured_at":"2026-01-05T10:00:00Z",
      "summarized":false,"read":false,"author":"Ann","duration_secs":93})"))
      << run.answer(1);
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_THAT(after_first_read, HasSubstr("read_at: "));
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  // Marking a read capture again leaves the file unchanged to the byte, so the time of the first
  // reading is kept.
  EXPECT_EQ(after_second_read, after_first_read);

  // The index was deleted: rebuilt, answered and written again.
  const json listed = run.answer(4)["ok"];
  ASSERT_TRUE(listed.is_array()) << run.answer(4);
  ASSERT_EQ(listed.size(), 1u);
  // With the old index gone this value can only come from the note itself, where the read mark was
  // stored.
  EXPECT_EQ(listed[0]["read"], true);
  EXPECT_TRUE(fs::exists(index));

  // Two highlights from one page (the tracking parameter aside) share one new note.
  const json first = run.answer(5)["ok"];
  // No title was given with the first highlight, so the host serves as the name. The second one
  // brings a title, but the note exists by then and its name stays.
  EXPECT_EQ(first["display_name"], "www.news.example") << run.answer(5);
  EXPECT_EQ(run.answer(6)["ok"], first) << run.answer(6);
  const std::string highlighted = read_file(vault_root / first["rel_path"].get<std::string>());
  EXPECT_THAT(highlighted, HasSubstr("source_type: web\n"));
  // Each line of the selection is quoted separately, and its final line break adds no empty quote.
  // The second highlight continues the same block, ahead of the notes section.
  EXPECT_THAT(highlighted,
              HasSubstr("## Content\n\n> Highlight captured \u2014 hit Read on the companion "
                        "panel or open the\n> source to fetch the full page.\n\n## Highlights\n\n"
                        "> First line\n> second\n> third\n> Another\n## Notes\n"));
  EXPECT_EQ(highlighted.find('\r'), std::string::npos);

  // A selection of blanks counts as none, and so does a blank address. Each has its own error
  // code, so the caller can tell the two apart.
  EXPECT_EQ(run.answer(7)["err"], "no_selection");
  EXPECT_EQ(run.answer(8)["err"], "no_source_url");
  // A capture of the page already there takes the highlight before its notes.
  EXPECT_EQ(run.answer(9)["ok"],
            json({{"rel_path", report_rel}, {"display_name", "Report"}, {"degraded", false}}));
  EXPECT_THAT(read_file(report),
              HasSubstr("Text\n\n## Highlights\n\n> On the report\n\n## Notes\n"));
  // Each comparison adds 0 or 1, so this counts the Inbox files named after the news page. Two
  // would mean that the tracking parameter had split one page into two notes.
  size_t inbox_notes = 0;
  for (const auto& e : fs::directory_iterator(vault_root / "folders" / "Inbox"))
    inbox_notes += e.path().filename().string().find("news-example") != std::string::npos;
  EXPECT_EQ(inbox_notes, 1u);

  // The refused value and the full list of accepted browsers are part of the message, so adding a
  // browser changes this text.
  EXPECT_EQ(run.answer(10)["err"],
            "invalid args `browser` for command `check_browser_automation`: unknown variant "
            "`Firefox`, expected one of `Safari`, `Chrome`, `Arc`, `Edge`, `Brave`");
  EXPECT_EQ(run.answer(11)["ok"], "NotDetermined");
  // A platform without support still gets a complete answer, with the reason and null for what
  // cannot be known, and not an error.
  EXPECT_EQ(run.answer(12)["ok"], json::parse(R"({"caps":{"active_tab":false,
      "selected_text":false,"reason":"unsupported_platform"},"browser":null,"tab":null,
      "automation":null,"accessibility":true})"));
  // The same refusal as for a summary: a path that leads out of the capture folders is turned down
  // by this command too.
  EXPECT_EQ(run.answer(13)["err"], "invalid capture rel_path '../secret.md'");
}

}  // namespace
}  // namespace vellumio::commands::capture
