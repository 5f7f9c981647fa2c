// The front-end's share-link commands. The meeting share commands build on the renderer and
// the registry rules of the share area (share/render, share/registry).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::share {

// get_share_base_url: the base of public share URLs, as a JSON string.
void register_share_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::share
