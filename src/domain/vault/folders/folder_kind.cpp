#include "vault/folders/folder_kind.h"

#include <array>
#include <string_view>
#include <system_error>

#include "db/session_folders.h"
#include "util/file_memo.h"
#include "util/text.h"
#include "vault/frontmatter.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

// The kind the frontmatter names, when it names one of ours, as read from the file.
std::optional<DocKind> read_kind_from_frontmatter(const fs::path& file) {
  auto text = read_frontmatter_text(file);
  if (!text) return std::nullopt;
  auto doc = parse_frontmatter(*text);
  if (!doc || !doc->frontmatter.is_mapping()) return std::nullopt;
  const yaml::Node* kind = doc->get("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& word = kind->text();
  if (word == "meeting") return DocKind::Meeting;
  if (word == "page" || word == "folder") return DocKind::Page;
  if (word == "person") return DocKind::Person;
  if (word == "capture") return DocKind::Capture;
  if (word == "recording") return DocKind::Recording;
  return std::nullopt;
}

// What each file's frontmatter named, by file and the version read: the folder listing asks
// this of every meeting folder's page (two or three times per folder), the vault walk of every
// document, and a vault of thousands of meetings would have each file read and parsed again
// every time. Far more files than any vault's pages fit before it starts over.
FileMemo<std::optional<DocKind>>& kind_memo() {
  static FileMemo<std::optional<DocKind>> memo(400'000);
  return memo;
}

std::optional<DocKind> kind_from_frontmatter(const fs::path& file) {
  const std::optional<FileVersion> version = file_version(file);
  if (!version) return read_kind_from_frontmatter(file);
  if (auto kept = kind_memo().find(file, *version)) return *kept;
  std::optional<DocKind> kind = read_kind_from_frontmatter(file);
  kind_memo().keep(file, *version, kind);
  return kind;
}

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

DocKind detect_folder_kind(const fs::path& vault_root, const fs::path& file) {
  if (auto kind = kind_from_frontmatter(file)) return *kind;
  if (path_starts_with(file, vault_root / "people")) return DocKind::Person;
  const fs::path name = file.filename();
  if (name == "meeting.yml" || name == "meeting.md" || name == "index.md") return DocKind::Meeting;
  const fs::path dir = file.parent_path();
  if (dir.empty()) return DocKind::Page;
  for (std::string_view marker : {"meeting.yml", "meeting.md", "transcript.jsonl"}) {
    if (exists_quietly(dir / marker)) return DocKind::Meeting;
  }
  return DocKind::Page;
}

bool is_meeting_dir(const fs::path& dir) {
  if (exists_quietly(dir / "meeting.md") || exists_quietly(dir / "meeting.yml")) return true;
  auto file = db::find_meeting_file(dir);
  return file && detect_folder_kind(dir, *file) == DocKind::Meeting;
}

bool is_recording_dir(const fs::path& dir) {
  fs::path index = dir / "index.md";
  return exists_quietly(index) && detect_folder_kind(dir, index) == DocKind::Recording;
}

std::string folder_id_of_file(const fs::path& vault_root, const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) return {};
  auto rel = strip_path_prefix(dir, vault_root);
  if (!rel) return {};
  fs::path rest;
  bool first = true;
  for (const fs::path& part : components(*rel)) {
    if (first) {
      first = false;
      continue;
    }
    rest /= part;
  }
  return lossy_path_text(rest);
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  return strip_path_prefix(path, prefix).has_value();
}

std::optional<fs::path> strip_path_prefix(const fs::path& path, const fs::path& prefix) {
  std::vector<fs::path> whole = components(path);
  std::vector<fs::path> head = components(prefix);
  if (head.size() > whole.size()) return std::nullopt;
  for (size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return std::nullopt;
  }
  fs::path rest;
  for (size_t i = head.size(); i < whole.size(); ++i) rest /= whole[i];
  return rest;
}

std::string lossy_path_text(const fs::path& path) { return text::repair_utf8(path.string()); }

}  // namespace vellumio::vault
