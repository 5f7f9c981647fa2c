// One upload job on the channel from the sync service to its upload worker. Jobs live only in
// the channel: nothing records them, and those still queued when the program ends are lost.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace vellumio::sync {

// The meeting file, stored as "meetings/<sync_id>/meeting.md" ("text/markdown").
struct UploadMeeting {
  std::string sync_id;
  std::filesystem::path path;
  std::string session_id;  // the entry the worker records in "sync-state.json"
  bool operator==(const UploadMeeting&) const = default;
};

// One media file of the meeting, stored as "meetings/<sync_id>/<file_name>".
struct UploadMedia {
  std::string sync_id;
  std::filesystem::path path;
  std::string file_name;  // "mic.wav", "system.wav" or "mixed.wav"
  bool operator==(const UploadMedia&) const = default;
};

using SyncJob = std::variant<UploadMeeting, UploadMedia>;

}  // namespace vellumio::sync
