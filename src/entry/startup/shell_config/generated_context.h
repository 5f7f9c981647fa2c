// The shell's built-in configuration: identity, windows and the deep-link scheme.
#pragma once

#include <string>
#include <vector>

#include "app_handle/shell.h"

namespace vellumio::shell_config {

inline constexpr std::string_view kProductName = "Vellumio";
inline constexpr std::string_view kIdentifier = "com.vellumio.desktop";
inline constexpr std::string_view kDeepLinkScheme = "vellumio";

struct GeneratedContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  app::WindowConfig main_window;
  std::vector<std::string> deep_link_schemes;
};

// The configuration the program is built with. Throws nothing.
GeneratedContext build_generated_context();

}  // namespace vellumio::shell_config
