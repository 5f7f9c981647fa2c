// Runs a program to completion: feeds its standard input, captures its standard output and
// error, kills it at a deadline or on cancellation, and always reaps it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::process {

struct RunOptions {
  // argv[0] is the program; without a '/' it is looked up in this process's PATH.
  std::vector<std::string> argv;
  // Set in the child's environment on top of (and over) the inherited one.
  std::vector<std::pair<std::string, std::string>> env;
  // The child's working folder; empty keeps ours.
  std::filesystem::path cwd;
  // Written to the child's standard input, which is then closed.
  std::string stdin_data;
  // The child reads the null device instead (stdin_data is then not used).
  bool stdin_null = false;
  // The child's standard error goes to the null device instead of being collected, so that a
  // talkative program costs nothing and a background child holding only that stream open does
  // not keep the wait going.
  bool discard_stderr = false;
  // After this the child's whole process group is killed (SIGKILL).
  std::optional<std::chrono::milliseconds> timeout;
  // A stop request kills the child's process group as the deadline does.
  std::stop_token cancel;
};

struct RunResult {
  std::optional<int> exit_code;    // set when the program exited by itself
  std::optional<int> term_signal;  // set when a signal ended it
  bool timed_out = false;
  bool cancelled = false;
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return exit_code == 0 && !timed_out && !cancelled; }
};

// Runs `options.argv` in a new process group and waits for it and for the end of its output.
// A program that cannot be started is an error ("starting <program>: <cause>"); everything
// after that, including a non-zero exit, is in the result. Blocks the calling thread; safe to
// call from several threads at once. Without a timeout or cancel token it waits for as long as
// the program (or a background child holding its output open) runs.
Result<RunResult> run(const RunOptions& options);

// A program started for a short conversation over its standard streams: its input and output
// are pipes held here (the error pipe too, never read), and it runs in a process group of its
// own. Dropping the object kills the whole group (SIGKILL) and reaps the child without asking
// how it ended, so neither a stuck program nor a zombie outlives the conversation.
class Child {
 public:
  // Starts `argv[0]` (a path) with `argv` and this process's environment, with `env` set on top
  // of it. The error is the system's own text, without context.
  static Result<Child> start(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Writes all of `bytes` to the child's input. A child that no longer reads gives the
  // system's "Broken pipe" error instead of a signal.
  Status write_input(std::string_view bytes);
  void close_input();
  // Non-blocking read end of the child's output.
  int output_fd() const { return out_; }

 private:
  Child(int pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
  int pid_ = -1, in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace vellumio::process
