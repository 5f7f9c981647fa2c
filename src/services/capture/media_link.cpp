/*
 * Probes a direct media link for its type and size, and downloads it to a temporary file without
 * holding the body in memory. In a download the head receiver checks the declared length and
 * creates the file, the chunk receiver counts and writes, and either can stop the transfer by
 * storing an error that outranks the client's. The file is synced and closed before it is handed
 * over. The remaining functions derive a file extension and a display name from the headers and
 * the address.
 */
#include "capture/media_link.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/pfr.hpp>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "capture/fetch.h"
#include "util/crypto.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/cache/url.h"

namespace vellumio::capture {

namespace fs = std::filesystem;

namespace {

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  // std::from_chars skips no white space and takes no sign for an unsigned type, so " 12", "+12"
  // and "-1" give none, as do "12a" and a number over 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The declared body length: the whole Content-Length value as an unsigned number.
std::optional<uint64_t> declared_length(const http::Headers& headers) {
  auto length = http::find_header(headers, "content-length");
  if (!length) return std::nullopt;
  return parse_u64(*length);
}

// The download's file: created (replacing any file of that name) when the answer's head is in,
// written piece by piece, synced at the end.
class MediaFileWriter {
 public:
  // Closes the descriptor when a download ends early; after finish() there is nothing left to
  // close.
  ~MediaFileWriter() { close(); }
  Status open(const fs::path& path) {
    // Mode 0600 keeps the file readable by its owner alone, and O_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(last_errno_error());
    return {};
  }
  bool is_open() const { return fd_ >= 0; }
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take fewer bytes than offered, so the loop drops what was written and goes on
      // with the rest. An interrupted call wrote nothing and is repeated.
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_errno_error());
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Status finish() {
    if (::fsync(fd_) != 0) return fail(last_errno_error());
    const int fd = fd_;
    // Given up before closing, so that the destructor cannot close the same number again if close
    // reports an error; by then it could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return fail(last_errno_error());
    return {};
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MediaProbeInfo);

std::string media_probe_json(const MediaProbeInfo& info) { return wire::dump(info); }

std::optional<uint64_t> content_range_total(std::string_view value) {
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value.substr(slash + 1);
  if (total.starts_with('+')) total.remove_prefix(1);
  return parse_u64(total);
}

Result<MediaProbeInfo> probe_media(std::string_view url, std::chrono::milliseconds limit) {
  http::Request req = http::Request::get(std::string(url));
  // Asking for a single byte makes a server that supports ranges state the full size in
  // Content-Range. The Content-Length of such a 206 answer covers only the part sent, which is why
  // it is not used there. A server that ignores the header answers 200 with the length of the
  // whole file.
  req.headers = {{"Range", "bytes=0-0"}};
  req.follow_redirects = true;
  req.timeouts.total = limit;
  req.skip_body = true;
  http::Response response = VL_TRY(http::send(req));
  if (!response.ok()) return fail("probe {}: HTTP {}", url, http::status_text(response.status));
  MediaProbeInfo info;
  info.final_url = response.final_url;
  info.content_type = capture_content_type(response.header("content-type"));
  if (response.status == 206) {
    // capture_content_type serves as a byte test here: it returns its input unchanged unless a
    // byte is not allowed, so equality means the value can be parsed.
    if (auto range = response.header("content-range");
        range && capture_content_type(range) == *range)
      info.size_bytes = content_range_total(*range);
  } else {
    info.size_bytes = declared_length(response.headers);
  }
  return info;
}

std::string media_download_extension(std::string_view content_type, std::string_view url) {
  struct Rule {
    std::string_view needle, extension;
  };
  // The first match wins, so "video/mp4" must stand before "mp4": "audio/mp4" passes the former
  // and becomes m4a.
  static constexpr Rule kTypes[] = {{"mpeg", "mp3"}, {"video/mp4", "mp4"}, {"mp4", "m4a"},
                                    {"m4a", "m4a"},  {"aac", "m4a"},       {"ogg", "ogg"},
                                    {"wav", "wav"}};
  for (const Rule& r : kTypes)
    if (content_type.find(r.needle) != std::string_view::npos) return std::string(r.extension);
  static constexpr Rule kEnds[] = {
      {".m4a", "m4a"}, {".ogg", "ogg"}, {".wav", "wav"}, {".mp4", "mp4"}};
  for (const Rule& r : kEnds)
    if (url.ends_with(r.needle)) return std::string(r.extension);
  return "mp3";
}

std::optional<std::string> url_display_name(std::string_view url) {
  auto parts = http::parse_url(url);
  if (!parts || !parts->path.starts_with('/')) return std::nullopt;
  std::string_view path = parts->path;
  // The segment is cut out before decoding, so an encoded slash stays part of the name:
  // "/shows/Ep%2F1_intro.mp3" gives "Ep/1 intro".
  std::string segment =
      text::repair_utf8(vault::cache::percent_decode(path.substr(path.rfind('/') + 1)));
  if (segment.empty()) return std::nullopt;
  const size_t dot = segment.rfind('.');
  if (dot != std::string::npos && dot != 0) segment.resize(dot);
  std::string spaced = spaced_name(segment);
  if (spaced.empty()) return std::nullopt;
  return spaced;
}

Result<DownloadedMedia> download_media(std::string_view url, uint64_t cap_bytes,
                                       const std::function<void()>& progress,
                                       std::chrono::milliseconds limit) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(os_error(ec));

  http::Request req = http::Request::get(std::string(url));
  req.follow_redirects = true;
  req.timeouts.total = limit;
  req.skip_error_body = true;

  DownloadedMedia out;
  // Declared after the result, so on an early return it is destroyed first and the file is closed
  // before it is deleted.
  MediaFileWriter writer;
  std::optional<Error> stopped;  // why a receiver stopped the transfer
  uint64_t total = 0;
  uint64_t reported = 0;
  auto create = [&](const http::Headers& headers) -> Status {
    out.extension = media_download_extension(
        capture_content_type(http::find_header(headers, "content-type")), url);
    const fs::path path =
        tmp / fmt::format("vellumio-capture-media-{}.{}", crypto::uuid_v4(), out.extension);
    out.file = TempMediaFile(path);  // owned before it exists: any failure from here removes it
    return writer.open(path);
  };
  req.on_head = [&](int, const http::Headers& headers) {
    if (auto n = declared_length(headers); n && *n > cap_bytes) {
      stopped = Error::format("download {}: size cap {} bytes exceeded (Content-Length {})", url,
                              cap_bytes, *n);
      return false;
    }
    if (auto created = create(headers); !created) {
      stopped = std::move(created.error());
      return false;
    }
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    // Counted before writing, so the chunk that crosses the cap never reaches the disk.
    total += chunk.size();
    if (total > cap_bytes) {
      stopped = Error::format("download {}: size cap {} bytes exceeded", url, cap_bytes);
      return false;
    }
    if (auto written = writer.write(chunk); !written) {
      stopped = std::move(written.error());
      return false;
    }
    if (total - reported >= kMediaProgressBytes) {
      // Set to the amount received, not to a multiple of the step. With chunks of 1.5 MiB the
      // reports come at 3.0 and 6.0 MiB.
      reported = total;
      if (progress) progress();
    }
    return true;
  };

  auto response = http::send(req);
  if (stopped) return fail(std::move(*stopped));
  if (!response) return fail(std::move(response.error()));
  if (!response->ok())
    return fail("download {}: HTTP {}", url, http::status_text(response->status));
  if (!writer.is_open()) {
    // An empty body never reaches the receivers: its head is checked here.
    if (auto n = declared_length(response->headers); n && *n > cap_bytes)
      return fail("download {}: size cap {} bytes exceeded (Content-Length {})", url, cap_bytes,
                  *n);
    // An empty answer still gets its file, so finish() has an open descriptor and the caller
    // receives an empty file.
    VL_TRY(create(response->headers));
  }
  VL_TRY(writer.finish());
  return out;
}

}  // namespace vellumio::capture
