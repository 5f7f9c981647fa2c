/*
 * Changes and reads a team's sharing through four calls, each of which builds one request, passes
 * it to the local send and turns the answer into a record, a list or a bare success. The request
 * builders add the bearer token, and folder_url places the folder id in the address. All status
 * and transport handling sits in send, so a caller sees only answers in the 200-299 range. The
 * overloads at the end only fill in the shared client, and no state is kept between calls.
 */
#include "sync/team_realm/manage.h"

#include "sync/team_realm/client.h"
#include "util/http/http.h"
#include "util/json.h"

namespace vellumio::sync::team_realm {

namespace {

constexpr std::string_view kSharedFolders = "/api/team/shared-folders";

// `body` must be finished JSON: it is sent as given, so callers quote their strings with
// json::append_quoted beforehand.
http::Request json_request(std::string method, std::string url, std::string_view access_token,
                           std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back(bearer_header(access_token));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

http::Request bare_request(std::string method, std::string url, std::string_view access_token) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back(bearer_header(access_token));
  return request;
}

// Says whether the caller needs the body of a success; it decides both whether the body is kept
// and whether losing it counts as a failure.
enum class SuccessBody { read, ignored };

// Sends `request`; an answer outside 200-299 becomes "<operation> failed (<status>): <body>",
// also when its body is lost on the way (the status is what counts). A success body that is
// `ignored` is let through without being kept, however long it is or wherever it breaks off.
Result<http::Response> send(const http::Client& client, http::Request request,
                            std::string_view operation, SuccessBody success_body) {
  // Without this a body that breaks off would come back as a plain error and the status would be
  // lost; with it the response arrives and body_error tells of the break.
  request.keep_answer_on_body_error = true;
  if (success_body == SuccessBody::ignored)
    request.on_chunk = [](std::string_view) { return true; };
  auto response = client.send(request);
  // No response at all, so there is no status to report and the operation's name is not added.
  if (!response) return fail(message_alone(response.error()));
  if (!response->ok()) {
    // A body that broke off is left out entirely, not quoted in part: a 403 then ends in "): "
    // with nothing after it.
    std::string body = response->body_error ? std::string() : response->text();
    return fail("{} failed ({}): {}", operation, status_words(response->status), body);
  }
  // Reached only with a 2xx status. A caller that reads the body cannot use a broken one, while
  // for an ignored body the status already settles the outcome.
  if (success_body == SuccessBody::read && response->body_error)
    return fail(message_alone(*response->body_error));
  return response;
}

// Only the id is encoded; `tail` is appended as it stands, so its "/" still separates segments. Id
// "a/b" with tail "/acl" gives the path "/api/team/shared-folders/a%2Fb/acl".
std::string folder_url(std::string_view api_base, std::string_view folder_id,
                       std::string_view tail = {}) {
  std::string path(kSharedFolders);
  path += '/';
  path += encode_path_segment(folder_id);
  path += tail;
  return team_url(api_base, path);
}

}  // namespace

Result<SharedFolder> create_shared_folder(const http::Client& client, std::string_view api_base,
                                          std::string_view access_token,
                                          std::string_view folder_path, std::string_view scope,
                                          std::string_view permission) {
  // Compact, members in sorted order.
  std::string body = "{\"folderPath\":";
  // Each value goes through the quoting helper, so a quote or backslash in a folder path cannot
  // end the JSON string early.
  json::append_quoted(body, folder_path);
  body += ",\"permission\":";
  json::append_quoted(body, permission);
  body += ",\"scope\":";
  json::append_quoted(body, scope);
  body += '}';
  http::Response response = VL_TRY(
      send(client, json_request("POST", team_url(api_base, kSharedFolders), access_token, body),
           "share folder", SuccessBody::read));
  auto folder = read_share_response(response.text());
  // The reader's own message, with its line and column, is replaced by this fixed text;
  // fetch_shared_folders passes that message on instead.
  if (!folder) return fail("error decoding response body");
  return folder;
}

Status delete_shared_folder(const http::Client& client, std::string_view api_base,
                            std::string_view access_token, std::string_view folder_id) {
  VL_TRY(send(client, bare_request("DELETE", folder_url(api_base, folder_id), access_token),
              "unshare folder", SuccessBody::ignored));
  return {};
}

Result<std::vector<TeamMember>> fetch_team_roster(const http::Client& client,
                                                  std::string_view api_base,
                                                  std::string_view access_token) {
  http::Response response = VL_TRY(send(
      client, bare_request("GET", team_url(api_base, "/api/team/members/roster"), access_token),
      "roster", SuccessBody::read));
  auto members = read_roster_response(response.text());
  // This tests the Result, not the list, so a roster without members is no failure here.
  if (!members) return fail("error decoding response body");
  return members;
}

Status set_member_permission(const http::Client& client, std::string_view api_base,
                             std::string_view access_token, std::string_view folder_id,
                             std::string_view user_id,
                             const std::optional<std::string_view>& permission) {
  std::string body = "{\"permission\":";
  // The key is written in both cases: no permission for user "u1" gives
  // {"permission":null,"userId":"u1"}. An empty string is still a value and goes out as "", not as
  // null.
  if (permission)
    json::append_quoted(body, *permission);
  else
    body += "null";
  body += ",\"userId\":";
  json::append_quoted(body, user_id);
  body += '}';
  VL_TRY(send(client,
              json_request("PUT", folder_url(api_base, folder_id, "/acl"), access_token, body),
              "set member permission", SuccessBody::ignored));
  return {};
}

Result<SharedFolder> create_shared_folder(std::string_view api_base, std::string_view access_token,
                                          std::string_view folder_path, std::string_view scope,
                                          std::string_view permission) {
  // The client as first argument selects the overload above; without it the call would come back
  // to this function.
  return create_shared_folder(team_http_client(), api_base, access_token, folder_path, scope,
                              permission);
}
Status delete_shared_folder(std::string_view api_base, std::string_view access_token,
                            std::string_view folder_id) {
  return delete_shared_folder(team_http_client(), api_base, access_token, folder_id);
}
Result<std::vector<TeamMember>> fetch_team_roster(std::string_view api_base,
                                                  std::string_view access_token) {
  return fetch_team_roster(team_http_client(), api_base, access_token);
}
Status set_member_permission(std::string_view api_base, std::string_view access_token,
                             std::string_view folder_id, std::string_view user_id,
                             const std::optional<std::string_view>& permission) {
  return set_member_permission(team_http_client(), api_base, access_token, folder_id, user_id,
                               permission);
}

}  // namespace vellumio::sync::team_realm
