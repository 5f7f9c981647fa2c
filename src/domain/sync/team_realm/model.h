// The records of team folders as the cloud's team API sends them and as the front-end receives
// them, with their strict readers.
//
// Reading follows the JSON record reader (util/json_record.h): keys in any order, unknown keys
// skipped, a key given twice refused, messages with the line and column of the fault
// ("missing field `s3_prefix` at line 1 column 52").
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::sync::team_realm {

// The signed-in user's right on a shared folder. On the wire exactly "viewer", "editor" or
// "none"; any other word, or a value that is not a string (null included), is refused.
enum class FolderPermission { viewer, editor, none };
std::string_view to_word(FolderPermission permission);

struct SharedFolder {
  std::string id;           // the cloud's id of the share; the folder id of the other calls
  std::string folder_path;  // the vault folder as it was given when it was shared
  std::string s3_prefix;    // where the folder's objects lie in the team's storage
  FolderPermission permission = FolderPermission::none;  // absent on the wire: none

  bool operator==(const SharedFolder&) const = default;
};

struct TeamMember {
  std::string user_id;
  std::optional<std::string> email;  // absent or null on the wire: none

  bool operator==(const TeamMember&) const = default;
};

// What every team call takes: the cloud's base address and the signed-in user's access token.
struct TeamApiContext {
  std::string api_base;
  std::string access_token;
};

// The list call's body {"folders": [...]}: its folders, or the reader's message.
Result<std::vector<SharedFolder>> read_shared_folders_response(std::string_view text);
// The share call's body {"folder": {...}}.
Result<SharedFolder> read_share_response(std::string_view text);
// The roster call's body {"members": [...]}, in the cloud's order.
Result<std::vector<TeamMember>> read_roster_response(std::string_view text);

// As the front-end receives them: "id", "folder_path", "s3_prefix", "permission";
// "user_id", "email" (null when none).
void to_json(nlohmann::ordered_json& out, const SharedFolder& folder);
void to_json(nlohmann::ordered_json& out, const TeamMember& member);

}  // namespace vellumio::sync::team_realm
