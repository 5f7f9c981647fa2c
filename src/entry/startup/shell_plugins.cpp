#include "startup/shell_plugins.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "platform/resource_dir.h"
#include "plugins/plugin_router.h"
#include "portable/portable.h"
#include "shell/asset_server.h"
#include "signal_handle/signal_handle.h"
#include "startup/services.h"
#include "util/json.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

// What the pages of the signed-in user may reach, as it stands now (the user may change): the
// user's vault with what its linked top folders lead to, the recordings, the media of the cache
// and the program's resources; never the data folder's own files (settings, secrets, sign-in),
// a database, or another account's scope.
shell::UserFileRoots user_file_roots() {
  shell::UserFileRoots roots;
  if (auto data = portable::resolve_app_data_dir()) roots.accounts = *data / "users";
  if (auto scope = portable::user_scope_dir()) {
    roots.own = *scope;
    const fs::path vault = *scope / "vault";
    roots.files.push_back(vault);
    // A top-level vault folder may be a link to another disk; what it leads to is that folder.
    for (const char* top : {"folders", "notes", "people"}) roots.files.push_back(vault / top);
    roots.files.push_back(*scope / "recordings");
    roots.media.push_back(*scope / "cache");
  }
  if (auto res = platform::resource_dir()) roots.files.push_back(*res / "resources");
  return roots;
}

void install_fetch_input(app::HeadlessShell& shell, std::shared_ptr<shell::AssetServer> server) {
  shell.on_input("fetch", [&shell, server](std::string_view value_json) -> Status {
    auto v = VL_TRY(json::parse(value_json));
    if (!v.is_object() || !v.contains("uri") || !v["uri"].is_string())
      return fail("`fetch` needs a `uri`");
    std::string range;
    if (v.contains("range")) {
      if (!v["range"].is_string()) return fail("`fetch.range` must be a string");
      range = v["range"].get<std::string>();
    }
    const std::string uri = v["uri"].get<std::string>();
    shell::ShellResponse r = server->serve(uri, range);
    json::OrderedJson headers = json::OrderedJson::object();
    for (const auto& [k, val] : r.headers) headers[k] = val;
    json::OrderedJson line{{"shell", "fetch"},
                           {"uri", uri},
                           {"status", r.status},
                           {"headers", headers},
                           {"length", r.body.size()}};
    if (r.body.size() <= 64 * 1024) line["body"] = r.body;
    shell.write_line(json::dump(line));
    return {};
  });
}

}  // namespace

app::RequestHandler install_shell_plugins(app::App& app,
                                          const startup::shell_config::ShellConfig& config,
                                          app::RequestHandler dispatcher,
                                          app::HeadlessShell* headless) {
  auto grants = std::make_shared<shell::PathGrants>();

  shell::AssetServer::Options assets;
  if (const char* dir = std::getenv("VELLUMIO_PAGES_DIR"); dir != nullptr && *dir != '\0')
    assets.pages_dir = fs::path(dir);
  assets.asset_roots = user_file_roots;
  assets.grants = grants;
  auto server = std::make_shared<shell::AssetServer>(std::move(assets));
  app.manage(server);
  if (headless != nullptr) install_fetch_input(*headless, server);

  plugins::RouterConfig rc;
  rc.product_name = config.product_name;
  rc.version = config.version;
  rc.identifier = config.identifier;
  rc.app_origin = config.app_origin;
  rc.update_endpoints = config.updater.endpoints;
  rc.current_deep_link = [] {
    return startup::signal_handle::first_deep_link_arg(process_arguments());
  };
  rc.app_data_dir = [] { return portable::resolve_app_data_dir(); };
  rc.resource_dir = []() -> Result<fs::path> {
    return VL_TRY(platform::resource_dir()) / "resources";
  };
  rc.user_roots = user_file_roots;
  rc.grants = grants;
  auto router = std::make_shared<plugins::PluginRouter>(app, std::move(rc), std::move(dispatcher));
  app.manage(router);
  return [router](app::Request&& req) { return router->handle(std::move(req)); };
}

}  // namespace vellumio::startup
