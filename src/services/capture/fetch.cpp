/*
 * Downloads one address into memory by giving the HTTP client two receivers that can stop the
 * transfer, one for the answer's head and one for each piece of the body. A receiver that stops it
 * notes the reason in a local, and those locals are read before the client's own result, so the
 * caller gets the size-cap message whatever the client reports for a stopped transfer.
 */
#include "capture/fetch.h"

#include <charconv>

#include "util/http/http.h"

namespace vellumio::capture {

std::string capture_content_type(const std::optional<std::string>& header) {
  if (!header) return std::string(kUnknownContentType);
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::string(kUnknownContentType);
  return *header;
}

Result<FetchedResource> fetch_capture_url(std::string_view url, const FetchLimits& limits) {
  http::Request req = http::Request::get(std::string(url));
  req.headers = {{"User-Agent", std::string(kCaptureUserAgent)}};
  req.follow_redirects = true;
  req.timeouts.total = limits.total;
  req.skip_error_body = true;

  std::string body;
  std::optional<uint64_t> announced_over_cap;
  bool grew_past_cap = false;
  req.on_head = [&](int, const http::Headers& headers) {
    auto length = http::find_header(headers, "content-length");
    if (!length) return true;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // A value with anything after its digits, such as "12, 12", or too large for 64 bits counts as
    // not announced; the per-chunk test still holds the cap.
    if (ec != std::errc() || end != length->data() + length->size()) return true;
    if (n > limits.size_cap) {
      announced_over_cap = n;
      return false;
    }
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    // Tested before appending, so a body of exactly the cap passes and one byte more fails.
    if (body.size() + chunk.size() > limits.size_cap) {
      grew_past_cap = true;
      body.clear();
      body.shrink_to_fit();
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto response = http::send(req);
  if (announced_over_cap)
    return fail("fetch {}: size cap {} bytes exceeded (Content-Length {})", url, limits.size_cap,
                *announced_over_cap);
  if (grew_past_cap) return fail("fetch {}: size cap {} bytes exceeded", url, limits.size_cap);
  if (!response) return fail(std::move(response.error()));
  if (!response->ok()) return fail("fetch {}: HTTP {}", url, http::status_text(response->status));
  return FetchedResource{std::move(response->final_url),
                         capture_content_type(response->header("content-type")), std::move(body)};
}

}  // namespace vellumio::capture
