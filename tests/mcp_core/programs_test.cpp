// The built vellumio-mcp and vellumio-cli driven through pipes, as clients and shells use them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mcp_core/catalogue_expected.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::mcp_core {
namespace {

using vellumio::testing::TempDir;

// GoogleTest builds a new fixture object for each test, so no test shares tmp_ with another, while
// several runs inside one test see the same folders.
class ProgramsTest : public ::testing::Test {
 protected:
  // Runs a program to its end and returns its exit status and both output streams. A run that
  // cannot be carried out is recorded as a non-fatal failure and gives a default RunResult,
  // because the ASSERT macros cannot be used in a function that returns a value.
  process::RunResult run(const char* program, std::vector<std::string> args,
                         std::string input = {}) {
    process::RunOptions options;
    // The program path comes first because it is argv[0]; the arguments follow in their given
    // order.
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // Keep the programs away from the user's own data folder.
    options.env = {{"XDG_DATA_HOME", (tmp_ / "data").string()},
                   {"VELLUMIO_VAULT", (tmp_ / "vault").string()},
                   {"VELLUMIO_CACHE", (tmp_ / "cache").string()}};
    options.stdin_data = std::move(input);
    // A program that never ends must fail the test and not hang the whole suite.
    options.timeout = std::chrono::seconds(60);
    auto result = process::run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : process::RunResult{};
  }
  process::RunResult mcp(std::string input) { return run(VELLUMIO_MCP_BIN, {}, std::move(input)); }
  process::RunResult cli(std::vector<std::string> args) {
    return run(VELLUMIO_CLI_BIN, std::move(args));
  }

  TempDir tmp_;
};

TEST_F(ProgramsTest, McpSessionAnswersLineByLine) {
  // Seven input lines give five answers: the notification has no id and gets none, and the line
  // that is not JSON is only reported on stderr. The tools/list line ends in CRLF, and the last
  // request has no newline at all, yet both are answered.
  auto r = mcp(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n"
      "this is not json\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"read_person\","
      "\"arguments\":{}}}");
  EXPECT_EQ(r.exit_code, 0);
  // The comparison is byte for byte, so it also fixes the key order, the order of the answers and
  // the one newline after each. A failed tool call comes back as a JSON-RPC error under the
  // request's own id, and the session goes on after it.
  EXPECT_EQ(r.stdout_bytes,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"capabilities\":{\"tools\":{}},"
            "\"protocolVersion\":\"2024-11-05\",\"serverInfo\":{\"name\":\"vellumio-mcp\","
            "\"version\":\"1.11.16\"}}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"tools\":" +
                std::string(testing::kCatalogueJson) +
                "}}\n"
                "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":{\"code\":-32603,\"message\":\"unknown "
                "tool: nope\"}}\n"
                "{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":-32603,\"message\":\"missing "
                "required argument: slug\"}}\n");
  EXPECT_EQ(r.stderr_bytes,
            "[mcp] parse error: expected value at line 1 column 1 -- line: this is not json\n");
}

TEST_F(ProgramsTest, McpEndsWithStatusOneOnInvalidUtf8) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the second line
  // is invalid. Unlike text that merely is not JSON, this ends the session.
  auto r = mcp("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n\xC3\x28\n");
  EXPECT_EQ(r.exit_code, 1);
  // One newline means one answer: the valid request before the bad line was still served.
  EXPECT_EQ(std::count(r.stdout_bytes.begin(), r.stdout_bytes.end(), '\n'), 1);
  EXPECT_EQ(r.stderr_bytes,
            "Error: read stdin line\n\nCaused by:\n    stream did not contain valid UTF-8\n");
}

// The shell takes the first argument after the script as $0, so that is the program to start. With
// exec it replaces the shell, and the status and stderr seen here are its own.
TEST_F(ProgramsTest, McpEndsWithStatusOneWhenItsOutputFails) {
  // /dev/full refuses every write, as a closed pipe would.
  auto r = run("/bin/sh", {"-c", "exec \"$0\" > /dev/full", VELLUMIO_MCP_BIN},
               "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.stderr_bytes.starts_with("Error: ")) << r.stderr_bytes;
}

// End of input before any request is a normal end of the session, not an error.
TEST_F(ProgramsTest, McpWithEmptyInputWritesNothing) {
  auto r = mcp("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_bytes, "");
  EXPECT_EQ(r.stderr_bytes, "");
}

TEST_F(ProgramsTest, CliExitStatuses) {
  // Status 2 marks a command line that cannot be used, 1 a command that was understood but failed,
  // and 0 success. In the failing cases here stdout stays empty, so a script reading it gets no
  // partial result.
  auto none = cli({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.stdout_bytes, "");
  // Without arguments the heading that --help prints goes to stderr instead, with status 2.
  EXPECT_TRUE(none.stderr_bytes.starts_with("Vellumio vault — read-only CLI\n"));

  auto bad = cli({"search", "q", "--limit", "-1"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.stdout_bytes, "");
  EXPECT_TRUE(bad.stderr_bytes.starts_with("error: ")) << bad.stderr_bytes;

  // A negative number after a numeric option is named as its bad value.
  auto negative = cli({"list-meetings", "--limit", "-1"});
  EXPECT_EQ(negative.exit_code, 2);
  EXPECT_TRUE(negative.stderr_bytes.starts_with("error: invalid value '-1' for '--limit <LIMIT>'"))
      << negative.stderr_bytes;

  auto help = cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.stdout_bytes.starts_with("Vellumio vault — read-only CLI\n"));
  EXPECT_EQ(help.stderr_bytes, "");

  auto version = cli({"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stdout_bytes, "vellumio 1.11.16\n");

  // The command line itself is well formed, so the bad slug is a failure of the tool and gives 1,
  // not 2. Even with --json the error goes to stderr.
  auto tool_error = cli({"read-person", "--json", "../secrets"});
  EXPECT_EQ(tool_error.exit_code, 1);
  EXPECT_EQ(tool_error.stdout_bytes, "");
  EXPECT_TRUE(tool_error.stderr_bytes.starts_with("error: ")) << tool_error.stderr_bytes;
}

TEST_F(ProgramsTest, CliFailsWhenItsOutputCannotBeWritten) {
  // A full disk takes nothing: the run fails and says why, also for help and version.
  for (std::vector<std::string> args : {std::vector<std::string>{"list-meetings"},
                                        {"--json", "list-meetings"},
                                        {"--help"},
                                        {"-V"}}) {
    // For {"--json", "list-meetings"} the shell gets -c, the script, the program, --json and
    // list-meetings: $0 is the program and "$@" passes on the other two. The loop variable is a
    // copy, so it may be changed.
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", VELLUMIO_CLI_BIN});
    auto r = run("/bin/sh", args);
    EXPECT_EQ(r.exit_code, 1) << args.back();
    // This is the system's text for ENOSPC, the error /dev/full gives on a write.
    EXPECT_EQ(r.stderr_bytes, "error: writing to standard output: No space left on device\n")
        << args.back();
  }
  // The same runs with somewhere to write still succeed.
  EXPECT_EQ(cli({"list-meetings"}).stdout_bytes, "No meetings.\n");
  EXPECT_EQ(cli({"-V"}).exit_code, 0);
}

// A search before the desktop program's first start creates the signed-out user's index in the
// default cache, and with it the data folder the desktop program then keeps: closed to others,
// as the desktop program makes it.
TEST_F(ProgramsTest, ASearchCreatesTheDataFolderPrivate) {
  // run() sets both variables, so env takes them out again; only XDG_DATA_HOME is left to steer
  // the program into tmp_.
  auto r = run("/usr/bin/env",
               {"-u", "VELLUMIO_VAULT", "-u", "VELLUMIO_CACHE", VELLUMIO_CLI_BIN, "search", "x"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  const std::filesystem::path app = tmp_ / "data" / "com.vellumio.desktop";
  // Every level is checked, not only the innermost folder, since each one is created by the same
  // search.
  for (const auto& dir :
       {app, app / "users", app / "users" / "anon", app / "users" / "anon" / "cache"}) {
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    // Equality with owner_all means exactly mode 0700; a single extra bit for group or others
    // fails the test.
    EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all) << dir;
  }
}

// The index cannot be made where the cache is asked to be: the one line says where and why.
TEST_F(ProgramsTest, ASearchWhoseIndexCannotBeMadeSaysWhy) {
  // A plain file stands where the cache folder should be, so nothing can be created below it and
  // the system answers "Not a directory". The --cache option wins over the VELLUMIO_CACHE that
  // run() sets.
  const std::string file = (tmp_ / "a-file").string();
  vellumio::testing::write_file(file, "");
  auto r = cli({"--cache", file, "search", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_bytes, "");
  EXPECT_EQ(r.stderr_bytes,
            "error: creating fts index dir " + file + "/fts.idx: Not a directory\n");
}

TEST_F(ProgramsTest, CliToAReaderThatStoppedFailsQuietly) {
  // As `vellumio list-meetings | head -0` leaves it: a pipe whose reader is gone.
  int fds[2];
  // The read end is closed before the fork, so neither process holds a reader and the child's
  // write to stdout must fail.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  int err_fds[2];
  ASSERT_EQ(::pipe(err_fds), 0);
  // After the fork the child only calls dup2, execl and _exit. If the program cannot be started it
  // leaves with 127, which the status check below tells apart from the expected 1.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(err_fds[1], 2);
    ::execl(VELLUMIO_CLI_BIN, VELLUMIO_CLI_BIN, "-V", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(err_fds[1]);
  std::string err;
  char buf[256];
  // Reading ends only when no write end is open, which is why the parent closed its own copy
  // first. Draining the pipe before waitpid also keeps a child with much to say from blocking on a
  // full pipe.
  for (ssize_t n; (n = ::read(err_fds[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  ::close(err_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by SIGPIPE would fail here: the program has to see the failed write and exit by itself.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Unlike a full disk, a reader that has gone away is not worth a message; only the status tells
  // of it.
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vellumio::mcp_core
