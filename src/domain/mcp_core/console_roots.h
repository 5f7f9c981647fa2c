// Where the console programs find the vault and the cache: an environment variable when it is
// set, else the desktop program's per-user folder of the user signed in there, found through
// the hosted-auth file. Only paths are computed: nothing is created, checked or written, and
// nothing is cached, so a sign-in in the desktop program shows at the next resolution.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/error.h"

namespace vellumio::mcp_core {

inline constexpr std::string_view kVaultEnv = "VELLUMIO_VAULT";
inline constexpr std::string_view kCacheEnv = "VELLUMIO_CACHE";

// <app data>/users/<slug>/<leaf>, where <app data> is the platform's per-user application-data
// folder plus the application identifier (never the portable folder) and <slug> is the
// signed-in user's slug, or "anon" when the hosted-auth file names no user. Fails only when
// the application-data folder cannot be determined.
Result<std::filesystem::path> resolve_default_root(std::string_view leaf);

// $VELLUMIO_VAULT exactly as set (an empty value gives an empty path) when it is set and valid
// UTF-8; otherwise resolve_default_root("vault").
Result<std::filesystem::path> vault_root_from_env();
// The same with $VELLUMIO_CACHE and "cache".
Result<std::filesystem::path> cache_root_from_env();

// Seams through which tests replace what a console program reaches outside itself. An empty
// member uses the real one: vault_root_from_env, cache_root_from_env, and the program's own
// dispatcher (call_tool for the MCP server, call_cli_tool for the command-line tool).
struct ConsoleHooks {
  std::function<Result<std::filesystem::path>()> vault_root;
  std::function<Result<std::filesystem::path>()> cache_root;
  std::function<Result<nlohmann::json>(const std::filesystem::path& vault_root,
                                       const std::filesystem::path& cache_root,
                                       std::string_view name, nlohmann::json args)>
      call;
};

}  // namespace vellumio::mcp_core
