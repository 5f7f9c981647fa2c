/*
 * Turns a suggested file name and its bytes into a file in a page's folder, and works out names
 * for content that comes from the web. save_page_asset is the hub: it checks the payload, cleans
 * the name, finds the folder and hands over to write_under_free_name, which fills one temporary
 * file and tries names until one is free. The functions that derive a name from a header or URL
 * only suggest: their results may still hold spaces or upper-case letters, which
 * clean_asset_filename settles. Resolving a vault path is separate: it writes nothing and judges
 * the path by its text.
 */
#include "commands/page_assets/page_assets.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <boost/pfr.hpp>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace vellumio::commands::page_assets {

namespace fs = std::filesystem;

namespace {

// Extensions that would run as a program or install one when opened from the vault.
constexpr std::array<std::string_view, 15> kRefusedExtensions = {
    "sh",  "bash", "exe", "bat", "cmd", "com", "msi", "dmg",
    "pkg", "app",  "deb", "rpm", "zsh", "ps1", "scr"};
// Entries are lower case and compared exactly, so an extension must be lower-cased before it is
// looked up. An extension added here also changes which URL paths url_path_media_filename accepts.
constexpr std::array<std::string_view, 7> kImageExtensions = {"png",  "jpg", "jpeg", "gif",
                                                              "webp", "svg", "avif"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {"mp4", "mov", "m4v", "ogv", "webm"};

// The list's length is a template parameter so that one function serves arrays of different sizes.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  for (std::string_view e : list)
    if (e == ext) return true;
  return false;
}

PageAssetKind kind_of(std::string_view ext) {
  if (listed(kImageExtensions, ext)) return PageAssetKind::Image;
  if (listed(kVideoExtensions, ext)) return PageAssetKind::Video;
  return PageAssetKind::Other;
}

// The underscore is left out without effect: a character that fails this test is replaced by "_",
// so an underscore in the name comes out unchanged.
bool is_ascii_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// -1 marks a character that is no hex digit; percent_decode needs this to tell a real escape from
// a stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%20" to a space and copies a malformed or cut-off escape as it stands: "50%.png" and
// "a%2" come back unchanged. The result is raw bytes that need not be valid UTF-8, so the caller
// has to check.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: for "%41", i is 0 and 0 + 2 < 3 holds, giving 4 * 16 +
    // 1 = 65, "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Best effort: the new entry survives a crash of the machine once its folder is flushed.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file already has its final name by now, so a folder that cannot be opened costs durability
  // only and does not fail the save.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Taken is an ordinary answer and not an error, so the caller can go on to its next candidate
// name.
enum class Placed { Done, Taken, Unsupported };

// Moves `tmp` onto `target` only when nothing of that name exists there. A file system without
// RENAME_NOREPLACE gets the same guarantee from link(), which never replaces either.
Result<Placed> place_without_replacing(const fs::path& tmp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return Placed::Done;
  if (errno == EEXIST) return Placed::Taken;
  // Only these codes mean that the flag or the call is not supported; any other, such as a full
  // disk or a missing right, is a real failure that link() should not be tried for.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(last_errno_error());
  // link() gives the file a second name, so the temporary one has to be removed afterwards; the
  // rename above needs no such step.
  if (::link(tmp.c_str(), target.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return Placed::Done;
  }
  if (errno == EEXIST) return Placed::Taken;
  return fail(last_errno_error());
}

// Writes `bytes` into `dir` under the first free name of `name`'s candidates and gives that
// name. Errors name the candidate being written.
Result<std::string> write_under_free_name(const fs::path& dir, const CleanName& name,
                                          std::string_view bytes) {
  // The registry may be absent. When there is one, both the temporary path and each candidate are
  // recorded before they are used, so that the record exists by the time the file shows up.
  auto registry = SelfWriteRegistry::installed();
  auto write_error = [](const fs::path& path, Error e) {
    Error shown = std::move(e).prefixed("write asset to {}", path.string());
    if (!shown.causes().empty()) log::warn("[page_assets] {}", shown.full_message());
    return shown;
  };

  // The temporary file is a sibling of the target because neither a rename nor a hard link can
  // cross file systems.
  const fs::path first = dir / name.name();
  fs::path tmp;
  auto fd = create_temporary_sibling(first, 0666, false, tmp, [&](const fs::path& t) {
    if (registry) registry->record(t);
  });
  if (!fd) return fail(write_error(first, std::move(fd.error())));
  // The bytes are written and synced before any final name is tried, so a reader never finds a
  // half-written file under the name of an asset. One temporary file serves all candidates.
  Status written = write_all_synced(*fd, bytes);
  ::close(*fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(write_error(first, std::move(written.error())));
  }

  // For "photo.png", n = 0 gives "photo.png", n = 1 gives "photo-1.png", n = 1023 gives
  // "photo-1023.png", and from 1024 on each call makes a new UUID name.
  auto candidate = [&](int n) -> std::string {
    if (n == 0) return name.name();
    if (n <= kMaxNumberedSuffix) return fmt::format("{}-{}.{}", name.stem, n, name.extension);
    return fmt::format("{}-{}.{}", name.stem, crypto::uuid_v4(), name.extension);
  };
  // A fresh UUID is as good as never taken; a few tries still keep the step exclusive.
  constexpr int kUuidTries = 8;
  // Runs n from 0 to 1023 + 8 = 1031: the plain name, 1023 numbered ones and 8 with a UUID. No
  // check for existence comes first, since another save could take the name in between; the
  // placing itself is the test.
  for (int n = 0; n <= kMaxNumberedSuffix + kUuidTries; ++n) {
    const std::string file = candidate(n);
    const fs::path target = dir / file;
    if (registry) registry->record(target);
    auto placed = place_without_replacing(tmp, target);
    if (!placed) {
      ::unlink(tmp.c_str());
      return fail(write_error(target, std::move(placed.error())));
    }
    if (*placed == Placed::Done) {
      sync_folder(dir);
      return file;
    }
  }
  ::unlink(tmp.c_str());
  return fail("write asset to {}: no free name", first.string());
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(PageAssetUpload);

// "  ..My Photo.PNG " is trimmed, loses its leading dots and becomes stem "My_Photo" with
// extension "png". As leading dots go first and other characters never turn into dots, the stem
// cannot be empty and the stored file is not a hidden one.
Result<CleanName> clean_asset_filename(std::string_view filename) {
  std::string_view trimmed = text::trim(filename);
  if (trimmed.empty()) return fail("filename is empty");
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  if (trimmed.empty()) return fail("filename has no valid characters");

  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    // decode_next moves `i` past a whole character, so an "é" of two bytes becomes a single "_"
    // and not two.
    const size_t start = i;
    char32_t c = text::decode_next(trimmed, i);
    if (is_ascii_name_char(c))
      cleaned.append(trimmed.substr(start, i - start));
    else
      cleaned += '_';
  }

  // Only the last dot counts: "a.tar.gz" has stem "a.tar" and extension "gz". "notes" and "notes."
  // both fail, having nothing after a last dot.
  const size_t dot = cleaned.rfind('.');
  if (dot == std::string::npos || dot + 1 == cleaned.size())
    return fail("filename must include an extension");
  CleanName out;
  out.stem = cleaned.substr(0, dot);
  // Lower-casing comes before both lookups below, so "RUN.EXE" is refused just as "run.exe" is.
  out.extension = text::ascii_lower(std::string_view(cleaned).substr(dot + 1));
  if (listed(kRefusedExtensions, out.extension))
    return fail("extension '{}' is not permitted", out.extension);
  out.kind = kind_of(out.extension);
  return out;
}

// Expects a stored name, which holds only letters, digits, "-", "_" and ".", so nothing is escaped
// for markdown or HTML here. Pass a name through clean_asset_filename first.
std::string asset_markdown(PageAssetKind kind, std::string_view filename) {
  const std::string relative = fmt::format("./{}", filename);
  switch (kind) {
    case PageAssetKind::Image: {
      std::string_view stem = filename.substr(0, filename.rfind('.'));
      return fmt::format("![{}]({})", stem, relative);
    }
    case PageAssetKind::Video:
      return fmt::format("<video src=\"{}\" controls></video>", relative);
    case PageAssetKind::Other:
      break;
  }
  return fmt::format("[{}]({})", filename, relative);
}

Result<PageAssetUpload> save_page_asset(const db::MeetingDatabase& db, std::string_view folder_id,
                                        std::string_view filename, std::string_view bytes) {
  // The cheap checks on size and name come before the folder lookup, so a refused upload touches
  // neither the data folder nor the disk.
  if (bytes.empty()) return fail("uploaded payload is empty");
  if (bytes.size() > kMaxAssetBytes)
    return fail("asset exceeds {} MB cap (got {} bytes)", kMaxAssetMegabytes, bytes.size());
  CleanName name = VL_TRY(clean_asset_filename(filename));

  auto resolve_error = [&](Error e) {
    return std::move(e).prefixed("resolve folder '{}'", folder_id);
  };
  auto scope = db.user_data_dir();
  if (!scope) return fail(resolve_error(std::move(scope.error())));
  auto dir = db::folder_dir_for_id(*scope, folder_id);
  if (!dir) return fail(resolve_error(std::move(dir.error())));
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as a missing folder.
  // The folder is never created here.
  if (!fs::is_directory(*dir, ec)) return fail("folder '{}' does not exist on disk", folder_id);

  // From here on only the returned name may be used: it can differ from name.name() by a suffix.
  const std::string file = VL_TRY(write_under_free_name(*dir, name, bytes));

  PageAssetUpload out;
  out.filename = file;
  out.relative_path = "./" + file;
  out.kind = name.kind;
  out.markdown = asset_markdown(name.kind, file);
  // The vault root comes from the same data folder that placed the file, so it cannot fail
  // once the file is written.
  const fs::path vault_root = *scope / "vault";
  // With root "/d/vault", "/d/vault/Work/a.png" gives "Work/a.png". A file outside,
  // "/d/other/a.png", gives "../other/a.png" and falls back to the bare "a.png".
  const fs::path relative = (*dir / file).lexically_relative(vault_root);
  const bool under = !relative.empty() && *relative.begin() != "..";
  out.vault_path = under ? relative.generic_string() : file;
  return out;
}

// `attachment; filename="a.png"` splits into "attachment" and `filename="a.png"`, and the second
// yields "a.png". The first matching part decides: if its name is empty, later parts are not
// looked at.
std::optional<std::string> content_disposition_filename(std::string_view header_value) {
  size_t start = 0;
  // Without a further ";" `end` is the size and `start` becomes size + 1, which ends the loop;
  // `start` equal to the size is still a valid, empty part.
  while (start <= header_value.size()) {
    size_t end = header_value.find(';', start);
    if (end == std::string_view::npos) end = header_value.size();
    std::string_view part = text::trim(header_value.substr(start, end - start));
    if (part.size() >= 9 && text::ascii_lower(part.substr(0, 9)) == "filename=") {
      std::string_view name = text::trim(part.substr(9));
      while (!name.empty() && name.front() == '"') name.remove_prefix(1);
      while (!name.empty() && name.back() == '"') name.remove_suffix(1);
      while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
      while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
      if (name.empty()) return std::nullopt;
      return std::string(name);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> url_path_media_filename(std::string_view url_path) {
  // The leading slash also guarantees that rfind finds one on the next line.
  if (!url_path.starts_with('/')) return std::nullopt;
  std::string_view segment = url_path.substr(url_path.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  // The extension is read after decoding, so "/img/a%2Epng" counts as "a.png". The returned name
  // keeps its case; only the copy used for the lookup is lower-cased.
  std::string name = percent_decode(segment);
  if (!text::is_valid_utf8(name)) name = std::string(segment);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
  if (kind_of(ext) == PageAssetKind::Other) return std::nullopt;
  return name;
}

// The content type is matched exactly, so it should be a bare lower-case type: "image/png" at 5000
// ms gives "pasted-5000.png", while "image/png; q=1" gives "pasted-5000.bin".
std::string pasted_asset_filename(std::string_view content_type,
                                  std::chrono::system_clock::time_point now) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"image/png", "png"},     {"image/jpg", "jpg"},       {"image/jpeg", "jpg"},
      {"image/gif", "gif"},     {"image/webp", "webp"},     {"image/avif", "avif"},
      {"image/svg+xml", "svg"}, {"video/mp4", "mp4"},       {"video/ogg", "ogv"},
      {"video/webm", "webm"},   {"video/quicktime", "mp4"},
  };
  std::string_view ext = "bin";
  for (const auto& [type, e] : kExtensions)
    if (type == content_type) ext = e;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return fmt::format("pasted-{}.{}", ms < 0 ? 0 : ms, ext);
}

std::string pasted_asset_filename(std::string_view content_type) {
  return pasted_asset_filename(content_type, std::chrono::system_clock::now());
}

// An empty value passes. Text outside ASCII fails, as its UTF-8 bytes are all 0x80 or above.
bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

namespace {

// A plain relative path: no ".." anywhere in the text, not rooted ("/" or "\\" first), no
// drive prefix ("C:"; meaningless here, but a path carrying one came from elsewhere).
bool plain_relative(std::string_view vault_path) {
  if (vault_path.find("..") != std::string_view::npos) return false;
  if (!vault_path.empty() && (vault_path.front() == '/' || vault_path.front() == '\\'))
    return false;
  const bool drive = vault_path.size() >= 2 && vault_path[1] == ':' &&
                     ((vault_path[0] >= 'a' && vault_path[0] <= 'z') ||
                      (vault_path[0] >= 'A' && vault_path[0] <= 'Z'));
  // A rooted path must not reach the join in resolve_vault_asset_in: `/` on paths drops the left
  // side when the right one is absolute, and the vault root would be lost.
  return !drive && !fs::path(vault_path).is_absolute();
}

}  // namespace

// Checks the path itself, as it can be called directly with a given root. File names here are
// plain bytes, hence the UTF-8 repair before the text is returned.
Result<std::string> resolve_vault_asset_in(const fs::path& vault_root,
                                           std::string_view vault_path) {
  if (!plain_relative(vault_path)) return fail("resolve asset: invalid asset path: {}", vault_path);
  return text::repair_utf8((vault_root / fs::path(vault_path)).string());
}

Result<std::string> resolve_vault_asset(std::string_view vault_path) {
  // Checked before the data folder is resolved, so a bad path gets the same error even when that
  // folder is unavailable.
  if (!plain_relative(vault_path)) return fail("resolve asset: invalid asset path: {}", vault_path);
  auto scope = portable::user_scope_dir();
  if (!scope)
    return fail(
        std::move(scope.error()).prefixed(portable::kAppDataError).prefixed("resolve asset"));
  return resolve_vault_asset_in(*scope / "vault", vault_path);
}

}  // namespace vellumio::commands::page_assets
