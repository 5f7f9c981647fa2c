/*
 * Turns a workspace identity into YAML or JSON and back, and loads and saves it under the user's
 * folder. Command objects and the file's text both become a yaml::Node and end in read_identity,
 * so one set of key rules serves both. A save writes the YAML file first and tries the JSON copy
 * only after that worked. Nothing is remembered between calls.
 */
#include "vault/workspace.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic.h"
#include "util/json.h"
#include "util/wire_json.h"
#include "util/yaml.h"
#include "vault/cache/index_file.h"
#include "vault/json_yaml.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

fs::path workspace_file(const fs::path& user_scope) {
  return user_scope / "vault" / kWorkspaceFile;
}

// True when the text holds a YAML document: something besides blank lines and comments.
bool has_document(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The last three bytes are the UTF-8 byte order mark, skipped like blanks so that a file
    // holding only the mark counts as empty. For "# a\nname: X" the first line starts with '#',
    // `start` moves to 4, and the 'n' found there gives true.
    size_t first = line.find_first_not_of(" \t\r\xEF\xBB\xBF");
    if (first != std::string_view::npos && line[first] != '#') return true;
    start = end + 1;
  }
  return false;
}

// The file's mapping and the command's object alike: each key optional, other keys ignored.
Result<WorkspaceIdentity> read_identity(const yaml::Node& node) {
  WorkspaceIdentity identity;
  yaml::MapReader r("WorkspaceIdentity");
  // These calls only tie keys to fields; the node is first seen in r.read below.
  r.defaulted("name", identity.name, yaml::read_string)
      .defaulted("avatar", identity.avatar, yaml::read_string)
      .optional("accent_color", identity.accent_color, yaml::read_string);
  VL_TRY(r.read(node));
  return identity;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WorkspaceIdentity);

Result<WorkspaceIdentity> workspace_identity_from_json(const nlohmann::json& value) {
  // Never used by name, but it must stay a named local: it then lives through both the conversion
  // and the read, where a temporary would already be gone.
  yaml::JsonMessages json_words;
  return read_identity(json_to_yaml(value));
}

Result<std::string> workspace_identity_yaml(const WorkspaceIdentity& identity) {
  yaml::MapWriter w;
  w.text("name", identity.name)
      .text("avatar", identity.avatar)
      .text("accent_color", identity.accent_color);
  return yaml::emit(std::move(w).take());
}

Result<WorkspaceIdentity> parse_workspace_identity(std::string_view text) {
  // Checked before loading so that "" or "# note" is an error, while a bare "---" still reaches
  // the loader.
  if (!has_document(text)) return fail("EOF while parsing a value");
  return read_identity(VL_TRY(yaml::load(text)));
}

Result<WorkspaceIdentity> read_workspace_identity(const fs::path& user_scope) {
  const fs::path path = workspace_file(user_scope);
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target goes on to the read
  // instead of passing for a vault without a file.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    // Only a missing file gets the default name; a file without `name` gives an empty one.
    return WorkspaceIdentity{std::string(kDefaultWorkspaceName), "", std::nullopt};
  }
  std::string text =
      VL_TRY_CTX(cache::read_text_file(path), "reading {} at {}", kWorkspaceFile, path.string());
  return with_context(parse_workspace_identity(text), "parsing {} at {}", kWorkspaceFile,
                      path.string());
}

Status write_workspace_identity(const fs::path& user_scope, const WorkspaceIdentity& identity) {
  std::string yaml_text =
      VL_TRY_CTX(workspace_identity_yaml(identity), "serializing {}", kWorkspaceFile);
  // A failure returns here, so the cache copy never gets an identity that the vault file did not
  // take.
  VL_TRY(atomic_write(workspace_file(user_scope), yaml_text));
  // The cache copy is for readers outside the back end: its failures change nothing here.
  nlohmann::ordered_json copy = identity;
  (void)atomic_write(user_scope / "cache" / kWorkspaceCacheFile, json::dump(copy, 2), nullptr);
  return {};
}

}  // namespace vellumio::vault
