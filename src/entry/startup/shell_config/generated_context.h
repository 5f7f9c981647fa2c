// The shell's built-in configuration: identity, windows, the deep-link scheme, where the pages
// come from and how they are served, and the updater's settings. Constants of the build: the
// update feed's host and signing key are build settings (VELLUMIO_UPDATER_HOST,
// VELLUMIO_UPDATER_PUBKEY), empty by default, and then the program offers no updates.
#pragma once

#include <string>
#include <vector>

#include "app_handle/shell.h"

namespace vellumio::startup::shell_config {

inline constexpr std::string_view kProductName = "Vellumio";
// Names the per-user data folder; the console programs hold the same value.
inline constexpr std::string_view kIdentifier = "com.vellumio.desktop";
inline constexpr std::string_view kDeepLinkScheme = "vellumio";
// The development server a development build's web views may load.
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";

struct UpdaterConfig {
  bool active = true;
  bool dialog = false;  // the updates settings page drives checking and installing
  // "https://<host>/updater/{{target}}-{{arch}}.json", then "https://<host>/latest.json";
  // empty without a feed host.
  std::vector<std::string> endpoints;
  std::string pubkey;  // the minisign public key file, base64; empty without one
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  app::WindowConfig main_window;
  std::vector<std::string> deep_link_schemes;
  std::string development_url;
  // The pages' scheme and origin, and the asset protocol for local files.
  std::string app_scheme;
  std::string app_origin;
  std::string asset_protocol;
  std::string content_security_policy;
  UpdaterConfig updater;
  std::vector<std::string> bundle_icons;
};

// The former name of the record.
using GeneratedContext = ShellConfig;

// The configuration the program is built with. Throws nothing.
ShellConfig build_generated_context();
// The update feed's addresses on `host`, in the order tried; none for an empty host.
std::vector<std::string> update_endpoints(std::string_view host);

}  // namespace vellumio::startup::shell_config
