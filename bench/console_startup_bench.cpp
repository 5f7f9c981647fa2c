// Start-up of the console programs, whole processes, against `/bin/true` in the same run:
// `vellumio-cli --version`, and `vellumio-mcp` answering one `initialize` read from its standard
// input before that input ends, interleaved (see support/whole_process.h).
//
//   console_startup_bench [--runs 200] [--bin DIR]
//
// DIR holds vellumio-cli and vellumio-mcp (default: this program's own folder). The goal the
// figures are read against: A <= 1.5 x B + 1 ms. The vault and cache roots point at an empty
// temporary folder, so nothing of the user's is read.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/whole_process.h"

namespace {
namespace fs = std::filesystem;

std::string fmt_goal(double goal, bool met) {
  char line[64];
  std::snprintf(line, sizeof line, "goal %.2f ms: %s", goal, met ? "met" : "not met");
  return line;
}

void compare(const std::string& name, const std::vector<std::string>& a, const std::string& input,
             int runs) {
  bench::PairFigures f = bench::interleave(a, {"/bin/true"}, runs, input);
  const double goal = 1.5 * f.peer.wall_ms + 1.0;
  bench::print_pair(name, "/bin/true", f, fmt_goal(goal, f.ours.wall_ms <= goal));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--bin") bin = argv[i + 1];
  }
  fs::path tmp = fs::temp_directory_path() / ("console-startup-" + std::to_string(getpid()));
  fs::create_directories(tmp / "vault");
  fs::create_directories(tmp / "cache");
  setenv("VELLUMIO_VAULT", (tmp / "vault").c_str(), 1);
  setenv("VELLUMIO_CACHE", (tmp / "cache").c_str(), 1);
  fs::path input = tmp / "initialize.jsonl";
  std::ofstream(input) << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                       << R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                       << R"("clientInfo":{"name":"bench","version":"1"}}})"
                       << "\n";

  std::printf(
      "console start-up, %d interleaved pairs each, medians, load %s (a shared machine: read "
      "the ratio before the absolute times)\n",
      runs, bench::load_average().c_str());
  compare("vellumio-cli --version", {(bin / "vellumio-cli").string(), "--version"}, "", runs);
  compare("vellumio-mcp, one initialize", {(bin / "vellumio-mcp").string()}, input.string(), runs);
  fs::remove_all(tmp);
  return 0;
}
