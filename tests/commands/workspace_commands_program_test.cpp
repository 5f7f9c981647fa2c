// The workspace identity and the onboarding folders through the real program's headless shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::raw_answer;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// Each test scripts a list of requests, lets the program answer them in one conversation and
// checks the answers afterwards. File states that a later request would overwrite have to be
// checked in the callback between two steps, not after the run.
class WorkspaceProgram : public ::testing::Test {
 protected:
  void SetUp() override { program_.mark_data_migrations_done(); }
  fs::path vault() const { return program_.scope() / "vault"; }
  fs::path identity_file() const { return vault() / ".workspace.yml"; }
  fs::path cache_copy() const { return program_.scope() / "cache" / "workspace.json"; }
  // Lies under the data home, outside the vault. It holds the most recent non-empty folder list as
  // JSON, and an empty list makes it disappear.
  fs::path buffer() const {
    return program_.data_home() / "com.vellumio.desktop" / "pending-workspace-folders.json";
  }
  // One request, then `between` once it is answered, before the next request goes in.
  static HeadlessProgram::Step step(int id, const std::string& cmd, const json& args,
                                    std::function<void()> between = {}) {
    // The second part reports false until the answer with this id has arrived. It runs the
    // callback before reporting true, so file changes are complete when the next request is sent.
    // Both captures are copies because the lambda outlives this call.
    return {request_line(id, cmd, args), [id, between](const HeadlessRun& r) {
              if (r.answer(id).is_null()) return false;
              if (between) between();
              return true;
            }};
  }

  HeadlessProgram program_{VELLUMIO_BIN};
};

TEST_F(WorkspaceProgram, ReadsTheIdentityFile) {
  const std::string parsing = "parsing .workspace.yml at " + identity_file().string();
  // Returns a callback that writes the file later, hence the copy of the text: the parameter is
  // gone by the time the callback runs.
  auto put = [this](std::string text) {
    return [this, text] { write_file(identity_file(), text); };
  };
  // Each put prepares the file for the following request, so the content written in step 1 is what
  // answer 2 reports. Step 1 itself runs with no identity file, and step 7 needs no callback
  // because nothing follows it.
  auto run = program_.converse({
      step(1, "get_workspace_identity", json::object(), put("name: Acme\ncolor: red\n")),
      step(2, "get_workspace_identity", json::object(), put("name: A\nname: B\n")),
      step(3, "get_workspace_identity", json::object(), put("")),
      step(4, "get_workspace_identity", json::object(), put("---\n")),
      step(5, "get_workspace_identity", json::object(), put("name: [a]\n")),
      step(6, "get_workspace_identity", json::object(),
           put("name: Acme\navatar: '{\"kind\":\"emoji\"}'\naccent_color: null\n")),
      step(7, "get_workspace_identity", json::object()),
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // The default name appears only when the file is missing. A file holding just a document marker
  // gives an empty name instead, as answer 5 shows.
  EXPECT_EQ(raw_answer(run, 1), R"({"name":"My Workspace","avatar":""})");
  EXPECT_EQ(raw_answer(run, 2), R"({"name":"Acme","avatar":""})");  // other keys ignored
  EXPECT_EQ(run.answer(3)["err"], parsing);                         // a key given twice
  EXPECT_EQ(run.answer(4)["err"], parsing);                         // no document at all
  EXPECT_EQ(raw_answer(run, 5), R"({"name":"","avatar":""})");      // an empty document
  EXPECT_EQ(run.answer(6)["err"], parsing);                         // not a string
  // The avatar stays a plain string even though it contains JSON, so its quotes come back escaped.
  // A null accent_color is treated as absent and its key is left out.
  EXPECT_EQ(raw_answer(run, 7), R"({"name":"Acme","avatar":"{\"kind\":\"emoji\"}"})");
}

TEST_F(WorkspaceProgram, SavesTheIdentityAndItsCacheCopy) {
  // Names that YAML would misread if written without quoting: a mapping, a comment, trimmed
  // spaces, a line break, stray quotes, and words or digits that stand for null, a boolean or a
  // number. Each must come back as the same string.
  const std::vector<std::string> names = {": x",  "#",         " leading", "null", "trailing ",
                                          "a\nb", "'quoted\"", "123",      "yes",  "~"};
  std::vector<HeadlessProgram::Step> steps = {
      step(1, "set_workspace_identity",
           {{"identity", {{"name", "Acme"}, {"avatar", ""}, {"accent_color", nullptr}}}},
           [this] {
             // Checked right after the first save, since the later ones rewrite the copy. It is
             // indented by two spaces, has no final newline and omits the null accent_color.
             EXPECT_EQ(read_file(cache_copy()), "{\n  \"name\": \"Acme\",\n  \"avatar\": \"\"\n}");
             EXPECT_EQ(read_file(identity_file()).find("accent_color"), std::string::npos);
           }),
      step(2, "get_workspace_identity", json::object()),
      step(3, "set_workspace_identity",
           {{"identity", {{"name", "Red"}, {"accent_color", "#ff0000"}, {"extra", 1}}}}),
      step(4, "get_workspace_identity", json::object()),
  };
  // Ten names take two ids each, 10 to 29, which stays clear of the fixed ids from 50 on. More
  // than twenty names would collide with them.
  int id = 10;
  for (const auto& name : names) {
    // The save sends only a name, so this also covers an identity without an avatar, which reads
    // back as an empty string.
    steps.push_back(step(id++, "set_workspace_identity", {{"identity", {{"name", name}}}}));
    steps.push_back(step(id++, "get_workspace_identity", json::object()));
  }
  // The cache copy cannot be written (a folder stands in its place): the save still succeeds.
  steps.push_back(step(50, "set_workspace_identity", {{"identity", {{"name", "Before"}}}}, [this] {
    // The file has to go first, as a folder cannot be created over it. The child keeps the folder
    // from being empty, so it cannot be cleared away by a plain remove.
    fs::remove(cache_copy());
    fs::create_directories(cache_copy() / "blocked");
  }));
  steps.push_back(step(51, "set_workspace_identity", {{"identity", {{"name", "Cached"}}}}, [this] {
    fs::remove_all(cache_copy());
    // A recognisable text in place of the copy: had the failing save touched the cache before the
    // identity file, this would be gone.
    write_file(cache_copy(), "old copy");
    // The identity file cannot be replaced: the save fails and leaves both files as they were.
    fs::rename(identity_file(), vault() / "saved.yml");
    fs::create_directories(identity_file() / "blocked");
  }));
  steps.push_back(step(52, "set_workspace_identity", {{"identity", {{"name", "Lost"}}}}));
  // The last two requests are refused while their arguments are decoded. The identity path is
  // still blocked by a folder at this point, yet the errors speak of the argument type and not of
  // the file.
  steps.push_back(step(53, "set_workspace_identity", {{"identity", {{"name", 5}}}}));
  steps.push_back(step(54, "set_workspace_identity", {{"identity", "Acme"}}));
  auto run = program_.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_EQ(raw_answer(run, 2), R"({"name":"Acme","avatar":""})");
  // The request had no avatar and carried an unknown key: the first is filled in as empty, the
  // second is dropped, and a set accent_color is returned.
  EXPECT_EQ(raw_answer(run, 4), R"({"name":"Red","avatar":"","accent_color":"#ff0000"})");
  // Starts over at the first id so that the loop walks the answers in the order the requests were
  // queued: a save, then its read.
  id = 10;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run.answer(id++)["ok"], nullptr);
    // Compares whole objects, so an extra key such as accent_color would fail as well as an
    // altered name.
    EXPECT_EQ(run.answer(id++)["ok"], (json{{"name", name}, {"avatar", ""}}));
  }
  EXPECT_EQ(run.answer(50)["ok"], nullptr);
  EXPECT_EQ(run.answer(51)["ok"], nullptr);
  EXPECT_TRUE(run.answer(52).contains("err")) << run.answer(52);
  // The folder and its child survive the failed save, so the program did not clear the path to
  // make room for its file.
  EXPECT_TRUE(fs::is_directory(identity_file() / "blocked"));
  EXPECT_EQ(read_file(cache_copy()), "old copy");
  EXPECT_EQ(run.answer(53)["err"],
            "invalid args `identity` for command `set_workspace_identity`: invalid type: integer "
            "`5`, expected a string");
  EXPECT_EQ(run.answer(54)["err"],
            "invalid args `identity` for command `set_workspace_identity`: invalid type: string "
            "\"Acme\", expected struct WorkspaceIdentity");
}

TEST_F(WorkspaceProgram, SetsUpOnboardingFolders) {
  // The tint comes in two accepted forms, a bare string and an object whose single key is the
  // colour with a null value. Both are saved as the bare name, and the unknown note is dropped.
  const json two =
      json::array({{{"name", "Clients"}, {"lucide", "users"}, {"tint", "gray"}, {"position", 0}},
                   {{"name", "Research"},
                    {"lucide", "flask"},
                    {"tint", {{"blue", nullptr}}},
                    {"position", 1},
                    {"note", "ignored"}}});
  // The first two requests must fail while being decoded: one lacks a tint, the other has position
  // 9223372036854775808, one above the largest signed 64-bit value. The unsigned suffix keeps that
  // number an integer in the JSON sent.
  auto run = program_.converse({
      step(1, "setup_workspace_folders",
           {{"folders", json::array({{{"name", "NoTint"}, {"lucide", "x"}, {"position", 0}}})}},
           [this] { EXPECT_FALSE(fs::exists(buffer())); }),
      step(2, "setup_workspace_folders",
           {{"folders", json::array({{{"name", "Big"},
                                      {"lucide", "x"},
                                      {"tint", "red"},
                                      {"position", 9223372036854775808ull}}})}}),
      step(3, "setup_workspace_folders", {{"folders", two}},
           [this] {
             // Read before step 4, whose empty list removes the buffer again.
             EXPECT_EQ(read_file(buffer()),
                       "[\n  {\n    \"name\": \"Clients\",\n    \"lucide\": \"users\",\n"
                       "    \"tint\": \"gray\",\n    \"position\": 0\n  },\n  {\n"
                       "    \"name\": \"Research\",\n    \"lucide\": \"flask\",\n"
                       "    \"tint\": \"blue\",\n    \"position\": 1\n  }\n]");
           }),
      step(4, "setup_workspace_folders", {{"folders", json::array()}},
           [this] {
             EXPECT_FALSE(fs::exists(buffer()));
             // The buffer cannot be written (a folder stands in its place).
             fs::create_directories(buffer() / "blocked");
           }),
      step(5, "setup_workspace_folders",
           {{"folders",
             json::array(
                 {{{"name", "Later"}, {"lucide", ""}, {"tint", "green"}, {"position", 2}}})}}),
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"],
            "invalid args `folders` for command `setup_workspace_folders`: missing field `tint`");
  // The refused request created no folder either, so decoding fails before any part of the list is
  // applied.
  EXPECT_FALSE(fs::exists(vault() / "folders" / "NoTint"));
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `folders` for command `setup_workspace_folders`: invalid type: integer "
            "`9223372036854775808`, expected i64");
  // The answer is the number of folders set up: 2 here, 0 for the empty list and 1 for the last
  // request.
  EXPECT_EQ(run.answer(3)["ok"], 2);
  // Read after the whole conversation, so these also show that the empty list of step 4 cleared
  // the buffer but left the existing folders in the vault.
  EXPECT_NE(read_file(vault() / "folders/Clients/index.md").find("tint: gray"), std::string::npos);
  EXPECT_NE(read_file(vault() / "folders/Research/index.md").find("tint: blue"), std::string::npos);
  EXPECT_EQ(run.answer(4)["ok"], 0);
  // The buffer is only a side record: with its path blocked, the request still succeeds and the
  // folder is created in the vault.
  EXPECT_EQ(run.answer(5)["ok"], 1);
  EXPECT_TRUE(fs::exists(vault() / "folders/Later/index.md"));
  EXPECT_TRUE(fs::is_directory(buffer() / "blocked"));
}

}  // namespace
}  // namespace vellumio::commands
