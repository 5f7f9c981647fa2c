// Registration of the MCP server program with outside AI clients: each client's configuration
// file gets (or loses) one server entry "vellumio" that starts `vellumio-mcp` by its full path,
// with no arguments and an empty environment. The entry names no vault: the server finds the
// signed-in user's data by itself, so an entry that still pins one user's folder is stale.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::mcp {

enum class ConfigFormat { Json, Toml };

struct McpClient {
  std::string_view id;
  std::string_view label;
  ConfigFormat format;
  // The client's configuration file for this home folder.
  std::filesystem::path (*config_file)(const std::filesystem::path& home);
};

struct ClientState {
  std::string id;
  std::string label;
  std::string config_path;
  bool detected = false;
  bool configured = false;
  bool stale = false;
};
VELLUMIO_WIRE_RECORD(ClientState, id, label, config_path, detected, configured, stale)

// The four clients, in listing order.
const std::vector<McpClient>& mcp_clients();
// The row with exactly this id; else "unknown client id: <id>".
Result<const McpClient*> find_mcp_client(std::string_view id);

// `vellumio-mcp` in `folder` when it exists (links followed); else "vellumio-mcp binary not
// found at <path> — Vellumio install appears incomplete".
Result<std::filesystem::path> mcp_binary_path(const std::filesystem::path& folder);
// The same, in the folder of the running program's executable.
Result<std::filesystem::path> mcp_binary_path();

// Never fails: anything missing, unreadable or unexpected reads as false.
ClientState client_state(const McpClient& client, const std::filesystem::path& home);

// The bodies of the commands, with the server program and home folder handed in.
Result<ClientState> install_client(const McpClient& client, const std::filesystem::path& server,
                                   const std::filesystem::path& home);
Result<ClientState> uninstall_client(const McpClient& client, const std::filesystem::path& home);
std::string config_snippet(const McpClient& client, const std::filesystem::path& server);

// A connection test that passed: the tool names the server listed, and how long it took.
struct TestPassed {
  uint64_t tool_count = 0;  // of `tool_names`
  std::vector<std::string> tool_names;
  uint64_t latency_ms = 0;
};
VELLUMIO_WIRE_RECORD(TestPassed, tool_count, tool_names, latency_ms)
// A connection test that failed, and why.
struct TestFailed {
  std::string message;
};
VELLUMIO_WIRE_RECORD(TestFailed, message)
// The outcome of a connection test, written with its word under "kind".
struct TestResult {
  std::variant<TestPassed, TestFailed> outcome;
};
VELLUMIO_WIRE_TAGGED_BY(TestResult, outcome, "kind", "ok", "err")

// Starts `server`, sends initialize and tools/list, and reads at most two reply lines before
// `deadline` (counted from the start). The child is killed and reaped before returning.
TestResult test_mcp_connection(const std::filesystem::path& server,
                               std::chrono::milliseconds deadline = std::chrono::seconds(5));

std::string test_result_json(const TestResult& result);

// list_mcp_clients, install_mcp_client, uninstall_mcp_client, get_mcp_config_snippet,
// test_mcp_connection.
void register_mcp_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::mcp
