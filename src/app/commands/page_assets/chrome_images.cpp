#include "commands/page_assets/chrome_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/atomic.h"
#include "util/crypto.h"
#include "util/text.h"
#include "vault/cache/notes_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/notes/notes.h"

namespace vellumio::commands::page_assets {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 6> kImageExtensions = {"png", "jpg",  "jpeg",
                                                              "gif", "webp", "svg"};

bool is_image_extension(std::string_view lower) {
  for (std::string_view known : kImageExtensions) {
    if (lower == known) return true;
  }
  return false;
}

// One lock for every cover upload with a page: simpler than one per page, and uploads are
// rare enough that they never queue for long.
std::mutex& cover_upload_mutex() {
  static std::mutex m;
  return m;
}

// Writes a pool file that must be new. O_EXCL: a name that somehow exists (or a link planted
// under it) is refused rather than written through. A failed write takes its part-file away.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_errno_error());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = last_errno_error();
      ::close(fd);
      std::error_code ignored;
      fs::remove(path, ignored);
      return fail(std::move(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    Error e = last_errno_error();
    std::error_code ignored;
    fs::remove(path, ignored);
    return fail(std::move(e));
  }
  return {};
}

// "<vault>/.assets/<pool>/<uuid>.<ext>", written; answers the vault-relative path.
Result<std::string> store_in_pool(const fs::path& vault_root, std::string_view pool,
                                  std::string_view bytes, std::string_view ext,
                                  std::string_view write_prefix) {
  const fs::path dir = vault_root / ".assets" / pool;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("mkdir {}: {}", pool, os_error(ec).message());
  const std::string name = crypto::uuid_v4() + "." + std::string(ext);
  if (auto written = write_new_file(dir / name, bytes); !written) {
    return fail("{}: {}", write_prefix, written.error().message());
  }
  return ".assets/" + std::string(pool) + "/" + name;
}

Result<fs::path> scope_of(const db::MeetingDatabase& db) { return db.user_data_dir(); }

// Removes the covers of other extensions that share the target's stem.
void remove_older_covers(const fs::path& target) {
  const std::string target_name = target.filename().string();
  const NameParts target_parts = cover_name_parts(target_name);
  std::error_code ec;
  fs::directory_iterator it(target.parent_path(), ec);
  if (ec) return;
  std::vector<fs::path> older;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name == target_name) continue;
    const NameParts parts = cover_name_parts(name);
    if (!parts.has_extension || parts.stem != target_parts.stem) continue;
    // Only an image can be an older cover: a page or attachment that happens to share the
    // stem (".cover.md") is the user's and stays.
    if (!is_image_extension(text::ascii_lower(name.substr(parts.stem.size() + 1)))) continue;
    older.push_back(entry.path());
  }
  for (const fs::path& p : older) {
    std::error_code ignored;
    fs::remove(p, ignored);
  }
}

}  // namespace

Result<std::string> normalize_image_ext(std::string_view ext) {
  std::string_view rest = text::trim(ext);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  std::string lower = text::ascii_lower(rest);
  if (is_image_extension(lower)) return lower;
  return fail("unsupported image extension: {}", ext);
}

NameParts cover_name_parts(std::string_view filename) {
  const size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(filename), false};
  return {std::string(filename.substr(0, dot)), true};
}

Result<vault::IconValue> store_icon_image(const fs::path& vault_root, std::string_view bytes,
                                          std::string_view ext) {
  const std::string normal = VL_TRY(normalize_image_ext(ext));
  std::string path = VL_TRY(store_in_pool(vault_root, "icons", bytes, normal, "write icon"));
  return vault::IconValue(vault::IconValue::Image{std::move(path)});
}

Result<CoverTarget> cover_target_for_page(const db::MeetingDatabase& db, const vault::PageRef& page,
                                          std::string_view ext) {
  const fs::path scope = VL_TRY(scope_of(db));
  const fs::path vault_root = scope / "vault";
  fs::path target;
  switch (page.kind) {
    case vault::PageRef::Kind::Note: {
      // The notes index alone names the note's file here; an entry leading out of the vault
      // names none, since the older covers beside the target are deleted.
      std::optional<vault::cache::NoteSummary> entry = VL_TRY(vault::indexed_note(scope, page.id));
      if (!entry) return fail("note '{}' not found", page.id);
      const fs::path note_path(entry->path);
      if (note_path.stem().empty()) return fail("note path has no stem: {}", entry->path);
      if (note_path.parent_path().empty()) return fail("note path has no parent: {}", entry->path);
      target = note_path.parent_path() /
               (".cover-" + note_path.stem().string() + "." + std::string(ext));
      break;
    }
    case vault::PageRef::Kind::Folder:
      target = VL_TRY(db::folder_dir_for_id(scope, page.id)) / (".cover." + std::string(ext));
      break;
    case vault::PageRef::Kind::Session: {
      auto session = VL_TRY(db.get_session(page.id));
      if (!session || !session->folder_id) {
        return fail("session '{}' has no folder_id", page.id);
      }
      target = VL_TRY(db::folder_dir_for_id(scope, *session->folder_id)) /
               (".cover." + std::string(ext));
      break;
    }
  }
  CoverTarget out;
  out.path = target;
  if (auto rel = vault::strip_path_prefix(target, vault_root)) {
    out.vault_path = vault::lossy_path_text(*rel);
    for (char& c : out.vault_path) {
      if (c == '\\') c = '/';
    }
  } else {
    out.vault_path = vault::lossy_path_text(target.filename());
  }
  return out;
}

Result<vault::CoverValue> store_cover_image(const db::MeetingDatabase& db,
                                            const std::optional<vault::PageRef>& page,
                                            std::string_view bytes, std::string_view ext) {
  const std::string normal = VL_TRY(normalize_image_ext(ext));
  if (!page) {
    const fs::path scope = VL_TRY(scope_of(db));
    std::string path =
        VL_TRY(store_in_pool(scope / "vault", "covers", bytes, normal, "write cover"));
    return vault::CoverValue(vault::CoverValue::Image{std::move(path)});
  }
  CoverTarget target = VL_TRY(cover_target_for_page(db, *page, normal));
  std::lock_guard lock(cover_upload_mutex());
  std::error_code ec;
  fs::create_directories(target.path.parent_path(), ec);
  if (ec) return fail("mkdir cover parent: {}", os_error(ec).message());
  // Replaced whole or not at all: a failed write keeps the page's current cover.
  if (auto written = atomic_write(target.path, bytes); !written) {
    return fail("write cover: {}", written.error().message());
  }
  remove_older_covers(target.path);
  return vault::CoverValue(vault::CoverValue::Image{std::move(target.vault_path)});
}

}  // namespace vellumio::commands::page_assets
