/*
 * Lists the team's shared folders with one GET: the overload without a client borrows the shared
 * one, and the other checks transport, then status, then body shape, returning at the first
 * failure.
 */
#include "sync/team_realm/fetch.h"

#include "sync/team_realm/client.h"
#include "util/http/http.h"

namespace vellumio::sync::team_realm {

Result<std::vector<SharedFolder>> fetch_shared_folders(std::string_view api_base,
                                                       std::string_view access_token) {
  return fetch_shared_folders(team_http_client(), api_base, access_token);
}

Result<std::vector<SharedFolder>> fetch_shared_folders(const http::Client& client,
                                                       std::string_view api_base,
                                                       std::string_view access_token) {
  http::Request request = http::Request::get(team_url(api_base, "/api/team/shared-folders"));
  request.headers.push_back(bearer_header(access_token));
  // A refusal is reported by its status alone: whatever page comes with it stays unread.
  request.skip_error_body = true;
  auto response = client.send(request);
  if (!response) return fail(message_alone(response.error()));
  // Tested before parsing, since a refusal's body was skipped and the reader would report its
  // shape instead of the status.
  if (!response->ok())
    return fail("shared-folders fetch failed: {}", status_words(response->status));
  auto folders = read_shared_folders_response(response->text());
  // Only the text is carried over; unlike message_alone, this leaves out the error's code too.
  if (!folders) return fail(Error(folders.error().message()));
  return folders;
}

}  // namespace vellumio::sync::team_realm
