/*
 * Answers the plugin commands of the pages and passes other commands on to the next handler.
 * PluginRouter::handle checks the origin, then the window's permission, and then finds the command
 * in one table. A handler reads its arguments from JSON, works through the shared Impl and returns
 * JSON or an error, which handle sends back. Two things last between requests: the open stores,
 * found by id under a mutex, and the paths picked in dialogs, which widen what later file commands
 * may reach.
 */
#include "plugins/plugin_router.h"

#include <sys/stat.h>

#include <boost/pfr.hpp>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "platform/autostart.h"
#include "platform/clipboard/clipboard.h"
#include "platform/known_folders.h"
#include "platform/secret_store/secret_store.h"
#include "plugins/plugin_args.h"
#include "settings/store.h"
#include "shell/locale.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::plugins {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kPluginPrefix = "plugin:";

// The hosted-auth client's session item (its tokens included) lives in the credential store;
// the store file "supabase-auth.json" only records that the item exists, so that no token is
// ever written to that file in clear.
constexpr std::string_view kAuthStoreFile = "supabase-auth.json";
constexpr std::string_view kClientSessionItem = "hosted-auth-session";
// The item's key in the store file and its slot in the credential store are separate names.
// Changing the slot would leave a session saved under the old one unread.
constexpr std::string_view kClientSessionSlot = "auth/client-session";

// The keys this program serves; every other granted key is not supported on Linux.
using Handler = std::function<Result<Json>(PluginRouter::Impl&, const app::Request&, const Json&)>;

// An empty text passes; a missing key, a null or another type fails. Callers with stricter needs
// check the text themselves, as store_file does for an empty name.
Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fail("missing or invalid `{}`", key);
  return it->get<std::string>();
}

std::optional<std::string> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true gives true; 1 and "true" count as false, like a missing key.
bool optional_bool(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The caller says whether the path is a link, because a record filled by stat describes the link's
// target and cannot show it.
Json stat_record(const struct stat& st, bool is_link) {
  auto ms = [](const struct timespec& ts) -> Json {
    // The result is in milliseconds since the epoch: 5 s and 250000000 ns give 5 * 1000 + 250 =
    // 5250. The seconds are widened to 64 bits before the multiplication.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  // struct stat has no creation time on Linux, so birthtime is null. The readonly flag looks only
  // at the owner's write bit and does not say whether this process may write. The mode keeps its
  // file type bits along with the permissions.
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", is_link},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & S_IWUSR) == 0},
              {"mode", static_cast<std::uint32_t>(st.st_mode)},
              {"uid", static_cast<std::uint32_t>(st.st_uid)},
              {"gid", static_cast<std::uint32_t>(st.st_gid)},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)}};
}

Result<std::string> read_whole(const fs::path& file) {
  std::error_code ec;
  // On Linux a directory can be opened as a stream and then gives no bytes, so it is ruled out
  // first and gets a message of its own.
  if (fs::is_directory(file, ec)) return fail("{} is a directory", file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("failed to open file at path: {}", file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("failed to read file at path: {}", file.string());
  return bytes;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogFilter);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogAskArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogMessageArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogOpenOptions);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogOpenArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogSaveOptions);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DialogSaveArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ClipboardWriteTextArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(FsPathArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(FsWriteOptions);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(FsWriteTextFileArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NotificationOptions);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NotificationNotifyArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OpenerUrlArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OpenerPathArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OpenerRevealArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ProcessExitArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StoreLoadArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StoreRidArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StoreKeyArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StoreSetArgs);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(UpdateOffer);

// The arguments of a command, read into its record as the router has always read them: a
// required text that is missing or not text fails "missing or invalid `<key>`"; an optional
// text, flag, number or list of another type counts as absent. A file dialog's and a
// notification's options may also stand in the arguments themselves.

// `options` when it is an object, else the arguments themselves.
const Json& options_of(const Json& args) {
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : args;
}

// The filters that are objects; a filter's name defaults to empty, its extensions are its texts.
std::vector<DialogFilter> filters_arg(const Json& obj) {
  std::vector<DialogFilter> out;
  auto f = obj.find("filters");
  if (f == obj.end() || !f->is_array()) return out;
  // For example, of [{"name":"Text","extensions":["txt",7]},"x"] one filter remains, named "Text",
  // with the extension "txt" alone. Bad entries are dropped without an error.
  for (const auto& e : *f) {
    if (!e.is_object()) continue;
    DialogFilter filter{optional_text(e, "name").value_or(""), {}};
    if (auto ex = e.find("extensions"); ex != e.end() && ex->is_array())
      for (const auto& x : *ex)
        if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// A question's or a message's text defaults to empty.
DialogAskArgs ask_args(const Json& a) {
  // The values go to the record's members by position. Title, kind and both labels have the same
  // type, so a swapped pair would still compile; the order here has to follow the declaration.
  return {optional_text(a, "message").value_or(""), optional_text(a, "title"),
          optional_text(a, "kind"), optional_text(a, "okLabel"), optional_text(a, "cancelLabel")};
}

DialogMessageArgs message_args(const Json& a) {
  return {optional_text(a, "message").value_or(""), optional_text(a, "title"),
          optional_text(a, "kind"), optional_text(a, "okLabel")};
}

DialogOpenArgs open_args(const Json& a) {
  // Every option is read from the same object, so when "options" is an object, a title beside it
  // is ignored.
  const Json& o = options_of(a);
  return {{optional_text(o, "title"), optional_text(o, "defaultPath"),
           optional_bool(o, "directory"), optional_bool(o, "multiple"), filters_arg(o)}};
}

DialogSaveArgs save_args(const Json& a) {
  const Json& o = options_of(a);
  return {{optional_text(o, "title"), optional_text(o, "defaultPath"), filters_arg(o)}};
}

// The text under "data", or under "contents" when there is no "data".
Result<FsWriteTextFileArgs> write_text_file_args(const Json& a) {
  FsWriteTextFileArgs out;
  out.path = VL_TRY(text_arg(a, "path"));
  // The choice depends on presence alone: a "data" that is not text fails, even when a good
  // "contents" stands beside it.
  out.data = VL_TRY(a.contains("data") ? text_arg(a, "data") : text_arg(a, "contents"));
  if (auto o = a.find("options"); o != a.end() && o->is_object())
    out.options.append = optional_bool(*o, "append");
  return out;
}

Result<NotificationNotifyArgs> notify_args(const Json& a) {
  const Json& o = options_of(a);
  // The title is the only required text; without it the notification is refused before the shell
  // is asked.
  return NotificationNotifyArgs{
      {VL_TRY(text_arg(o, "title")), optional_text(o, "body"), optional_text(o, "icon")}};
}

// Every path of "paths" when it is a list, else the one "path".
Result<OpenerRevealArgs> reveal_args(const Json& a) {
  OpenerRevealArgs out;
  if (auto ps = a.find("paths"); ps != a.end() && ps->is_array()) {
    for (const auto& p : *ps) {
      // One entry that is not text fails the whole request here, before any path is revealed.
      if (!p.is_string()) return fail("missing or invalid `path`");
      out.paths.push_back(p.get<std::string>());
    }
  } else {
    out.paths.push_back(VL_TRY(text_arg(a, "path")));
  }
  // This catches an empty "paths" list, which would otherwise reveal nothing and still report
  // success.
  if (out.paths.empty()) return fail("missing or invalid `path`");
  return out;
}

// An exit code that is not a whole number counts as none.
ProcessExitArgs exit_args(const Json& a) {
  auto it = a.find("code");
  // A JSON 1.0 is a float and counts as none, just as the text "1" does; handle then exits with 0.
  if (it == a.end() || !it->is_number_integer()) return {};
  return {it->get<int>()};
}

Result<FsPathArgs> path_args(const Json& a) { return FsPathArgs{VL_TRY(text_arg(a, "path"))}; }

// A rid that is not a whole number fails "missing or invalid `rid`"; one out of the range of
// ids fails as an id no store has.
Result<StoreRidArgs> rid_args(const Json& a) {
  auto it = a.find("rid");
  if (it == a.end() || !it->is_number_integer()) return fail("missing or invalid `rid`");
  const std::int64_t rid = it->get<std::int64_t>();
  // The range is checked in 64 bits, before the narrowing: 4294967297 would otherwise become 1 and
  // reach some other store.
  if (rid < 0 || rid > std::numeric_limits<uint32_t>::max())
    return fail("the resource id {} is invalid", rid);
  return StoreRidArgs{static_cast<uint32_t>(rid)};
}

}  // namespace

// One opened store as a page's id stands for it. Copies of an entry share the KvStore through the
// pointer, so a change made through one copy is seen through the others.
struct StoreEntry {
  // The name as the page gave it, not the full path; get_store and secret_item compare against
  // this text.
  std::string path;
  std::shared_ptr<settings::KvStore> store;
  // The defaults are kept after loading because reset writes them back.
  Json defaults = Json::object();
};

// The state and helpers the handlers share. The configuration is completed by the router's
// constructor and only read afterwards, though the grants it points to grow with each dialog pick.
struct PluginRouter::Impl {
  app::App& app;
  RouterConfig config;
  app::RequestHandler next;

  // The mutex covers the map and the counter, not the work on a store: handlers that read or
  // change one use a copy of its entry after the lock is released.
  std::mutex stores_m;
  std::map<std::int64_t, StoreEntry> stores;  // guarded by stores_m
  // Ids only go up and are not used again, so a stale id fails after its store was closed instead
  // of reaching a newer one.
  std::int64_t next_rid = 1;                  // guarded by stores_m

  Impl(app::App& a, RouterConfig c, app::RequestHandler n)
      : app(a), config(std::move(c)), next(std::move(n)) {}

  // A request without an origin counts as the program's own. One trailing slash is dropped from
  // the request's origin before an exact comparison, so app_origin has to be configured without
  // one.
  bool own_origin(const std::optional<std::string>& origin) const {
    if (!origin) return true;
    std::string_view o = *origin;
    if (o.ends_with('/')) o.remove_suffix(1);
    return o == config.app_origin;
  }

  // The file scope as it stands now.
  shell::FsScope fs_scope() const {
    // The scope is put together anew for each check, so a changed user folder or a path just
    // picked in a dialog counts at once.
    shell::FsScope scope;
    // A folder that is not configured, not found or not resolvable becomes an empty path here, so
    // that one missing folder does not fail the whole check.
    auto resolved = [](const std::function<Result<fs::path>()>& f) -> fs::path {
      if (!f) return {};
      auto dir = f();
      if (!dir) return {};
      auto r = shell::resolve_path(*dir);
      return r ? *r : fs::path();
    };
    scope.resource = resolved(config.resource_dir);
    if (config.user_roots) scope.user = config.user_roots();
    // This is a borrowed pointer: the scope must not outlive the configuration that owns the
    // grants.
    scope.grants = config.grants.get();
    return scope;
  }

  // The resolved path when the file scope holds it.
  Result<fs::path> scoped(const std::string& raw) {
    // The path is resolved first, and the resolved form is both checked and returned. Callers have
    // to use the returned path and not the raw text, or they would open something other than what
    // was checked. A path that does not resolve gets the same message as one outside the scope.
    auto resolved = shell::resolve_path(raw);
    if (!resolved || !fs_scope().allows(*resolved)) return fail("forbidden path: {}", raw);
    return *resolved;
  }

  // Turns a store's name into a path under the data folder. "a/b.json" passes, while an empty
  // name, "../b.json" and an absolute path fail.
  Result<fs::path> store_file(const std::string& name) {
    fs::path rel(name);
    // Absolute names are refused because base / rel would drop the base for them.
    bool bad = name.empty() || rel.is_absolute();
    // Parts are compared whole, so "a..b" is an ordinary name while ".." is refused at any depth.
    for (const auto& part : rel)
      if (part == ".." || part == ".") bad = true;
    if (bad) return fail("invalid store path: {}", name);
    if (!config.app_data_dir) return fail("there is no data folder");
    auto base = VL_TRY(config.app_data_dir());
    return base / rel;
  }

  // The resolved path of the `path` argument when the file scope holds it.
  Result<fs::path> scoped_path(const Json& args) { return scoped(VL_TRY(path_args(args)).path); }

  // Returns a copy made under the lock. Another request may close the id in the meantime, and the
  // caller's store still lives on through its shared pointer.
  Result<StoreEntry> store_of(const StoreRidArgs& id) {
    std::lock_guard lock(stores_m);
    auto s = stores.find(id.rid);
    if (s == stores.end()) return fail("the resource id {} is invalid", id.rid);
    return s->second;
  }
  Result<StoreEntry> store_of(const Json& args) { return store_of(VL_TRY(rid_args(args))); }

  // The request's store and key: its rid is read and looked up before its key is read.
  Result<std::pair<StoreEntry, StoreKeyArgs>> keyed(const Json& args) {
    const StoreRidArgs id = VL_TRY(rid_args(args));
    StoreEntry e = VL_TRY(store_of(id));
    return std::pair{std::move(e), StoreKeyArgs{id.rid, VL_TRY(text_arg(args, "key"))}};
  }

  // Decides whether a value belongs in the credential store. Both the file's name and the key have
  // to match, so other keys of the same file are kept in the file as given.
  static bool secret_item(const StoreEntry& e, std::string_view key) {
    return e.path == kAuthStoreFile && key == kClientSessionItem;
  }

  // For callers that cannot go on without the credential store; forget_secret_item asks for it
  // directly, because there its absence is no error.
  static Result<std::shared_ptr<platform::SecretStore>> secrets() {
    auto store = settings::credential_store();
    if (!store) return fail("the credential store is not available");
    return store;
  }

  // Drops the credential entry of the client's session item, when `e` is the auth store file.
  static void forget_secret_item(const StoreEntry& e) {
    // The entry in the store file is what shows that there is something to remove, so callers must
    // run this before they delete the key or clear the file.
    if (e.path != kAuthStoreFile || !e.store->get(kClientSessionItem)) return;
    auto store = settings::credential_store();
    if (!store) return;
    // A failed removal is logged and not returned, so the caller still goes on to empty the file.
    if (auto st = store->remove(kClientSessionSlot); !st)
      log::warn("[store] could not remove the sign-in session from the credential store: {}",
                st.error().message());
  }

  std::int64_t add_store(StoreEntry entry) {
    // The id is taken and the entry inserted under one lock, so two loads at the same time cannot
    // get the same id.
    std::lock_guard lock(stores_m);
    std::int64_t rid = next_rid++;
    stores.emplace(rid, std::move(entry));
    return rid;
  }

  // The shell's request for the dialog the arguments ask for.
  static app::DialogRequest dialog_request(app::DialogRequest::Kind kind, const Json& args) {
    using Kind = app::DialogRequest::Kind;
    app::DialogRequest d;
    d.kind = kind;
    auto take_filters = [&d](const std::vector<DialogFilter>& filters) {
      for (const DialogFilter& f : filters) d.filters.push_back({f.name, f.extensions});
    };
    if (kind == Kind::kOpen) {
      const DialogOpenOptions o = open_args(args).options;
      d.title = o.title.value_or("");
      if (o.defaultPath) d.default_path = *o.defaultPath;
      d.directory = o.directory;
      d.multiple = o.multiple;
      take_filters(o.filters);
    } else if (kind == Kind::kSave) {
      const DialogSaveOptions o = save_args(args).options;
      d.title = o.title.value_or("");
      // A save that names only a file starts in the user's documents folder, not wherever the
      // program happened to be started.
      if (o.defaultPath) d.default_path = *o.defaultPath;
      // A default of "notes.md" becomes notes.md in the documents folder, while "/tmp/notes.md"
      // and "sub/notes.md" have a parent and stay as given. Without a home folder the bare name
      // stays too.
      if (d.default_path && !d.default_path->has_parent_path()) {
        if (auto home = platform::home_dir())
          d.default_path = platform::documents_dir(*home) / *d.default_path;
      }
      take_filters(o.filters);
    } else if (kind == Kind::kMessage) {
      const DialogMessageArgs m = message_args(args);
      d.title = m.title.value_or("");
      d.message = m.message;
      d.level = m.kind.value_or("info");
      d.ok_label = m.okLabel;
    } else {
      // Ask and confirm both end up here with the same fields; only the kind set above tells the
      // shell which one it is.
      const DialogAskArgs q = ask_args(args);
      d.title = q.title.value_or("");
      d.message = q.message;
      d.level = q.kind.value_or("info");
      d.ok_label = q.okLabel;
      d.cancel_label = q.cancelLabel;
    }
    if (kind == Kind::kOpen || kind == Kind::kSave) {
      // The buttons' texts of a file chooser, which callers beyond the pages may still give.
      const Json& o = options_of(args);
      // The records of the open and save options have no labels, so these are read from the JSON
      // directly. The condition keeps them from overwriting the labels of a question or a message.
      d.ok_label = optional_text(o, "okLabel");
      d.cancel_label = optional_text(o, "cancelLabel");
    }
    return d;
  }

  // Shows the dialog and turns the shell's JSON text into the page's answer. A question gives true
  // or false. A file dialog gives null, one path or a list of paths, and what was picked is
  // granted to the file scope before the answer goes out, so that the page's next file command can
  // use it.
  Result<Json> dialog(const app::Request& req, app::DialogRequest::Kind kind, const Json& args) {
    const app::DialogRequest d = dialog_request(kind, args);
    const bool file_dialog =
        kind == app::DialogRequest::Kind::kOpen || kind == app::DialogRequest::Kind::kSave;
    auto text = VL_TRY(app.shell().show_dialog(d, req.window));
    auto answer = VL_TRY(json::parse(text));
    if (!file_dialog) {
      // A question closed without an answer counts as a no.
      if (answer.is_null()) return Json(false);
      if (!answer.is_boolean()) return fail("the dialog's answer is not yes or no");
      return answer;
    }
    auto grant = [&](const std::string& p) {
      // Only an open dialog's options set the directory flag, so the target of a save is granted
      // as a single file.
      if (d.directory) {
        config.grants->grant_folder(p);
      } else {
        config.grants->grant_file(p);
      }
    };
    // Nothing was picked, so null goes to the page and nothing is granted.
    if (answer.is_null()) return answer;
    // An open dialog answers with a list exactly when several may be picked.
    if (answer.is_string()) {
      std::string path = answer.get<std::string>();
      grant(path);
      if (kind == app::DialogRequest::Kind::kSave) return Json(path);
      // A single path is put into a list when several may be picked: "a.txt" goes out as
      // ["a.txt"], so the page gets the shape it asked for.
      if (d.multiple) return Json(DialogPicked{std::vector<std::string>{std::move(path)}});
      return Json(DialogPicked{std::move(path)});
    }
    if (answer.is_array() && kind == app::DialogRequest::Kind::kOpen) {
      std::vector<std::string> paths;
      for (const auto& p : answer) {
        if (!p.is_string()) return fail("the dialog's answer is not a list of paths");
        paths.push_back(p.get<std::string>());
      }
      // Granting starts only after every entry has proved to be text, so a malformed answer grants
      // nothing.
      for (const auto& p : paths) grant(p);
      // When one path was asked for, a list is answered with its first entry; an empty list goes
      // out as [].
      if (!d.multiple && !paths.empty()) return Json(DialogPicked{std::move(paths.front())});
      return Json(DialogPicked{std::move(paths)});
    }
    return fail("the dialog's answer is not a path");
  }
};

namespace {

using Kind = app::DialogRequest::Kind;
using Impl = PluginRouter::Impl;

// The table is built on the first call, which C++ makes thread-safe for a local static, and is not
// changed afterwards, so lookups need no lock. Exit and restart are missing from it because handle
// deals with them itself.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>>
      table =
          {
              {"plugin:app|name",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 return Json(s.config.product_name);
               }},
              {"plugin:app|version",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 return Json(s.config.version);
               }},
              {"plugin:app|identifier",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 return Json(s.config.identifier);
               }},
              {"plugin:clipboard-manager|write_text",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const ClipboardWriteTextArgs args{VL_TRY(text_arg(a, "text"))};
                 auto layers = s.app.try_get<clipboard::PasteLayers>();
                 // There may be no paste layers at all, or layers without a clipboard; the page
                 // gets the same message for both.
                 if (!layers || !layers->clipboard) return fail("there is no clipboard");
                 VL_TRY(layers->clipboard->write_text(args.text));
                 return Json(nullptr);
               }},
              {"plugin:deep-link|get_current",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto url =
                     s.config.current_deep_link ? s.config.current_deep_link() : std::nullopt;
                 if (!url) return Json(nullptr);
                 // The page gets a list even though there is at most one link, and null instead of
                 // an empty list when there is none.
                 return Json::array({*url});
               }},
              {"plugin:dialog|ask", [](Impl& s, const app::Request& r,
                                       const Json& a) { return s.dialog(r, Kind::kAsk, a); }},
              {"plugin:dialog|confirm",
               [](Impl& s, const app::Request& r, const Json& a) {
                 return s.dialog(r, Kind::kConfirm, a);
               }},
              {"plugin:dialog|message",
               [](Impl& s, const app::Request& r, const Json& a) {
                 return s.dialog(r, Kind::kMessage, a);
               }},
              {"plugin:dialog|open", [](Impl& s, const app::Request& r,
                                        const Json& a) { return s.dialog(r, Kind::kOpen, a); }},
              {"plugin:dialog|save", [](Impl& s, const app::Request& r,
                                        const Json& a) { return s.dialog(r, Kind::kSave, a); }},
              // A page's event reaches the back end's listeners and every window (the sender's
              // too), here once for every shell.
              {"plugin:event|emit",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto event = VL_TRY(text_arg(a, "event"));
                 // An event without a payload is sent with JSON null, so listeners get a valid
                 // JSON text in either case.
                 s.app.emit_json(event, a.contains("payload") ? json::dump(a["payload"]) : "null");
                 return Json(nullptr);
               }},
              // The target: a window label, or {label} / {kind, label}.
              {"plugin:event|emit_to",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto event = VL_TRY(text_arg(a, "event"));
                 const std::string payload =
                     a.contains("payload") ? json::dump(a["payload"]) : "null";
                 // This delivery does not depend on the target. Without a usable label the event
                 // stops here and no window is sent it, yet the request succeeds.
                 s.app.deliver_frontend_event(event, payload);
                 // Of a target object only "label" is read; its "kind" has no effect.
                 std::optional<std::string> label;
                 if (auto t = a.find("target"); t != a.end()) {
                   if (t->is_string())
                     label = t->get<std::string>();
                   else if (t->is_object())
                     label = optional_text(*t, "label");
                 }
                 if (label) s.app.emit_to_json(*label, event, payload);
                 return Json(nullptr);
               }},
              {"plugin:event|listen",
               [](Impl&, const app::Request&, const Json& a) -> Result<Json> {
                 // Nothing is registered here: the name is only checked, and the page's own
                 // handler value is handed back to it.
                 VL_TRY(text_arg(a, "event"));
                 return a.contains("handler") ? a["handler"] : Json(nullptr);
               }},
              {"plugin:event|unlisten",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> {
                 // Since listen keeps nothing, there is nothing to undo and any arguments are
                 // accepted.
                 return Json(nullptr);
               }},
              {"plugin:fs|exists",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 std::error_code ec;
                 // symlink_status does not follow a link at the end of the path, so such a link
                 // would count as existing even without its target. With ec given, a failure does
                 // not throw, and a path that is not there gives false.
                 return Json(fs::exists(fs::symlink_status(p, ec)));
               }},
              {"plugin:fs|stat",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 struct stat st {};
                 // Unlike the exists command, a path that is not there is an error here, with the
                 // system's reason in the text.
                 if (::stat(p.c_str(), &st) != 0)
                   return fail("failed to get metadata of path: {}: {}", p.string(),
                               std::strerror(errno));
                 return stat_record(st, false);
               }},
              {"plugin:fs|read_file",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 auto bytes = VL_TRY(read_whole(p));
                 // The bytes go out as a list of numbers, so "Hi" becomes [72,105]. Room for all
                 // of them is reserved at once, and the loop reads them as unsigned char because a
                 // signed one would turn 0xFF into -1.
                 Json out = Json::array();
                 out.get_ref<Json::array_t&>().reserve(bytes.size());
                 for (unsigned char c : bytes) out.push_back(c);
                 return out;
               }},
              {"plugin:fs|read_text_file",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 return Json(VL_TRY(read_whole(p)));
               }},
              {"plugin:fs|write_text_file",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 // The path is checked before the rest is read.
                 auto p = VL_TRY(s.scoped_path(a));
                 const FsWriteTextFileArgs args = VL_TRY(write_text_file_args(a));
                 // A missing file is created. With append the old content stays and the text goes
                 // to the end; otherwise opening already empties the file.
                 std::ofstream out(
                     p, std::ios::binary | (args.options.append ? std::ios::app : std::ios::trunc));
                 if (!out) return fail("failed to open file at path: {}", p.string());
                 out << args.data;
                 // Buffered text may reach the file only on closing, so the stream is tested after
                 // the close; an error such as a full disk shows there.
                 out.close();
                 if (!out) return fail("failed to write file at path: {}", p.string());
                 return Json(nullptr);
               }},
              {"plugin:notification|is_permission_granted",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> { return Json(true); }},
              {"plugin:notification|notify",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const NotificationOptions o = VL_TRY(notify_args(a)).options;
                 app::Notification n;
                 n.title = o.title;
                 n.body = o.body;
                 n.icon = o.icon;
                 VL_TRY(s.app.shell().notify(n));
                 return Json(nullptr);
               }},
              {"plugin:opener|open_url",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const OpenerUrlArgs args{VL_TRY(text_arg(a, "url"))};
                 // The check comes before the call because the shell is handed the page's text
                 // unchanged.
                 if (!shell::opener_url_allowed(args.url))
                   return fail("Not allowed to open url {}", args.url);
                 VL_TRY(s.app.shell().open_url(args.url));
                 return Json(nullptr);
               }},
              {"plugin:opener|open_path",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const OpenerPathArgs args{VL_TRY(text_arg(a, "path"))};
                 // The shell gets the resolved path that passed the scope check, not the text the
                 // page sent.
                 VL_TRY(s.app.shell().open_path(VL_TRY(s.scoped(args.path))));
                 return Json(nullptr);
               }},
              {"plugin:opener|reveal_item_in_dir",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const OpenerRevealArgs args = VL_TRY(reveal_args(a));
                 // Each path is checked just before it is shown. When the second of two is
                 // forbidden, the first has already been revealed by the time the request fails.
                 for (const std::string& path : args.paths)
                   VL_TRY(s.app.shell().reveal_path(VL_TRY(s.scoped(path))));
                 return Json(nullptr);
               }},
              {"plugin:os|locale",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> {
                 return Json(shell::system_locale());
               }},
              {"plugin:autostart|enable",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto a = s.app.try_get<platform::Autostart>();
                 // The service is looked up on each request and may be absent, in which case the
                 // page gets an error and not a false success.
                 if (!a) return fail("start at login is not available");
                 VL_TRY(a->set_enabled(true));
                 return Json(nullptr);
               }},
              {"plugin:autostart|disable",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto a = s.app.try_get<platform::Autostart>();
                 if (!a) return fail("start at login is not available");
                 VL_TRY(a->set_enabled(false));
                 return Json(nullptr);
               }},
              {"plugin:autostart|is_enabled",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto a = s.app.try_get<platform::Autostart>();
                 if (!a) return fail("start at login is not available");
                 return Json(a->is_enabled());
               }},
              {"plugin:updater|check",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 // Without a feed nothing is checked: the page says so rather than "up to date".
                 if (s.config.update_endpoints.empty())
                   return fail(Error(std::string(kNoUpdateFeed)));
                 return fail("checking the update feed is not available in this build");
               }},
              {"plugin:store|load",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const StoreLoadArgs args{VL_TRY(text_arg(a, "path"))};
                 // The name is checked before any folder is made.
                 auto file = VL_TRY(s.store_file(args.path));
                 std::error_code ec;
                 // A name such as "a/b.json" needs its folder first. A failure here does not end
                 // the load.
                 fs::create_directories(file.parent_path(), ec);
                 StoreEntry e{args.path, settings::KvStore::open(file), Json::object()};
                 if (a.contains("options") && a["options"].is_object()) {
                   const Json& o = a["options"];
                   if (o.contains("defaults") && o["defaults"].is_object())
                     e.defaults = o["defaults"];
                 }
                 // Defaults fill the keys the file does not hold.
                 for (const auto& [k, v] : e.defaults.items())
                   if (!e.store->get(k)) e.store->set(k, v);
                 // Every load gets an id of its own, even for a name that is already open.
                 return Json(s.add_store(std::move(e)));
               }},
              {"plugin:store|get_store",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto name = VL_TRY(text_arg(a, "path"));
                 // The map is ordered by id, so when a name was loaded several times the oldest
                 // entry still open is found. An unknown name answers null, not an error.
                 std::lock_guard lock(s.stores_m);
                 for (const auto& [rid, e] : s.stores)
                   if (e.path == name) return Json(rid);
                 return Json(nullptr);
               }},
              {"plugin:store|set",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 // The value as given, whatever JSON it is.
                 auto [e, k] = VL_TRY(s.keyed(a));
                 const std::string& key = k.key;
                 // A missing value is stored as null, which get reports as present.
                 Json value = a.contains("value") ? a["value"] : Json(nullptr);
                 if (Impl::secret_item(e, key)) {
                   auto store = VL_TRY(Impl::secrets());
                   // Nothing reaches the file unless the credential store took the value.
                   VL_TRY(store->set(kClientSessionSlot, value.dump()));
                   // From here on the file gets true in place of the session. get and has rely on
                   // this entry: without it the session counts as absent, whatever the credential
                   // store holds.
                   value = true;
                 }
                 e.store->set(key, std::move(value));
                 return Json(nullptr);
               }},
              {"plugin:store|get",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto [e, k] = VL_TRY(s.keyed(a));
                 const std::string& key = k.key;
                 auto v = e.store->get(key);
                 if (v && Impl::secret_item(e, key)) {
                   // An unavailable credential store is an error here, so the page can tell it
                   // from having no session.
                   auto store = VL_TRY(Impl::secrets());
                   auto secret = VL_TRY(store->get(kClientSessionSlot));
                   // An entry in the file without its counterpart in the credential store answers
                   // like a missing key, and so does a counterpart that is not JSON.
                   if (!secret) return Json::array({nullptr, false});
                   Json parsed = Json::parse(*secret, nullptr, false);
                   if (parsed.is_discarded()) return Json::array({nullptr, false});
                   return Json::array({std::move(parsed), true});
                 }
                 // The answer is the value and whether it was found, so a stored null,
                 // [null,true], differs from a missing key, [null,false].
                 return Json::array({v ? *v : Json(nullptr), v.has_value()});
               }},
              {"plugin:store|has",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto [e, k] = VL_TRY(s.keyed(a));
                 const std::string& key = k.key;
                 // This looks at the store file alone; for the session item the credential store
                 // is not asked.
                 return Json(e.store->get(key).has_value());
               }},
              {"plugin:store|delete",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto [e, k] = VL_TRY(s.keyed(a));
                 const std::string& key = k.key;
                 // Presence is noted before the removal, since the answer says whether there was
                 // something to delete.
                 const bool had = e.store->get(key).has_value();
                 if (Impl::secret_item(e, key)) Impl::forget_secret_item(e);
                 e.store->remove(key);
                 return Json(had);
               }},
              {"plugin:store|clear",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 // The order matters: clearing first would remove the entry that tells
                 // forget_secret_item there is a session to drop.
                 Impl::forget_secret_item(e);
                 e.store->clear();
                 return Json(nullptr);
               }},
              {"plugin:store|reset",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Impl::forget_secret_item(e);
                 e.store->clear();
                 // Unlike clear, reset puts back the defaults given when this id was loaded, so
                 // the store ends up empty only if there were none.
                 for (const auto& [k, v] : e.defaults.items()) e.store->set(k, v);
                 return Json(nullptr);
               }},
              {"plugin:store|keys",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 // The snapshot is kept in a named value because items() refers into it; a
                 // temporary could be gone while the loop still runs.
                 const Json all = e.store->snapshot();
                 for (const auto& [k, v] : all.items()) out.push_back(k);
                 return out;
               }},
              {"plugin:store|values",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 const Json all = e.store->snapshot();
                 // The session item appears here, and in entries, as the true kept in the file;
                 // only get fetches the session itself.
                 for (const auto& [k, v] : all.items()) out.push_back(v);
                 return out;
               }},
              {"plugin:store|entries",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 const Json all = e.store->snapshot();
                 // Each entry is a list of two, so {"a":1} gives [["a",1]].
                 for (const auto& [k, v] : all.items()) out.push_back(Json::array({k, v}));
                 return out;
               }},
              {"plugin:store|length",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 return Json(e.store->snapshot().size());
               }},
              {"plugin:store|reload",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 VL_TRY(e.store->reload());
                 return Json(nullptr);
               }},
              {"plugin:store|save",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 VL_TRY(e.store->save());
                 return Json(nullptr);
               }},
              {"plugin:resources|close",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const StoreRidArgs id = VL_TRY(rid_args(a));
                 std::lock_guard lock(s.stores_m);
                 // This drops the id only: nothing is saved or deleted, and a request that already
                 // holds a copy of the entry can finish. Closing the same id twice fails, since
                 // the second erase finds nothing.
                 if (s.stores.erase(id.rid) == 0)
                   return fail("the resource id {} is invalid", id.rid);
                 return Json(nullptr);
               }},
          };
  return table;
}

}  // namespace

PluginRouter::PluginRouter(app::App& app, RouterConfig config, app::RequestHandler next)
    : impl_(std::make_unique<Impl>(app, std::move(config), std::move(next))) {
  // The scope check and the dialogs use the grants without a null check, so an empty set is made
  // when the caller gives none. A caller that passes its own set shares the picked paths with this
  // router.
  if (!impl_->config.grants) impl_->config.grants = std::make_shared<shell::PathGrants>();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PluginRouter::~PluginRouter() = default;

// Returns true when the request was dealt with here. For a name without the prefix it returns what
// the next handler says, or false when there is none, and then the request is still unanswered.
// The origin check covers both kinds of command, the window check only the plugin ones.
bool PluginRouter::handle(app::Request&& req) {
  Impl& s = *impl_;
  // own_origin returns false only for a request that has an origin, which is why the lines below
  // may dereference it.
  if (!s.own_origin(req.origin)) {
    // The name and the origin only: the arguments may carry what the page should not have.
    log::warn("[shell] refused {} from {}", req.name, *req.origin);
    req.responder.reject_message(
        fmt::format("Command {} not allowed from {}", req.name, *req.origin));
    return true;
  }
  // The request is moved away here, so nothing after this call may use it.
  if (!req.name.starts_with(kPluginPrefix)) return s.next ? s.next(std::move(req)) : false;

  // This comes before the lookup, so a window without the permission gets the same refusal whether
  // or not the command is supported.
  if (!shell::allowed(req.window, req.name)) {
    log::warn("[shell] refused {} for window {}", req.name, req.window);
    req.responder.reject_message(
        fmt::format("Command {} not allowed for window {}", req.name, req.window));
    return true;
  }
  const Json* args_ptr = std::get_if<Json>(&req.payload);
  static const Json kEmpty = Json::object();
  // A payload that is not a JSON object is treated as {}, so handlers can index the arguments as
  // an object, and a required one then fails with its own message.
  const Json& args = args_ptr != nullptr && args_ptr->is_object() ? *args_ptr : kEmpty;

  if (req.name == "plugin:process|exit") {
    const ProcessExitArgs exit = exit_args(args);
    // The answer goes out before the exit is requested, because the process may be gone before a
    // later one is sent. The table's handlers are answered after they return, which would be the
    // wrong order here.
    req.responder.resolve("null");
    s.app.shell().request_exit(exit.code.value_or(0));
    return true;
  }
  if (req.name == "plugin:process|restart") {
    // The shell ends this process; the request is never answered.
    s.app.shell().restart();
    return true;
  }
  const auto& table = handlers();
  auto it = table.find(req.name);
  // The window may use the command, but there is no handler for it; the page gets a clear refusal
  // and not an unanswered request.
  if (it == table.end()) {
    req.responder.reject_message(fmt::format("{} is not supported on this platform", req.name));
    return true;
  }
  // An exception from a handler, say from the JSON library, becomes a failure that names the
  // command, so the page gets a rejection and the exception does not leave handle.
  Result<Json> out = [&]() -> Result<Json> {
    try {
      return it->second(s, req, args);
    } catch (const std::exception& e) {
      return fail("{} failed: {}", req.name, e.what());
    }
  }();
  if (out) {
    req.responder.resolve(json::dump(*out));
  } else {
    req.responder.reject_message(out.error().message());
  }
  return true;
}

}  // namespace vellumio::plugins
