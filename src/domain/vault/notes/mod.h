// The records the folder and note operations hand to their callers (front-end commands, the
// agent's tools, the routines).
//
// JSON forms (keys in declared order; absent optional values written as null):
//   Folder: {"id", "parent_id", "name", "icon", "cover", "cover_position", "position", "kind",
//            "created_at", "updated_at"}; kind is "regular" or "meeting".
//   Note:   {"id", "folder_id", "title", "file_path", "content_hash", "kind", "icon", "cover",
//            "cover_position", "created_at", "updated_at"}; kind is "user",
//            "meeting_canonical", "capture" or "recording".
// Times are RFC 3339 in UTC written with "+00:00" and 0, 3, 6 or 9 fractional digits.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vault/cache/notes_index.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault {

// "meeting" exactly when is_meeting_dir holds for the folder; recording folders and all others
// are "regular".
enum class FolderKind : uint8_t { Regular, Meeting };
inline constexpr std::array<std::string_view, 2> kFolderKindNames = {"regular", "meeting"};
constexpr std::string_view folder_kind_name(FolderKind kind) {
  return kFolderKindNames[static_cast<size_t>(kind)];
}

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

void to_json(nlohmann::ordered_json& out, const Folder& folder);
void to_json(nlohmann::ordered_json& out, const Note& note);

}  // namespace vellumio::vault
