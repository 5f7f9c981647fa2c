// The first stop of every command request from a page, in front of the dispatcher.
//
// 1. The page's origin: a request from anything but the program's own pages (a remote page, an
//    embedded frame, another scheme) is refused with "Command <name> not allowed from <origin>"
//    and logged by name and origin, never with its arguments. No origin: the program's own.
// 2. A "plugin:<plugin>|<command>" request is checked against the window capability
//    (shell/capability.h) for the calling window's label: refused with "Command <key> not
//    allowed for window <label>" when no grant matches or the key is unknown. An allowed key
//    is served here, or answered "<key> is not supported on this platform" when this program
//    has no Linux form of it (menus, tray, window and macOS keys: the pages never call them
//    here).
// 3. Every other request goes to `next` (the dispatcher).
//
// The plugins served, with their arguments (camelCase keys) and answers:
//   app: name, version, identifier → text
//   clipboard-manager|write_text {text} → null (the clipboard layer)
//   deep-link|get_current → [url] of the launch's deep link, or null
//   dialog: ask/confirm {message, title?, kind?, okLabel?, cancelLabel?} → bool;
//     message {message, title?, kind?, okLabel?} → bool;
//     open {options:{title?, defaultPath?, directory?, multiple?, filters?}} → path, [paths] or
//     null; save {options:{title?, defaultPath?, filters?}} → path or null. Picked paths join
//     the file scope (a folder with everything beneath it).
//   event: emit {event, payload} reaches the back end's listeners and every window → null;
//     emit_to {target, event, payload} the back end's listeners and the window `target` (a
//     label, or an object with `label`) → null; listen {event, handler} → handler; unlisten →
//     null
//   fs (absolute paths; each resolved, links and "..", then checked against the file scope):
//     read_file {path} → [bytes]; read_text_file {path} → text; write_text_file
//     {path, data, options?:{append?}} → null; exists {path} → bool; stat {path} →
//     {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode, uid,
//     gid, dev, ino, nlink}. Outside the scope: "forbidden path: <path>".
//   notification: is_permission_granted → true; notify {options:{title, body?, icon?}} or
//     {title, body?, icon?} → null (the shell's notify)
//   opener: open_url {url} (scope mailto:, tel:, http://, https://: "Not allowed to open url
//     <url>" otherwise), open_path {path}, reveal_item_in_dir {path} or {paths} → null
//   os|locale → BCP-47 tag
//   process: exit {code?} → null, then the event loop ends; restart → the shell restarts
//   store (files under the data root by relative name, e.g. "supabase-auth.json"):
//     load {path, options?:{defaults?}} → rid; get_store {path} → rid or null; set
//     {rid, key, value}; get {rid, key} → [value, exists]; has, delete → bool; clear, reset
//     (back to the defaults given at load), reload, save → null; keys, values → list;
//     entries → [[key, value]]; length → number. resources|close {rid} drops a rid.
//   autostart: enable, disable → null; is_enabled → bool (the autostart layer)
//   updater|check → the error kNoUpdateFeed in a build without an update feed; a build with one
//     answers that checking it is not available yet
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "app_handle/shell.h"
#include "shell/capability.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::plugins {

// What the updater's check answers in a build without an update feed (the default build): the
// page then says that this build does not check, instead of calling it up to date.
inline constexpr std::string_view kNoUpdateFeed = "this build has no update feed";

struct RouterConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The only origin whose pages may call (the windowed shell's own scheme).
  std::string app_origin;
  // The update feed's addresses, in the order tried; empty: this build checks nothing.
  std::vector<std::string> update_endpoints;
  // The launch's deep link, if any.
  std::function<std::optional<std::string>()> current_deep_link;
  // The data folder (the stores) and the folder holding "resources/" ($RESOURCE is its
  // "resources"); errors leave that part of the scope empty.
  std::function<Result<std::filesystem::path>()> app_data_dir;
  std::function<Result<std::filesystem::path>()> resource_dir;
  // The signed-in user's files, asked for at every file command (the user may change); the
  // file commands reach them, the resources beneath `resource_dir` and the dialog picks.
  std::function<shell::UserFileRoots()> user_roots;
  // The dialog picks, shared with the asset server.
  std::shared_ptr<shell::PathGrants> grants;
};

class PluginRouter {
 public:
  PluginRouter(app::App& app, RouterConfig config, app::RequestHandler next);
  ~PluginRouter();

  // The request handler the shell's event loop calls: (label, origin, name, args) are the
  // request's `window`, `origin`, `name` and `payload`. Always takes the request over but for
  // names that neither it nor `next` knows (false: the shell answers "Command <name> not
  // found").
  bool handle(app::Request&& request);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::plugins
