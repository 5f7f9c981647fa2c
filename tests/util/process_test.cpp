#include "util/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace vellumio::process {
namespace {

using namespace std::chrono_literals;

RunResult sh(const std::string& script, RunOptions o = {}) {
  o.argv = {"/bin/sh", "-c", script};
  auto r = run(o);
  EXPECT_TRUE(r) << r.error().full_message();
  return r ? *r : RunResult{};
}

TEST(Process, CapturesOutputAndExitStatus) {
  struct Case {
    const char* script;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"echo hello; echo oops >&2", 0, "hello\n", "oops\n"},
      {"printf 'a\\000b'; exit 3", 3, std::string("a\0b", 3), ""},
      {"exit 255", 255, "", ""},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_FALSE(r.term_signal);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.stdout_bytes, c.out) << c.script;
    EXPECT_EQ(r.stderr_bytes, c.err) << c.script;
  }
  EXPECT_TRUE(sh("true").success());
  EXPECT_FALSE(sh("false").success());
}

TEST(Process, PassesInputEnvironmentAndWorkingFolder) {
  testing::TempDir dir;
  RunOptions o;
  o.stdin_data = "line one\nline two\n";
  o.env = {{"VL_GREETING", "hi there"}, {"HOME", "/nowhere"}};
  o.cwd = dir.path();
  auto r = sh("wc -l; echo \"$VL_GREETING|$HOME\"; pwd", o);
  EXPECT_EQ(r.stdout_bytes, "2\nhi there|/nowhere\n" + dir.path().string() + "\n");
}

// A child that reads the null device gets end of input at once, whatever input was given;
// discarded error output is not collected and a background child holding only that stream
// open does not hold up the wait.
TEST(Process, NullInputAndDiscardedErrorOutput) {
  RunOptions o;
  o.stdin_null = true;
  o.discard_stderr = true;
  o.stdin_data = "ignored\n";
  o.timeout = 20s;
  // The background sleep keeps the error stream; it prints its number and is ended below.
  auto r = sh("readlink /proc/self/fd/0; wc -c; echo oops >&2; sleep 30 >/dev/null & echo $!", o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  ASSERT_TRUE(r.stdout_bytes.starts_with("/dev/null\n0\n")) << r.stdout_bytes;
  EXPECT_EQ(r.stderr_bytes, "");
  int sleeper = std::stoi(r.stdout_bytes.substr(std::string("/dev/null\n0\n").size()));
  ASSERT_GT(sleeper, 0);
  kill(sleeper, SIGKILL);
}

TEST(Process, LargeOutputOnBothStreamsAndLargeInputDoNotDeadlock) {
  RunOptions o;
  o.stdin_data = std::string(1 << 20, 'x');  // far beyond a pipe's buffer
  // Echo the input on stdout while writing a megabyte to stderr.
  auto r = sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; cat", o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_bytes, o.stdin_data);
  EXPECT_EQ(r.stderr_bytes, std::string(1 << 20, 'e'));
}

TEST(Process, ChildThatIgnoresItsInputDoesNotHurtUs) {
  RunOptions o;
  o.stdin_data = std::string(4 << 20, 'x');
  auto r = sh("exit 0", o);  // never reads: our writes meet a closed pipe
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Process, DeadlineKillsTheWholeGroupAndReaps) {
  RunOptions o;
  // Long enough for a loaded machine to start the shell and print, far short of the sleep.
  o.timeout = 2s;
  // The background sleep holds stdout open and outlives its parent shell unless the group
  // is killed.
  auto r = sh("sleep 30 & echo started; wait", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_FALSE(r.exit_code);
  EXPECT_EQ(r.stdout_bytes, "started\n");
  // Nothing of ours is left to reap: no zombie remains.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, CancelKillsTheChild) {
  std::stop_source stop;
  RunOptions o;
  o.cancel = stop.get_token();
  stop.request_stop();
  auto r = sh("sleep 30", o);
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(Process, ReportsAProgramThatCannotStart) {
  RunOptions o;
  o.argv = {"/nonexistent/program"};
  auto missing = run(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_message(),
            "starting /nonexistent/program: No such file or directory");

  testing::TempDir dir;
  o.argv = {"/bin/true"};
  o.cwd = dir / "missing";
  EXPECT_FALSE(run(o));
  EXPECT_EQ(run({}).error().full_message(), "starting a process: no program given");
}

}  // namespace
}  // namespace vellumio::process
