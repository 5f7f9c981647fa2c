// The system, link and input-simulator commands through the built program: one scripted
// headless session over a fresh home.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/system/system_commands.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request_line;

TEST(SystemProgramTest, EachCommandAnswersThroughTheProgram) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path scope = program.scope();
  // In this session the logs lie under the home's state folder, apart from the scope folder that
  // holds vault and recordings.
  const fs::path logs = program.home() / "state" / "com.vellumio.desktop" / "logs";
  // The command-line tool is expected beside the program's own binary; the snippet checked near
  // the end must name this path.
  const fs::path tool = fs::path(VELLUMIO_BIN).parent_path() / "vellumio-cli";
  // The whole session is one block of input, and answers are matched by id, so the checks below
  // need not follow the order of the requests. The log level is set first, ahead of the calls
  // whose log lines are counted later.
  std::string input =
      request_line(1, "set_log_level", {{"level", "debug"}}) + request_line(2, "get_app_dir_path") +
      request_line(3, "get_vault_dir_path") + request_line(4, "get_log_dir_path") +
      request_line(5, "open_log_dir") + request_line(6, "open_app_data_dir") +
      request_line(7, "open_vault_folder") + request_line(8, "open_recordings_folder") +
      request_line(9, "get_third_party_licenses") + request_line(10, "open_third_party_licenses") +
      request_line(11, "get_system_memory") +
      request_line(12, "open_url_checked", {{"url", "https://x.org"}}) +
      request_line(13, "open_url_checked", {{"url", "file:///etc/passwd"}}) +
      request_line(14, "initialize_inputsim") + request_line(15, "initialize_inputsim") +
      request_line(16, "cli_status") + request_line(17, "cli_path_snippet") +
      request_line(18, "uninstall_cli") +
      request_line(19, "open_url_checked",
                   {{"url", "https://meet.example/j/81?pwd=s3cr3tPass&state=n0nce#frag"}});
  auto run = program.run(input);
  // Nothing below means anything if the program failed, so this stops the test and prints its
  // error output.
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", scope.string()}}));
  EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", (scope / "vault").string()}}));
  EXPECT_EQ(run.answer(4), (json{{"id", 4}, {"ok", logs.string()}}));
  // The folders the program made at start are opened; each open is one record.
  auto opened = [&](const fs::path& p) {
    // Counts instead of searching, so a folder opened twice fails as surely as one not opened at
    // all.
    return std::count(run.lines.begin(), run.lines.end(),
                      json{{"shell", "open"}, {"path", p.string()}});
  };
  for (int id : {5, 6, 7, 8}) EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;
  EXPECT_EQ(opened(logs), 1);
  EXPECT_EQ(opened(scope), 1);
  EXPECT_EQ(opened(scope / "vault"), 1);
  EXPECT_EQ(opened(scope / "recordings"), 1);

  // The licence file ships with the build once the resources have it; either way the
  // answer is the file's text or the read error.
  const json licences = run.answer(9);
  if (licences.contains("err")) {
    EXPECT_TRUE(licences["err"].get<std::string>().starts_with(
        "Failed to read third-party licenses file: "))
        << licences;
    // Reading and opening report the same missing file with different prefixes, "read" for request
    // 9 and "open" for request 10.
    EXPECT_TRUE(run.answer(10)["err"].get<std::string>().starts_with(
        "Failed to open third-party licenses file: "));
  } else {
    EXPECT_TRUE(licences["ok"].is_string());
    EXPECT_EQ(run.answer(10), (json{{"id", 10}, {"ok", nullptr}}));
  }

  // The expected figure is computed in the test's own process with the same two functions, so it
  // fits any machine.
  EXPECT_EQ(
      run.answer(11),
      (json{{"id", 11},
            {"ok", {{"total_gb", system_memory_from_bytes(physical_memory_bytes()).total_gb}}}}));
  EXPECT_EQ(run.answer(12), (json{{"id", 12}, {"ok", nullptr}}));
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(),
                       json{{"shell", "open"}, {"url", "https://x.org"}}),
            1);
  // A refused link comes back as an error answer and does not end the session: the later requests
  // are still answered.
  EXPECT_EQ(run.answer(13), (json{{"id", 13}, {"err", "refusing to open non-http(s) URL"}}));

  EXPECT_EQ(run.answer(14), (json{{"id", 14}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(15), (json{{"id", 15}, {"ok", nullptr}}));
  // The program has ended by now, so the file holds the log of the whole session.
  const std::string log_text = testing::read_file(logs / "vellumio.log");
  auto count = [&](std::string_view text) {
    size_t n = 0;
    // Each search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = log_text.find(text); at != std::string::npos; at = log_text.find(text, at + 1))
      ++n;
    return n;
  };
  // Requests 14 and 15 are the same command. The first initialises and the second finds the work
  // done, so each message must appear once although both answers are alike.
  EXPECT_EQ(count("Inputsim initialized successfully after permission grant"), 1u);
  EXPECT_EQ(count("Inputsim already initialized"), 1u);
  EXPECT_EQ(count("open_url_checked: opening https://x.org"), 1u);
  // A meeting link is opened whole but logged without its passcode: the log goes out with
  // support requests.
  EXPECT_EQ(run.answer(19), (json{{"id", 19}, {"ok", nullptr}}));
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(),
                       json{{"shell", "open"},
                            {"url", "https://meet.example/j/81?pwd=s3cr3tPass&state=n0nce#frag"}}),
            1);
  // This matches the start of the logged link and would also pass if the query followed it. The
  // two zero counts below are what prove that neither the passcode nor the state value reached the
  // log.
  EXPECT_EQ(count("open_url_checked: opening https://meet.example/j/81"), 1u);
  EXPECT_EQ(count("s3cr3tPass"), 0u);
  EXPECT_EQ(count("n0nce"), 0u);

  // A fresh home has no ~/.local/bin: that is where the link would go (unless a link of the
  // machine's /usr/local/bin decides).
  const json status = run.answer(16)["ok"];
  ASSERT_TRUE(status.is_object()) << run.answer(16);
  // The four members are the ones read below: installed, stale, target_dir and link_path.
  EXPECT_EQ(status.size(), 4u);
  EXPECT_FALSE(status["installed"].get<bool>());
  // When a stale link is reported, the paths depend on the machine, so they are compared only when
  // there is none.
  if (!status["stale"].get<bool>()) {
    EXPECT_EQ(status["target_dir"], (program.home() / ".local" / "bin").string());
    EXPECT_EQ(status["link_path"], (program.home() / ".local" / "bin" / "vellumio").string());
  }
  EXPECT_EQ(
      run.answer(17),
      (json{{"id", 17},
            {"ok", "ln -s \"" + tool.string() +
                       "\" ~/.local/bin/vellumio   # then ensure ~/.local/bin is on $PATH"}}));
  // With nothing installed, uninstalling is not an error. It answers with a status equal to the
  // one request 16 gave, so nothing changed between the two.
  EXPECT_EQ(run.answer(18), (json{{"id", 18}, {"ok", status}}));
}

}  // namespace
}  // namespace vellumio::commands
