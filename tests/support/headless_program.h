// Runs the built desktop program with the headless shell (VELLUMIO_SHELL=headless) over a
// temporary home, feeds it request lines and collects what it writes: replies, events and
// shell effects, one JSON object per line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace vellumio::testing {

// One request line of the headless shell, {"id","cmd","args"}, without its line end (a
// conversation step adds it); request_line ends it, for input handed whole to run().
inline std::string request(int id, std::string_view cmd,
                           const nlohmann::json& args = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}
inline std::string request_line(int id, std::string_view cmd,
                                const nlohmann::json& args = nlohmann::json::object()) {
  return request(id, cmd, args) + "\n";
}

struct HeadlessRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
  // The same lines as written (member order kept).
  std::vector<std::string> raw_lines;
  std::string err;

  // The reply to request `id` (null when there is none).
  nlohmann::json answer(const nlohmann::json& id) const;
  // Every event line named `name`, in order.
  std::vector<nlohmann::json> events(std::string_view name) const;
};

class HeadlessProgram {
 public:
  explicit HeadlessProgram(std::filesystem::path binary) : binary_(std::move(binary)) {}

  // The application data folder and the anonymous user's scope inside the temporary home.
  std::filesystem::path data_home() const { return home_ / "data"; }
  std::filesystem::path scope() const {
    return data_home() / "com.vellumio.desktop" / "users" / "anon";
  }
  const std::filesystem::path& home() const { return home_.path(); }
  // Marks every one-shot data migration done in the scope's vault, as in a vault that this
  // version has already started on: fixtures written before the first run are then taken as
  // current data and stay as written.
  void mark_data_migrations_done() const;
  // Extra environment entries for the next runs.
  void set_env(std::string key, std::string value) {
    extra_env_.emplace_back(std::move(key), std::move(value));
  }

  // Runs the program to its end with `input` on standard input (end of input asks it to exit).
  HeadlessRun run(const std::string& input) const;

  // Starts the program once more in the same environment with `args` after its path and
  // nothing on its standard input, and waits for it (at most 20 s): a second launch while
  // another run of this program is going on.
  HeadlessRun launch_again(const std::vector<std::string>& args) const;
  // Runs another program (`argv`, looked up on PATH) in the same environment with nothing on
  // its standard input, and waits for it (at most 20 s): a desktop's launcher, say, acting for
  // the person beside the running program.
  HeadlessRun run_beside(const std::vector<std::string>& argv) const;

  // One input line, and what the program must have written (so far) before the next line goes
  // in: for work the program finishes on threads of its own after answering.
  struct Step {
    std::string line;
    std::function<bool(const HeadlessRun&)> wait_until;
    // When set, the line is made from what the program has written so far (an id it
    // announced), in place of `line`.
    std::function<std::string(const HeadlessRun&)> make_line = {};
    // When set, the program is killed (SIGKILL, no exit of its own) as soon as the condition
    // held, and the conversation ends there with `status` -9: a crash at that point.
    bool kill_after = false;
  };
  // Runs the program with the steps' lines, each written once the previous step's condition
  // held (at most 60 s each), then ends the input and collects the rest; `status` is the code
  // of the exit line (-9 after a step that kills the program).
  HeadlessRun converse(const std::vector<Step>& steps) const;

 private:
  std::vector<std::pair<std::string, std::string>> environment() const;
  HeadlessRun run_with(std::vector<std::string> argv, const std::string& input,
                       std::chrono::seconds limit) const;

  std::filesystem::path binary_;
  TempDir home_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
};

// A converse step's condition: the request `id` has its answer.
inline auto answered(int id) {
  return [id](const HeadlessRun& r) { return !r.answer(id).is_null(); };
}

}  // namespace vellumio::testing
