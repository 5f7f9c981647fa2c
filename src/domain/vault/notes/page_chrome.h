// The chrome of one page addressed by a page reference, as the page header asks for it: icon,
// cover, cover position and, for a page backed by a recorded session, a short preview of the
// session for the header's video or audio badge.
//
// JSON form (keys in this order, every key always written):
//   {"icon", "cover", "cover_position", "session": null | {"session_id", "kind",
//    "duration_seconds", "video_path", "audio_path"}}
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "util/error.h"
#include "vault/notes/chrome.h"

namespace vellumio::db {
class MeetingDatabase;
}  // namespace vellumio::db

namespace vellumio::vault {

struct SessionPreview {
  std::string session_id;  // the reference's id, unchanged
  std::string kind;        // the row's `kind` word as stored
  std::optional<double> duration_seconds;
  std::optional<std::string> video_path;
  std::optional<std::string> audio_path;

  bool operator==(const SessionPreview&) const = default;
};

struct PageChrome {
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  double cover_position = 0;
  std::optional<SessionPreview> session;

  bool operator==(const PageChrome&) const = default;
};

void to_json(nlohmann::ordered_json& out, const PageChrome& chrome);

// By the kind of the reference:
//  - note: always "note '<id>' not found", nothing looked up (a note's chrome is its record's,
//    get_note);
//  - folder: "folder '<id>' not found" for the empty id and ids beginning with "folder_";
//    otherwise the empty chrome (no icon, no cover, cover position 0, no session), whether or
//    not such a folder exists, nothing read (a folder's chrome is its record's, list_folders);
//  - session: the row by id gives the preview; the chrome is that of the meeting file in the
//    session's folder, read leniently (an icon or cover that does not read is absent, a
//    missing or unreadable cover position is 0.5). A session that does not exist, has no
//    folder, or whose folder has no meeting file fails with "session '<id>' has no paired
//    canonical note"; database errors and a refused folder id are returned as they are.
Result<PageChrome> page_chrome(const db::MeetingDatabase& db, const PageRef& ref);

}  // namespace vellumio::vault
