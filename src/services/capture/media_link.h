// Direct links to audio and video files (a podcast episode's enclosure): the probe that tells
// the user what a download would be before it starts, and the download itself into a
// temporary file under a size cap, streamed to disk piece by piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/media.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::capture {

inline constexpr std::chrono::seconds kMediaProbeTimeout{30};
inline constexpr std::chrono::seconds kMediaDownloadTimeout{600};
// A further "downloading" report each time at least this much more has arrived.
inline constexpr uint64_t kMediaProgressBytes = 2'097'152;
inline constexpr uint64_t kBytesPerMiB = 1'048'576;

struct MediaProbeInfo {
  std::string final_url;
  std::string content_type;  // capture_content_type of the header
  std::optional<uint64_t> size_bytes;
  bool operator==(const MediaProbeInfo&) const = default;
};
VELLUMIO_WIRE_RECORD(MediaProbeInfo, final_url, content_type, size_bytes)
// {"final_url", "content_type", "size_bytes"} in that order, size null when unknown.
std::string media_probe_json(const MediaProbeInfo& info);

// The total size a Content-Range value states: the text after its last "/" as an unsigned
// decimal number with an optional leading "+"; none for "*", an empty or any other text.
std::optional<uint64_t> content_range_total(std::string_view value);

// One GET with "Range: bytes=0-0", redirects followed, whose body is never read. Errors: the
// client's, or "probe <url>: HTTP <code> <phrase>" for an answer outside 2xx. The size: on a
// 206 the Content-Range total (none when the header is missing or fails the byte test), on any
// other 2xx the declared Content-Length, else none.
Result<MediaProbeInfo> probe_media(std::string_view url,
                                   std::chrono::milliseconds limit = kMediaProbeTimeout);

// The temporary file's extension: the first of "mpeg" mp3, "video/mp4" mp4, "mp4" m4a, "m4a"
// m4a, "aac" m4a, "ogg" ogg, "wav" wav found in the content type, then the URL text ending in
// ".m4a", ".ogg", ".wav", ".mp4", else mp3. Case-sensitive throughout.
std::string media_download_extension(std::string_view content_type, std::string_view url);

// The display name of a media link: the percent-decoded last path segment's stem with "-", "_"
// and "." as spaces; none for an address that does not parse, a path not beginning with "/",
// an empty last segment or an empty result.
std::optional<std::string> url_display_name(std::string_view url);

struct DownloadedMedia {
  TempMediaFile file;  // "vellumio-capture-media-<uuid>.<extension>" in the temporary folder
  std::string extension;
};

// Downloads `url` into a new temporary file in the system's temporary folder, never more than
// `cap_bytes`: an answer that declares more fails before any byte is written ("download <url>:
// size cap <cap> bytes exceeded (Content-Length <n>)"), a body that grows past it fails as it
// does ("download <url>: size cap <cap> bytes exceeded"). Other errors: the client's, "download
// <url>: HTTP <code> <phrase>", the file system's. `progress` is called each time at least
// 2 MiB more arrived. The file is owned from its creation: no failure leaves it behind.
Result<DownloadedMedia> download_media(std::string_view url, uint64_t cap_bytes,
                                       const std::function<void()>& progress,
                                       std::chrono::milliseconds limit = kMediaDownloadTimeout);

}  // namespace vellumio::capture
