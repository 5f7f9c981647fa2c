/*
 * Assembles the shell's configuration from compile-time constants, with the updater's host and key
 * open to build definitions; build_main_window copies the main window out and sets its data folder
 * and background at run time.
 */
#include "startup/shell_config/generated_context.h"

#include "shell/asset_server.h"
#include "util/version.h"

#ifndef VELLUMIO_UPDATER_HOST
#define VELLUMIO_UPDATER_HOST ""
#endif
#ifndef VELLUMIO_UPDATER_PUBKEY
#define VELLUMIO_UPDATER_PUBKEY ""
#endif

namespace vellumio::startup::shell_config {

std::vector<std::string> update_endpoints(std::string_view host) {
  // Without this return an empty host would still yield two URLs, both with no host in them.
  if (host.empty()) return {};
  const std::string base = "https://" + std::string(host);
  // Joined by plain concatenation, not fmt, so the doubled braces stay in the URL exactly as
  // written.
  return {base + "/updater/{{target}}-{{arch}}.json", base + "/latest.json"};
}

ShellConfig build_generated_context() {
  ShellConfig c;
  c.product_name = kProductName;
  c.version = std::string(kProgramVersion);
  c.identifier = kIdentifier;
  // The values are matched by position, so reordering the members of WindowConfig changes what
  // they set here.
  c.main_window = app::WindowConfig{"main", "/", "Vellumio", 1400, 900, 1100, 720, false, {}};
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  c.development_url = kDevelopmentUrl;
  c.app_scheme = shell::kAppScheme;
  c.app_origin = shell::kAppOrigin;
  c.asset_protocol = shell::kAssetScheme;
  c.content_security_policy = shell::kContentSecurityPolicy;
  c.updater.endpoints = update_endpoints(VELLUMIO_UPDATER_HOST);
  c.updater.pubkey = VELLUMIO_UPDATER_PUBKEY;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  return c;
}

}  // namespace vellumio::startup::shell_config
