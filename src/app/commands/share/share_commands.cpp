#include "commands/share/share_commands.h"

#include "app/command.h"
#include "share/meeting_share.h"
#include "share/registry/share_registry.h"
#include "share/render/share_markdown.h"
#include "util/wire_json.h"

namespace vellumio::app {

// `options` is read by the share area's own reader, whose messages the front-end shows.
template <>
struct ArgCodec<vellumio::share::ShareOptions> {
  static Result<vellumio::share::ShareOptions> decode(const json::Json& v) {
    return vellumio::share::share_options_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::share {

namespace sh = vellumio::share;

void register_share_commands(app::CommandRegistry& registry) {
  // The front-end builds the URLs of links it already lists from this; a create command
  // answers the new link's URL itself.
  registry.add(app::sync_command("get_share_base_url", {},
                                 []() -> Result<std::string> { return sh::share_base_url(); }));
  registry.add(app::async_command("create_share_link", {"sessionId", "options"},
                                  [](app::App& app, std::string session_id,
                                     sh::ShareOptions options) -> Result<sh::ShareLinkResult> {
                                    return sh::create_share_link(app, session_id, options);
                                  }));
  registry.add(app::sync_command(
      "list_share_links", {"sessionId"},
      [](std::optional<std::string> session_id) -> Result<std::vector<sh::ShareLink>> {
        return sh::list_share_links(session_id);
      }));
  registry.add(app::async_command(
      "revoke_share_link", {"slug"}, [](app::App& app, std::string slug) -> Status {
        return sh::revoke_share(app, slug, "Failed to delete shared markdown");
      }));
}

}  // namespace vellumio::commands::share
