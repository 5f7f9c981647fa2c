#include <vector>

#include "app/command.h"
#include "commands/mcp/mcp_clients.h"
#include "platform/known_folders.h"
#include "util/wire_json.h"

namespace vellumio::commands::mcp {

void register_mcp_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("list_mcp_clients", {}, []() -> Result<std::vector<ClientState>> {
    auto home = VL_TRY(platform::home_dir());
    std::vector<ClientState> out;
    for (const auto& client : mcp_clients()) out.push_back(client_state(client, home));
    return out;
  }));
  registry.add(app::async_command("install_mcp_client", {"clientId"},
                                  [](std::string id) -> Result<ClientState> {
                                    const McpClient* client = VL_TRY(find_mcp_client(id));
                                    auto server = VL_TRY(mcp_binary_path());
                                    auto home = VL_TRY(platform::home_dir());
                                    return install_client(*client, server, home);
                                  }));
  registry.add(app::async_command("uninstall_mcp_client", {"clientId"},
                                  [](std::string id) -> Result<ClientState> {
                                    const McpClient* client = VL_TRY(find_mcp_client(id));
                                    auto home = VL_TRY(platform::home_dir());
                                    return uninstall_client(*client, home);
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
