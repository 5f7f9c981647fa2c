// The management calls of the team API: share a folder, stop sharing it, read the team roster
// and set one member's right on a shared folder. Each sends one request and keeps nothing.
//
// Failures, each a message alone: the HTTP client's (transport; a success body that cannot be
// read), "<operation> failed (<code> <reason>): <body>" for a status outside 200-299 with the
// answer's body text as it came (empty when it could not be read; at most the HTTP client's
// error-answer limit), "error decoding response body" for a success body of another shape. The
// operation words are "share folder", "unshare folder", "roster" and "set member permission".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sync/team_realm/model.h"
#include "util/error.h"

namespace vellumio::http {
class Client;
}

namespace vellumio::sync::team_realm {

// POST "<base>/api/team/shared-folders" with {"folderPath":…,"permission":…,"scope":…}; the
// answer's `folder`.
Result<SharedFolder> create_shared_folder(std::string_view api_base, std::string_view access_token,
                                          std::string_view folder_path, std::string_view scope,
                                          std::string_view permission);
// DELETE "<base>/api/team/shared-folders/<folder id>"; any 2xx succeeds, its body unread.
Status delete_shared_folder(std::string_view api_base, std::string_view access_token,
                            std::string_view folder_id);
// GET "<base>/api/team/members/roster"; the answer's `members` in the cloud's order.
Result<std::vector<TeamMember>> fetch_team_roster(std::string_view api_base,
                                                  std::string_view access_token);
// PUT "<base>/api/team/shared-folders/<folder id>/acl" with {"permission":…,"userId":…}, the
// permission null when none; any 2xx succeeds, its body unread.
Status set_member_permission(std::string_view api_base, std::string_view access_token,
                             std::string_view folder_id, std::string_view user_id,
                             const std::optional<std::string_view>& permission);

// The same through `client` in place of team_http_client().
Result<SharedFolder> create_shared_folder(const http::Client& client, std::string_view api_base,
                                          std::string_view access_token,
                                          std::string_view folder_path, std::string_view scope,
                                          std::string_view permission);
Status delete_shared_folder(const http::Client& client, std::string_view api_base,
                            std::string_view access_token, std::string_view folder_id);
Result<std::vector<TeamMember>> fetch_team_roster(const http::Client& client,
                                                  std::string_view api_base,
                                                  std::string_view access_token);
Status set_member_permission(const http::Client& client, std::string_view api_base,
                             std::string_view access_token, std::string_view folder_id,
                             std::string_view user_id,
                             const std::optional<std::string_view>& permission);

}  // namespace vellumio::sync::team_realm
