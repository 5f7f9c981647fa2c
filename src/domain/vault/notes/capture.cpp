#include "vault/notes/capture.h"

#include <algorithm>
#include <vector>

#include "util/text.h"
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

Status write_capture_note(const fs::path& note, const CaptureFrontmatter& fm,
                          std::string_view body) {
  return write_frontmatter_file(note, fm.to_yaml(), body);
}

}  // namespace vellumio::vault
