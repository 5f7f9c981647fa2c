#include "startup/shell_config/generated_context.h"

#include "util/version.h"

namespace vellumio::shell_config {

GeneratedContext build_generated_context() {
  GeneratedContext c;
  c.product_name = kProductName;
  c.version = std::string(mcp_core::kProgramVersion);
  c.identifier = kIdentifier;
  c.main_window = app::WindowConfig{"main", "/", "Vellumio", 1400, 900, 1100, 720, false, {}};
  c.deep_link_schemes = {std::string(kDeepLinkScheme)};
  return c;
}

}  // namespace vellumio::shell_config
