// The records of team folders as the cloud's team API sends them and as the front-end receives
// them, with their strict readers.
//
// Reading follows the JSON record reader (util/json_record.h): keys in any order, unknown keys
// skipped, a key given twice refused, messages with the line and column of the fault
// ("missing field `s3_prefix` at line 1 column 52").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::sync::team_realm {

// The signed-in user's right on a shared folder. On the wire exactly "viewer", "editor" or
// "none"; any other word, or a value that is not a string (null included), is refused.
enum class FolderPermission { viewer, editor, none };
VELLUMIO_WIRE_WORDS(FolderPermission, "viewer", "editor", "none")
constexpr std::string_view to_word(FolderPermission permission) {
  return wire::word_of(permission);
}

struct SharedFolder {
  std::string id;           // the cloud's id of the share; the folder id of the other calls
  std::string folder_path;  // the vault folder as it was given when it was shared
  std::string s3_prefix;    // where the folder's objects lie in the team's storage
  FolderPermission permission = FolderPermission::none;  // absent on the wire: none

  bool operator==(const SharedFolder&) const = default;
};
VELLUMIO_WIRE_RECORD(SharedFolder, id, folder_path, s3_prefix, permission)
// The pages' type has always had the permission as a key that may be missing; it is written
// whatever its value, so this only keeps that type as it was.
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(SharedFolder, "permission")

struct TeamMember {
  std::string user_id;
  std::optional<std::string> email;  // absent or null on the wire: none

  bool operator==(const TeamMember&) const = default;
};
VELLUMIO_WIRE_RECORD(TeamMember, user_id, email)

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

}  // namespace vellumio::sync::team_realm
