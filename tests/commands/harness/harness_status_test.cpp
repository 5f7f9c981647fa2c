// The outside agent program's status with fake "claude" programs and fake login shells on a
// temporary search path.
#include "commands/harness/harness_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::harness {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using vellumio::harness::harness_environment;
using vellumio::harness::harness_unavailable_message;
using vellumio::harness::ProbeInputs;

// The body runs under /bin/sh and the parent folders are made on demand, so a test can name a
// script in a folder that does not exist yet.
void write_script(const fs::path& p, std::string_view body) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  // Sets the mode to exactly 0750. The probes start these files as programs, which needs the
  // owner's execute bit.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A fake "claude" printing `output` for --version.
void write_claude(const fs::path& dir, std::string_view output) {
  // The output sits between single quotes, so it must not contain one. Passing it through '%s'
  // keeps percent signs and backslashes as they are and adds no newline. The script ignores its
  // arguments and prints the same text for all of them.
  write_script(dir / "claude", "printf '%s' '" + std::string(output) + "'");
}

// Builds a small world for one probe: a fake login shell prints a search path, and that path leads
// to a folder which may or may not hold a fake "claude". GoogleTest makes a new fixture object for
// every test, so no scripts carry over between tests.
class HarnessStatusTest : public ::testing::Test {
 protected:
  // Only names the folder. A test that never creates it has a search path leading nowhere, which
  // counts as no program.
  fs::path bin() const { return dir_ / "bin"; }
  // A login shell that prints `path` as its PATH.
  fs::path shell_printing(std::string_view path) const {
    // Every call writes the same file, so the latest path wins. A test that calls inputs() and
    // then this function replaces the shell that inputs() wrote.
    fs::path shell = dir_ / "shell";
    write_script(shell, "printf '%s' '" + std::string(path) + "'");
    return shell;
  }
  // The colons around the folder add empty pieces to the path, which the search has to get past.
  // With own_path unset, a program that is found can only have come through the login shell. The
  // limit is long so that a slow machine does not turn an ordinary probe into a timeout.
  ProbeInputs inputs(std::map<std::string, std::string> env = {}) const {
    return {.shell = shell_printing("::" + bin().string() + "::"),
            .own_path = std::nullopt,
            .environment = std::move(env),
            .time_limit = std::chrono::seconds(20)};
  }

  testing::TempDir dir_;
};

// The cases fix an order of precedence: a missing program gives no_binary, then an old version
// gives outdated, then a set key gives api_key_shadowing, and otherwise the record is ready. The
// credential source follows the keys alone, whatever the readiness.
TEST_F(HarnessStatusTest, VersionOutputsAndKeysDecideTheRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> claude_output;  // none: no program on the search path
    std::map<std::string, std::string> env;
    // Stays empty when the output has no usable version. Such a program still counts as ready, not
    // as outdated.
    std::optional<std::string> version;
    std::string readiness;
    std::string credential_source;
  };
  // The key is set to an empty text on purpose: its presence in the environment counts, not its
  // value.
  const std::map<std::string, std::string> none, api_key = {{"ANTHROPIC_API_KEY", ""}},
                                                 token = {{"ANTHROPIC_AUTH_TOKEN", "t"}};
  // Versions compare piece by piece as numbers. 2.1.99 is older than 2.1.224 because 99 is less
  // than 224, though as text "99" would sort after "224". 2.2 is newer because its second piece
  // already decides, with no third piece needed.
  const Case cases[] = {
      {"no program", std::nullopt, none, std::nullopt, "no_binary", "subscription"},
      {"no program, key set", std::nullopt, api_key, std::nullopt, "no_binary",
       "api_key_shadowing"},
      {"current", "2.1.224 (Claude Code)\n", none, "2.1.224", "ready", "subscription"},
      {"current, empty key", "2.1.224 (Claude Code)\n", api_key, "2.1.224", "api_key_shadowing",
       "api_key_shadowing"},
      {"older", "2.1.99", none, "2.1.99", "outdated", "subscription"},
      {"older, token set: the version comes first", "2.1.99", token, "2.1.99", "outdated",
       "api_key_shadowing"},
      {"newer minor", "2.2", none, "2.2", "ready", "subscription"},
      {"newer major", "claude 3.0.0", none, "3.0.0", "ready", "subscription"},
      {"pre-release counts as 2.1.224.1", "2.1.224-beta.1", none, "2.1.224-beta.1", "ready",
       "subscription"},
      {"dotted piece starting with a letter", "v1.0.0 build", none, std::nullopt, "ready",
       "subscription"},
      {"no output", "", none, std::nullopt, "ready", "subscription"},
      {"no dotted piece", "claude 2", none, std::nullopt, "ready", "subscription"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the "claude" of the case before, which would otherwise be found by a case that wants
    // no program.
    fs::remove_all(bin());
    fs::create_directories(bin());
    if (c.claude_output) write_claude(bin(), *c.claude_output);
    auto records = harness_status(inputs(c.env));
    // Must stop the test on failure, as the next line takes a reference to the first record.
    ASSERT_EQ(records.size(), 1u);  // never a record for "codex"
    const HarnessStatus& r = records[0];
    EXPECT_EQ(r.backend_id, "claude_code");
    EXPECT_EQ(r.binary, "claude");
    EXPECT_EQ(r.min_version, "2.1.224");
    if (c.claude_output)
      EXPECT_EQ(r.path, (bin() / "claude").string());
    else
      EXPECT_EQ(r.path, std::nullopt);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.readiness, c.readiness);
    EXPECT_EQ(r.credential_source, c.credential_source);
  }
}

TEST_F(HarnessStatusTest, RecordMembersInOrderWithNulls) {
  // The ordered type keeps members in the order they were added, where plain json would sort them
  // by name and hide a change of order. The bin folder does not exist in this test, hence the null
  // path and version.
  nlohmann::ordered_json j = harness_status(inputs())[0];
  EXPECT_EQ(
      j.dump(),
      R"({"backend_id":"claude_code","binary":"claude","path":null,"version":null,)"
      R"("min_version":"2.1.224","readiness":"no_binary","credential_source":"subscription"})");
}

TEST_F(HarnessStatusTest, DirectoryNamedClaudeIsPassedOver) {
  // The name matches but it is a folder, so the search has to move on to the next piece of the
  // path instead of stopping at the first match.
  fs::create_directories(bin() / "claude");
  fs::path second = dir_ / "bin2";
  write_claude(second, "2.1.300");
  ProbeInputs in = inputs();
  // Overwrites the script that inputs() has just written, so both folders are now on the path, the
  // unusable one first.
  in.shell = shell_printing(bin().string() + ":" + second.string());
  auto r = harness_status(in)[0];
  EXPECT_EQ(r.path, (second / "claude").string());
  EXPECT_EQ(r.version, "2.1.300");
  EXPECT_EQ(r.readiness, "ready");
}

// Whatever keeps the login shell from giving a path, the program's own PATH serves; a probe
// program that never ends is given up at the limit.
TEST_F(HarnessStatusTest, UnusableLoginShellFallsBackToOwnPath) {
  // The program lies only on the path given as own_path. None of the shells below prints that
  // folder, so finding it proves the fallback.
  write_claude(bin(), "2.1.224");
  const fs::path no_slash = dir_ / "no-slash", endless = dir_ / "endless";
  write_script(no_slash, "printf 'nothing here'");
  write_script(endless, "sleep 600");
  struct Case {
    const char* name;
    fs::path shell;
    // A piece of the log line expected after the shell's path. The "300 ms" in the last case has
    // to agree with the time limit set in the loop.
    std::string logged;
  };
  const Case cases[] = {
      {"cannot be started", dir_ / "missing-shell", "failed: starting "},
      {"no slash in its output", no_slash, "produced no usable PATH"},
      {"never ends", endless, "failed: no answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the probe runs in order to catch its lines, and starts empty for each
    // case.
    log::CaptureSink sink;
    ProbeInputs in{.shell = c.shell.string(),
                   .own_path = bin().string(),
                   .time_limit = std::chrono::milliseconds(300)};
    auto r = harness_status(in)[0];
    EXPECT_EQ(r.path, (bin() / "claude").string());
    // The version is left unchecked: the short limit applies to the version check as well, and a
    // check that runs out of time still gives ready.
    EXPECT_EQ(r.readiness, "ready");
    bool seen = false;
    // One matching line is enough, so other log lines may come before or after it.
    for (const auto& line : sink.lines())
      seen |= line.text.starts_with("[harness] login shell " + c.shell.string()) &&
              line.text.find(c.logged) != std::string::npos;
    EXPECT_TRUE(seen);
  }
  // Neither path: an empty search path finds nothing.
  ProbeInputs in{.shell = (dir_ / "missing-shell").string(), .own_path = std::nullopt};
  EXPECT_EQ(harness_status(in)[0].readiness, "no_binary");
}

TEST_F(HarnessStatusTest, VersionCheckThatNeverEndsGivesNoVersion) {
  write_script(bin() / "claude", "sleep 600");
  ProbeInputs in = inputs();
  // The same limit also covers the fake login shell, which must answer within it. There is no
  // own_path to fall back on, so a late shell would give no_binary.
  in.time_limit = std::chrono::milliseconds(300);
  auto r = harness_status(in)[0];
  EXPECT_EQ(r.path, (bin() / "claude").string());
  EXPECT_EQ(r.version, std::nullopt);
  // A program whose version cannot be learned is still offered for use, with its path reported.
  EXPECT_EQ(r.readiness, "ready");
}

// Whether a run may be handed to the outside agent program, and what the user reads when not.
TEST_F(HarnessStatusTest, EnvironmentReadinessAndItsMessages) {
  namespace r = vellumio::harness::readiness;
  const std::map<std::string, std::string> none, empty_token = {{"ANTHROPIC_AUTH_TOKEN", ""}},
                                                 api_key = {{"ANTHROPIC_API_KEY", "k"}};
  struct Case {
    const char* name;
    std::string backend;
    bool program;  // a "claude" on the login shell's path
    std::map<std::string, std::string> env;
    vellumio::harness::HarnessReadiness expected;
  };
  // As in the full record, a missing program outranks a set key. The last two cases do have a
  // program on the path, so NoBinary there comes from the backend id alone.
  const Case cases[] = {
      {"ready", "claude_code", true, none, r::Ready{}},
      {"no program", "claude_code", false, none, r::NoBinary{}},
      {"no program, token set", "claude_code", false, empty_token, r::NoBinary{}},
      {"empty token still shadows", "claude_code", true, empty_token, r::ApiKeyShadowing{}},
      {"api key shadows", "claude_code", true, api_key, r::ApiKeyShadowing{}},
      {"other backend is never probed", "codex", true, none, r::NoBinary{}},
      {"backend ids compare exactly", "Claude_Code", true, none, r::NoBinary{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin());
    fs::create_directories(bin());
    // An old version: the readiness check reads no version, so it never says Outdated.
    if (c.program) write_claude(bin(), "1.0.0");
    EXPECT_EQ(harness_environment(c.backend, inputs(c.env)), c.expected);
  }
  // The process's own PATH when the login shell gives nothing.
  write_claude(bin(), "2.1.224");
  ProbeInputs own{.shell = (dir_ / "missing-shell").string(), .own_path = bin().string()};
  EXPECT_EQ(harness_environment("claude_code", own),
            vellumio::harness::HarnessReadiness(r::Ready{}));
  // Only own_path changes between the two checks, so the step from Ready to NoBinary is due to it.
  own.own_path = std::nullopt;
  EXPECT_EQ(harness_environment("claude_code", own),
            vellumio::harness::HarnessReadiness(r::NoBinary{}));

  // Each text completes the same opening sentence. Outdated takes the installed version first and
  // the needed one second, and the number in RateLimited does not appear in its text. Ready has a
  // text too, for an agent that was available at the start and failed later.
  const std::pair<vellumio::harness::HarnessReadiness, std::string> messages[] = {
      {r::NoBinary{},
       "no coding agent was found on this computer. Install one and press Recheck in Settings "
       "\u2192 Advanced, or switch the local agent runtime off there to use the chosen language "
       "model."},
      {r::Outdated{"2.1.3", "2.1.224"},
       "the installed agent is v2.1.3; Vellumio needs v2.1.224 or newer to stream results. "
       "Update it and press Recheck in Settings \u2192 Advanced."},
      {r::NotAuthenticated{},
       "the agent is installed but signed out. Sign in to it once in a terminal, then press "
       "Recheck in Settings \u2192 Advanced."},
      {r::ApiKeyShadowing{},
       "ANTHROPIC_API_KEY is set in your environment. It takes priority over your subscription, "
       "so runs would bill your API account instead. Unset it and restart Vellumio."},
      {r::RateLimited{1700000000},
       "your agent's usage window is exhausted. It resumes when the window resets, or you can "
       "switch runtime in Settings \u2192 Advanced."},
      {r::Ready{}, "the agent became unavailable mid-run."},
  };
  for (const auto& [readiness, reason] : messages)
    EXPECT_EQ(harness_unavailable_message(readiness), "This run didn't start because " + reason);
  // Called without probe inputs, this would look at the real machine for "claude_code". With
  // "codex" nothing is probed, so the result is the same everywhere.
  EXPECT_EQ(harness_unavailable_message(harness_environment("codex")),
            "This run didn't start because no coding agent was found on this computer. Install "
            "one and press Recheck in Settings \u2192 Advanced, or switch the local agent "
            "runtime off there to use the chosen language model.");
}

// The token is the first piece between white space that begins with a digit and contains a dot. In
// "v2.0.1 2" the first piece begins with a letter and the second has no dot, so there is none.
TEST(HarnessDetect, VersionToken) {
  EXPECT_EQ(version_token("2.1.224 (Claude Code)"), "2.1.224");
  EXPECT_EQ(version_token("Claude\u00A0Code\u20032.0.1\n"), "2.0.1");  // Unicode white space
  EXPECT_EQ(version_token("v2.0.1 2"), std::nullopt);
  // The literal is split because a \x escape takes every hex digit that follows and would swallow
  // the 1.
  EXPECT_EQ(version_token("\xFF"
                          "1.2"),
            std::nullopt);  // U+FFFD first: not a digit
  EXPECT_EQ(version_token(""), std::nullopt);
}

}  // namespace
}  // namespace vellumio::commands::harness
