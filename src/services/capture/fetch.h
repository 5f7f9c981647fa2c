// The one download of capture: a page to keep, a PDF behind a link, a YouTube watch page or
// caption document. One GET with a fixed identity, a time limit and a size cap; what the bytes
// are is for the caller to decide.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::capture {

inline constexpr size_t kFetchSizeCap = 10'485'760;
inline constexpr std::chrono::seconds kFetchTimeLimit{30};
inline constexpr std::string_view kCaptureUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) VellumioCapture/1.11.16";
inline constexpr std::string_view kUnknownContentType = "application/octet-stream";

struct FetchedResource {
  std::string final_url;     // after redirects
  std::string content_type;  // the header whole, or kUnknownContentType
  std::string bytes;         // at most kFetchSizeCap
};

// The limits of one fetch; the defaults are the product's (tests shorten the time limit).
struct FetchLimits {
  std::chrono::milliseconds total = kFetchTimeLimit;
  size_t size_cap = kFetchSizeCap;
};

// GETs `url` with the capture User-Agent, following up to 10 redirects, through the proxy the
// environment names (http_proxy, https_proxy, no_proxy), within `limits.total` for the whole
// exchange. Errors, naming the URL as passed:
//   - the HTTP client's own error for an invalid URL, connection, TLS, redirect-limit or
//     time-out failure (a time-out carries std::errc::timed_out);
//   - "fetch <url>: HTTP <code> <phrase>" for a status outside 2xx (its body is not read);
//   - "fetch <url>: size cap <cap> bytes exceeded (Content-Length <n>)" when the announced
//     length is over the cap, before any body byte is kept;
//   - "fetch <url>: size cap <cap> bytes exceeded" when the body grows past the cap; the
//     transfer stops there, so at most the cap plus one chunk is ever held.
Result<FetchedResource> fetch_capture_url(std::string_view url, const FetchLimits& limits = {});

// The Content-Type header's value whole, or kUnknownContentType when it is missing or holds a
// byte other than tab and 0x20-0x7E.
std::string capture_content_type(const std::optional<std::string>& header);

}  // namespace vellumio::capture
