// The recording chat's path rule that the recording commands share: how a path the front-end
// gives for a recording note becomes the vault-relative form the chat files and the note reader
// take.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellumio::commands::chat {

// The part of `path` after `vault_root` when the path begins with the root (whole components
// compared; "/" joins what remains), else `path` unchanged: a relative path comes back as it
// was given, and so does an absolute one outside the vault.
std::string vault_relative_path(const std::filesystem::path& vault_root, std::string_view path);

}  // namespace vellumio::commands::chat
