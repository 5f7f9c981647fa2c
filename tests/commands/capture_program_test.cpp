// The capture commands through the built program (headless shell): documents, images and media
// files into capture notes, pages through the page pipeline, and the capture summary, with the
// product's cloud (speech-to-text, reached through VELLUMIO_API_URL, signed in from a stored
// session) and a language-model provider played by loopback stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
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

std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The stages of "capture://progress" events whose url is `url`, in order.
std::vector<std::string> stages(const HeadlessRun& run, std::string_view url) {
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
      std::lock_guard l(m_);
      if (r.path() != kProxyPath || transcripts_.empty())
        return ScriptedResponse::text(404, "no script");
      ScriptedResponse next = ScriptedResponse::json(200, transcripts_.front());
      transcripts_.pop_front();
      return next;
    });
  }
  void transcript(std::string body) {
    std::lock_guard l(m_);
    transcripts_.push_back(std::move(body));
  }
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
};

class CaptureProgram : public ::testing::Test {
 protected:
  CaptureProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // the file-backed credential store
    program.set_env("TMPDIR", (media / "tmp").string());
    fs::create_directories(media / "tmp");
    const fs::path app_data = program.data_home() / "com.vellumio.desktop";
    write_file(app_data / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1","expires_at":4000000000}})");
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
    s.selected_language = "auto";
    s.auto_summarize_captures = false;
    write_file(app_data / "settings_store.json",
               json{{"settings", settings::encode_settings(s)}}.dump());
  }

  // The signed-in user's vault (the scope is the account's, not the anonymous one).
  fs::path vault() const {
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
  static void make_speech(const fs::path& path, const std::string& encoder,
                          const std::string& words) {
    audio::testing::make_media(path, {encoder, 16000, 1},
                               vellumio::testing::synthesize_speech_16k(words));
  }
  static void make_silence(const fs::path& path, uint32_t rate, uint64_t frames) {
    auto w = audio::WavWriter::create(path);
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_TRUE(w->begin({1, rate, 16, audio::SampleEncoding::kInt}, audio::WavHeader::kPlain));
    ASSERT_TRUE(w->finish());
    // The data chunk's zeros as a hole in the file: hours of silence without the disk space.
    const uint64_t header = 44;
    ASSERT_EQ(::truncate(path.c_str(), off_t(header + frames * 2)), 0);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    auto put32 = [&](long at, uint32_t v) {
      std::fseek(f, at, SEEK_SET);
      unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      std::fwrite(b, 1, 4, f);
    };
    put32(4, uint32_t(header - 8 + frames * 2));
    put32(40, uint32_t(frames * 2));
    std::fclose(f);
  }

  vellumio::testing::TempDir media;
  Cloud cloud;
  HttpStandIn model{"127.0.0.2"};
  HeadlessProgram program{VELLUMIO_BIN};
};

TEST_F(CaptureProgram, FilesBecomeNotesAndMediaIsTranscribed) {
  write_file(media / "notes.md", "# Meeting notes\n\nWe agreed on the budget.\n");
  write_file(media / "Photo.PNG", "\x89PNG not really");
  write_file(media / "notes.csv", "a,b\n");
  write_file(media / "README", "no extension");
  make_speech(media / "Talk.MP3", "libmp3lame", "Hello from the quarterly talk.");
  make_speech(media / "team_sync-2026.final.m4a", "aac", "The team sync starts now.");
  make_silence(media / "silence.wav", 16000, 16000);
  // Three hours and one second at 1 kHz: refused once decoding passes three hours at 16 kHz.
  make_silence(media / "long.wav", 1000, 3 * 3600 * 1000 + 1000);

  cloud.transcript(R"({"text":"hello from the quarterly talk","segments":[)"
                   R"({"start":0.0,"end":1.2,"text":"Hello from the"},)"
                   R"({"start":1.2,"end":2.5,"text":" quarterly talk. "}]})");
  cloud.transcript(R"({"text":""})");
  cloud.transcript(R"({"text":"the team sync starts now","segments":[)"
                   R"({"start":0.5,"end":2.0,"text":"The team sync starts now."}]})");
  model.push(ScriptedResponse::json(200, reply_with("Sync summary.")));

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
         const json a = r.answer(7);
         return !a.is_null() && a.contains("ok") &&
                stages(r, a["ok"]["rel_path"].get<std::string>()).size() == 2;
       }},
      {file(8, media / "long.wav"), answered(8)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string today = run.answer(1)["ok"]["rel_path"].get<std::string>().substr(14, 10);

  // A markdown document: its heading is the title; no events for a document.
  const json doc = run.answer(1)["ok"];
  EXPECT_EQ(doc, json({{"rel_path", "folders/Inbox/" + today + "_meeting-notes.md"},
                       {"display_name", "Meeting notes"},
                       {"degraded", false}}))
      << run.answer(1);
  const std::string doc_text = read_file(vault() / doc["rel_path"].get<std::string>());
  EXPECT_THAT(doc_text, HasSubstr("source_type: file\n"));
  EXPECT_THAT(doc_text, HasSubstr("## Content\n\n# Meeting notes\n\nWe agreed on the budget.\n\n"
                                  "## Notes\n"));
  EXPECT_TRUE(stages(run, (media / "notes.md").string()).empty());

  // An image keeps its picture with the extension as written, and is never summarised.
  const json photo = run.answer(2)["ok"];
  const std::string photo_rel = photo["rel_path"];
  EXPECT_EQ(photo_rel, "folders/Inbox/" + today + "_photo.md") << run.answer(2);
  EXPECT_EQ(read_file(vault() / ("folders/Inbox/" + today + "_photo.PNG")), "\x89PNG not really");
  EXPECT_THAT(read_file(vault() / photo_rel), HasSubstr("original: " + today + "_photo.PNG\n"));
  EXPECT_TRUE(stages(run, photo_rel).empty());

  EXPECT_EQ(run.answer(3)["err"], "unsupported file type: .csv");
  EXPECT_EQ(run.answer(4)["err"], "unsupported file type: .");

  // Talk.MP3: the media branch, events under the path as passed, the transcript and original.
  const json talk = run.answer(5)["ok"];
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
  EXPECT_THAT(talk_text, HasSubstr("## Transcript\n\n**[00:00]** \u2014 Hello from the quarterly "
                                   "talk.\n\n## Notes\n"));
  EXPECT_EQ(read_file(vault() / ("folders/Inbox/" + today + "_talk.MP3")),
            read_file(media / "Talk.MP3"));

  // Silence: the no-speech text, degraded, and no summary although one was asked for.
  const json silent = run.answer(6)["ok"];
  EXPECT_EQ(silent["degraded"], true) << run.answer(6);
  EXPECT_THAT(read_file(vault() / silent["rel_path"].get<std::string>()),
              HasSubstr("## Transcript\n\n> No speech detected in this audio.\n\n## Notes\n"));
  EXPECT_TRUE(stages(run, silent["rel_path"].get<std::string>()).empty());

  // The m4a: display name from the spaced stem, its own folder, and the summary it asked for.
  const json sync_note = run.answer(7)["ok"];
  const std::string sync_rel = sync_note["rel_path"];
  EXPECT_EQ(sync_rel, "folders/Research/2026/" + today + "_team-sync-2026-final.md");
  EXPECT_EQ(sync_note["display_name"], "team sync 2026 final");
  EXPECT_EQ(stages(run, sync_rel), (std::vector<std::string>{"summarizing", "done"}));
  const std::string sync_text = read_file(vault() / sync_rel);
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
  ASSERT_EQ(bodies.size(), 3u);
  for (const json& b : bodies) {
    EXPECT_THAT(b["session_id"].get<std::string>(), StartsWith("capture:"));
    EXPECT_EQ(b["input_audio"]["format"], "wav");
    EXPECT_FALSE(b.contains("language")) << "auto means detection";
  }
  EXPECT_EQ(bodies[1]["duration_seconds"], 1.0);
  for (const auto& r : cloud.stand_in.requests())
    if (r.path() == kProxyPath) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_TRUE(temporary_files().empty());
  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("The team sync starts now."));
}

TEST_F(CaptureProgram, PagesAndSummariesOnRequest) {
  model.push(ScriptedResponse::json(200, reply_with("First summary.")));
  model.push(ScriptedResponse::json(200, reply_with("Second summary.")));
  model.push(ScriptedResponse::json(200, reply_with("Third summary.")));
  const std::string page = cloud.stand_in.url("/page");
  std::string rel;  // the page's note, known once the first capture has answered
  auto note_path = [&](const HeadlessRun& r) {
    return vault() / r.answer(1)["ok"]["rel_path"].get<std::string>();
  };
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
         if (r.answer(1).is_null()) return false;
         rel = r.answer(1)["ok"]["rel_path"];
         return true;
       }},
      {"", answered(2), summarize(2, nullptr)},
      // Pretend the first summary is old, to see the second one replace its time.
      {"",
       [&](const HeadlessRun& r) {
         if (r.answer(3).is_null()) return false;
         return true;
       },
       [&](const HeadlessRun& r) {
         std::string text = read_file(note_path(r));
         const size_t at = text.find("summarized_at: ");
         text.replace(at + 15, 20, "2000-01-01T00:00:00Z");
         write_file(note_path(r), text);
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
  EXPECT_EQ(captured["display_name"], "Short page") << run.answer(1);
  EXPECT_EQ(captured["degraded"], true);
  EXPECT_THAT(rel, StartsWith("folders/Inbox/"));
  // Two captures of the address, four stages each.
  EXPECT_EQ(stages(run, page),
            (std::vector<std::string>{"fetching", "extracting", "writing", "done", "fetching",
                                      "extracting", "writing", "done"}));

  EXPECT_EQ(run.answer(2)["ok"], "First summary.") << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"], "Second summary.") << run.answer(3);
  EXPECT_EQ(run.answer(4)["ok"], "Third summary.") << run.answer(4);
  EXPECT_EQ(stages(run, rel), (std::vector<std::string>{"summarizing", "done", "summarizing",
                                                        "done", "summarizing", "done"}));
  const std::string text = read_file(vault() / rel);
  EXPECT_THAT(text, Not(HasSubstr("2000-01-01T00:00:00Z")));
  EXPECT_THAT(text, HasSubstr("summarized_at: "));
  // Inserted before the first section, then replaced in place: one summary section.
  EXPECT_THAT(text, HasSubstr("---\n\n## Summary\n\nThird summary.\n\n## Content\n\n> Extraction "
                              "came back nearly empty"));
  EXPECT_EQ(text.find("## Summary"), text.rfind("## Summary"));

  // The template's input: the body unchanged, blank instructions as none, then the revision
  // prompt around the trimmed instructions and the body (with the earlier summary in it).
  ASSERT_EQ(model.request_count(), 3u);
  const auto sent = model.requests();
  EXPECT_THAT(sent[0].body, Not(HasSubstr("Revision instructions")));
  EXPECT_THAT(sent[1].body, Not(HasSubstr("Revision instructions")));
  EXPECT_THAT(sent[1].body, HasSubstr("First summary."));
  EXPECT_THAT(sent[2].body,
              HasSubstr("# Revision instructions\\n\\nThe reader was not satisfied with the "
                        "previous summary. Regenerate it from the source below, applying these "
                        "changes:\\n\\nShorter, and name the author.\\n\\n---\\n\\n## Summary"));

  // A path outside the capture folders: refused after "summarizing" only.
  EXPECT_EQ(run.answer(5)["err"], "invalid capture rel_path '../secret.md'");
  EXPECT_EQ(stages(run, "../secret.md"), (std::vector<std::string>{"summarizing"}));

  // The browser's page: its own title is not used.
  const json active = run.answer(6)["ok"];
  EXPECT_EQ(active["display_name"], "Short page") << run.answer(6);
  EXPECT_THAT(active["rel_path"].get<std::string>(), StartsWith("folders/Web/"));
}

}  // namespace
}  // namespace vellumio::commands::capture
