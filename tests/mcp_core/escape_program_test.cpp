// A hostile vault driven through the built vellumio-mcp and vellumio-cli: links to outside files
// and folders at every place a tool reads, and index entries naming outside paths. Nothing
// outside may be read (no answer carries the outside text), written or deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mcp_core/tool_fixture.h"
#include "util/image.h"
#include "util/json.h"
#include "util/process.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::meeting_text;
using ::testing::Not;
using testing::person_text;
using testing::ToolFixture;
using testing::write_file;

// Builds a vault full of ways out of it, runs the two built programs on it, and checks both what
// they print and what they leave on disk. The fixture constructor plants this text in files
// outside the vault, links to them from inside, forges index entries, and last records the outside
// tree in before_. Each test then starts the programs through run(), looks for this text in their
// output, and ends by comparing a fresh snapshot() with before_.
constexpr std::string_view kSecret = "OUTSIDESECRET";

class EscapeProgramTest : public ToolFixture {
 protected:
  EscapeProgramTest() {
    const std::string secret(kSecret);
    // Holds no secret text: it serves the snapshot comparison, which shows whether it was changed
    // or deleted.
    write_file(outside() / "marker.txt", "keep me\n");
    write_file(outside() / "person.md", person_text("spy", "Spy " + secret, "[]", secret + "\n"));
    write_file(outside() / "capture.md",
               "---\nkind: capture\ndisplay_name: " + secret +
                   "\nsource_type: web\ncaptured_at: 2026-05-01T10:00:00Z\n---\n" + secret + "\n");
    write_file(outside() / "recording.md",
               "---\nkind: recording\ndisplay_name: " + secret +
                   "\nrecorded_at: 2026-05-01T10:00:00Z\nmedia: audio\nsession_id: s-9\n---\n" +
                   secret + "\n");
    write_file(outside() / "transcript-out.jsonl",
               R"({"i":0,"start_ms":0,"end_ms":1000,"text":")" + secret + "\"}\n");
    write_file(outside() / "actions.yml", "items:\n- id: " + secret + "\n  text: " + secret +
                                              "\n  status: open\n  created_at: 2026-05-01\n");
    write_file(outside() / "meeting/index.md",
               meeting_text("s-out", "2026-07-01T00:00:00Z",
                            "attendees:\n- email: " + secret + "@example.com\n"));
    write_file(outside() / "note.md", "---\ntitle: x\n---\n" + secret + " words\n");
    write_file(outside() / "folder/note.md", secret + " in a folder\n");
    write_file(outside() / "index-dir/stranger.bin", "not the index's\n");
    // 4 x 4 pixels of 3 channels take 48 bytes, the size of the buffer. Pixels cannot carry the
    // text, so the picture calls are judged by the shape of their answers.
    image::Image img{4, 4, 3, std::vector<uint8_t>(48, 200)};
    write_file(outside() / "picture.png", image::encode_png(img).value());
    write_file(outside() / "folder/picture.png", image::encode_png(img).value());

    // Takes the target first and the place of the link second, as create_symlink does. That call
    // throws when something already stands at the link's place, so each path used below must still
    // be free in the fixture vault.
    auto link = [](const fs::path& target, const fs::path& at) {
      fs::create_directories(at.parent_path());
      fs::create_symlink(target, at);
    };
    // Every place a tool reads, reached through a link out of the vault.
    link(outside() / "person.md", vault() / "people/spy.md");
    link(outside() / "capture.md", vault() / "folders/Research/leak.md");
    link(outside() / "recording.md", vault() / "folders/Calls/leak/index.md");
    // A real recording inside the vault, so that only its transcript is a link. It has to be
    // answered, unlike the recording above whose own index.md leads outside.
    write_file(vault() / "folders/Calls/sam/index.md",
               "---\nkind: recording\ndisplay_name: Sam\nrecorded_at: 2026-05-01T10:00:00Z\n"
               "media: audio\nsession_id: s-1\n---\nNotes\n");
    link(outside() / "transcript-out.jsonl", vault() / "folders/Calls/sam/transcript.jsonl");
    link(outside() / "transcript-out.jsonl", retro() / "transcript.jsonl");
    link(outside() / "actions.yml", vault() / "folders/Loose/leaky/action-items.yml");
    // Links at two depths: here a real folder holds a linked index.md, while the next line links
    // the whole folder. For linked-folder/index.md the last path component is an ordinary file, so
    // a check of that component alone would not notice the link.
    link(outside() / "meeting/index.md", vault() / "folders/linked-meeting/index.md");
    link(outside() / "meeting", vault() / "folders/linked-folder");
    link(outside() / "picture.png", vault() / "folders/Work/picture.png");
    // The same pair for pictures: one linked file in a real folder, then a linked folder whose
    // picture is an ordinary file.
    link(outside() / "folder", vault() / "folders/Work/pictures");
    link(outside() / "note.md", vault() / "notes/leak.md");
    link(outside() / "folder", vault() / "notes/linked");

    // Index entries that name outside paths, directly or through a link.
    auto index = vault::cache::read_meetings_index(cache()).value().value();
    vault::cache::MeetingSummary evil;
    evil.id = "evil";
    evil.path = outside() / "meeting";
    evil.title = "Evil";
    // Added to the entries the fixture already has, so the index stays a working one and the
    // genuine meetings can still be found through it.
    index.meetings.insert(index.meetings.begin(), evil);
    // ASSERT macros cannot be used in a constructor. A failed write is recorded here and the test
    // still runs on.
    EXPECT_TRUE(vault::cache::write_meetings_index(cache(), index));
    vault::cache::NotesIndex notes;
    notes.rebuilt_at = "2026-06-01T00:00:00+00:00";
    // Three forms of escape: "forged" names the outside file outright, "linked" has a path inside
    // the vault that is itself a link, and "folder" passes through a linked folder on its way to
    // an ordinary file.
    for (auto [slug, path] : {std::pair{"forged", outside() / "note.md"},
                              std::pair{"linked", vault() / "notes/leak.md"},
                              std::pair{"folder", vault() / "notes/linked/note.md"}}) {
      notes.notes.push_back({slug, path, "Title", "", "2026-01-01T00:00:00+00:00",
                             "2026-01-02T00:00:00+00:00", vault::cache::NoteKind::User});
    }
    EXPECT_TRUE(vault::cache::write_notes_index(cache(), notes));
    // Must stay last: an outside file written after this point would show up as a difference in
    // the tests' final comparison.
    before_ = snapshot(outside());
  }

  // Every entry below `root`: its kind and, for a file, its bytes.
  static std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to the root, so an added, removed or renamed entry changes the map
    // just as altered bytes do. Times and permissions are not compared.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string key = e.path().lexically_relative(root).string();
      if (e.is_directory()) {
        out[key] = "<dir>";
      } else {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out[key] = text.str();
      }
    }
    return out;
  }

  // The cache root is a parameter because one test points the program at a second cache. If the
  // program cannot be run, the failure is recorded and an empty RunResult comes back, so callers
  // go on to their own checks.
  process::RunResult run(std::vector<std::string> argv, std::string input,
                         const fs::path& cache_root) {
    process::RunOptions options;
    options.argv = std::move(argv);
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()},
                   {"VELLUMIO_VAULT", vault().string()},
                   {"VELLUMIO_CACHE", cache_root.string()}};
    options.stdin_data = std::move(input);
    options.timeout = std::chrono::seconds(60);
    auto result = process::run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : process::RunResult{};
  }

  std::map<std::string, std::string> before_;
};

TEST_F(EscapeProgramTest, McpToolsReadNothingOutsideTheVault) {
  struct Call {
    const char* tool;
    Json args;
    bool error;  // the answer is an error (else a result without outside text)
  };
  // The order matters: the checks after the loop pick answers by position, 4 for the recording
  // "sam", 12 for list_images and 14 for view_image. A call inserted earlier shifts those numbers.
  const Call calls[] = {
      {"read_person", {{"slug", "spy"}}, true},
      {"find_people", {{"query", ""}}, false},
      {"read_capture", {{"rel_path", "folders/Research/leak.md"}}, true},
      {"read_recording", {{"rel_path", "folders/Calls/leak"}}, true},
      {"read_recording", {{"rel_path", "folders/Calls/sam"}}, false},
      {"read_transcript", {{"meeting_id", "s-retro"}}, false},
      {"read_meeting", {{"meeting_id", "evil"}}, true},
      {"read_meeting", {{"meeting_id", "linked-meeting"}}, true},
      {"read_meeting", {{"meeting_id", "linked-folder"}}, true},
      {"list_attendees", {{"meeting_id", "evil"}}, true},
      {"list_attendees", Json::object(), false},
      {"list_action_items", Json::object(), false},
      {"list_images", {{"dir", "folders/Work"}}, false},
      {"list_images", {{"dir", "folders/Work/pictures"}}, true},
      {"view_image", {{"dir", "folders/Work"}, {"filenames", {"picture.png"}}}, false},
      {"view_image", {{"dir", "folders/Work/pictures"}, {"filenames", {"picture.png"}}}, true},
      {"read_note", {{"slug", "forged"}}, true},
      {"read_note", {{"slug", "linked"}}, true},
      {"read_note", {{"slug", "folder"}}, true},
      {"search_notes", {{"query", std::string(kSecret)}}, false},
      {"search_meetings", {{"query", std::string(kSecret)}}, false},
  };
  // All requests go to a single server process as one block of input, one JSON object per line,
  // with the position in the table as id.
  std::string input;
  int id = 0;
  for (const auto& c : calls) {
    Json r = {{"jsonrpc", "2.0"}, {"id", id++}, {"method", "tools/call"}};
    r["params"] = {{"name", c.tool}, {"arguments", c.args}};
    input += json::dump(r) + "\n";
  }
  auto r = run({VELLUMIO_MCP_BIN}, input, cache());
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  std::vector<std::string> out;
  std::istringstream lines(r.stdout_bytes);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  // Fatal, because the loop below indexes out[k] for every call and would run past the end if an
  // answer were missing.
  ASSERT_EQ(out.size(), std::size(calls)) << r.stdout_bytes;
  for (size_t k = 0; k < std::size(calls); ++k) {
    SCOPED_TRACE(std::string(calls[k].tool) + " " + calls[k].args.dump());
    // This covers error messages as well as results. The two searches send the text as their
    // query, so their answers may not echo it either.
    EXPECT_THAT(out[k], Not(HasSubstr(kSecret)));
    Json answer = json::parse(out[k]).value();
    EXPECT_EQ(answer.contains("error"), calls[k].error) << out[k];
  }
  // The recording inside still answers; its transcript tail, a link out, is empty.
  Json sam =
      json::parse(json::parse(out[4]).value()["result"]["content"][0]["text"].get<std::string>())
          .value();
  EXPECT_EQ(sam["transcript_tail"], Json::array());
  // A tool's result is JSON text inside a string of the outer JSON, hence the two parses.
  Json images =
      json::parse(json::parse(out[12]).value()["result"]["content"][0]["text"].get<std::string>())
          .value();
  // folders/Work holds a linked picture and a linked folder; neither may be listed, and the call
  // itself still succeeds.
  EXPECT_EQ(images["images"], Json::array());
  Json viewed = json::parse(out[14]).value()["result"]["content"];
  EXPECT_EQ(viewed.size(), 1u);  // the text part only
  // The skipped entry is named by its slug, without the path it pointed to.
  EXPECT_THAT(r.stderr_bytes, HasSubstr("[mcp] notes index entry forged skipped"));
  EXPECT_EQ(snapshot(outside()), before_);
}

TEST_F(EscapeProgramTest, CliCommandsReadNothingOutsideAndTheIndexFolderLinkIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // Listing and searching exit with 0 because they leave out what leads outside, while a command
  // naming one such item exits with 1. read-transcript gets 0 although the transcript is a link.
  const Case cases[] = {
      {{"read-person", "spy"}, 1},
      {{"find-people", ""}, 0},
      {{"read-meeting", "evil"}, 1},
      {{"read-meeting", "linked-meeting"}, 1},
      {{"read-transcript", "s-retro"}, 0},
      {{"list-action-items"}, 0},
      {{"list-attendees"}, 0},
      {{"--json", "search", std::string(kSecret)}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VELLUMIO_CLI_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv, "", cache());
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stdout_bytes << r.stderr_bytes;
    // Both streams are joined, so an error message that quotes the text fails too.
    EXPECT_THAT(r.stdout_bytes + r.stderr_bytes, Not(HasSubstr(kSecret)));
  }

  // A cache whose index folder is a link to a folder of someone else's files.
  const fs::path other_cache = tmp_ / "other-cache";
  fs::create_directories(other_cache);
  fs::create_symlink(outside() / "index-dir", other_cache / "fts.idx");
  // The cache is given both as an option and in the environment with the same value, so the
  // outcome does not depend on which one wins.
  auto r = run({VELLUMIO_CLI_BIN, "--cache", other_cache.string(), "search", "anything"}, "",
               other_cache);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.stderr_bytes, HasSubstr("is a link"));
  // The refusal must leave the link in place, and the snapshot below shows that stranger.bin
  // behind it survived as well. Clearing the folder to rebuild the index would break one of the
  // two checks.
  EXPECT_TRUE(fs::is_symlink(other_cache / "fts.idx"));
  EXPECT_EQ(snapshot(outside()), before_);
}

}  // namespace
}  // namespace vellumio::mcp_core
