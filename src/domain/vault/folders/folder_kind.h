// What a vault document or directory is: a meeting, a page, a person page, a capture or a
// recording note, and which folder a document belongs to.
//
// Everything here is computed from the file system on each call and never fails: a file that
// cannot be read or parsed only loses its say in the answer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vault/doc_kind.h"

namespace vellumio::vault {

// Whether anything is at `p`, a final link not followed (a dangling link counts); a look that
// fails counts as nothing there.
bool entry_exists(const std::filesystem::path& p);
// Whether something is at `p`, links followed; a look that fails counts as nothing there.
bool exists_quietly(const std::filesystem::path& p);

// Classifies one document, first match wins:
//  1. the frontmatter's text `kind` (tags looked through, exact case): "meeting"; "page" or
//     "folder" -> page; "person"; "capture"; "recording" (other words fall through);
//  2. a file inside "<vault_root>/people" is a person page;
//  3. a file named "meeting.yml", "meeting.md" or "index.md" is a meeting;
//  4. a path without a parent is a page;
//  5. a file beside "meeting.yml", "meeting.md" or "transcript.jsonl" is a meeting;
//  6. anything else is a page.
DocKind detect_folder_kind(const std::filesystem::path& vault_root,
                           const std::filesystem::path& file);

// True when the directory holds "meeting.md" or "meeting.yml", or when its meeting file
// classifies as a meeting (the directory itself taken as the root, so the people rule never
// applies). False on any read problem.
bool is_meeting_dir(const std::filesystem::path& dir);

// True when the directory's "index.md" exists and classifies as a recording note.
bool is_recording_dir(const std::filesystem::path& dir);

// The document folder id: the file's directory relative to the vault root with its first
// component (the top-level vault folder) dropped, as text (invalid UTF-8 replaced) with the
// platform's separator. Empty for a file directly in the root or in a top-level folder, for
// a file without a parent and for one outside the vault root.
std::string folder_id_of_file(const std::filesystem::path& vault_root,
                              const std::filesystem::path& file);

// Component-wise path prefix test and removal ("a/b" starts "a/b/c", not "a/bc"); repeated
// separators and a trailing separator do not matter, "." and ".." are not resolved.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& prefix);

// A path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace vellumio::vault
