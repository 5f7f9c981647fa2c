// The front-end's meeting share-link commands, over the flows of the share area
// (share/meeting_share.h).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::share {

// get_share_base_url: the base of public share URLs, as a JSON string.
// create_share_link (sessionId, options): publishes a meeting; answers {slug, share_url,
//   expires_at}.
// list_share_links ([sessionId]): the active meeting links, of one session or all.
// revoke_share_link (slug): takes a link down; answers null.
void register_share_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::share
