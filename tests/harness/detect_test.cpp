// Detection of the outside agent program: fake login shells written as small scripts, search
// paths over real folders, environment maps, version order and the readiness rule.
#include "harness/detect.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The execute bit matters: without it the fake shell could not be started, and a case would fail
// for the wrong reason. Setting owner_all replaces whatever mode the new file had.
void write_script(const fs::path& p, std::string_view body) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(p, fs::perms::owner_all);
}

// The debug lines this area logged while the sink was alive.
std::vector<std::string> harness_lines(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& line : sink.lines())
    if (line.text.starts_with("[harness]")) out.push_back(line.text);
  return out;
}

// Sets or removes a variable of this test process for one scope.
class ScopedVariable {
 public:
  // Keeps the name pointer without copying the text, so it must outlive the object; the callers
  // here pass string literals. A null value means that the variable is removed for the scope.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because a later setenv may invalidate what getenv returned. No saved
    // value means the variable was unset, which differs from set but empty.
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Objects for the same variable must end in reverse order of creation, as locals do; otherwise
  // an inner value would be put back last.
  ~ScopedVariable() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LoginShellPath, OutputDecidesAndExitStatusDoesNot) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;                   // the fake shell's script; empty: no such file
    std::optional<std::string> path;    // what comes back
    std::optional<std::string> logged;  // the one debug line, after the shell's name
  };
  // The first case exits with 3 and still yields its path. A result needs a slash, so an error
  // message printed by the shell is not taken for a search path. The byte \377 is not valid UTF-8
  // and comes back as U+FFFD, three bytes long. In the argument case, a wrong call makes the
  // script exit without output, so no path comes back and the comparison fails.
  const Case cases[] = {
      {"path with a line feed, non-zero exit", "printf '/opt/x/bin:/usr/bin\\n'; exit 3",
       "/opt/x/bin:/usr/bin", std::nullopt},
      {"white space around, error output ignored",
       "echo 'greeting /etc/motd' >&2; printf ' \\t/usr/bin \\n'", "/usr/bin", std::nullopt},
      // The shell gets exactly "-lic" and the command, reads the null device, and the command
      // prints this process's PATH.
      {"arguments and input",
       "[ $# = 2 ] && [ \"$1\" = -lic ] || exit 1\n"
       "printf '%s|' \"$(readlink /proc/self/fd/0)\"; eval \"$2\"",
       "/dev/null|" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), std::nullopt},
      {"no slash in the output", "echo 'zsh: command not found: printf'", std::nullopt,
       " produced no usable PATH"},
      {"nothing printed", "exit 0", std::nullopt, " produced no usable PATH"},
      {"invalid bytes replaced", "printf '/a\\377b'",
       "/a\xEF\xBF\xBD"
       "b",
       std::nullopt},
      {"cannot be started", "", std::nullopt, " failed: starting "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path shell = dir / ("shell" + std::to_string(n++));
    // With an empty body no file is written, so the start itself fails; that differs from a script
    // that runs and prints nothing.
    if (!c.body.empty()) write_script(shell, c.body);
    log::CaptureSink sink;
    // The limit is far above what these scripts need, so a busy machine does not turn a case into
    // a timeout.
    EXPECT_EQ(detect_login_shell_path(shell.string(), 20s), c.path);
    auto lines = harness_lines(sink);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      // Compares the beginning alone, since the system's reason for a failed start may follow.
      EXPECT_TRUE(lines[0].starts_with("[harness] login shell " + shell.string() + *c.logged))
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(LoginShellPath, UnsetShellMeansZsh) {
  // Where the fallback shell is installed it would really run and could return a path, so the
  // failure expected below would not occur.
  if (fs::exists(kFallbackLoginShell)) GTEST_SKIP() << "this machine has " << kFallbackLoginShell;
  ScopedVariable shell("SHELL", nullptr);
  log::CaptureSink sink;
  EXPECT_EQ(detect_login_shell_path(), std::nullopt);
  auto lines = harness_lines(sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[harness] login shell /bin/zsh failed: ")) << lines[0];
}

TEST(LoginShellPath, ShellVariableNamesTheShell) {
  TempDir dir;
  write_script(dir / "sh", "printf /from/variable");
  // The temporary path string lives until the end of this statement, which is enough because
  // setenv copies the value.
  ScopedVariable shell("SHELL", (dir / "sh").c_str());
  EXPECT_EQ(detect_login_shell_path(), "/from/variable");
  EXPECT_EQ(login_shell_variable(), (dir / "sh").string());
  // Saves the script's path as the old value and puts it back first; the object above then
  // restores the original. A value with an invalid byte is treated like an unset variable.
  ScopedVariable bad("SHELL", "/bin/\xFFsh");
  EXPECT_EQ(login_shell_variable(), std::nullopt);
}

// A shell that never ends is given up at the limit: it and what it started are killed, and
// nothing is left for this process to reap.
TEST(LoginShellPath, SleepingShellIsKilledAtTheLimit) {
  TempDir dir;
  const fs::path shell = dir / "sleepy";
  // The script records its own process id and that of a background sleep, then waits. Killing the
  // shell alone would leave the sleep running, which the second id makes visible.
  write_script(shell, "echo $$ > '" + (dir / "shell.pid").string() + "'\n" +
                          "sleep 60 & echo $! > '" + (dir / "child.pid").string() + "'\n" + "wait");
  log::CaptureSink sink;
  // Three seconds leave time to write both id files, yet are far shorter than the 60-second sleep.
  EXPECT_EQ(detect_login_shell_path(shell.string(), 3s), std::nullopt);
  auto lines = harness_lines(sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[harness] login shell " + shell.string() + " failed: no answer within 3000 ms");

  // Checked before reading, because std::stoi throws on empty text.
  ASSERT_TRUE(fs::exists(dir / "shell.pid") && fs::exists(dir / "child.pid"));
  const pid_t shell_pid = std::stoi(read_file(dir / "shell.pid"));
  const pid_t child_pid = std::stoi(read_file(dir / "child.pid"));
  errno = 0;
  // waitpid would return 0 for a child still running and its id for one waiting to be reaped; -1
  // with ECHILD means this process no longer has such a child.
  EXPECT_EQ(waitpid(shell_pid, nullptr, WNOHANG), -1);  // already reaped
  EXPECT_EQ(errno, ECHILD);
  // The sleep was not ours to reap: it was killed with the shell's group and is gone, or a
  // zombie waiting for whoever adopted it (a busy machine may take a moment to finish it off;
  // unkilled, it would sleep on for a minute).
  const fs::path stat = fs::path("/proc") / std::to_string(child_pid) / "stat";
  EXPECT_TRUE(vellumio::testing::eventually(
      [&] {
        std::ifstream in(stat);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        // The program name in this line stands in parentheses and may itself contain spaces or
        // ")", so the state letter is found two characters after the last one.
        size_t paren = s.rfind(')');
        return !in || paren == std::string::npos || s.substr(paren + 2, 1) == "Z";
      },
      20s));
}

// "printf nothing" has no slash in its output, so that shell gives no path and the process's own
// PATH is used. With neither, the result is an empty string, not a null value.
TEST(SearchPath, LoginShellThenOwnPathThenNothing) {
  TempDir dir;
  write_script(dir / "good", "printf /login/bin");
  write_script(dir / "bad", "printf nothing");
  EXPECT_EQ(program_search_path((dir / "good").string(), "/own/bin", 20s), "/login/bin");
  EXPECT_EQ(program_search_path((dir / "bad").string(), "/own/bin", 20s), "/own/bin");
  EXPECT_EQ(program_search_path((dir / "bad").string(), std::nullopt, 20s), "");
}

TEST(FindClaudeBinary, FirstRegularFileWins) {
  TempDir dir;
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d", e = dir / "e";
  for (const auto& p : {a, b, c, d, e}) fs::create_directories(p);
  // Has the right name but is not a regular file, so the search must go on to the next folder.
  fs::create_directories(b / "claude");        // a folder of that name
  write_file(c / "claude", "not executable");  // the execute bit is not examined
  write_file(dir / "real-claude", "x");
  // A link to a regular file counts, and the path returned is that of the link, not of its target.
  fs::create_symlink(dir / "real-claude", d / "claude");
  fs::create_symlink(dir / "nowhere", e / "claude");  // dangling
  struct Case {
    std::string search_path;
    std::optional<fs::path> found;
  };
  // In the second case the empty first piece is passed over, the link in e leads nowhere, and d is
  // reached before c. A folder that does not exist does not stop the search either.
  const Case cases[] = {
      {a.string() + "::" + b.string() + ":" + c.string(), c / "claude"},
      {":" + e.string() + ":" + d.string() + ":" + c.string() + ":", d / "claude"},
      {a.string() + ":" + b.string() + ":" + e.string(), std::nullopt},
      {"", std::nullopt},
      {":::", std::nullopt},
      {(dir / "missing").string() + ":" + c.string(), c / "claude"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(find_claude_binary(k.search_path), k.found) << k.search_path;
}

// The presence of either name is enough, even with an empty value. Names must match whole and in
// case, so "anthropic_api_key" and "ANTHROPIC_API_KEY_2" do not count.
TEST(ApiKeyShadowing, EitherNameWhateverItsValue) {
  struct Case {
    std::map<std::string, std::string> env;
    bool shadowing;
  };
  const Case cases[] = {
      {{{"ANTHROPIC_AUTH_TOKEN", ""}}, true},
      {{{"ANTHROPIC_API_KEY", "sk-1"}, {"PATH", "/bin"}}, true},
      {{{"ANTHROPIC_API_KEY", ""}, {"ANTHROPIC_AUTH_TOKEN", "t"}}, true},
      {{{"PATH", "/bin"}, {"anthropic_api_key", "x"}, {"ANTHROPIC_API_KEY_2", "x"}}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_api_key_shadowing(c.env), c.shadowing);
}

TEST(Environment, OddBytesInValuesKeptNamesSkipped) {
  // Laid out like the system's environment: "NAME=value" strings ended by a null pointer. The
  // first "=" splits an entry, so "EQ=a=b" gives "a=b", and the first of two PATH entries wins.
  // Some literals are broken in two because "b" is a hex digit and would otherwise join the \xFF
  // escape.
  const char* entries[] = {"PATH=/bin",
                           "ANTHROPIC_AUTH_TOKEN=a\xFF"
                           "b",
                           "BAD\xFFNAME=x",
                           "NO_EQUALS",
                           "EMPTY=",
                           "PATH=/second",
                           "EQ=a=b",
                           nullptr};
  const std::map<std::string, std::string> expected = {{"PATH", "/bin"},
                                                       {"ANTHROPIC_AUTH_TOKEN",
                                                        "a\xEF\xBF\xBD"
                                                        "b"},
                                                       {"EMPTY", ""},
                                                       {"EQ", "a=b"}};
  auto env = environment_map(entries);
  EXPECT_EQ(env, expected);
  // The token's value held an invalid byte. Dropping the entry instead of repairing its value
  // would hide that the variable is set.
  EXPECT_TRUE(detect_api_key_shadowing(env));

  ScopedVariable token("ANTHROPIC_AUTH_TOKEN", "\xFE");
  // Removed so that the token alone accounts for the result below, whatever the machine running
  // the test has set.
  ScopedVariable key("ANTHROPIC_API_KEY", nullptr);
  auto own = read_process_environment();
  EXPECT_EQ(own.at("ANTHROPIC_AUTH_TOKEN"), "\xEF\xBF\xBD");
  EXPECT_TRUE(detect_api_key_shadowing(own));
}

// Each piece between dots gives the number its leading digits form, or 0 without any, so "2..1."
// has four pieces and empty text has one. The largest 64-bit value is still read, while one more
// than that gives 0.
TEST(Versions, NumbersOfEachPiece) {
  struct Case {
    const char* text;
    std::vector<uint64_t> numbers;
  };
  const Case cases[] = {
      {"2.1.224", {2, 1, 224}},
      {"2.1.224-beta", {2, 1, 224}},
      {"v2.1.3", {0, 1, 3}},
      {"2..1.", {2, 0, 1, 0}},
      {"", {0}},
      {"18446744073709551615.18446744073709551616", {UINT64_MAX, 0}},
      {"007x9", {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_numbers(c.text), c.numbers) << c.text;
}

TEST(Versions, OlderThanTheMinimum) {
  struct Case {
    const char* installed;
    const char* minimum;
    bool older;
  };
  const Case cases[] = {
      {"2.1.224", "2.1.224", false},
      {"2.1.3", "2.1.224", true},
      {"2.2", "2.1.224", false},
      {"2.1", "2.1.224", true},       // the missing third number counts as 0
      {"v2.1.224", "2.1.224", true},  // a leading letter makes the first number 0
      {"2.1.224-beta", "2.1.224", false},
      {"10.0.0", "9.9.9", false},
      {"2.1.224.0", "2.1.224", false},
      {"2.x.500", "2.1.224", true},                   // a piece without digits is 0
      {"2.1.99999999999999999999", "2.1.224", true},  // overflow reads 0
      {"", "0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_older(c.installed, c.minimum), c.older) << c.installed << " vs " << c.minimum;
}

// The order is: no program, outdated, API key, no credential, rate limit, ready. Several cases set
// more than one obstacle, so swapping two rules changes an expected answer.
TEST(Readiness, FirstRuleThatAppliesWins) {
  using C = CredentialSource;
  struct Case {
    const char* name;
    HarnessProbe probe;
    std::string debug;
    std::string discriminant;
  };
  // Fields left out keep their defaults, and the "Ready" cases rely on the default credential
  // being usable. A probe without a version is not called outdated, unlike one with empty version
  // text, which would read as 0.
  const Case cases[] = {
      {"no program beats an API key",
       {.program_found = false,
        .version = "1.0",
        .min_version = "2.1.224",
        .credential = C::ApiKeyShadowing,
        .resets_at = 5},
       "NoBinary",
       "no_binary"},
      {"old version with an API key",
       {.program_found = true,
        .version = "2.1.3",
        .min_version = "2.1.224",
        .credential = C::ApiKeyShadowing},
       R"(Outdated { found: "2.1.3", min: "2.1.224" })",
       "outdated"},
      {"API key",
       {.program_found = true,
        .version = "2.1.224",
        .min_version = "2.1.224",
        .credential = C::ApiKeyShadowing,
        .resets_at = 5},
       "ApiKeyShadowing",
       "api_key_shadowing"},
      {"no credential",
       {.program_found = true, .min_version = "2.1.224", .credential = C::None, .resets_at = 5},
       "NotAuthenticated",
       "not_authenticated"},
      {"rate limited",
       {.program_found = true, .min_version = "2.1.224", .resets_at = 1700000000},
       "RateLimited { resets_at: 1700000000 }",
       "rate_limited"},
      {"no version, subscription, no limit",
       {.program_found = true, .min_version = "2.1.224"},
       "Ready",
       "ready"},
      {"new enough",
       {.program_found = true, .version = "3.0", .min_version = "2.1.224"},
       "Ready",
       "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessReadiness r = harness_readiness(c.probe);
    EXPECT_EQ(debug_form(r), c.debug);
    EXPECT_EQ(readiness_discriminant(r), c.discriminant);
  }
  // Compares the value itself, not its printed form, to show that both version texts are carried
  // over unchanged.
  EXPECT_EQ(harness_readiness({.program_found = true, .version = "1", .min_version = "2"}),
            HarnessReadiness(readiness::Outdated{.found = "1", .min = "2"}));
}

TEST(Readiness, DebugFormQuotesTexts) {
  // The quote and the line feed in the version must come out escaped. In the raw literal, \n is a
  // backslash and a letter, not a line break.
  EXPECT_EQ(debug_form(readiness::Outdated{.found = "2.0 \"x\"\n", .min = "2.1"}),
            R"(Outdated { found: "2.0 \"x\"\n", min: "2.1" })");
  EXPECT_EQ(credential_source_name(CredentialSource::Subscription), "subscription");
  EXPECT_EQ(credential_source_name(CredentialSource::ApiKeyShadowing), "api_key_shadowing");
  EXPECT_EQ(credential_source_name(CredentialSource::None), "none");
}

}  // namespace
}  // namespace vellumio::harness
