/*
 * Decides whether a window may run a plugin command, and whether a path or address is open to it.
 * Command checks go from a key to its grants by binary search in a table built once and kept
 * sorted, then match the window label against each grant's patterns. Path checks compare whole
 * components and expect a path that already went through `resolve_path`; an unresolved one could
 * lead elsewhere through a link. `FsScope::allows` joins the path rules: the resource patterns,
 * the user's roots, and the picks held in `PathGrants`, the one mutable state here, guarded by its
 * mutex.
 */
#include "shell/capability.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>

namespace vellumio::shell {
namespace {

namespace fs = std::filesystem;

// Every window the program creates (and one it never does), in this order.
constexpr std::string_view kAllWindows[] = {"companion_panel",   "main",
                                            "meeting_banner*",   "meeting_recorder",
                                            "mini_bar",          "quick_ask_panel",
                                            "recording_overlay", "suggestion_overlay"};

// The views point at string literals, so a grant can be copied freely and stay valid until the
// program ends.
Grant all_windows() { return Grant{{std::begin(kAllWindows), std::end(kAllWindows)}}; }
// Has no wildcard, so a label such as "main2" does not match it.
Grant main_only() { return Grant{{"main"}}; }

// `commands` refers to an array it does not own. That works for the rows below because they live
// at namespace scope, where each list's array lasts as long as its row; a row built from a local
// list would dangle.
struct PluginRow {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// Plugins whose every command has one grant for all windows.
const PluginRow kPlainRows[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "deskshell_version", "version"}},
    {"clipboard-manager", {"write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"macos-permissions",
     {"check_accessibility_permission", "check_camera_permission",
      "check_full_disk_access_permission", "check_input_monitoring_permission",
      "check_microphone_permission", "check_screen_recording_permission",
      "request_accessibility_permission", "request_camera_permission",
      "request_full_disk_access_permission", "request_input_monitoring_permission",
      "request_microphone_permission", "request_screen_recording_permission"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"locale"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_position",
      "set_size",
      "start_dragging",
      "theme",
      "title"}},
};

// Builds the exact text that lookups compare byte for byte: "os" and "locale" give
// "plugin:os|locale".
std::string key_of(std::string_view plugin, std::string_view command) {
  std::string key = "plugin:";
  key.append(plugin).append("|").append(command);
  return key;
}

// Expands the rows into one entry per command, then adds the commands whose grants differ. The
// number of grants under a key does not change the outcome of `allowed`, which stops at the first
// matching pattern.
std::vector<CommandGrants> build_table() {
  std::vector<CommandGrants> out;
  for (const auto& row : kPlainRows)
    for (auto c : row.commands) out.push_back({key_of(row.plugin, c), {all_windows()}});
  // Only the main window may read or change start at login.
  for (auto c : {"disable", "enable", "is_enabled"})
    out.push_back({key_of("autostart", c), {main_only(), main_only(), main_only()}});
  // The file reads; most carry two identical grants.
  for (auto c : {"exists", "fstat", "lstat", "open", "read", "read_file", "read_text_file",
                 "read_text_file_lines", "read_text_file_lines_next", "seek", "stat"})
    out.push_back({key_of("fs", c), {all_windows(), all_windows()}});
  for (auto c : {"read_dir", "unwatch", "watch"}) out.push_back({key_of("fs", c), {all_windows()}});
  // The routine and run-log exports write where a save dialog pointed, from the main window.
  out.push_back({key_of("fs", "write_text_file"), {main_only()}});
  // A capture's source document opens in the system's default program.
  out.push_back({key_of("opener", "open_path"), {main_only()}});
  // `grants_for` searches by halves and would miss keys in an unsorted table, so an entry added to
  // this function must go in above the sort.
  std::sort(out.begin(), out.end(),
            [](const CommandGrants& a, const CommandGrants& b) { return a.key < b.key; });
  return out;
}

// Built on first use; the language makes that initialization happen once even when threads race.
// Nothing alters the vector afterwards, so spans into it stay valid and need no lock.
const std::vector<CommandGrants>& table() {
  static const std::vector<CommandGrants> t = build_table();
  return t;
}

constexpr std::string_view kOpenerScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};
// The variable has to come first in a pattern: `matches_under` strips it as a prefix and puts the
// real resource folder in its place.
constexpr std::string_view kFsPatterns[] = {"$RESOURCE", "$RESOURCE/**"};

// Component lists of a glob pattern and of a path, both split at "/".
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) parts.push_back(s.substr(start, end - start));
    // For the last part this moves `start` to one past the size, which ends the loop.
    start = end + 1;
  }
  return parts;
}

bool components_match(std::span<const std::string_view> pat,
                      std::span<const std::string_view> comp) {
  // A used-up pattern matches only a used-up path; this is how the bare "$RESOURCE" matches the
  // folder itself and nothing beneath it.
  if (pat.empty()) return comp.empty();
  if (pat.front() == "**") {
    // Lets "**" swallow zero components, then one, and so on up to all of them. For the pattern
    // "**", "a" against "b", "a", skipping none fails on "b", and skipping one leaves "a" against
    // "a", which matches.
    for (size_t skip = 0; skip <= comp.size(); ++skip)
      if (components_match(pat.subspan(1), comp.subspan(skip))) return true;
    return false;
  }
  if (comp.empty()) return false;
  // One pattern part uses up exactly one component, so a "*" here cannot reach across a "/".
  return glob_match(pat.front(), comp.front()) && components_match(pat.subspan(1), comp.subspan(1));
}

// Whether `resolved` matches "<var><rest>" with the variable standing for `folder`: the folder
// is compared as a whole path (its own characters are never taken as wildcards), the rest of
// the pattern component by component.
bool matches_under(std::string_view pattern, std::string_view var, const fs::path& folder,
                   const fs::path& resolved) {
  // An empty folder means the variable has no value, and then nothing matches. The walk below also
  // relies on `is_within`: it skips as many components as `folder` has, without comparing them
  // again.
  if (folder.empty() || !pattern.starts_with(var) || !is_within(resolved, folder)) return false;
  std::vector<std::string> rest;
  auto p = folder.begin();
  // With the folder "/opt/app" and the path "/opt/app/a/b", the parts "/", "opt" and "app" are
  // skipped and `rest` becomes "a", "b".
  for (auto it = resolved.begin(); it != resolved.end(); ++it) {
    if (p != folder.end()) {
      ++p;
      continue;
    }
    if (!it->empty()) rest.push_back(it->string());
  }
  // Views are taken only once `rest` is complete, since a growing vector moves its strings and
  // would leave earlier views dangling.
  std::vector<std::string_view> comps(rest.begin(), rest.end());
  return components_match(split_slash(pattern.substr(var.size())), comps);
}

}  // namespace

std::span<const CommandGrants> allowed_commands() { return table(); }

std::span<const Grant> grants_for(std::string_view key) {
  const auto& t = table();
  // Finds the first key not less than the one asked for. For an absent key that is its neighbour,
  // or the end, which is why equality is tested next: "plugin:os|zzz" would land on
  // "plugin:path|basename".
  auto it = std::lower_bound(t.begin(), t.end(), key,
                             [](const CommandGrants& g, std::string_view k) { return g.key < k; });
  if (it == t.end() || it->key != key) return {};
  return it->grants;
}

// With "a*bc" against "abbc", the star first takes nothing, "b" matches and "c" fails on the
// second "b". The star then takes one character, and "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-tracking point for the last "*".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A "*" in the pattern is kept out of this branch even when the text holds a "*" too; it would
    // otherwise be used up as a plain character and lose its power to match a run.
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]) && pattern[p] != '*') {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Gives the last star one more character and retries from there. Earlier stars need no
      // second try, because the shortest match for them leaves the most text for what follows.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so whatever remains of the pattern could only have matched if it
  // were all stars.
  return p == pattern.size();
}

// A key absent from the table yields no grants, so the loop does not run and the answer is a
// refusal.
bool allowed(std::string_view label, std::string_view key) {
  for (const Grant& g : grants_for(key))
    for (auto pattern : g.windows)
      if (glob_match(pattern, label)) return true;
  return false;
}

std::span<const std::string_view> opener_url_scope() { return kOpenerScope; }

// The comparison is by exact bytes, so the scheme has to arrive in lower case to match.
bool opener_url_allowed(std::string_view url) {
  return std::any_of(std::begin(kOpenerScope), std::end(kOpenerScope),
                     [&](std::string_view p) { return glob_match(p, url); });
}

std::span<const std::string_view> fs_scope_patterns() { return kFsPatterns; }

bool path_glob_match(std::string_view pattern, const fs::path& path) {
  if (!pattern.starts_with('/') || !path.is_absolute()) return false;
  // Kept in a named string because the components below are views into it.
  const std::string text = path.string();
  auto pat = split_slash(pattern);
  auto comp = split_slash(text);
  return components_match(pat, comp);
}

Result<fs::path> resolve_path(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return fail("not an absolute path: {}", path.string());
  std::error_code ec;
  // The overload with an error code turns a failed lookup, such as a folder that may not be read,
  // into an error result instead of an exception.
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return fail("cannot resolve {}: {}", path.string(), ec.message());
  out = out.lexically_normal();
  // A trailing separator names the same place; drop it so that comparisons see one form.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

// Compares component by component, not by text, so "/a/bc" is not within "/a/b". A root ending in
// a separator would carry an empty last component and match nothing beneath it, which is why
// `resolve_path` drops it.
bool is_within(const fs::path& path, const fs::path& root) {
  // Without this an empty root would skip the loop and contain every path.
  if (root.empty()) return false;
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

void PathGrants::grant_file(const fs::path& path) {
  // Resolved before the lock is taken, so that slow file system work does not hold up `allows` on
  // other threads.
  auto r = resolve_path(path);
  if (!r) return;
  std::lock_guard lock(mutex_);
  files_.insert(*r);
}

void PathGrants::grant_folder(const fs::path& path) {
  auto r = resolve_path(path);
  if (!r) return;
  std::lock_guard lock(mutex_);
  folders_.insert(*r);
}

bool PathGrants::allows(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  // A picked file is matched whole, while a picked folder covers itself and all beneath it through
  // `is_within`.
  if (files_.contains(resolved)) return true;
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const fs::path& f) { return is_within(resolved, f); });
}

namespace {

// The cast to unsigned char matters: `std::tolower` is undefined for negative values, which bytes
// of non-ASCII names may be.
std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A resolved root, or nothing when it cannot be resolved or is empty.
std::optional<fs::path> resolved_root(const fs::path& root) {
  if (root.empty()) return std::nullopt;
  auto r = resolve_path(root);
  if (!r) return std::nullopt;
  return *r;
}

// Resolves the roots anew on each call, so a root that is a link is followed to where it leads
// now. A root that cannot be resolved contains nothing.
bool within_any(const std::vector<fs::path>& roots, const fs::path& resolved) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    auto r = resolved_root(root);
    return r && is_within(resolved, *r);
  });
}

}  // namespace

bool is_private_file(const fs::path& path) {
  for (const auto& part : path)
    if (part == ".git") return true;
  // Lowered, so that "Notes.DB" is caught like "notes.db".
  const std::string name = lower_text(path.filename().string());
  constexpr std::string_view kDatabaseEndings[] = {".db",     ".sqlite", ".sqlite3",
                                                   ".db-wal", ".db-shm", ".db-journal",
                                                   "-wal",    "-shm",    "-journal"};
  for (auto ending : kDatabaseEndings)
    if (name.ends_with(ending)) return true;
  // The settings record ("settings_store.json") and its backups, the secrets
  // ("settings_secrets.json"), the sign-in record ("supabase-auth.json") and the like.
  if (name.starts_with("settings_") || name.starts_with("supabase-auth")) return true;
  // Catches "client_secret.json" and a copy such as "secrets.json.bak", but not "secret.txt".
  return name.find("secret") != std::string::npos &&
         (name.ends_with(".json") || name.find(".json.") != std::string::npos);
}

bool is_media_file(const fs::path& path) {
  // A name that is only ".png" has no extension for the library and so is no media file.
  const std::string ext = lower_text(path.extension().string());
  constexpr std::string_view kMedia[] = {
      ".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif", ".bmp", ".svg", ".ico",  ".mp3", ".wav",
      ".ogg", ".oga", ".opus", ".m4a", ".aac",  ".flac", ".mp4", ".m4v", ".webm", ".mov", ".mkv"};
  return std::find(std::begin(kMedia), std::end(kMedia), ext) != std::end(kMedia);
}

bool UserFileRoots::allow(const fs::path& resolved) const {
  // Comes before the roots are looked at, so no root can let a private file back in.
  if (is_private_file(resolved)) return false;
  // Another account's scope stays closed, however the path got there (a linked top folder
  // included).
  if (auto accounts_dir = resolved_root(accounts);
      accounts_dir && is_within(resolved, *accounts_dir)) {
    // With no signed-in scope, everything beneath `accounts` is refused.
    auto own_dir = resolved_root(own);
    if (!own_dir || !is_within(resolved, *own_dir)) return false;
  }
  if (within_any(files, resolved)) return true;
  return is_media_file(resolved) && within_any(media, resolved);
}

bool FsScope::allows(const fs::path& resolved) const {
  for (auto pattern : kFsPatterns)
    if (matches_under(pattern, "$RESOURCE", resource, resolved)) return true;
  // One matching source is enough; a refusal by the user's roots still leaves the picks to be
  // asked.
  if (user.allow(resolved)) return true;
  return grants != nullptr && grants->allows(resolved);
}

}  // namespace vellumio::shell
