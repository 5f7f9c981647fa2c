#include "vault/notes/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "util/atomic.h"
#include "util/replace_file.h"
#include "util/text.h"
#include "vault/notes/note_lock.h"
#include "vault/notes/notes.h"
#include "vault/notes/recording_sections.h"
#include "vault/paths.h"
#include "vault/rel_path.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;

// The components of a path, without the empty one a trailing separator leaves.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c.string());
  return out;
}

// The rest of an absolute rel_path after the vault root's components, or nullopt when the
// path does not begin with them.
std::optional<std::string> strip_vault_root(const fs::path& vault_root, std::string_view rel) {
  std::string generic(rel);
  std::ranges::replace(generic, '\\', '/');
  std::vector<std::string> root = components(vault_root);
  std::vector<std::string> given = components(fs::path(generic));
  if (given.size() < root.size() || !std::equal(root.begin(), root.end(), given.begin()))
    return std::nullopt;
  std::string rest;
  for (size_t i = root.size(); i < given.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += given[i];
  }
  return text::repair_utf8(rest);
}

// True when `target`, with every link on the way resolved, lies strictly inside `tree`
// (resolved too). A dangling link on the way cannot be checked and counts as outside.
bool resolves_inside(const fs::path& tree, const fs::path& target) {
  std::error_code ec;
  fs::path prefix = tree;
  for (const auto& c : target.lexically_relative(tree)) {
    prefix /= c;
    if (fs::is_symlink(prefix, ec) && !fs::exists(prefix, ec)) return false;
  }
  fs::path real_tree = fs::weakly_canonical(tree, ec);
  if (ec) return false;
  fs::path real_target = fs::weakly_canonical(target, ec);
  if (ec) return false;
  fs::path inside = real_target.lexically_relative(real_tree);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

}  // namespace

Result<CaptureFrontmatter> CaptureFrontmatter::from_yaml(const yaml::Node& node) {
  CaptureFrontmatter fm;
  yaml::MapReader r("CaptureFrontmatter");
  r.defaulted("kind", fm.kind)
      .required("display_name", fm.display_name)
      .optional("source_url", fm.source_url)
      .required("source_type", fm.source_type)
      .required("captured_at", fm.captured_at)
      .optional("author", fm.author)
      .optional("duration_secs", fm.duration_secs)
      .optional("original", fm.original)
      .optional("summarized_at", fm.summarized_at)
      .optional("read_at", fm.read_at);
  VL_TRY(r.read(node));
  return fm;
}

yaml::Node CaptureFrontmatter::to_yaml() const {
  yaml::MapWriter w;
  w.text("kind", kind)
      .text("display_name", display_name)
      .text("source_url", source_url)
      .text("source_type", source_type)
      .text("captured_at", captured_at)
      .text("author", author)
      .unsigned_integer("duration_secs", duration_secs)
      .text("original", original)
      .text("summarized_at", summarized_at)
      .text("read_at", read_at);
  return std::move(w).take();
}

Result<std::string> resolve_capture_path(const fs::path& vault_root, std::string_view rel_path) {
  auto invalid = [&] { return fail("invalid capture rel_path '{}'", rel_path); };
  if (rel_path.empty()) return invalid();
  std::string rel(rel_path);
  if (is_rooted_rel_path(rel_path)) {
    auto rest = strip_vault_root(vault_root, rel_path);
    if (!rest) return fail("capture path is outside the vault: '{}'", rel_path);
    if (rest->empty()) return invalid();
    rel = std::move(*rest);
  }
  if (has_parent_segment(rel)) return invalid();

  std::vector<std::string_view> segments;
  for (std::string_view s : split_rel_segments(rel))
    if (!s.empty() && s != ".") segments.push_back(s);
  auto outside_tree = [&] {
    return fail("capture path is not a markdown note under the vault folders: '{}'", rel_path);
  };
  if (segments.size() < 2 || segments.front() != kCaptureTreeFolder ||
      fs::path(segments.back()).extension() != ".md")
    return outside_tree();

  fs::path tree = vault_root / kCaptureTreeFolder;
  fs::path target = tree;
  std::string normalized(kCaptureTreeFolder);
  for (size_t i = 1; i < segments.size(); ++i) {
    target /= segments[i];
    normalized += '/';
    normalized += segments[i];
  }
  if (!resolves_inside(tree, target)) return outside_tree();
  return normalized;
}

Result<CaptureNote> read_capture_frontmatter(const fs::path& note, const Containment* within) {
  return read_frontmatter_file(note, &CaptureFrontmatter::from_yaml, within);
}

Status write_capture_file(const fs::path& note, const CaptureNote& capture) {
  return write_frontmatter_file(note, capture.frontmatter.to_yaml(), capture.body);
}

std::string_view capture_content_heading(std::string_view source_type) {
  if (source_type == "media" || source_type == "youtube" || source_type == "podcast")
    return "## Transcript";
  return "## Content";
}

namespace {

bool valid_capture_folder(std::string_view folder_id) {
  return !folder_id.empty() && !is_rooted_rel_path(folder_id) && !has_parent_segment(folder_id);
}

// The date part of a note's file name: the first 10 bytes of captured_at, when there are that
// many and they end on a character boundary.
std::string_view capture_date_part(std::string_view captured_at) {
  constexpr size_t kDateBytes = 10;
  if (captured_at.size() < kDateBytes) return "undated";
  if (captured_at.size() > kDateBytes &&
      (static_cast<unsigned char>(captured_at[kDateBytes]) & 0xC0) == 0x80)
    return "undated";
  return captured_at.substr(0, kDateBytes);
}

// Picks the first "<stem>[-n].md" free in `dir` and as a note id anywhere in the vault (a page
// answers to its file name: a capture of the same title on the same day in another folder must
// not share it) and creates it empty and exclusively, so that a concurrent capture of the same
// stem moves on to the next number instead of sharing it.
Result<std::string> reserve_note_name(const fs::path& user_scope, const fs::path& dir,
                                      std::string_view stem) {
  while (true) {
    std::string name = VL_TRY(unique_note_id_filename(user_scope, dir, stem));
    int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return fail(last_errno_error());
  }
}

// Copies `source` to `target` through a temporary sibling and a rename: `target` is either
// absent, as it was, or the whole copy.
Status copy_through_sibling(const fs::path& source, const fs::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(last_errno_error());
  fs::path tmp;
  auto out = create_temporary_sibling(target, 0644, false, tmp);
  if (!out) {
    ::close(in);
    return fail(std::move(out.error()));
  }
  auto drop = [&](Error e) -> Status {
    ::close(in);
    ::close(*out);
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(std::move(e));
  };
  std::array<char, 64 * 1024> buf;
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(last_errno_error());
    if (n == 0) break;
    if (auto ok = write_all_synced(*out, std::string_view(buf.data(), static_cast<size_t>(n))); !ok)
      return drop(std::move(ok.error()));
  }
  ::close(in);
  ::close(*out);
  if (auto registry = SelfWriteRegistry::installed()) registry->record(target);
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(os_error(ec));
  }
  return {};
}

}  // namespace

Result<std::string> write_capture_note(const fs::path& vault_root, std::string_view folder_id,
                                       const CaptureFrontmatter& fm, std::string_view text) {
  if (!valid_capture_folder(folder_id)) return fail("invalid capture folder '{}'", folder_id);
  fs::path dir = vault_root / kCaptureTreeFolder / fs::path(std::string(folder_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));

  std::string stem =
      fmt::format("{}_{}", capture_date_part(fm.captured_at), slugify(fm.display_name));
  std::string name = VL_TRY(reserve_note_name(vault_root.parent_path(), dir, stem));

  CaptureNote note{fm, fmt::format("{}\n\n{}\n\n{}\n", capture_content_heading(fm.source_type),
                                   text::trim(text), kNotesHeading)};
  if (auto ok = write_capture_file(dir / name, note); !ok) {
    fs::remove(dir / name, ec);
    return fail(std::move(ok.error()));
  }
  return fmt::format("{}/{}/{}", kCaptureTreeFolder, folder_id, name);
}

Status update_capture_note(const fs::path& note,
                           const std::function<Status(CaptureNote&)>& change) {
  // The lock the page's saves take too (update_note_file_at): a save landing meanwhile is read.
  auto guard = lock_note_file(note);
  CaptureNote capture = VL_TRY(read_capture_frontmatter(note));
  VL_TRY(change(capture));
  return write_capture_file(note, capture);
}

Status attach_capture_original(const fs::path& vault_root, std::string_view rel_path,
                               const fs::path& source, std::string_view extension) {
  fs::path note = vault_root / VL_TRY(resolve_capture_path(vault_root, rel_path));
  fs::path original = note;
  original.replace_extension(std::string(extension));
  VL_TRY(copy_through_sibling(source, original));
  std::string name = original.filename().string();
  return update_capture_note(note, [&](CaptureNote& capture) -> Status {
    capture.frontmatter.original = name;
    return {};
  });
}

}  // namespace vellumio::vault
