// libFuzzer target for one MCP request line through the server loop, with a tool stand-in
// (no vault is read).
//
// Properties checked on every input:
//   - the loop never crashes on one line, whatever it holds;
//   - it answers at most one line, and what it writes is UTF-8.
// Build and run: fuzz/build.sh mcp (see there); not part of the CMake build or CI.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "mcp_core/mcp_server.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumio;
  std::string line(reinterpret_cast<const char*>(data), size);
  if (line.find('\n') != std::string::npos) return 0;  // one line per input
  mcp_core::ConsoleHooks hooks;
  hooks.vault_root = [] { return Result<std::filesystem::path>("/nonexistent/vault"); };
  hooks.cache_root = [] { return Result<std::filesystem::path>("/nonexistent/cache"); };
  hooks.call = [](const std::filesystem::path&, const std::filesystem::path&, std::string_view name,
                  nlohmann::json args) -> Result<nlohmann::json> {
    if (name.empty()) return fail("no tool");
    return nlohmann::json{{"content", {{{"type", "text"}, {"text", args.dump()}}}}};
  };
  std::istringstream in(line + "\n");
  std::ostringstream out, err;
  (void)mcp_core::run_mcp_server(in, out, err, hooks);
  const std::string answer = out.str();
  size_t lines = 0;
  for (char c : answer) lines += c == '\n';
  if (lines > 1 || !text::is_valid_utf8(answer)) {
    std::fprintf(stderr, "bad answer to one line:\n%s\n", answer.c_str());
    std::abort();
  }
  return 0;
}
