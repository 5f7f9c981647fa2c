#include "commands/share/share_commands.h"

#include "app/command.h"
#include "share/registry/share_registry.h"

namespace vellumio::commands::share {

void register_share_commands(app::CommandRegistry& registry) {
  // The front-end builds the URLs of links it already lists from this; a create command
  // answers the new link's URL itself.
  registry.add(app::sync_command("get_share_base_url", {}, []() -> Result<std::string> {
    return vellumio::share::share_base_url();
  }));
}

}  // namespace vellumio::commands::share
