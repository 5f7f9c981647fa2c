/*
 * Supplies the HTTP client, address pieces, authorisation header and error text from which the
 * team calls put together their requests and failures; only the client outlives a call.
 */
#include "sync/team_realm/client.h"

namespace vellumio::sync::team_realm {

const http::Client& team_http_client() {
  // Built by the first call and shared by all later ones; initialisation of a function-local
  // static is thread-safe.
  static const http::Client client([] {
    http::ClientOptions options;
    options.timeouts.connect = kTeamConnectTimeout;
    options.timeouts.total = kTeamTotalTimeout;
    return options;
  }());
  return client;
}

std::string team_url(std::string_view api_base, std::string_view path) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string url(api_base);
  url += path;
  return url;
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Unsigned, because a byte from 0x80 up would be negative in a signed char and c >> 4 would then
  // index before kHex. "/" (0x2F) becomes "%2F".
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

http::Header bearer_header(std::string_view access_token) {
  return {"Authorization", "Bearer " + std::string(access_token)};
}

Error message_alone(const Error& error) { return Error(error.message(), error.code()); }

std::string status_words(int status) { return http::status_text(status); }

}  // namespace vellumio::sync::team_realm
