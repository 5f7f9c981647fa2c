// The records the folder and note operations hand to their callers (front-end commands, the
// agent's tools, the routines).
//
// JSON forms (keys in the order of their declarations below; absent optional values written
// as null, a cover position that is not a finite number too):
//   Folder: {"id", "parent_id", "name", "icon", "cover", "cover_position", "position", "kind",
//            "created_at", "updated_at"}; kind is "regular" or "meeting".
//   Note:   {"id", "folder_id", "title", "file_path", "content_hash", "kind", "icon", "cover",
//            "cover_position", "created_at", "updated_at"}; kind is "user",
//            "meeting_canonical", "capture" or "recording".
// Times are RFC 3339 in UTC written with "+00:00" and 0, 3, 6 or 9 fractional digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/wire_record.h"
#include "vault/cache/notes_index.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault {

// "meeting" exactly when is_meeting_dir holds for the folder; recording folders and all others
// are "regular".
enum class FolderKind : uint8_t { Regular, Meeting };
VELLUMIO_WIRE_WORDS(FolderKind, "regular", "meeting")
constexpr std::string_view folder_kind_name(FolderKind kind) { return wire::word_of(kind); }

inline constexpr double kDefaultCoverPosition = 0.5;

// One folder of the vault's folder tree.
struct Folder {
  std::string id;  // "/" between names; empty for a directory outside the folders root
  // Absent for a top-level folder (or a directory without a parent); empty when the parent
  // lies outside the folders root.
  std::optional<std::string> parent_id;
  std::string name;  // display name, else the directory name, else the id
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  double cover_position = kDefaultCoverPosition;
  int64_t position = 0;  // manual order among siblings
  FolderKind kind = FolderKind::Regular;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Folder&) const = default;
};
VELLUMIO_WIRE_RECORD(Folder, id, parent_id, name, icon, cover, cover_position, position, kind,
                     created_at, updated_at)

// The kind the notes index records too ("user", "meeting_canonical", "capture", "recording").
using cache::NoteKind;

// One note page, capture note or recording note.
struct Note {
  std::string id;         // file stem; for a recording note, the recording folder's name
  std::string folder_id;  // document folder id (platform separators)
  std::string title;
  std::string file_path;  // relative to the vault root (platform separators)
  std::optional<std::string> content_hash;
  NoteKind kind = NoteKind::User;
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  double cover_position = kDefaultCoverPosition;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Note&) const = default;
};
VELLUMIO_WIRE_RECORD(Note, id, folder_id, title, file_path, content_hash, kind, icon, cover,
                     cover_position, created_at, updated_at)

}  // namespace vellumio::vault
