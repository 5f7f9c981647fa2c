// What the windowed shell's scheme handlers answer: the program's own pages on
// "vellumio-app://localhost/" (from the table embedded at build time, or in development from a
// folder) and local files on the asset protocol "asset://localhost/<percent-encoded absolute
// path>", with byte ranges. Independent of any toolkit: a handler passes the request's URI and
// its Range header and copies the answer into the toolkit's response.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/capability.h"

namespace vellumio::shell {

inline constexpr std::string_view kAppScheme = "vellumio-app";
inline constexpr std::string_view kAppOrigin = "vellumio-app://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
// The most one ranged answer carries. A media element asks for "bytes=0-" and then for what it
// needs; answering the whole rest of a recording hours long would hold it all in memory at
// once. A shorter part is a valid answer to any range, and the reader asks on from its end.
inline constexpr std::uint64_t kMaxRangeAnswer = std::uint64_t{8} << 20;

// The pages' content-security policy. The front-end's build writes the one list
// (frontend/csp.ts, with the configured sign-in and help hosts) into each page's meta element
// and into "/csp.txt", which the server sends as the header of every page; this is the list of
// a build without those hosts, sent only when the pages carry no "/csp.txt".
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'none'; "
    "img-src 'self' data: blob: asset://localhost https:; "
    "media-src 'self' blob: asset://localhost; "
    "frame-src https://www.youtube.com https://www.youtube-nocookie.com https://player.vimeo.com "
    "https://www.loom.com https://open.spotify.com; "
    "connect-src 'self' asset://localhost";

// One file of the built front-end: its path from the build folder's root ("/index.html").
struct EmbeddedAsset {
  std::string_view path;
  std::string_view bytes;
};

// The table built from the front-end's build folder; empty when the build had none.
std::span<const EmbeddedAsset> embedded_assets();

// "text/html; charset=utf-8" and the like, by the file name's extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view file_name);

struct ShellResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  // The value of header `name` (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
};

// A byte range of a file of `size` bytes, from a Range header ("bytes=0-99", "bytes=500-",
// "bytes=-200"). Nothing when the header is absent, not of that form or asks for several
// ranges (the whole file is then sent); `unsatisfiable` when it starts past the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool unsatisfiable = false;
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

// An open file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A local file's answer before its bytes: the status and headers, and for 200 and 206 the file,
// open for reading, with the slice to send; any other answer carries its text in `head.body`.
// A toolkit streams the slice from the descriptor, so no answer holds a file in memory.
struct FileAnswer {
  ShellResponse head;
  FileHandle file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class AssetServer {
 public:
  struct Options {
    // The pages: the embedded table, or (development) the files of `pages_dir` when set.
    std::span<const EmbeddedAsset> table = embedded_assets();
    std::optional<std::filesystem::path> pages_dir;
    // The asset protocol's folders (asked for at every request, as the signed-in user may
    // change); a file they do not allow, and that no dialog pick holds, answers 403.
    std::function<UserFileRoots()> asset_roots;
    std::shared_ptr<const PathGrants> grants;
  };

  explicit AssetServer(Options options);

  // Either scheme by the URI's own ("vellumio-app://…" or "asset://…"); anything else 404.
  // `range_header` is the request's Range value, empty when it has none.
  ShellResponse serve(std::string_view uri, std::string_view range_header = {}) const;
  // A page by its path ("/", "/src/mini-bar/index.html"; query and fragment ignored). An
  // unknown path answers the main page "/index.html" (the front-end routes by itself).
  ShellResponse serve_page(std::string_view path) const;
  // The policy every page is sent with: the one the front-end's build wrote ("/csp.txt"), else
  // kContentSecurityPolicy.
  std::string content_security_policy() const;
  // A local file by the percent-encoded absolute path of an asset URL. The path is resolved
  // (links, "..") before the scope check: outside the scope 403, missing 404, a range past the
  // end 416, a range 206 with Content-Range.
  ShellResponse serve_file(std::string_view encoded_path, std::string_view range_header) const;
  // The same answer with the file left open for the caller to stream (see FileAnswer).
  FileAnswer open_file(std::string_view encoded_path, std::string_view range_header) const;
  // open_file for an asset URL ("asset://localhost/…"); anything else answers 404.
  FileAnswer open_asset(std::string_view uri, std::string_view range_header = {}) const;

 private:
  std::optional<std::string> page_bytes(std::string_view path) const;
  bool in_scope(const std::filesystem::path& resolved) const;

  Options options_;
};

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);
// The asset URL of an absolute path: kAssetOrigin + "/" + every byte but unreserved ones and
// "/" escaped.
std::string asset_url(const std::filesystem::path& absolute_path);

}  // namespace vellumio::shell
