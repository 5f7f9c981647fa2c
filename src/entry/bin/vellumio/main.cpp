// The desktop program: parses the command line and hands the record to run, which never comes
// back here except with the exit status. Until the windowed shell exists every run is headless:
// the dispatcher driven by JSON lines on standard input and output (app/headless_shell.h).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <variant>
#include <vector>

#include "startup/cli_args.h"
#include "startup/run.h"

int main(int argc, char** argv) {
  using namespace vellumio::startup;
#if defined(__GLIBC__)
  // The C allocator gives each new thread an arena of its own, up to eight per core, and each
  // keeps what its thread freed for that thread alone: the program's sixty-odd threads (audio,
  // workers, the engine's) each held a little more over a long recording while the memory in use
  // stayed flat. A few shared arenas reuse what any thread freed. Set before the first thread,
  // after which the allocator fixes its limit.
  mallopt(M_ARENA_MAX, 4);
#endif
  // Arguments stay raw bytes: nothing here converts them, so no argument can fail to convert.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "vellumio";
  if (program.empty()) program = "vellumio";
#ifdef VELLUMIO_AUTOMATION
  // A test build may be started by a WebDriver client, which passes "--automation": taken out
  // before the command line is read (it is no option of the program's own) and handed to the
  // windowed shell. A shipped build has no such argument.
  if (std::erase(args, std::string("--automation")) > 0) setenv("VELLUMIO_WEB_AUTOMATION", "1", 1);
#endif

  ParseOutcome parsed = parse_cli_args(args, program);
  if (auto* help = std::get_if<ShowHelp>(&parsed)) {
    std::fputs(help->text.c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    std::fputs(error->text.c_str(), stderr);
    return 2;
  }
  int code = run(std::get<CliArgs>(parsed));
  // Leave without joining tasks still running past the exit grace; the stores were saved.
  std::fflush(nullptr);
  std::_Exit(code);
}
