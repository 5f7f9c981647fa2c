// Recording notes: a vault folder holding one standalone recording (not a meeting), whose
// "index.md" opens with a RecordingFrontmatter block; the media files lie beside it.
//
//   kind: recording            defaults to "recording" when missing; never checked
//   display_name: ...          required
//   recorded_at: ...           required, RFC 3339 UTC
//   duration_secs: 61.5        optional, seconds (an integer reads as the same number)
//   media: audio               required: "audio" or "video"
//   session_id: ...            required
//   doc_generated_at: ...      optional
//   media_evicted_at: ...      optional
//   <other keys>               kept, written after the declared ones
//
// Callers name a note by its rel_path under the vault root ("/" or "\" as separators): the
// note's folder or its index.md.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/frontmatter.h"
#include "vault/kept_keys.h"

namespace vellumio::vault {

inline constexpr std::string_view kRecordingNoteFile = "index.md";

struct RecordingFrontmatter {
  std::string kind = "recording";
  std::string display_name;
  std::string recorded_at;
  std::optional<double> duration_secs;
  std::string media;
  std::string session_id;
  std::optional<std::string> doc_generated_at;
  std::optional<std::string> media_evicted_at;
  KeptKeys extra;

  // Required keys are checked in the order display_name, recorded_at, media, session_id.
  static Result<RecordingFrontmatter> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  bool operator==(const RecordingFrontmatter&) const = default;
};

using RecordingNote = ParsedFrontmatter<RecordingFrontmatter>;
// The in-memory page every writer of a recording folder reads, changes and writes back.
using RecordingDocument = RecordingNote;

// read_frontmatter_file for a recording note's index.md (errors as that function gives them).
Result<RecordingNote> read_recording_frontmatter(const std::filesystem::path& index_md,
                                                 const Containment* within = nullptr);

// The path of the note's index.md. Refuses, with "invalid recording rel_path '<rel_path>'",
// an empty rel_path, one that begins with "/" or "\", carries a drive letter or a network-share
// prefix, or has a ".." segment. A last component exactly "index.md" (case-sensitive) names the
// file itself; anything else names the folder and gets "index.md" appended.
Result<std::filesystem::path> resolve_recording_note_path(const std::filesystem::path& vault_root,
                                                          std::string_view rel_path);

// resolve_recording_note_path (its error unchanged), then read_recording_frontmatter with the
// context "read recording <rel_path>".
Result<RecordingNote> read_recording(const std::filesystem::path& vault_root,
                                     std::string_view rel_path);

// Writes the note through write_frontmatter_file (atomic; the body as given).
Status write_recording_note(const std::filesystem::path& index_md, const RecordingFrontmatter& fm,
                            std::string_view body);

// The folder's "index.md". Any failure of the reader, a missing file included, is
// "recording index.md not found in <dir>" over the reader's error.
Result<RecordingDocument> read_recording_index(const std::filesystem::path& recording_dir);
// Writes `index_md` atomically: "---", the frontmatter (declared keys, then the kept ones),
// "---", then the body after one empty line unless it already begins with a line feed.
Status write_recording_index(const std::filesystem::path& index_md, const RecordingDocument& doc);

// Reads `index_md`, lets `change` change it and writes it back (unless `change` fails), all
// under lock_note_file: a save of the page or another write of the program made meanwhile is
// read, never written over. Read errors as read_recording_index gives them.
Status modify_recording_index(const std::filesystem::path& index_md,
                              const std::function<Status(RecordingDocument&)>& change);

}  // namespace vellumio::vault
