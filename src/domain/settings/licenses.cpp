/*
 * Looks up the licence file through the platform's resource resolver, and wraps a failure's
 * message in its own.
 */
#include "settings/licenses.h"

#include "platform/resource_dir.h"

namespace vellumio::settings {

Result<std::filesystem::path> resolve_third_party_licenses_path() {
  auto path = platform::resource_path(kThirdPartyLicensesFile);
  if (!path) return fail("Failed to resolve third-party licenses file: {}", path.error().message());
  return *path;
}

}  // namespace vellumio::settings
