#include "plugins/plugin_router.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "platform/autostart.h"
#include "platform/clipboard/clipboard.h"
#include "platform/known_folders.h"
#include "platform/secret_store/secret_store.h"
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
constexpr std::string_view kClientSessionSlot = "auth/client-session";

// The keys this program serves; every other granted key is not supported on Linux.
using Handler = std::function<Result<Json>(PluginRouter::Impl&, const app::Request&, const Json&)>;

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

bool optional_bool(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

Json stat_record(const struct stat& st, bool is_link) {
  auto ms = [](const struct timespec& ts) -> Json {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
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
  if (fs::is_directory(file, ec)) return fail("{} is a directory", file.string());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("failed to open file at path: {}", file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("failed to read file at path: {}", file.string());
  return bytes;
}

}  // namespace

struct StoreEntry {
  std::string path;
  std::shared_ptr<settings::KvStore> store;
  Json defaults = Json::object();
};

struct PluginRouter::Impl {
  app::App& app;
  RouterConfig config;
  app::RequestHandler next;

  std::mutex stores_m;
  std::map<std::int64_t, StoreEntry> stores;  // guarded by stores_m
  std::int64_t next_rid = 1;                  // guarded by stores_m

  Impl(app::App& a, RouterConfig c, app::RequestHandler n)
      : app(a), config(std::move(c)), next(std::move(n)) {}

  bool own_origin(const std::optional<std::string>& origin) const {
    if (!origin) return true;
    std::string_view o = *origin;
    if (o.ends_with('/')) o.remove_suffix(1);
    return o == config.app_origin;
  }

  // The file scope as it stands now.
  shell::FsScope fs_scope() const {
    shell::FsScope scope;
    auto resolved = [](const std::function<Result<fs::path>()>& f) -> fs::path {
      if (!f) return {};
      auto dir = f();
      if (!dir) return {};
      auto r = shell::resolve_path(*dir);
      return r ? *r : fs::path();
    };
    scope.resource = resolved(config.resource_dir);
    if (config.user_roots) scope.user = config.user_roots();
    scope.grants = config.grants.get();
    return scope;
  }

  // The resolved path of the `path` argument when the file scope holds it.
  Result<fs::path> scoped_path(const Json& args) {
    auto raw = VL_TRY(text_arg(args, "path"));
    auto resolved = shell::resolve_path(raw);
    if (!resolved || !fs_scope().allows(*resolved)) return fail("forbidden path: {}", raw);
    return *resolved;
  }

  Result<fs::path> store_file(const std::string& name) {
    fs::path rel(name);
    bool bad = name.empty() || rel.is_absolute();
    for (const auto& part : rel)
      if (part == ".." || part == ".") bad = true;
    if (bad) return fail("invalid store path: {}", name);
    if (!config.app_data_dir) return fail("there is no data folder");
    auto base = VL_TRY(config.app_data_dir());
    return base / rel;
  }

  Result<StoreEntry> store_of(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer()) return fail("missing or invalid `rid`");
    std::lock_guard lock(stores_m);
    auto s = stores.find(it->get<std::int64_t>());
    if (s == stores.end()) return fail("the resource id {} is invalid", it->get<std::int64_t>());
    return s->second;
  }

  static bool secret_item(const StoreEntry& e, std::string_view key) {
    return e.path == kAuthStoreFile && key == kClientSessionItem;
  }

  static Result<std::shared_ptr<platform::SecretStore>> secrets() {
    auto store = settings::credential_store();
    if (!store) return fail("the credential store is not available");
    return store;
  }

  // Drops the credential entry of the client's session item, when `e` is the auth store file.
  static void forget_secret_item(const StoreEntry& e) {
    if (e.path != kAuthStoreFile || !e.store->get(kClientSessionItem)) return;
    auto store = settings::credential_store();
    if (!store) return;
    if (auto st = store->remove(kClientSessionSlot); !st)
      log::warn("[store] could not remove the sign-in session from the credential store: {}",
                st.error().message());
  }

  std::int64_t add_store(StoreEntry entry) {
    std::lock_guard lock(stores_m);
    std::int64_t rid = next_rid++;
    stores.emplace(rid, std::move(entry));
    return rid;
  }

  Result<Json> dialog(const app::Request& req, app::DialogRequest::Kind kind, const Json& args) {
    app::DialogRequest d;
    d.kind = kind;
    const bool file_dialog =
        kind == app::DialogRequest::Kind::kOpen || kind == app::DialogRequest::Kind::kSave;
    const Json& o = file_dialog && args.contains("options") && args["options"].is_object()
                        ? args["options"]
                        : args;
    d.title = optional_text(o, "title").value_or("");
    d.message = optional_text(o, "message").value_or("");
    d.level = optional_text(o, "kind").value_or("info");
    d.ok_label = optional_text(o, "okLabel");
    d.cancel_label = optional_text(o, "cancelLabel");
    d.directory = optional_bool(o, "directory");
    d.multiple = optional_bool(o, "multiple");
    if (auto p = optional_text(o, "defaultPath")) d.default_path = *p;
    // A save that names only a file starts in the user's documents folder, not wherever the
    // program happened to be started.
    if (kind == app::DialogRequest::Kind::kSave && d.default_path &&
        !d.default_path->has_parent_path()) {
      if (auto home = platform::home_dir())
        d.default_path = platform::documents_dir(*home) / *d.default_path;
    }
    if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
      for (const auto& e : *f) {
        if (!e.is_object()) continue;
        app::DialogRequest::Filter filter;
        filter.name = optional_text(e, "name").value_or("");
        if (auto ex = e.find("extensions"); ex != e.end() && ex->is_array())
          for (const auto& x : *ex)
            if (x.is_string()) filter.extensions.push_back(x.get<std::string>());
        d.filters.push_back(std::move(filter));
      }
    }
    auto text = VL_TRY(app.shell().show_dialog(d, req.window));
    auto answer = VL_TRY(json::parse(text));
    if (!file_dialog) {
      if (answer.is_null()) return Json(false);
      if (!answer.is_boolean()) return fail("the dialog's answer is not yes or no");
      return answer;
    }
    auto grant = [&](const std::string& p) {
      if (d.directory) {
        config.grants->grant_folder(p);
      } else {
        config.grants->grant_file(p);
      }
    };
    if (answer.is_null()) return answer;
    if (answer.is_string()) {
      grant(answer.get<std::string>());
      if (d.multiple) return Json::array({answer});
      return answer;
    }
    if (answer.is_array() && kind == app::DialogRequest::Kind::kOpen) {
      for (const auto& p : answer) {
        if (!p.is_string()) return fail("the dialog's answer is not a list of paths");
      }
      for (const auto& p : answer) grant(p.get<std::string>());
      if (!d.multiple && !answer.empty()) return answer.front();
      return answer;
    }
    return fail("the dialog's answer is not a path");
  }
};

namespace {

using Kind = app::DialogRequest::Kind;
using Impl = PluginRouter::Impl;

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
                 auto text = VL_TRY(text_arg(a, "text"));
                 auto layers = s.app.try_get<clipboard::PasteLayers>();
                 if (!layers || !layers->clipboard) return fail("there is no clipboard");
                 VL_TRY(layers->clipboard->write_text(text));
                 return Json(nullptr);
               }},
              {"plugin:deep-link|get_current",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto url =
                     s.config.current_deep_link ? s.config.current_deep_link() : std::nullopt;
                 if (!url) return Json(nullptr);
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
                 s.app.emit_json(event, a.contains("payload") ? json::dump(a["payload"]) : "null");
                 return Json(nullptr);
               }},
              // The target: a window label, or {label} / {kind, label}.
              {"plugin:event|emit_to",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto event = VL_TRY(text_arg(a, "event"));
                 const std::string payload =
                     a.contains("payload") ? json::dump(a["payload"]) : "null";
                 s.app.deliver_frontend_event(event, payload);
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
                 VL_TRY(text_arg(a, "event"));
                 return a.contains("handler") ? a["handler"] : Json(nullptr);
               }},
              {"plugin:event|unlisten",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> {
                 return Json(nullptr);
               }},
              {"plugin:fs|exists",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 std::error_code ec;
                 return Json(fs::exists(fs::symlink_status(p, ec)));
               }},
              {"plugin:fs|stat",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 struct stat st {};
                 if (::stat(p.c_str(), &st) != 0)
                   return fail("failed to get metadata of path: {}: {}", p.string(),
                               std::strerror(errno));
                 return stat_record(st, false);
               }},
              {"plugin:fs|read_file",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 auto bytes = VL_TRY(read_whole(p));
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
                 auto p = VL_TRY(s.scoped_path(a));
                 auto data = a.contains("data") ? text_arg(a, "data") : text_arg(a, "contents");
                 if (!data) return fail(data.error());
                 bool append = a.contains("options") && a["options"].is_object() &&
                               optional_bool(a["options"], "append");
                 std::ofstream out(p,
                                   std::ios::binary | (append ? std::ios::app : std::ios::trunc));
                 if (!out) return fail("failed to open file at path: {}", p.string());
                 out << *data;
                 out.close();
                 if (!out) return fail("failed to write file at path: {}", p.string());
                 return Json(nullptr);
               }},
              {"plugin:notification|is_permission_granted",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> { return Json(true); }},
              {"plugin:notification|notify",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 const Json& o =
                     a.contains("options") && a["options"].is_object() ? a["options"] : a;
                 app::Notification n;
                 n.title = VL_TRY(text_arg(o, "title"));
                 n.body = optional_text(o, "body");
                 n.icon = optional_text(o, "icon");
                 VL_TRY(s.app.shell().notify(n));
                 return Json(nullptr);
               }},
              {"plugin:opener|open_url",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto url = VL_TRY(text_arg(a, "url"));
                 if (!shell::opener_url_allowed(url))
                   return fail("Not allowed to open url {}", url);
                 VL_TRY(s.app.shell().open_url(url));
                 return Json(nullptr);
               }},
              {"plugin:opener|open_path",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto p = VL_TRY(s.scoped_path(a));
                 VL_TRY(s.app.shell().open_path(p));
                 return Json(nullptr);
               }},
              {"plugin:opener|reveal_item_in_dir",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 std::vector<Json> one;
                 if (a.contains("paths") && a["paths"].is_array()) {
                   for (const auto& p : a["paths"]) one.push_back(Json{{"path", p}});
                 } else {
                   one.push_back(a);
                 }
                 if (one.empty()) return fail("missing or invalid `path`");
                 for (const auto& item : one) {
                   auto p = VL_TRY(s.scoped_path(item));
                   VL_TRY(s.app.shell().reveal_path(p));
                 }
                 return Json(nullptr);
               }},
              {"plugin:os|locale",
               [](Impl&, const app::Request&, const Json&) -> Result<Json> {
                 return Json(shell::system_locale());
               }},
              {"plugin:autostart|enable",
               [](Impl& s, const app::Request&, const Json&) -> Result<Json> {
                 auto a = s.app.try_get<platform::Autostart>();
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
                 auto name = VL_TRY(text_arg(a, "path"));
                 auto file = VL_TRY(s.store_file(name));
                 std::error_code ec;
                 fs::create_directories(file.parent_path(), ec);
                 StoreEntry e{name, settings::KvStore::open(file), Json::object()};
                 if (a.contains("options") && a["options"].is_object()) {
                   const Json& o = a["options"];
                   if (o.contains("defaults") && o["defaults"].is_object())
                     e.defaults = o["defaults"];
                 }
                 // Defaults fill the keys the file does not hold.
                 for (const auto& [k, v] : e.defaults.items())
                   if (!e.store->get(k)) e.store->set(k, v);
                 return Json(s.add_store(std::move(e)));
               }},
              {"plugin:store|get_store",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto name = VL_TRY(text_arg(a, "path"));
                 std::lock_guard lock(s.stores_m);
                 for (const auto& [rid, e] : s.stores)
                   if (e.path == name) return Json(rid);
                 return Json(nullptr);
               }},
              {"plugin:store|set",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 auto key = VL_TRY(text_arg(a, "key"));
                 Json value = a.contains("value") ? a["value"] : Json(nullptr);
                 if (Impl::secret_item(e, key)) {
                   auto store = VL_TRY(Impl::secrets());
                   // Nothing reaches the file unless the credential store took the value.
                   VL_TRY(store->set(kClientSessionSlot, value.dump()));
                   value = true;
                 }
                 e.store->set(key, std::move(value));
                 return Json(nullptr);
               }},
              {"plugin:store|get",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 auto key = VL_TRY(text_arg(a, "key"));
                 auto v = e.store->get(key);
                 if (v && Impl::secret_item(e, key)) {
                   auto store = VL_TRY(Impl::secrets());
                   auto secret = VL_TRY(store->get(kClientSessionSlot));
                   if (!secret) return Json::array({nullptr, false});
                   Json parsed = Json::parse(*secret, nullptr, false);
                   if (parsed.is_discarded()) return Json::array({nullptr, false});
                   return Json::array({std::move(parsed), true});
                 }
                 return Json::array({v ? *v : Json(nullptr), v.has_value()});
               }},
              {"plugin:store|has",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 auto key = VL_TRY(text_arg(a, "key"));
                 return Json(e.store->get(key).has_value());
               }},
              {"plugin:store|delete",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 auto key = VL_TRY(text_arg(a, "key"));
                 const bool had = e.store->get(key).has_value();
                 if (Impl::secret_item(e, key)) Impl::forget_secret_item(e);
                 e.store->remove(key);
                 return Json(had);
               }},
              {"plugin:store|clear",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Impl::forget_secret_item(e);
                 e.store->clear();
                 return Json(nullptr);
               }},
              {"plugin:store|reset",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Impl::forget_secret_item(e);
                 e.store->clear();
                 for (const auto& [k, v] : e.defaults.items()) e.store->set(k, v);
                 return Json(nullptr);
               }},
              {"plugin:store|keys",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 const Json all = e.store->snapshot();
                 for (const auto& [k, v] : all.items()) out.push_back(k);
                 return out;
               }},
              {"plugin:store|values",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 const Json all = e.store->snapshot();
                 for (const auto& [k, v] : all.items()) out.push_back(v);
                 return out;
               }},
              {"plugin:store|entries",
               [](Impl& s, const app::Request&, const Json& a) -> Result<Json> {
                 auto e = VL_TRY(s.store_of(a));
                 Json out = Json::array();
                 const Json all = e.store->snapshot();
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
                 auto it = a.find("rid");
                 if (it == a.end() || !it->is_number_integer())
                   return fail("missing or invalid `rid`");
                 std::lock_guard lock(s.stores_m);
                 if (s.stores.erase(it->get<std::int64_t>()) == 0)
                   return fail("the resource id {} is invalid", it->get<std::int64_t>());
                 return Json(nullptr);
               }},
          };
  return table;
}

}  // namespace

PluginRouter::PluginRouter(app::App& app, RouterConfig config, app::RequestHandler next)
    : impl_(std::make_unique<Impl>(app, std::move(config), std::move(next))) {
  if (!impl_->config.grants) impl_->config.grants = std::make_shared<shell::PathGrants>();
}

PluginRouter::~PluginRouter() = default;

bool PluginRouter::handle(app::Request&& req) {
  Impl& s = *impl_;
  if (!s.own_origin(req.origin)) {
    // The name and the origin only: the arguments may carry what the page should not have.
    log::warn("[shell] refused {} from {}", req.name, *req.origin);
    req.responder.reject_message(
        fmt::format("Command {} not allowed from {}", req.name, *req.origin));
    return true;
  }
  if (!req.name.starts_with(kPluginPrefix)) return s.next ? s.next(std::move(req)) : false;

  if (!shell::allowed(req.window, req.name)) {
    log::warn("[shell] refused {} for window {}", req.name, req.window);
    req.responder.reject_message(
        fmt::format("Command {} not allowed for window {}", req.name, req.window));
    return true;
  }
  const Json* args_ptr = std::get_if<Json>(&req.payload);
  static const Json kEmpty = Json::object();
  const Json& args = args_ptr != nullptr && args_ptr->is_object() ? *args_ptr : kEmpty;

  if (req.name == "plugin:process|exit") {
    int code =
        args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    req.responder.resolve("null");
    s.app.shell().request_exit(code);
    return true;
  }
  if (req.name == "plugin:process|restart") {
    // The shell ends this process; the request is never answered.
    s.app.shell().restart();
    return true;
  }
  const auto& table = handlers();
  auto it = table.find(req.name);
  if (it == table.end()) {
    req.responder.reject_message(fmt::format("{} is not supported on this platform", req.name));
    return true;
  }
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
