// Makes a user's vault and cache ready for use: the folder skeleton, the guide files for
// outside AI tools, the built-in templates and bundle, the layout version and, for a new
// vault, the default folders. Runs at every start-up and again when sign-in switches to
// another user scope, before the vault watcher watches the vault.
//
// Vault skeleton, created in this order:
//   folders, folders/Inbox, people, people/photos, notes, chats, .templates, .vellumio,
//   .vellumio/rename-txn
// Cache skeleton: the cache root, then cache/calendar.
// Guide files in the vault root, restored to their built-in bytes at every call (user edits do
// not survive): AGENTS.md (the agent guide), CLAUDE.md and GEMINI.md (a pointer to it).
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::array<std::string_view, 9> kVaultSubdirs = {
    "folders", "folders/Inbox", "people",    "people/photos",       "notes",
    "chats",   ".templates",    ".vellumio", ".vellumio/rename-txn"};
inline constexpr std::string_view kCacheCalendarDirName = "calendar";
inline constexpr std::string_view kInboxFolderName = "Inbox";
inline constexpr std::string_view kWelcomePageName = "welcome.md";

// Built-in texts (exact bytes). The agent guide and the pointer use CR LF line ends; the
// welcome page uses LF.
std::string_view agent_guide_text();
std::string_view guide_pointer_text();
std::string_view welcome_page_text();

// Creates or truncates the file and writes `bytes`: not atomic, not recorded as a self-write.
// Only for the files the layout step owns (guides, welcome page). Error: the
// operating system's, without context.
Status write_plain_file(const std::filesystem::path& path, std::string_view bytes);

// Does nothing when the file reads back equal to `bytes`; otherwise (missing, unreadable or
// different) writes them with a plain write that creates or truncates the file. Not atomic and
// not recorded as a self-write.
Status write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Brings the vault and cache up to the current layout. Errors:
//   the version file's read error (nothing created);
//   "creating vault subdir <path>: ...", "creating cache root <path>: ...",
//   "creating cache subdir <path>: ...";
//   "seed AGENTS.md: ..." for any of the three guide files;
//   "writing schema-version to <path>: ...".
// Template, bundle and default-folder seeding and the migrations only log their failures.
// Nothing is rolled back; a second call on a ready vault changes no byte except guide files
// whose text differs from the built-in one.
Status ensure_vault_layout(const std::filesystem::path& vault_root,
                           const std::filesystem::path& cache_root);

}  // namespace vellumio::vault
