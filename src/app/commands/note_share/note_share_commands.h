// The front-end's note share-link commands, over the flows of the share area
// (share/note_share.h).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::note_share {

// create_note_share_link (noteId, options): publishes a vault note; answers {slug, share_url,
//   expires_at}.
// list_note_share_links ([noteId]): the active note links, of one note or all.
// revoke_note_share_link (slug): takes a link down, with the media of a meeting link found
//   under the slug; answers null.
void register_note_share_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::note_share
