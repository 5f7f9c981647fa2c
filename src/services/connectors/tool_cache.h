// The tools of a connector toolkit, asked of the product's cloud and kept for a day in the
// per-user cache file "connector-tools.json", so that agent turns, routine runs and the settings
// page are answered from disk. When a refresh fails, an older list is served rather than none.
//
// The file has no in-memory copy: every call reads it afresh and a successful fetch rewrites it
// whole, atomically. Nothing locks it; two fetches at once may drop each other's new entry,
// which is only cache and is fetched again on its next use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/tool_schema.h"
#include "util/error.h"

namespace vellumio {
class Clock;
}
namespace vellumio::app {
class App;
}
namespace vellumio::auth {
class Account;
}

namespace vellumio::connectors {

inline constexpr std::string_view kToolCacheFile = "connector-tools.json";
inline constexpr uint32_t kToolCacheVersion = 2;
// An entry at most this old (whole seconds) is served without asking the cloud.
inline constexpr uint64_t kToolCacheFreshSecs = 86'399;

struct CachedToolkit {
  uint64_t fetched_at = 0;  // whole seconds since 1970
  std::vector<ConnectorToolSchema> tools;
  bool operator==(const CachedToolkit&) const = default;
};

struct ToolCacheFile {
  uint32_t version = kToolCacheVersion;
  std::map<std::string, CachedToolkit> toolkits;  // by toolkit slug as the caller passed it
  bool operator==(const ToolCacheFile&) const = default;
};

// The file's text: two-space indent, keys in the written order, toolkits in byte order.
std::string serialize_tool_cache(const ToolCacheFile& cache);
// The cache in `cache_dir`; empty (version 2, no toolkits) when the file is missing,
// unreadable, undecodable or of another version.
ToolCacheFile load_tool_cache(const std::filesystem::path& cache_dir);
// The body of a tools answer: {"tools": [...]}, every tool with all four fields.
Result<std::vector<ConnectorToolSchema>> parse_tools_response(std::string_view body);

// A query value with ASCII letters, digits and "-._~" kept and every other byte as "%XX"
// (upper-case hex).
std::string percent_encode(std::string_view value);

struct ToolFetchContext {
  auth::Account* account = nullptr;  // null: signed out
  std::string base_url;              // the product cloud's address
  const Clock* clock = nullptr;      // null: the system clock
};

// The tools of `toolkit` (used unchanged, letter case included): served from the cache while
// its entry is fresh unless `force_refresh`; otherwise fetched with a new 60 s client and
// stored. A failed fetch (signed out, transport, status, decode) serves the cached entry of any
// age with a warning, else fails; a failed store is only logged.
Result<std::vector<ConnectorToolSchema>> fetch_toolkit_tools(const ToolFetchContext& context,
                                                             std::string_view toolkit,
                                                             const std::filesystem::path& cache_dir,
                                                             bool force_refresh);
// The same with the account of the application's managed state and the configured address.
Result<std::vector<ConnectorToolSchema>> fetch_toolkit_tools(app::App& app,
                                                             std::string_view toolkit,
                                                             const std::filesystem::path& cache_dir,
                                                             bool force_refresh);

}  // namespace vellumio::connectors
