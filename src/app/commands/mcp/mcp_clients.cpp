/*
 * Adds, removes and inspects this program's server entry in the configuration files of several MCP
 * clients, in JSON or TOML. The table in mcp_clients supplies each client's format and file
 * location, and the functions here branch on that format. Install and uninstall read the file,
 * edit it in memory, hand the result to write_config and then answer with client_state, which
 * reads the disk again. A file that cannot be read or parsed ends the edit with an error before
 * anything is written to it. No state is kept between calls; the file itself is the only record.
 */
#include "commands/mcp/mcp_clients.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <boost/pfr.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/known_folders.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"
#include "util/toml_edit.h"
#include "util/wire_json.h"

namespace vellumio::commands::mcp {

namespace fs = std::filesystem;

namespace {

// toml_entry and kTomlEntryPath spell this name out themselves, so all three must change together.
constexpr std::string_view kEntry = "vellumio";
// Entry::pins follows this order, one element per key.
constexpr std::string_view kPinKeys[] = {"VELLUMIO_VAULT", "VELLUMIO_CACHE"};

// A Linux path may hold bytes that are not UTF-8, which JSON and TOML text cannot carry.
std::string path_text(const fs::path& p) { return text::repair_utf8(p.string()); }

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The value holds a per-user data root: the program's own folder, then "users".
bool pins_user_folder(std::string_view value) {
  // The two words may stand anywhere in the value and in either order; one of them alone is not
  // enough.
  return value.find(platform::kAppIdentifier) != std::string_view::npos &&
         value.find("users") != std::string_view::npos;
}

// The file's text; nothing when it is missing; an error when it cannot be read as UTF-8.
Result<std::optional<std::string>> read_config(const fs::path& file) {
  if (!path_exists(file)) return std::optional<std::string>();
  auto text = read_utf8_file(file);
  if (!text) return fail("read existing config");
  return std::optional<std::string>(std::move(*text));
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::optional<toml::table> parse_toml(std::string_view s, std::string* error = nullptr) {
  // toml++ reports bad syntax by throwing. Callers get an empty optional instead, and the reason
  // with its position only when they pass error.
  try {
    return toml::parse(s);
  } catch (const toml::parse_error& e) {
    if (error) {
      std::ostringstream out;
      out << e.description() << " at line " << e.source().begin.line << " column "
          << e.source().begin.column;
      *error = out.str();
    }
    return std::nullopt;
  }
}

// "mcp_servers" as a table with a header of its own (not an inline table), or null.
const toml::table* toml_servers(const toml::table& doc) {
  const toml::table* t = doc.get_as<toml::table>("mcp_servers");
  // TOML does not let a later [mcp_servers.vellumio] header extend an inline table, so such a
  // table cannot take the entry that install_client appends.
  return t && !t->is_inline() ? t : nullptr;
}

// The configured entry's command and env, when the file holds a configured entry.
struct Entry {
  std::string command;
  std::vector<std::optional<std::string>> pins;  // per pin key, its string value
};

// Text that does not parse and entries of an unexpected shape all give nothing, so client_state
// shows them as not configured rather than as an error. A string command is required. The env is
// optional, and a pin key without a string value still adds an empty element, which keeps the
// positions in step with kPinKeys.
std::optional<Entry> read_entry(const McpClient& client, std::string_view text) {
  Entry entry;
  if (client.format == ConfigFormat::Json) {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto servers = doc->find("mcpServers");
    if (servers == doc->end() || !servers->is_object()) return std::nullopt;
    auto e = servers->find(kEntry);
    if (e == servers->end() || !e->is_object()) return std::nullopt;
    auto command = e->find("command");
    if (command == e->end() || !command->is_string()) return std::nullopt;
    entry.command = command->get<std::string>();
    auto env = e->find("env");
    for (std::string_view key : kPinKeys) {
      std::optional<std::string> value;
      if (env != e->end() && env->is_object()) {
        auto v = env->find(key);
        if (v != env->end() && v->is_string()) value = v->get<std::string>();
      }
      entry.pins.push_back(value);
    }
    return entry;
  }
  auto doc = parse_toml(text);
  if (!doc) return std::nullopt;
  const toml::table* servers = toml_servers(*doc);
  if (!servers) return std::nullopt;
  const toml::table* e = servers->get_as<toml::table>(kEntry);
  // The entry needs a header of its own as well: vellumio = { command = "x" } under [mcp_servers]
  // counts as not configured.
  if (!e || e->is_inline()) return std::nullopt;
  const auto* command = e->get_as<std::string>("command");
  if (!command) return std::nullopt;
  entry.command = command->get();
  const toml::table* env = e->get_as<toml::table>("env");  // a table or an inline table
  for (std::string_view key : kPinKeys) {
    std::optional<std::string> value;
    if (env)
      if (const auto* v = env->get_as<std::string>(key)) value = v->get();
    entry.pins.push_back(value);
  }
  return entry;
}

fs::path home_file(const fs::path& home, std::initializer_list<std::string_view> parts) {
  fs::path p = home;
  for (auto part : parts) p /= part;
  return p;
}

std::string json_entry_document(const json::Json& entry_parent_doc) {
  return json::dump(entry_parent_doc, 2);
}

json::Json json_entry(const std::string& command) {
  // The env is written empty, so installing over an existing entry drops the pins it held, and
  // with them one cause of a stale state.
  return json::Json{
      {"args", json::Json::array()}, {"command", command}, {"env", json::Json::object()}};
}

std::string toml_entry(const std::string& command) {
  // The doubled braces are fmt's escape for a literal {}, here the empty inline table.
  return fmt::format("[mcp_servers.vellumio]\ncommand = {}\nargs = []\nenv = {{}}\n",
                     toml_edit::string_literal(command));
}

const std::vector<std::string> kTomlEntryPath = {"mcp_servers", "vellumio"};

// A configuration file that is a symbolic link is replaced at its target, so the link stays.
fs::path write_target(const fs::path& file) {
  // A failed check counts as no link, and a link that cannot be resolved falls back to its own
  // path.
  std::error_code ec;
  if (!fs::is_symlink(file, ec)) return file;
  fs::path target = fs::weakly_canonical(file, ec);
  return ec ? file : target;
}

// A file without a write permission for anyone (or that this user may not write) was closed on
// purpose, often by whoever manages it; replacing it through its folder would go behind that.
bool read_only(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;  // missing: it is created
  // The mode bits are tested as well because access succeeds for root even on a file of mode 0444.
  // A single write bit, whoever it is for, passes the first test; the second then asks about this
  // user.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0;
}

Status write_config(const fs::path& file, std::string_view bytes) {
  const fs::path target = write_target(file);
  if (read_only(target))
    return fail(
        "atomic write {}: the file is read-only \u2014 make it writable and try again, or use "
        "Copy config and paste the entry into it yourself",
        path_text(file));
  AtomicWriteOptions options;
  options.keep_mode = true;  // the file may hold other servers' tokens
  auto st = atomic_write(target, bytes, SelfWriteRegistry::installed().get(), options);
  if (!st) {
    // The writer's own words name only its step; the system's reason and, for a folder this
    // user may not write in, the way out are what the person needs.
    const std::error_code code = st.error().code();
    // Only these three codes lead to the advice below; a full disk, for example, is reported with
    // the system's reason alone. The advice names the target's folder, which is not the file's own
    // when the file is a link to somewhere else.
    const bool closed = code == std::errc::permission_denied ||
                        code == std::errc::operation_not_permitted ||
                        code == std::errc::read_only_file_system;
    if (!closed) return fail("atomic write {}: {}", path_text(file), st.error().full_message());
    return fail(
        "atomic write {}: {} \u2014 make {} writable and try again, or use Copy config and paste "
        "the entry into the file yourself",
        path_text(file), st.error().full_message(), path_text(target.parent_path()));
  }
  return {};
}

}  // namespace

// Built once and constant afterwards, so the pointers find_mcp_client hands out into it stay valid
// until the program ends.
const std::vector<McpClient>& mcp_clients() {
  static const std::vector<McpClient> clients = {
      {"claude-code", "Claude Code", ConfigFormat::Json,
       [](const fs::path& home) { return home_file(home, {".claude.json"}); }},
      {"claude-desktop", "Claude Desktop", ConfigFormat::Json,
       [](const fs::path& home) {
         return platform::roaming_config_dir(home) / "Claude" / "claude_desktop_config.json";
       }},
      {"cursor", "Cursor", ConfigFormat::Json,
       [](const fs::path& home) {
         return home_file(home, {".cursor", "mcp.json"});
       }},
      {"codex", "Codex CLI", ConfigFormat::Toml,
       [](const fs::path& home) {
         return home_file(home, {".codex", "config.toml"});
       }},
  };
  return clients;
}

Result<const McpClient*> find_mcp_client(std::string_view id) {
  for (const auto& c : mcp_clients())
    if (c.id == id) return &c;
  return fail("unknown client id: {}", id);
}

Result<fs::path> mcp_binary_path(const fs::path& folder) {
  fs::path p = folder / "vellumio-mcp";
  // Only existence is checked, not whether the file can be run.
  if (path_exists(p)) return p;
  return fail("vellumio-mcp binary not found at {} \u2014 Vellumio install appears incomplete",
              path_text(p));
}

Result<fs::path> mcp_binary_path() {
  std::error_code ec;
  // Linux's link to the running program. If that file has been removed or replaced since the
  // start, the kernel appends " (deleted)" to the name, which does not matter here because just
  // the parent folder is used.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec));
  // The root path is its own parent, which the second test catches.
  if (!exe.has_parent_path() || exe.parent_path() == exe)
    return fail("the program's executable path has no parent folder");
  return mcp_binary_path(exe.parent_path());
}

// Problems end the inspection early instead of giving an error: an unreadable, blank or unparsable
// file leaves only the detected flag decided. A configured entry is also stale when its command's
// path does not exist or one of its pins holds a per-user folder.
ClientState client_state(const McpClient& client, const fs::path& home) {
  fs::path file = client.config_file(home);
  ClientState st{std::string(client.id), std::string(client.label), path_text(file)};
  std::error_code ec;
  // Looks at the folder, not the file, so a client that has not written a configuration yet can
  // still be detected.
  st.detected = fs::is_directory(file.parent_path(), ec);
  auto text = read_config(file);
  if (!text || !*text || blank(**text)) return st;
  auto entry = read_entry(client, **text);
  if (!entry) return st;
  st.configured = true;
  if (!path_exists(entry->command)) {
    st.stale = true;
    return st;
  }
  for (const auto& pin : entry->pins)
    if (pin && pins_user_folder(*pin)) st.stale = true;
  return st;
}

// Running this again replaces the entry instead of adding a second one. The JSON branch rebuilds
// the document from its parsed form, while the TOML branch edits the text itself and then parses
// the result to check it.
Result<ClientState> install_client(const McpClient& client, const fs::path& server,
                                   const fs::path& home) {
  std::string command = path_text(server);
  fs::path file = client.config_file(home);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("create config dir");
  std::optional<std::string> text = VL_TRY(read_config(file));
  // An empty file is handled like a missing one; the JSON parser would refuse it.
  if (text && blank(*text)) text.reset();

  std::string out;
  if (client.format == ConfigFormat::Json) {
    json::Json doc = json::Json::object();
    if (text) {
      auto parsed = json::parse(*text);
      if (!parsed)
        return fail("parse existing config at {}: {}", path_text(file), parsed.error().message());
      doc = std::move(*parsed);
    }
    if (!doc.is_object()) return fail("config root at {} is not a JSON object", path_text(file));
    // Indexing adds a null member when the key is missing, so a missing key and an explicit null
    // both become an empty object, while an array or a string is refused. The root check above has
    // to come first, since indexing an array with a string key throws.
    auto& servers = doc["mcpServers"];
    if (servers.is_null()) servers = json::Json::object();
    if (!servers.is_object()) return fail("mcpServers at {} is not a JSON object", path_text(file));
    // Replaces the whole entry, including extra keys someone added to it; other servers stay.
    servers[std::string(kEntry)] = json_entry(command);
    out = json_entry_document(doc);
  } else {
    std::string base;
    if (text) {
      std::string error;
      auto doc = parse_toml(*text, &error);
      if (!doc) return fail("parse existing config at {}: {}", path_text(file), error);
      if (doc->contains("mcp_servers") && !toml_servers(*doc))
        return fail("mcp_servers at {} is not a TOML table", path_text(file));
      // The old table has to go before the new one is appended, because TOML forbids defining the
      // same table twice.
      base = toml_edit::remove_path(*text, kTomlEntryPath, false);
    }
    // The new table goes at the end; everything before it keeps its bytes.
    if (!blank(base)) {
      // Keeps the new header off an unterminated last line: a base of "a = 1" becomes that line, a
      // blank line, then [mcp_servers.vellumio].
      if (!base.ends_with('\n')) base += '\n';
      out = base + "\n" + toml_entry(command);
    } else {
      out = toml_entry(command);
    }
    // The edit must read back as the entry; anything else would be a fault of the editor,
    // and the file is better left alone than changed in a way nobody asked for.
    auto check = parse_toml(out);
    // A failed step makes the pointers after it null, so the one test below covers bad syntax, a
    // missing table or entry and a changed command.
    const toml::table* servers = check ? toml_servers(*check) : nullptr;
    const toml::table* entry = servers ? servers->get_as<toml::table>(kEntry) : nullptr;
    const auto* got = entry ? entry->get_as<std::string>("command") : nullptr;
    if (!got || got->get() != command)
      return fail("could not edit {} without changing its other content", path_text(file));
  }
  VL_TRY(write_config(file, out));
  return client_state(client, home);
}

Result<ClientState> uninstall_client(const McpClient& client, const fs::path& home) {
  fs::path file = client.config_file(home);
  std::optional<std::string> text = VL_TRY(read_config(file));
  // There is nothing to remove, and a missing file is not created.
  if (!text || blank(*text)) return client_state(client, home);
  std::string out;
  if (client.format == ConfigFormat::Json) {
    auto doc = json::parse(*text);
    if (!doc)
      return fail("parse existing config at {}: {}", path_text(file), doc.error().message());
    if (doc->is_object()) {
      auto servers = doc->find("mcpServers");
      // Erasing an absent key does nothing. The file is written all the same, in the layout of
      // json_entry_document, and a root that is not an object keeps its content.
      if (servers != doc->end() && servers->is_object()) servers->erase(std::string(kEntry));
    }
    out = json_entry_document(*doc);
  } else {
    std::string error;
    auto doc = parse_toml(*text, &error);
    if (!doc) return fail("parse existing config at {}: {}", path_text(file), error);
    const toml::table* servers = toml_servers(*doc);
    // Without the entry, the text goes back exactly as it was read and does not pass through the
    // editor.
    out = servers && servers->contains(kEntry) ? toml_edit::remove_path(*text, kTomlEntryPath, true)
                                               : *text;
  }
  VL_TRY(write_config(file, out));
  return client_state(client, home);
}

// Touches no file. JSON gives a whole document with mcpServers at its root, TOML just the entry's
// own table.
std::string config_snippet(const McpClient& client, const fs::path& server) {
  std::string command = path_text(server);
  if (client.format == ConfigFormat::Toml) return toml_entry(command);
  json::Json doc = json::Json::object();
  // The missing mcpServers member starts out null and becomes an object when it is indexed in
  // turn.
  doc["mcpServers"][std::string(kEntry)] = json_entry(command);
  return json_entry_document(doc);
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ClientState);

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TestPassed);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TestFailed);

std::string test_result_json(const TestResult& r) { return json::dump(json::OrderedJson(r)); }

}  // namespace vellumio::commands::mcp
