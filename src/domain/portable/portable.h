// The application data folder (with portable mode), the active user slug and the per-user
// scope folder that holds each account's vault, cache and databases. The scope folder name
// is shared by all three programs, so the slug rule is a stored-data contract.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::portable {

// Decides portable mode for `exe_dir`: when an entry named "portable" stands there, returns its
// "Data" folder (created with its parents) and prints "[portable] data dir: <path>" to stderr.
// Nothing when there is no marker or "Data" cannot be created.
std::optional<std::filesystem::path> detect_portable_data_dir(const std::filesystem::path& exe_dir);

// Decides portable mode once for this process from the executable's folder; later calls
// return the first answer. Programs call it first thing at start.
std::optional<std::filesystem::path> portable_data_dir();
// The web views' data folder: "webview" in the portable data folder in portable mode; empty
// (the shell's default) otherwise. Every window of the program uses it.
std::filesystem::path webview_data_dir();
// Replaces the process's decision (tests, and programs that must not look beside their binary).
void set_portable_data_dir(std::optional<std::filesystem::path> dir);

// The first 8 bytes of SHA-256 of the id's UTF-8 bytes as 16 lower-case hex digits.
std::string user_slug_for(std::string_view user_id);
// user_slug_for(id), or "anon" for an empty id.
std::string slug_for_account(std::string_view user_id);

// The active user slug; "anon" until one is set. Readers take the shared side of the lock.
std::string current_user_slug();
// Replaces the active slug under the exclusive side of the lock.
void set_current_user_slug(std::string slug);
// The active slug as set, or nothing while none is set (which start-up tells apart from
// "anon": it selects the scope only while nothing is set).
std::optional<std::string> active_user_slug();
// Back to "not set" (tests).
void clear_active_user_slug();

// The portable data folder, else the roaming data folder plus the application identifier.
// Creates nothing.
Result<std::filesystem::path> resolve_app_data_dir();
// <app data>/users/<slug>, created (with parents) on first resolution; a failure to create it
// is left for the caller's own file operation to report.
Result<std::filesystem::path> user_scope_dir();
// <scope>/vault/chats/knowledge.jsonl; creates the chats folder, not the file.
Result<std::filesystem::path> knowledge_chat_path();

// Prefixes callers put in front of a failed resolution; the cause's text follows them in the
// message itself (Error::prefixed).
inline constexpr std::string_view kAppDataError = "Failed to resolve app data dir";

}  // namespace vellumio::portable
