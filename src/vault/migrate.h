// The vault's layout version and the steps that bring an older layout up to date.
//
// Version file: ".vellumio/schema-version" in the vault. Written as the text "5" (one byte, no
// line break); read as a decimal unsigned 32-bit number, optionally preceded by "+", with
// surrounding white space ignored. A missing file means "no stored version" (a new vault),
// which is not the same as a stored 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr uint32_t kCurrentVaultSchemaVersion = 5;
inline constexpr std::string_view kVaultHiddenDirName = ".vellumio";
inline constexpr std::string_view kSchemaVersionFileName = "schema-version";

std::filesystem::path schema_version_path(const std::filesystem::path& vault_root);

// No version when the file's metadata cannot be read; errors: "reading schema-version from
// <path>: ..." when it cannot be read, the integer-parse error (no context) when it is not a
// number.
Result<std::optional<uint32_t>> vault_schema_version(const std::filesystem::path& vault_root);

// Writes kCurrentVaultSchemaVersion with a plain write that creates or truncates the file.
// Error: "writing schema-version to <path>: ...".
Status write_vault_schema_version(const std::filesystem::path& vault_root);

// Runs before the vault skeleton is created, for any stored version: renames an old
// "meetings" folder to "folders" when "folders" does not exist yet. Never fails; logs.
void migrate_v4_rename_meetings(const std::filesystem::path& vault_root);

// The gated steps for a stored version below kCurrentVaultSchemaVersion, run after the
// templates and bundles are seeded. Success means the version may be raised to the current
// one; a failure keeps the stored version so that the next start-up tries again.
Status migrate_vault_layout(const std::filesystem::path& vault_root, uint32_t stored_version);

}  // namespace vellumio::vault
