#include "commands/page_assets/asset_download.h"

#include <optional>
#include <string>

#include "util/http/http.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::commands::page_assets {

namespace {

// The media type of an answer: the Content-Type value before any parameter, trimmed and
// lower-cased; empty when absent or not plain visible text.
std::string media_type(const http::Headers& headers) {
  auto value = http::find_header(headers, "Content-Type");
  if (!value || !is_visible_ascii(*value)) return {};
  std::string_view v = *value;
  return text::ascii_lower(text::trim(v.substr(0, v.find(';'))));
}

// The declared body length, when the header holds a plain decimal number.
std::optional<uint64_t> declared_length(const http::Headers& headers) {
  auto value = http::find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::string_view v = text::trim(*value);
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

Error too_large(std::string_view url, uint64_t bytes) {
  return Error::format("asset at {} exceeds {} MB cap ({} bytes)", url, kMaxAssetMegabytes, bytes);
}

// What the answer's head allows: its media type, and a declared length within the cap.
std::optional<Error> refusal_of_head(const http::Headers& headers, std::string_view url) {
  const std::string type = media_type(headers);
  if (!type.starts_with("image/") && !type.starts_with("video/"))
    return Error::format("refusing to download non-media content-type '{}' from {}", type, url);
  if (auto length = declared_length(headers); length && *length > kMaxAssetBytes)
    return too_large(url, *length);
  return std::nullopt;
}

}  // namespace

Result<PageAssetUpload> download_url_asset(const db::MeetingDatabase& db,
                                           std::string_view folder_id, std::string_view url) {
  auto parts = http::parse_url(url);
  if (!parts) {
    std::string_view why = parts.error().message();
    if (why.starts_with("invalid URL: ")) why.remove_prefix(13);
    // curl calls a missing scheme a bad one; the front-end's usual slip is a relative path.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || url.find_first_of("/?#") < colon)
      why = "relative URL without a base";
    return fail("invalid url '{}': {}", url, why);
  }
  if (parts->scheme != "http" && parts->scheme != "https")
    return fail("scheme '{}' is not permitted; need http(s)", parts->scheme);

  http::ClientOptions options;
  options.timeouts.total = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
  http::Client client(std::move(options));

  // The body is taken as it arrives and the transfer stopped at the first sign that it will
  // not be stored: a server must not be able to fill memory within the time-out.
  std::string body;
  bool head_seen = false;
  std::optional<Error> refused;
  http::Request request = http::Request::get(std::string(url));
  request.skip_error_body = true;
  request.keep_answer_on_body_error = true;
  request.on_head = [&](int, const http::Headers& headers) {
    head_seen = true;
    refused = refusal_of_head(headers, url);
    if (refused) return false;
    if (auto length = declared_length(headers)) body.reserve(static_cast<size_t>(*length));
    return true;
  };
  request.on_chunk = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxAssetBytes) {
      refused = too_large(url, body.size() + chunk.size());
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto sent = client.send(request);
  if (refused) return fail(std::move(*refused));
  if (!sent) {
    if (head_seen) return fail("read body from {}: {}", url, sent.error().message());
    return fail("fetch {}: {}", url, sent.error().message());
  }
  const http::Response& response = *sent;
  if (!response.ok()) return fail("fetch {}: HTTP {}", url, http::status_text(response.status));
  // An empty body never reaches the receivers: its head is judged here.
  if (auto r = refusal_of_head(response.headers, url)) return fail(std::move(*r));
  if (response.body_error)
    return fail("read body from {}: {}", url, response.body_error->message());

  std::optional<std::string> name;
  if (auto disposition = response.header("Content-Disposition");
      disposition && is_visible_ascii(*disposition))
    name = content_disposition_filename(*disposition);

  if (body.empty()) return fail("downloaded body from {} is empty", url);
  if (body.size() > kMaxAssetBytes) return fail(too_large(url, body.size()));

  if (!name) name = url_path_media_filename(parts->path);
  if (!name) name = pasted_asset_filename(media_type(response.headers));
  log::debug("[page_assets] downloaded {} bytes from {}", body.size(), http::url_for_log(url));
  return save_page_asset(db, folder_id, *name, body);
}

}  // namespace vellumio::commands::page_assets
