#include "app/command.h"
#include "commands/mcp/mcp_clients.h"
#include "platform/known_folders.h"

namespace vellumio::commands::mcp {

namespace {

Result<app::RawJson> state_answer(Result<ClientState> state) {
  if (!state) return fail(state.error());
  return app::RawJson{client_state_json(*state)};
}

}  // namespace

void register_mcp_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("list_mcp_clients", {}, []() -> Result<app::RawJson> {
    auto home = VL_TRY(platform::home_dir());
    std::string out = "[";
    for (const auto& client : mcp_clients()) {
      if (out.size() > 1) out += ",";
      out += client_state_json(client_state(client, home));
    }
    return app::RawJson{out + "]"};
  }));
  registry.add(app::async_command("install_mcp_client", {"clientId"},
                                  [](std::string id) -> Result<app::RawJson> {
                                    const McpClient* client = VL_TRY(find_mcp_client(id));
                                    auto server = VL_TRY(mcp_binary_path());
                                    auto home = VL_TRY(platform::home_dir());
                                    return state_answer(install_client(*client, server, home));
                                  }));
  registry.add(app::async_command("uninstall_mcp_client", {"clientId"},
                                  [](std::string id) -> Result<app::RawJson> {
                                    const McpClient* client = VL_TRY(find_mcp_client(id));
                                    auto home = VL_TRY(platform::home_dir());
                                    return state_answer(uninstall_client(*client, home));
                                  }));
  registry.add(app::async_command("get_mcp_config_snippet", {"clientId"},
                                  [](std::string id) -> Result<std::string> {
                                    const McpClient* client = VL_TRY(find_mcp_client(id));
                                    auto server = VL_TRY(mcp_binary_path());
                                    return config_snippet(*client, server);
                                  }));
  registry.add(app::async_command("test_mcp_connection", {}, []() -> Result<app::RawJson> {
    auto server = VL_TRY(mcp_binary_path());
    return app::RawJson{test_result_json(test_mcp_connection(server))};
  }));
}

}  // namespace vellumio::commands::mcp
