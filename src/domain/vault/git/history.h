// A vault file's history: the commits that changed it, its patch in one commit, and its
// restore as it was at a commit. Each call begins with ensure_repo, so the first query on a
// vault without a repository creates it; each opens and releases its own handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::vault::git {

// One commit of a file's history; serialised with these names in this order.
struct CommitEntry {
  std::string sha;        // 40 lowercase hex digits
  std::string short_sha;  // its first 7 characters
  std::string summary;    // libgit2's summary; empty when missing or not UTF-8
  std::string author;     // the author's name; empty when not UTF-8
  std::string timestamp;  // committer time, RFC 3339 UTC with "+00:00"; empty if not a date
  bool operator==(const CommitEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(CommitEntry, sha, short_sha, summary, author, timestamp)
VELLUMIO_WIRE_NOTES(CommitEntry,
                    {"short_sha", " First 7 chars of `sha` — the conventional short form."},
                    {"summary", " First line of the commit message."},
                    {"timestamp", " ISO 8601 UTC."})

// The entries as a JSON array text (field order as declared).
std::string commit_entries_json(const std::vector<CommitEntry>& entries);

// Paths are relative to the vault root; "\" is accepted as a separator. A path holding a NUL
// character fails with "path contains a NUL character".

// Commits that added, changed or deleted `path` (first parent only), newest commit time
// first, at most `limit`.
Result<std::vector<CommitEntry>> git_log_commits(const std::filesystem::path& vault,
                                                 std::string_view path, uint32_t limit);

// The patch of `path` (a folder selects every file below it) between the commit `sha` and its
// first parent (or the empty tree); empty when the commit did not touch it.
Result<std::string> git_diff_file(const std::filesystem::path& vault, std::string_view path,
                                  std::string_view sha);

// Writes the file at `path` as it was in commit `sha`, through atomic_write. A target whose
// folder leads out of the vault (through "..", an absolute path or a folder link) is refused
// with "path {path} is outside the vault" before anything is written; the folder behind a link
// the history follows (auto_commit) counts as the vault's while the link leads there.
Status git_restore_file(const std::filesystem::path& vault, std::string_view path,
                        std::string_view sha);

}  // namespace vellumio::vault::git
