#include "shell/asset_server.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>

#include "util/log.h"

namespace vellumio::shell {
namespace {

namespace fs = std::filesystem;

struct TypeRow {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeRow kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
};

ShellResponse plain(int status, std::string_view text) {
  ShellResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Content-Length", std::to_string(text.size())}};
  r.body = std::string(text);
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The part of a URI path before its query or fragment.
std::string_view strip_query(std::string_view path) {
  size_t cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

std::optional<std::uint64_t> read_u64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return std::string(t);
}

Result<std::string> read_slice(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open {}", file.string());
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(length, '\0');
  in.read(out.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(in.gcount()) != length)
    return fail("short read of {}", file.string());
  return out;
}

// The embedded files are part of the program's image on disk, and serving one copies its bytes
// into the answer: the program's own pages of it need not stay in its memory afterwards, since a
// page asks for most of its files once per load. Only whole pages inside the file's bytes, and only
// of the table built into the program, whose bytes are the image's (read-only, backed by the file):
// such pages come back from the file when touched again, while a table of another's memory would
// lose its bytes.
void let_go_of_embedded(std::string_view bytes) {
  static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (uintptr_t(bytes.data()) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t(bytes.data()) + bytes.size()) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& row : kTypes)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

std::string ShellResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return v;
  }
  return {};
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  std::string h = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (h.size() < kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), h.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return std::nullopt;
  std::string_view spec = std::string_view(h).substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string first_text = trim(spec.substr(0, dash));
  std::string last_text = trim(spec.substr(dash + 1));
  ByteRange r;
  if (first_text.empty()) {
    // The last n bytes.
    auto n = read_u64(last_text);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return ByteRange{0, 0, true};
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  auto first = read_u64(first_text);
  if (!first) return std::nullopt;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = read_u64(last_text);
    if (!last || *last < *first) return std::nullopt;
  }
  if (*first >= size) return ByteRange{0, 0, true};
  r.first = *first;
  r.last = last ? std::min(*last, size - 1) : size - 1;
  return r;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string asset_url(const fs::path& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kAssetOrigin);
  out.push_back('/');
  for (unsigned char c : absolute_path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

AssetServer::AssetServer(Options options) : options_(std::move(options)) {}

ShellResponse AssetServer::serve(std::string_view uri, std::string_view range_header) const {
  auto rest_after = [&](std::string_view origin) -> std::optional<std::string_view> {
    if (!uri.starts_with(origin)) return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // another host
    return rest;
  };
  if (auto path = rest_after(kAppOrigin)) return serve_page(*path);
  if (auto path = rest_after(kAssetOrigin)) {
    std::string_view p = *path;
    if (!p.empty()) p.remove_prefix(1);
    return serve_file(p, range_header);
  }
  return plain(404, "not found");
}

std::optional<std::string> AssetServer::page_bytes(std::string_view path) const {
  if (options_.pages_dir) {
    // Development: the folder's files, never a path that leads out of it.
    auto root = resolve_path(*options_.pages_dir);
    if (!root) return std::nullopt;
    auto file = resolve_path(*root / fs::path(std::string(path)).relative_path());
    std::error_code ec;
    if (!file || !is_within(*file, *root) || !fs::is_regular_file(*file, ec)) return std::nullopt;
    auto size = fs::file_size(*file, ec);
    if (ec) return std::nullopt;
    auto bytes = read_slice(*file, 0, size);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  const bool built_in = options_.table.data() == embedded_assets().data();
  for (const auto& a : options_.table) {
    if (a.path != path) continue;
    std::string copy(a.bytes);
    if (built_in) let_go_of_embedded(a.bytes);
    return copy;
  }
  return std::nullopt;
}

std::string AssetServer::content_security_policy() const {
  // The policy the front-end's build wrote beside its pages; the built-in list without one.
  std::string policy(kContentSecurityPolicy);
  if (auto written = page_bytes("/csp.txt")) {
    while (!written->empty() && (written->back() == '\n' || written->back() == '\r'))
      written->pop_back();
    if (!written->empty() && written->find_first_of("\r\n") == std::string::npos)
      policy = std::move(*written);
  }
  return policy;
}

ShellResponse AssetServer::serve_page(std::string_view raw_path) const {
  auto decoded = percent_decode(strip_query(raw_path));
  std::string path = decoded ? *decoded : std::string();
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  path = fs::path(path).lexically_normal().generic_string();
  if (path.ends_with('/')) path += "index.html";
  auto bytes = decoded ? page_bytes(path) : std::nullopt;
  if (!bytes) {
    path = "/index.html";
    bytes = page_bytes(path);
  }
  if (!bytes) return plain(404, "not found");
  const std::string policy = content_security_policy();
  ShellResponse r;
  r.headers = {{"Content-Type", std::string(content_type_for(path))},
               {"Content-Length", std::to_string(bytes->size())},
               {"Content-Security-Policy", policy},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(*bytes);
  return r;
}

bool AssetServer::in_scope(const fs::path& resolved) const {
  if (options_.grants && options_.grants->allows(resolved)) return true;
  return options_.asset_roots && options_.asset_roots().allow(resolved);
}

namespace {

// The pages live on the app origin, so reading a file's bytes from a script (the PDF viewer's
// ranges) is a cross-origin read: it is granted to the app origin alone, with the range headers
// visible to it. Foreign pages never reach this server (the shell refuses them first).
void add_read_access(ShellResponse& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  r.headers.emplace_back("Access-Control-Expose-Headers",
                         "Content-Range, Accept-Ranges, Content-Length");
  r.headers.emplace_back("Vary", "Origin");
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileAnswer AssetServer::open_file(std::string_view encoded_path,
                                  std::string_view range_header) const {
  FileAnswer answer;
  auto decoded = percent_decode(strip_query(encoded_path));
  if (!decoded) {
    answer.head = plain(400, "bad asset path");
    return answer;
  }
  std::string path = *decoded;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  auto resolved = resolve_path(path);
  if (!resolved || !in_scope(*resolved)) {
    log::warn("[shell] asset outside the scope refused");
    answer.head = plain(403, "forbidden");
    return answer;
  }
  // Opened without following a last link (the path is resolved already) and without waiting on
  // a pipe; whatever is not a regular file is not served.
  FileHandle file(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    answer.head = plain(404, "not found");
    return answer;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::string type(content_type_for(resolved->filename().string()));
  auto range = range_header.empty() ? std::nullopt : parse_range(range_header, size);
  ShellResponse& r = answer.head;
  if (range && range->unsatisfiable) {
    r.status = 416;
    r.headers = {{"Content-Range", "bytes */" + std::to_string(size)},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Length", "0"}};
    add_read_access(r);
    return answer;
  }
  if (range && range->last - range->first + 1 > kMaxRangeAnswer)
    range->last = range->first + kMaxRangeAnswer - 1;
  answer.offset = range ? range->first : 0;
  answer.length = range ? range->last - range->first + 1 : size;
  r.status = range ? 206 : 200;
  r.headers = {{"Content-Type", type},
               {"Accept-Ranges", "bytes"},
               {"Content-Length", std::to_string(answer.length)}};
  if (range)
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" +
                                                std::to_string(size));
  add_read_access(r);
  answer.file = std::move(file);
  return answer;
}

FileAnswer AssetServer::open_asset(std::string_view uri, std::string_view range_header) const {
  if (uri.starts_with(kAssetOrigin)) {
    std::string_view rest = uri.substr(kAssetOrigin.size());
    if (rest.starts_with('/')) return open_file(rest.substr(1), range_header);
  }
  FileAnswer answer;
  answer.head = plain(404, "not found");
  return answer;
}

ShellResponse AssetServer::serve_file(std::string_view encoded_path,
                                      std::string_view range_header) const {
  FileAnswer answer = open_file(encoded_path, range_header);
  if (!answer.file.valid()) return std::move(answer.head);
  std::string body(answer.length, '\0');
  std::uint64_t done = 0;
  while (done < answer.length) {
    ssize_t n = ::pread(answer.file.get(), body.data() + done, answer.length - done,
                        static_cast<off_t>(answer.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return plain(500, "short read of the asset");
    done += static_cast<std::uint64_t>(n);
  }
  answer.head.body = std::move(body);
  return std::move(answer.head);
}

}  // namespace vellumio::shell
