// The workspace's identity: the name, avatar and accent colour the front-end shows for the
// vault. It lives in ".workspace.yml" at the top of the vault, so that it travels with the vault
// to every device, and a save leaves a JSON copy, "workspace.json", in the cache folder for
// readers outside the back end.
//
//   .workspace.yml            workspace.json
//   name: Acme                {
//   avatar: ''                  "name": "Acme",
//   accent_color: '#ff0000'     "avatar": "",
//                               "accent_color": "#ff0000"
//                             }
// `accent_color` is left out of both when there is none. Values are stored as given.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::vault {

inline constexpr std::string_view kWorkspaceFile = ".workspace.yml";
inline constexpr std::string_view kWorkspaceCacheFile = "workspace.json";
inline constexpr std::string_view kDefaultWorkspaceName = "My Workspace";

struct WorkspaceIdentity {
  std::string name;
  std::string avatar;  // the front-end's avatar as JSON text; empty: the name's initials
  std::optional<std::string> accent_color;

  bool operator==(const WorkspaceIdentity&) const = default;
};
// The JSON form of the command boundary and of the cache copy: `name`, `avatar` and, when
// there is one, `accent_color`, in that order.
VELLUMIO_WIRE_RECORD(WorkspaceIdentity, name, avatar, accent_color)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(WorkspaceIdentity, "accent_color")
VELLUMIO_WIRE_DEFAULTED(WorkspaceIdentity, "name", "avatar", "accent_color")
VELLUMIO_WIRE_NOTES(WorkspaceIdentity,
                    {"avatar", " JSON-encoded AvatarValue; empty => initials fallback."})
// Each key optional (empty texts, no colour), `accent_color` may be null, other keys ignored.
// Errors name the key ("invalid type: integer `5`, expected a string").
Result<WorkspaceIdentity> workspace_identity_from_json(const nlohmann::json& value);

// The YAML text of ".workspace.yml" and its reader: a mapping (an empty document gives the
// defaults) whose keys are each optional, `accent_color` possibly null, other keys ignored; a
// key given twice, a value that is not a string and a text without any document are refused.
Result<std::string> workspace_identity_yaml(const WorkspaceIdentity& identity);
Result<WorkspaceIdentity> parse_workspace_identity(std::string_view text);

// The identity of the vault in `user_scope`: "My Workspace" with an empty avatar when the file
// does not exist. Errors: "reading .workspace.yml at <path>", "parsing .workspace.yml at
// <path>" (the reader's message beneath it).
Result<WorkspaceIdentity> read_workspace_identity(const std::filesystem::path& user_scope);
// Replaces ".workspace.yml" atomically (the old file stays when the write fails), then the
// cache copy, whose failures are dropped. Errors: "serializing .workspace.yml", the writer's.
Status write_workspace_identity(const std::filesystem::path& user_scope,
                                const WorkspaceIdentity& identity);

}  // namespace vellumio::vault
