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

// The asset protocol's folders as they stand now (the signed-in user may change).
std::vector<fs::path> asset_roots() {
  std::vector<fs::path> roots;
  if (auto data = portable::resolve_app_data_dir()) roots.push_back(*data);
  if (auto scope = portable::user_scope_dir()) {
    const fs::path vault = *scope / "vault";
    roots.push_back(vault);
    // A top-level vault folder may be a link to another disk; what it leads to is that folder.
    for (const char* top : {"folders", "notes", "people"}) roots.push_back(vault / top);
    roots.push_back(*scope / "recordings");
  }
  if (auto res = platform::resource_dir()) roots.push_back(*res);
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
    json::OrderedJson line{{"shell", "fetch"}, {"uri", uri},         {"status", r.status},
                           {"headers", headers}, {"length", r.body.size()}};
    if (r.body.size() <= 64 * 1024) line["body"] = r.body;
    shell.write_line(json::dump(line));
    return {};
  });
}

}  // namespace

app::RequestHandler install_shell_plugins(app::App& app, const shell_config::ShellConfig& config,
                                          app::RequestHandler dispatcher,
                                          app::HeadlessShell* headless) {
  auto grants = std::make_shared<shell::PathGrants>();

  shell::AssetServer::Options assets;
  if (const char* dir = std::getenv("VELLUMIO_PAGES_DIR"); dir != nullptr && *dir != '\0')
    assets.pages_dir = fs::path(dir);
  assets.asset_roots = asset_roots;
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
  rc.current_deep_link = [] { return signal_handle::first_deep_link_arg(process_arguments()); };
  rc.app_data_dir = [] { return portable::resolve_app_data_dir(); };
  rc.resource_dir = [] { return platform::resource_dir(); };
  rc.grants = grants;
  auto router = std::make_shared<plugins::PluginRouter>(app, std::move(rc), std::move(dispatcher));
  app.manage(router);
  return [router](app::Request&& req) { return router->handle(std::move(req)); };
}

}  // namespace vellumio::startup
