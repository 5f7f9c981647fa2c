// Which window may call which shell plugin command, and the paths and addresses those commands
// may touch. The table is constant data built into the program; nothing changes it at run time
// except the paths the user picks in a file dialog, which join the file scope.
//
// A command key is "plugin:<plugin>|<command>". Each key has one or more grants; a grant lists
// window-label glob patterns ("*" any run of characters, "?" one character). A window may call a
// key when a pattern of any of its grants matches the window's label. A key not in the table is
// refused for every window.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::shell {

struct Grant {
  std::vector<std::string_view> windows;  // window-label glob patterns
};

struct CommandGrants {
  std::string key;  // "plugin:<plugin>|<command>"
  std::vector<Grant> grants;
};

// Every granted key, in ascending byte order of the key.
std::span<const CommandGrants> allowed_commands();
// The grants of `key`; empty when the key is not in the table.
std::span<const Grant> grants_for(std::string_view key);

// Glob over a whole text: "*" matches any run (also empty), "?" one character, anything else
// itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when a grant of `key` has a pattern matching `label`.
bool allowed(std::string_view label, std::string_view key);

// The opener's address scope: "mailto:*", "tel:*", "http://*", "https://*". Anything else (a
// "file:" or "javascript:" address, another scheme) is refused.
std::span<const std::string_view> opener_url_scope();
bool opener_url_allowed(std::string_view url);

// The file scope's patterns over the resource folder: "$RESOURCE", "$RESOURCE/**".
std::span<const std::string_view> fs_scope_patterns();

// Glob over absolute paths, component by component: "**" matches any number of components
// (also none), "*" and "?" as in glob_match within one component.
bool path_glob_match(std::string_view pattern, const std::filesystem::path& path);

// `path` made absolute-only and resolved: every link and ".." of the part that exists is
// followed (the rest taken lexically), so that a check sees where the path really leads. A
// relative or empty path is an error.
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// True when `path` is `root` or lies beneath it (both already resolved).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Paths the user picked in a file dialog: a picked file is usable itself, a picked folder with
// everything beneath it. Shared by the file commands and the asset protocol. Thread-safe.
class PathGrants {
 public:
  // Resolves `path` and grants it; a path that cannot be resolved is not granted.
  void grant_file(const std::filesystem::path& path);
  void grant_folder(const std::filesystem::path& path);
  // `resolved` must already be resolved.
  bool allows(const std::filesystem::path& resolved) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;    // guarded by mutex_
  std::set<std::filesystem::path> folders_;  // guarded by mutex_
};

// The folders whose files the signed-in user's pages show: the user's vault (and what its linked
// top folders lead to), recordings, the media of the user's cache and the program's resources.
// The data folder as a whole, the other accounts and the program's private files are no part of
// it. Paths need not be resolved; `allow` resolves each root itself.
struct UserFileRoots {
  std::vector<std::filesystem::path> files;  // every file beneath, private files excepted
  std::vector<std::filesystem::path> media;  // only pictures, sound and video beneath
  std::filesystem::path accounts;            // "<data>/users": every scope but `own` refused
  std::filesystem::path own;                 // the signed-in user's scope
  // True when the resolved `path` lies beneath a root, within no other account's scope, and is
  // no private file.
  bool allow(const std::filesystem::path& resolved) const;
};

// A file no page reaches, whatever folder holds it: a database or its journal, the settings
// record and its backups, the secrets, the sign-in record, anything inside a git folder.
bool is_private_file(const std::filesystem::path& path);
// True for a picture, sound or video by the file name's extension.
bool is_media_file(const std::filesystem::path& path);

// The file commands' scope: the program's resources (resolved), the signed-in user's files and
// the dialog picks.
struct FsScope {
  std::filesystem::path resource;  // $RESOURCE; empty: none
  UserFileRoots user;
  const PathGrants* grants = nullptr;
  // True when the resolved `path` matches a pattern, the user's files or a pick.
  bool allows(const std::filesystem::path& resolved) const;
};

}  // namespace vellumio::shell
