// The chrome of one page addressed by a page reference, as the page header asks for it: icon,
// cover, cover position and, for a page backed by a recorded session, a short preview of the
// session for the header's video or audio badge.
//
// JSON form (keys in this order, every key always written; a number that is not finite as null):
//   {"icon", "cover", "cover_position", "session": null | {"session_id", "kind",
//    "duration_seconds", "video_path", "audio_path"}}
#pragma once

#include <optional>
#include <string>

#include "util/error.h"
#include "util/wire_record.h"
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
VELLUMIO_WIRE_RECORD(SessionPreview, session_id, kind, duration_seconds, video_path, audio_path)

struct PageChrome {
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  double cover_position = 0;
  std::optional<SessionPreview> session;

  bool operator==(const PageChrome&) const = default;
};
VELLUMIO_WIRE_RECORD(PageChrome, icon, cover, cover_position, session)
VELLUMIO_WIRE_NOTES(PageChrome,
                    {"session",
                     " Populated when the page is backed by a capture session (e.g. a meeting "
                     "canonical note). Drives the video/audio badge overlay in the UI."})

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
