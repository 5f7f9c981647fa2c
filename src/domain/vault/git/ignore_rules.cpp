// The texts of the vault repository that need no libgit2: the default ".gitignore", the rule
// insertion and the automatic commit's message.
#include <fmt/core.h>

#include "util/text.h"
#include "vault/git/repo.h"

namespace vellumio::vault::git {

const std::string_view kDefaultGitignore =
    "# Vellumio vault \u2014 auto-managed\n"
    "# Binary recordings: large, not usefully diffable. S3 ships these; git tracks history of "
    "the markdown around them.\n"
    "*.wav\n"
    "*.mp3\n"
    "*.m4a\n"
    "*.flac\n"
    "*.mp4\n"
    "*.mov\n"
    "*.webm\n"
    "*.m4v\n"
    "*.ogv\n"
    "# Image / cover uploads addressed by uuid; co-located media in page dirs IS tracked (see "
    "negate below).\n"
    ".assets/\n"
    "# Disposable cache rebuilt from disk on startup.\n"
    "cache/\n"
    "# Internal transactional staging.\n"
    ".vellumio/\n"
    "# Disposable session-state databases (transcripts, action items) \u2014 only the markdown "
    "is canonical history.\n"
    "*.db\n"
    "*.db-wal\n"
    "*.db-shm\n"
    "# Editor state from opening this vault in Obsidian. Not user content, and it\n"
    "# churns on every pane switch \u2014 tracking it would bury real page diffs.\n"
    ".obsidian/\n"
    ".trash/\n"
    "# Page-co-located media: these are tracked. Negation has to come AFTER the wildcards.\n"
    "!*/index.md\n";

namespace {

// Lines split at "\n", a "\r" ending a line dropped. A final line feed ends the last line
// rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> add_missing_ignore_rules(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string_view> missing;
  for (std::string_view rule : kRequiredIgnoreRules) {
    bool present = false;
    for (std::string_view line : lines) present = present || text::trim(line) == rule;
    if (!present) missing.push_back(rule);
  }
  if (missing.empty()) return std::nullopt;

  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (text::trim_start(lines[i]).starts_with("!*/")) {
      at = i;
      break;
    }
  }
  std::vector<std::string_view> inserted{kAddedRulesComment};
  inserted.insert(inserted.end(), missing.begin(), missing.end());
  lines.insert(lines.begin() + ptrdiff_t(at), inserted.begin(), inserted.end());

  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string commit_message(const std::vector<std::string>& paths) {
  size_t n = paths.size();
  std::string names;
  for (size_t i = 0; i < n && i < 3; ++i) {
    if (i > 0) names += ", ";
    names += paths[i];
  }
  if (n > 3) names += fmt::format(", (+{} more)", n - 3);
  std::string count = n == 1 ? "1 file" : fmt::format("{} files", n);
  return fmt::format("Edited {}: {}", count, names);
}

}  // namespace vellumio::vault::git
