// The built desktop program driven through pipes with VELLUMIO_SHELL=headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/process.h"

// Starts the built program with a home directory of its own, feeds it one JSON request per line
// and checks the JSON lines it writes, the files it leaves and its exit status. Most tests go
// through `run`, which hands over the whole input at once, so answers are looked up by id once the
// process has ended. The signal test needs a process that is still alive and spawns one by hand.
// Runs within one test share the fixture's directory, so a later run sees what an earlier one
// left.
extern char** environ;

namespace vellumio::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Program {
  int status = -1;
  std::vector<json> lines;
  std::string err;

  // The answer to request `id` (null JSON when none).
  json answer(const json& id) const {
    // Ids compare by JSON type as well as value, so the string "s" and a number never match. The
    // first match wins.
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return l;
    // The result is a non-const temporary, so `answer(7)["err"]` on a missing answer gives null
    // and fails the comparison instead of throwing.
    return nullptr;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  fs::path data_home() const { return tmp / "data"; }
  fs::path scope() const { return data_home() / "com.vellumio.desktop" / "users" / "anon"; }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"VELLUMIO_SHELL", "headless"},
            {"HOME", tmp.path().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_STATE_HOME", (tmp / "state").string()},
            {"XDG_CONFIG_HOME", (tmp / "config").string()}};
  }

  // Uses EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function with a
  // result. A failed run comes back as a default Program, with status -1.
  Program run(const std::string& input) const {
    process::RunOptions o;
    o.argv = {VELLUMIO_BIN};
    o.env = env();
    o.stdin_data = input;
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    EXPECT_TRUE(r.has_value());
    Program p;
    if (!r) return p;
    p.status = r->exit_code.value_or(-1);
    p.err = r->stderr_bytes;
    std::stringstream out(r->stdout_bytes);
    for (std::string line; std::getline(out, line);) {
      // With exceptions off, a bad line parses to a discarded value. It fails the test here, is
      // still stored, and is passed over by `answer`, since it contains no "id".
      auto j = json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
      p.lines.push_back(j);
    }
    return p;
  }

  vellumio::testing::TempDir tmp;
};

// The last request has no newline after it and must still be answered before the exit line.
TEST_F(ProgramTest, AnswersErrorsAndExitsOnEndOfInput) {
  auto p =
      run("{\"id\":1,\"cmd\":\"no_such_command\"}\n"
          "{\"id\":2,\"cmd\":\"get_note\",\"args\":{\"note_id\":\"x\"}}\n"
          "this is not json\n"
          "[1,2]\n"
          "{\"id\":\"s\",\"cmd\":5}\n"
          "{\"id\":3,\"cmd\":\"search_sessions\",\"args\":{\"query\":\"\"}}\n"
          "{\"id\":4,\"cmd\":\"search_sessions\",\"args\":{\"query\":\"a\",\"limit\":-1}}");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.answer(1), json({{"id", 1}, {"err", "Command no_such_command not found"}}));
  // The argument was sent as note_id; only the camel-case noteId is accepted.
  EXPECT_EQ(p.answer(2)["err"],
            "invalid args `noteId` for command `get_note`: command get_note missing required "
            "key noteId");
  EXPECT_EQ(p.answer(3)["ok"], json::array());
  EXPECT_EQ(p.answer(4)["err"],
            "invalid args `limit` for command `search_sessions`: invalid value: integer `-1`, "
            "expected u64");
  EXPECT_EQ(p.answer("s")["err"], "bad request: `cmd` must be a string");
  // Two inputs give no usable id, the plain text and the array, and are answered with a null id.
  // The request with a numeric cmd is malformed too but keeps its id "s", so it is not counted.
  int bad = 0;
  for (const auto& l : p.lines)
    if (l.contains("id") && l["id"].is_null()) {
      ++bad;
      EXPECT_TRUE(l["err"].get<std::string>().starts_with("bad request: ")) << l;
    }
  EXPECT_EQ(bad, 2);
  ASSERT_FALSE(p.lines.empty());
  EXPECT_EQ(p.lines.back(), json({{"shell", "exit"}, {"code", 0}}));
}

// The note is written before the program starts. Request 3 must leave it untouched, or the move in
// request 4 would fail; that move also has to create the archive folder, as only work exists.
TEST_F(ProgramTest, GetsAndMovesNotesOfAVault) {
  fs::path folders = scope() / "vault" / "folders";
  fs::create_directories(folders / "work");
  vellumio::testing::write_file(folders / "work" / "plan.md",
                                "---\nkind: page\ndisplay_name: The plan\n---\n\nStep one.\n");
  auto p = run(
      "{\"id\":1,\"cmd\":\"get_note\",\"args\":{\"noteId\":\"plan\"}}\n"
      "{\"id\":2,\"cmd\":\"get_note\",\"args\":{\"noteId\":\"nothing\"}}\n"
      "{\"id\":3,\"cmd\":\"move_note\",\"args\":{\"noteId\":\"plan\",\"newFolderId\":\"../out\"}}\n"
      "{\"id\":4,\"cmd\":\"move_note\",\"args\":{\"noteId\":\"plan\",\"newFolderId\":\"archive\"}}"
      "\n"
      "{\"id\":5,\"cmd\":\"move_note\",\"args\":{\"noteId\":\"gone\",\"newFolderId\":\"archive\"}}"
      "\n");
  EXPECT_EQ(p.status, 0);
  json got = p.answer(1)["ok"];
  EXPECT_EQ(got["id"], "plan");
  EXPECT_EQ(got["title"], "The plan");
  EXPECT_EQ(got["folder_id"], "work");
  // The front matter says page, but the answer reports user.
  EXPECT_EQ(got["kind"], "user");
  EXPECT_EQ(got["markdown"], "Step one.\n");
  EXPECT_EQ(p.answer(2)["err"], "Note 'nothing' not found");
  EXPECT_EQ(p.answer(3)["err"], "Failed to move note: invalid folder_id: ../out");
  json moved = p.answer(4)["ok"];
  EXPECT_EQ(moved["id"], "plan");
  EXPECT_EQ(moved["folder_id"], "archive");
  EXPECT_TRUE(fs::exists(folders / "archive" / "plan.md"));
  EXPECT_FALSE(fs::exists(folders / "work" / "plan.md"));
  EXPECT_EQ(p.answer(5)["err"], "Failed to move note: Note 'gone' not found");
}

// HOME is the temporary directory, so the link goes into its .local/bin and not into that of
// whoever runs the tests.
TEST_F(ProgramTest, InstallsTheCommandLineToolLink) {
  fs::path bin = tmp / ".local" / "bin";
  fs::create_directories(bin);
  auto p = run("{\"id\":1,\"cmd\":\"install_cli\"}\n");
  json state = p.answer(1)["ok"];
  fs::path tool = fs::path(VELLUMIO_BIN).parent_path() / "vellumio-cli";
  EXPECT_EQ(state, json({{"installed", true},
                         {"link_path", (bin / "vellumio").string()},
                         {"target_dir", bin.string()},
                         {"stale", false}}));
  EXPECT_EQ(fs::read_symlink(bin / "vellumio"), tool);

  // A link to another program is replaced; a regular file is left alone.
  fs::remove(bin / "vellumio");
  fs::create_symlink("/somewhere/else", bin / "vellumio");
  EXPECT_EQ(run("{\"id\":1,\"cmd\":\"install_cli\"}\n").answer(1)["ok"]["installed"], true);
  EXPECT_EQ(fs::read_symlink(bin / "vellumio"), tool);
  // The link has to go first: a plain write to this path would follow it and overwrite the built
  // tool.
  fs::remove(bin / "vellumio");
  vellumio::testing::write_file(bin / "vellumio", "mine");
  EXPECT_EQ(run("{\"id\":1,\"cmd\":\"install_cli\"}\n").answer(1)["err"],
            (bin / "vellumio").string() +
                " exists and is not a link \u2014 it is left alone: move or rename it, then "
                "press Install again");
  EXPECT_EQ(vellumio::testing::read_file(bin / "vellumio"), "mine");
}

// SIGTERM ends the program as the tray's quit does: the exit line and status 0.
TEST_F(ProgramTest, TerminationSignalExitsInOrder) {
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 at 0 and
  // 1 do not carry the flag.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (auto& [k, v] : env()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because its growth moves the strings and
  // would leave earlier pointers dangling.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = VELLUMIO_BIN;
  char* argv[] = {prog.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // While this process holds a write end, the read loop after the signal would never see end of
  // file.
  close(out[1]);
  // Wait for the answer so that the shell is surely reading.
  std::string req = "{\"id\":1,\"cmd\":\"no_such_command\"}\n";
  ASSERT_EQ(write(in[1], req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string output;
  char buf[4096];
  // A read may return part of a line, so the pieces are gathered until the id shows up.
  while (output.find("\"id\":1") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    output.append(buf, n);
  }
  // The write end of the program's input stays open until it has been reaped, so the exit is
  // caused by the signal and not by end of input.
  kill(pid, SIGTERM);
  // Reading to the end before waitpid keeps the program from blocking on a full pipe while this
  // side waits for it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  close(out[0]);
  // Dying from an unhandled SIGTERM would make this false, even if the output looked right.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(output.ends_with("{\"shell\":\"exit\",\"code\":0}\n")) << output;
}

}  // namespace
}  // namespace vellumio::app
