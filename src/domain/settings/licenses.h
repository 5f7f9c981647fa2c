// Where the program's licence texts are: "resources/THIRD_PARTY_LICENSES.txt" in the program's
// resource folder (platform::resource_dir, with its installed-layout fallback). The build
// assembles the file (scripts/third_party_licenses.sh).
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio::settings {

inline constexpr std::string_view kThirdPartyLicensesFile = "THIRD_PARTY_LICENSES.txt";

// The absolute path of the licences file, whether or not it exists (the commands that read or
// open it report a missing file). When the resource folder cannot be resolved: "Failed to
// resolve third-party licenses file: <the resolver's message>".
Result<std::filesystem::path> resolve_third_party_licenses_path();

}  // namespace vellumio::settings
