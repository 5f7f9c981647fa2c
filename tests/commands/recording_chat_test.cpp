// The recording and capture chats in-process: what reaches analytics and the log, and what a
// send that cannot resolve its model leaves behind. The program tests show the rest.
#include "commands/chat/recording_chat.h"

#include <gtest/gtest.h>

#include "capture/context_select.h"
#include "commands/chat/capture_chat.h"
#include "commands/chat_fixture.h"
#include "util/log.h"
#include "vault/markdown/transcript.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;
using vellumio::testing::write_file;

// The name comes from the last folder in the path, once a closing slash or "/index.md" is dropped,
// with backslashes read as separators. A bare "index.md" has no slash before it, so it stays as
// the name. Where nothing usable is left, as for "/index.md" or a last part of "..", the name
// falls back to "recording", which keeps the file inside chats/recordings.
TEST(RecordingChatFile, NamedAfterTheRecordingFolder) {
  struct Case {
    std::string_view rel;
    std::string_view file;
  };
  const Case cases[] = {
      {"folders/Team/standup", "standup"},
      {"folders/Team/standup/index.md", "standup"},
      {"folders\\Team\\standup", "standup"},
      {"other/standup/index.md", "standup"},
      {"/index.md", "recording"},
      {"index.md", "index.md"},
      {"folders/Team/standup/", "standup"},
      {"folders/..", "recording"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recording_chat_file("/v", c.rel),
              fs::path("/v/chats/recordings") / (std::string(c.file) + ".jsonl"))
        << c.rel;
  }
}

TEST(RecordingContext, SectionsAndTranscript) {
  // A heading counts at the start of a line and matches as a prefix, so "## Notes" also finds "##
  // Notes and links" and the rest of that line opens the text. A section with nothing but blanks
  // gives nullopt, as a missing one does.
  EXPECT_EQ(markdown_section_text("## Doc\n\n  text \n## Notes\nn\n", "## Doc"), "text");
  EXPECT_EQ(markdown_section_text("intro\n## Notes and links\nn\n", "## Notes"), "and links\nn");
  EXPECT_EQ(markdown_section_text("## Doc\n \n", "## Doc"), std::nullopt);
  EXPECT_EQ(markdown_section_text("x ## Doc\n", "## Doc"), std::nullopt);

  // Start times are rounded, not cut: 1500 ms shows as 00:02. The hour appears once it is reached,
  // so 3600000 ms gives 1:00:00. The blank middle segment must leave neither a line nor a spare
  // gap.
  std::vector<vault::markdown::transcript::TranscriptSegment> segments(3);
  segments[0].start_ms = 1500;
  segments[0].text = " one ";
  segments[1].start_ms = 2000;
  segments[1].text = "  ";
  segments[2].start_ms = 3600000;
  segments[2].text = "two";
  EXPECT_EQ(recording_transcript_text(segments), "[00:02] one\n\n[1:00:00] two");
  EXPECT_EQ(recording_transcript_text({}), "");

  // An empty transcript still gets its heading and a placeholder, so the model is told that there
  // is none.
  EXPECT_EQ(build_recording_context("## Notes\n\nn\n", "", "q"),
            "## Notes\n\nn\n\n## Transcript\n\n(No transcript available)");
  // A long transcript is cut to the passages that match the question.
  std::string transcript;
  // Each filler passage is 37 bytes, so 400 of them make 14800, and the cut under test happens
  // just because that is more than the budget. The word "budget" stands in the last passage alone.
  for (int i = 0; i < 400; ++i) transcript += "[00:01] filler words here and there\n\n";
  transcript += "[00:02] the budget is approved";
  const std::string context = build_recording_context("", transcript, "budget?");
  // The start of the transcript and the matching end are both kept, and the mark between them
  // shows that passages were left out.
  EXPECT_TRUE(context.starts_with("## Transcript\n\n[00:01] filler")) << context.substr(0, 40);
  EXPECT_TRUE(context.ends_with("\n\n[00:02] the budget is approved"));
  EXPECT_NE(context.find("\n\n[\u2026]\n\n"), std::string::npos);
  // The size is in bytes, and the headroom of 100 over the budget leaves room for text added
  // around the chosen passages, such as the heading and the gap mark.
  EXPECT_LE(context.size(), capture::kContextBudget + 100);
}

class RecordingChatRig : public testing::ChatRig {
 protected:
  // Writes a capture page as well, so one call serves tests of both chats. The recording is a
  // folder with an index.md and is addressed by the folder, while the capture is a single file
  // addressed by its own path.
  void add_recording() {
    write_file(vault() / "folders/r/index.md",
               "---\ndisplay_name: R\nrecorded_at: 2026-01-01T00:00:00Z\nmedia: audio\n"
               "session_id: s\n---\n\n## Notes\n\nn\n");
    write_file(vault() / "folders/c.md",
               "---\ndisplay_name: C\nsource_type: web\ncaptured_at: 2026-01-01T00:00:00Z\n---\n"
               "\nbody\n");
  }
};

TEST_F(RecordingChatRig, EachSendRecordsItsSurfaceAndProvider) {
  add_recording();
  // Two replies serve three sends, because the third stops at its missing note and has no use for
  // one.
  model_.push(reply("a"));
  model_.push(reply("b"));
  ASSERT_TRUE(call("chat_with_recording", {{"relPath", "folders/r"}, {"message", "q"}}).ok);
  ASSERT_TRUE(call("chat_with_capture", {{"relPath", "folders/c.md"}, {"message", "q"}}).ok);
  // The event goes out before the note is read, so a failed read has recorded it too.
  EXPECT_FALSE(call("chat_with_recording", {{"relPath", "folders/none"}, {"message", "q"}}).ok);
  // The whole list is compared in order, and the payloads as text, so a changed key order or an
  // extra event fails here too.
  EXPECT_EQ(analytics_->events(),
            (std::vector<RecordedAnalyticsEvent>{
                {"chat_message_sent", R"({"provider":"custom","surface":"recording"})"},
                {"chat_message_sent", R"({"provider":"custom","surface":"capture"})"},
                {"chat_message_sent", R"({"provider":"custom","surface":"recording"})"}}));
}

TEST_F(RecordingChatRig, AModelThatCannotBeResolvedStoresNothing) {
  add_recording();
  // No provider has this id, so each send fails while its model is being resolved.
  settings::update([](settings::AppSettings& s) { s.post_process_provider_id = "nobody"; });
  for (const char* name : {"chat_with_recording", "chat_with_capture"}) {
    auto a = call(
        name, {{"relPath", std::string(name) == "chat_with_capture" ? "folders/c.md" : "folders/r"},
               {"message", "q"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(json::parse(a.text), "Provider 'nobody' not found");
  }
  // Resolving the model comes before the analytics event, the chats folder and the request. This
  // differs from an unreadable note, which fails after the event has gone out. Moving the resolve
  // step later would break one of these three checks.
  EXPECT_TRUE(analytics_->events().empty());
  EXPECT_FALSE(fs::exists(vault() / "chats"));
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(RecordingChatRig, AnUnreadableChatFileIsLoggedOnceAndReadAsEmpty) {
  add_recording();
  // A directory at the chat file's path does exist, so this is not the plain case of a chat that
  // has not been started.
  fs::create_directories(vault() / "chats/recordings/r.jsonl");  // cannot be read as a file
  // The sink has to be in place before the call, since it is what collects the log lines checked
  // below.
  log::CaptureSink logs;
  auto a = call("get_recording_chat", {{"relPath", "folders/r"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text, "[]");
  // One failure gives one line, at debug level, and the answer is still an empty list. The line
  // number in the text counts from 0.
  EXPECT_EQ(logs.count("[chat] "), 1u);
  EXPECT_TRUE(logs.contains(log::Level::debug, "reading line 0"));
}

TEST_F(RecordingChatRig, ALineThatDoesNotReadIsPassedOverAndTheRestShown) {
  add_recording();
  write_file(vault() / "chats/recordings/r.jsonl",
             R"({"id":"a","role":"user","content":"kept","created_at":"t"})"
             "\n{broken\n");
  log::CaptureSink logs;
  auto a = call("get_recording_chat", {{"relPath", "folders/r"}});
  ASSERT_TRUE(a.ok);
  const auto shown = json::parse(a.text);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["content"], "kept");
  EXPECT_TRUE(logs.contains(log::Level::warn, "parsing line 1"));
}

}  // namespace
}  // namespace vellumio::commands::chat
