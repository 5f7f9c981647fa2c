/*
 * Lets the front-end create, list and revoke share links for notes, each command passing its
 * arguments on to the share code and returning that result unchanged.
 */
#include "commands/note_share/note_share_commands.h"

#include "app/command.h"
#include "share/meeting_share.h"
#include "share/note_share.h"
#include "util/wire_json.h"

namespace vellumio::app {

// Turns the JSON `options` argument into NoteShareOptions. It has to stand before the registration
// below, since C++ requires a specialisation to be declared before its first implicit use.
template <>
struct ArgCodec<vellumio::share::NoteShareOptions> {
  static Result<vellumio::share::NoteShareOptions> decode(const json::Json& v) {
    return vellumio::share::note_share_options_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::note_share {

namespace sh = vellumio::share;

void register_note_share_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("create_note_share_link", {"noteId", "options"},
                                  [](app::App& app, std::string note_id,
                                     sh::NoteShareOptions options) -> Result<sh::ShareLinkResult> {
                                    return sh::create_note_share_link(app, note_id, options);
                                  }));
  registry.add(app::sync_command(
      "list_note_share_links", {"noteId"},
      [](std::optional<std::string> note_id) -> Result<std::vector<sh::NoteShareLink>> {
        // A missing note id is passed on as it is, not refused here.
        return sh::list_note_share_links(note_id);
      }));
  registry.add(app::async_command(
      "revoke_note_share_link", {"slug"}, [](app::App& app, std::string slug) -> Status {
        // Revoking needs only the slug, not the note's id.
        return sh::revoke_share(app, slug, "Failed to delete shared note");
      }));
}

}  // namespace vellumio::commands::note_share
