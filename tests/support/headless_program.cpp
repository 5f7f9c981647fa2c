/*
 * Runs a program in a temporary home and turns its output into parsed JSON lines, kept beside
 * their raw text. Two paths lead there: a one-shot run that hands over the whole input and parses
 * the output afterwards, and a conversation that alternates writing a line with reading until a
 * condition holds. Both start from the same environment and report trouble through non-fatal test
 * expectations, so the caller still gets whatever was collected.
 */
#include "support/headless_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "startup/setup_app.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::testing {

using nlohmann::json;

// The first match wins if an id was answered twice. Lines without an "id", events among them, are
// passed over.
json HeadlessRun::answer(const json& id) const {
  for (const auto& l : lines)
    if (l.contains("id") && l["id"] == id) return l;
  return nullptr;
}

std::vector<json> HeadlessRun::events(std::string_view name) const {
  std::vector<json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

// The home and the XDG folders all point into the temporary home, which keeps a run away from the
// user's own files. Entries from set_env come after the fixed ones.
std::vector<std::pair<std::string, std::string>> HeadlessProgram::environment() const {
  std::vector<std::pair<std::string, std::string>> env = {
      {"VELLUMIO_SHELL", "headless"},
      {"HOME", home_.path().string()},
      {"XDG_DATA_HOME", data_home().string()},
      {"XDG_STATE_HOME", (home_ / "state").string()},
      {"XDG_CONFIG_HOME", (home_ / "config").string()},
      {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
  for (const auto& kv : extra_env_) env.push_back(kv);
  return env;
}

HeadlessRun HeadlessProgram::converse(const std::vector<Step>& steps) const {
  HeadlessRun out;
  // The program's log lines go to its error stream, which is not read here: keep them few.
  auto env = environment();
  env.emplace_back("VELLUMIO_LOG", "error");
  auto child = process::Child::start({binary_.string()}, env);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message());
  // The expectation above does not end the function, so a failed start returns here with `status`
  // still -1.
  if (!child) return out;
  std::string pending;
  // Empties the pipe and tells whether it has ended. Only a read of 0 counts as the end; a
  // negative result means nothing to read now. The loop stops on nothing else, so it relies on a
  // descriptor that does not block.
  auto read_available = [&] {
    char buf[4096];
    bool eof = false;
    while (true) {
      ssize_t n = ::read(child->output_fd(), buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, size_t(n));
        continue;
      }
      eof = n == 0;
      break;
    }
    // A read can stop in the middle of a line, so only finished lines are taken: `{"id":1}` with
    // its newline is parsed, while a following `{"id"` stays in `pending` for the next read.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      auto j = json::parse(pending.substr(0, nl), nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << "not JSON: " << pending.substr(0, nl);
      out.lines.push_back(j);
      out.raw_lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    return eof;
  };
  // Returns when the condition holds, the output ends or the time is up, without saying which. The
  // poll is capped at 50 ms so that the deadline is looked at again even when the program is
  // silent.
  auto wait = [&](const std::function<bool()>& done) {
    // Generous: a loaded machine running the whole suite in parallel is slow, and a condition
    // that holds ends the wait at once.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      if (read_available()) return;
      pollfd p{child->output_fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  };
  for (const auto& step : steps) {
    // make_line is called only now, after the previous step's wait, so it can use ids that arrived
    // during it.
    EXPECT_TRUE(child->write_input((step.make_line ? step.make_line(out) : step.line) + "\n"));
    if (step.wait_until) wait([&] { return step.wait_until(out); });
    if (step.kill_after) {
      out.status = -9;
      return out;  // dropping the child kills its process group
    }
  }
  // The end of input is the request to exit, so it has to come before the wait for the exit line.
  child->close_input();
  // The exit line ends the output, or the restart record when the program restarts.
  auto exited = [&] {
    if (out.lines.empty()) return false;
    const std::string last = out.lines.back().value("shell", "");
    return last == "exit" || last == "restart";
  };
  wait(exited);
  EXPECT_TRUE(exited()) << "the program did not exit";
  if (exited()) out.status = out.lines.back().value("code", 0);
  return out;
}

// Writes one marker file per row of the startup table, so a migration added there is covered here
// without a change.
void HeadlessProgram::mark_data_migrations_done() const {
  for (const auto& row : startup::kOneShotMigrations)
    write_file(scope() / "vault" / ".vellumio" / (std::string(row.marker) + ".done"),
               "2026-01-01T00:00:00+00:00");
}

HeadlessRun HeadlessProgram::run(const std::string& input) const {
  return run_with({binary_.string()}, input, std::chrono::seconds(60));
}

HeadlessRun HeadlessProgram::launch_again(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {binary_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_with(argv, "", std::chrono::seconds(20));
}

HeadlessRun HeadlessProgram::run_beside(const std::vector<std::string>& argv) const {
  return run_with(argv, "", std::chrono::seconds(20));
}

// Shared by the one-shot runs, which differ in arguments, input and time limit. Unlike a
// conversation, it takes `status` from the process itself, with -1 when there is no exit code, and
// it also keeps the error stream.
HeadlessRun HeadlessProgram::run_with(std::vector<std::string> argv, const std::string& input,
                                      std::chrono::seconds limit) const {
  process::RunOptions o;
  o.argv = std::move(argv);
  o.env = environment();
  o.stdin_data = input;
  o.timeout = limit;
  auto r = process::run(o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  HeadlessRun out;
  if (!r) return out;
  out.status = r->exit_code.value_or(-1);
  out.err = r->stderr_bytes;
  std::stringstream lines(r->stdout_bytes);
  // getline also yields a last line that has no newline, so output cut off in mid-line shows up as
  // a failed parse.
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    out.lines.push_back(j);
    out.raw_lines.push_back(line);
  }
  return out;
}

}  // namespace vellumio::testing
