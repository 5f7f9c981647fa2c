// What the image tools share beyond their tool functions (declared in tool_impls.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio::mcp_core {

// The directory a tool's "dir" argument names. The text is trimmed and its leading "/" and "\"
// dropped; "." or ".." segments or a drive prefix fail with "invalid directory '<d>'". Empty
// names the vault root (not checked). Otherwise the first existing directory of
// <vault>/<d> and <vault>/folders/<d>, so a folder id and a page's vault-relative directory
// both work; a directory that does not exist, or whose links lead out of the vault, fails with
// "no such directory in the vault: '<d>' (tried it as given and under folders/)".
Result<std::filesystem::path> resolve_image_dir(const std::filesystem::path& vault_root,
                                                std::string_view dir);

}  // namespace vellumio::mcp_core
