/*
 * Turns the JSON bodies of the team API into records. Each read_*_response function parses into a
 * small wrapper struct that mirrors the body's outer object, then hands out its one member. The
 * record reader learns the keys of each struct from the record_table overload for its type, and
 * folder permissions go through read_value. The tables are built once and shared by later reads.
 */
#include "sync/team_realm/model.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/json_fields.h"
#include "util/json_record.h"

namespace vellumio::sync::team_realm {

namespace {

// The words stand in the order of the enumerators, which read_value relies on when it turns an
// index into a FolderPermission.
constexpr auto kPermissionWords = wire::words_of<FolderPermission>();

// Wrappers for the outer object of each answer; they stay in this file, and callers get only what
// is inside.
struct SharedFoldersResponse {
  std::vector<SharedFolder> folders;
};
struct ShareResponse {
  SharedFolder folder;
};
struct RosterResponse {
  std::vector<TeamMember> members;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SharedFolder);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TeamMember);

// Found by the record reader through argument-dependent lookup.
Status read_value(const json::Node& n, FolderPermission& out) {
  std::string word;
  // A value that is not a string fails here, before `out` is touched; `out` is written only on a
  // match.
  VL_TRY(n.read(word));
  for (size_t i = 0; i < kPermissionWords.size(); ++i) {
    if (word == kPermissionWords[i]) {
      // "editor" matches at index 1, which is FolderPermission::editor; reordering the enum
      // without its words would give folders the wrong right.
      out = static_cast<FolderPermission>(i);
      return {};
    }
  }
  // The unknown-word message is passed through the node's fault so that it carries the place in
  // the text.
  return fail(n.fault(json::unknown_variant(word, kPermissionWords).message()));
}

// The type_identity argument holds no data and serves only to select the overload for the record
// type.
const json::RecordTable<SharedFolder>& record_table(std::type_identity<SharedFolder>) {
  // A missing "permission" leaves the member's default, none, while a key that is present must
  // hold a known word or the read fails.
  static const json::RecordTable<SharedFolder> table{
      "SharedFolder",
      {json::field("id", &SharedFolder::id), json::field("folder_path", &SharedFolder::folder_path),
       json::field("s3_prefix", &SharedFolder::s3_prefix),
       // Optional although not an optional type: a folder the cloud gives no right reads as
       // none.
       json::Field<SharedFolder>{
           json::FieldKey{"permission", false},
           [](const json::Node& n, SharedFolder& r) { return read_value(n, r.permission); }}}};
  return table;
}

const json::RecordTable<TeamMember>& record_table(std::type_identity<TeamMember>) {
  static const json::RecordTable<TeamMember> table{
      "TeamMember",
      {json::field("user_id", &TeamMember::user_id), json::field("email", &TeamMember::email)}};
  return table;
}

namespace {

// The unnamed namespace does not hide these tables from argument-dependent lookup, because the
// wrapper types live in it as well.
const json::RecordTable<SharedFoldersResponse>& record_table(
    std::type_identity<SharedFoldersResponse>) {
  static const json::RecordTable<SharedFoldersResponse> table{
      "SharedFoldersResponse", {json::field("folders", &SharedFoldersResponse::folders)}};
  return table;
}
const json::RecordTable<ShareResponse>& record_table(std::type_identity<ShareResponse>) {
  static const json::RecordTable<ShareResponse> table{
      "ShareResponse", {json::field("folder", &ShareResponse::folder)}};
  return table;
}
const json::RecordTable<RosterResponse>& record_table(std::type_identity<RosterResponse>) {
  static const json::RecordTable<RosterResponse> table{
      "RosterResponse", {json::field("members", &RosterResponse::members)}};
  return table;
}

}  // namespace

Result<std::vector<SharedFolder>> read_shared_folders_response(std::string_view text) {
  return VL_TRY(json::read_record<SharedFoldersResponse>(text)).folders;
}

Result<SharedFolder> read_share_response(std::string_view text) {
  return VL_TRY(json::read_record<ShareResponse>(text)).folder;
}

Result<std::vector<TeamMember>> read_roster_response(std::string_view text) {
  return VL_TRY(json::read_record<RosterResponse>(text)).members;
}

}  // namespace vellumio::sync::team_realm
