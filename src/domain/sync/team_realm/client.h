// What every call of the team API shares: its one HTTP client, the addresses and the
// authorisation header, and the "{status}" text of failures.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/http/http.h"

namespace vellumio::sync::team_realm {

// A cloud that accepts the connection and never answers must not hold the settings page or the
// sync pass for ever.
inline constexpr std::chrono::seconds kTeamConnectTimeout{15};
inline constexpr std::chrono::seconds kTeamTotalTimeout{60};

// The client every team call goes through unless a caller passes its own: default headers none,
// kTeamConnectTimeout to connect and kTeamTotalTimeout for the whole of one request.
const http::Client& team_http_client();

// `api_base` with every trailing "/" removed, then `path` (which begins with "/").
std::string team_url(std::string_view api_base, std::string_view path);

// One path segment: the unreserved characters (letters, digits, "-", ".", "_", "~") as they
// are, every other byte as "%XX" (upper-case hex), so an id holding "/" stays one segment.
std::string encode_path_segment(std::string_view segment);

// The header "Authorization: Bearer <token>" (an empty token gives "Bearer ").
http::Header bearer_header(std::string_view access_token);

// The error's outermost message (and its code) without the causes it wraps: team errors reach
// the front-end as one message.
Error message_alone(const Error& error);

// "<code> <reason phrase>", "<code> <unknown status code>" for a code without one.
std::string status_words(int status);

}  // namespace vellumio::sync::team_realm
