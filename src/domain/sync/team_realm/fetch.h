// The list of the folders shared within the signed-in user's team: what the team folder
// settings show and which folders the team sync pass keeps in step. Stateless: no cache, no
// file, no event, no log line.
#pragma once

#include <string_view>
#include <vector>

#include "sync/team_realm/model.h"
#include "util/error.h"

namespace vellumio::http {
class Client;
}

namespace vellumio::sync::team_realm {

// GET "<base>/api/team/shared-folders" with the bearer token; the answer's `folders`. Errors,
// each a message alone: the HTTP client's (transport, a body that cannot be read),
// "shared-folders fetch failed: <code> <reason>" for a status outside 200-299 (its body is not
// downloaded), the reader's message with line and column for a body of another shape.
Result<std::vector<SharedFolder>> fetch_shared_folders(std::string_view api_base,
                                                       std::string_view access_token);
// The same through `client` in place of team_http_client().
Result<std::vector<SharedFolder>> fetch_shared_folders(const http::Client& client,
                                                       std::string_view api_base,
                                                       std::string_view access_token);

}  // namespace vellumio::sync::team_realm
