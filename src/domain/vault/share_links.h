// The share-link store "share-links.json" in the user's cache folder: every public share link
// of a meeting session or a note, keyed by its slug.
//
//   {
//     "schema_version": 1,
//     "by_token": {
//       "<slug>": {
//         "kind": "session",            "session" or "note"
//         "target_id": "...", "link_id": "...", "object_key": "...", "created_at": "...",
//         "expires_at": "...", "revoked_at": "...",        only when present
//         "include_summary": true, ... "include_chapters": false   only when recorded
//       }
//     }
//   }
//
// Written indented by two spaces, without a final line feed, only ever replaced whole
// (atomic_write). On reading, key order is free, unknown keys are dropped, null means absent,
// a record's own key given twice fails and a slug given twice keeps its later entry; one bad
// entry makes the whole text read as an empty store, which the next save moves aside to
// "share-links.json.corrupt-<YYYYMMDDTHHMMSSZ>" before writing. The include flags are
// three-valued: none stays none through a load and a save.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::string_view kShareLinksFile = "share-links.json";

enum class ShareKind { kSession, kNote };

// The nine flags of what a published page carries, in their written order.
inline constexpr std::array<std::string_view, 9> kShareIncludeKeys = {
    "include_summary", "include_transcript", "include_notes",
    "include_actions", "include_decisions",  "include_speakers",
    "include_audio",   "include_video",      "include_chapters"};

struct ShareEntry {
  ShareKind kind = ShareKind::kSession;
  std::string target_id;  // the shared session's or note's id
  std::string link_id;
  std::string object_key;
  std::string created_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> revoked_at;
  std::array<std::optional<bool>, 9> include;  // by kShareIncludeKeys

  bool operator==(const ShareEntry&) const = default;
};

struct ShareLinks {
  uint32_t schema_version = 1;  // a stored 0 reads as 1; other values are kept
  std::map<std::string, ShareEntry, std::less<>> by_token;

  bool operator==(const ShareLinks&) const = default;
};

// The store of `cache`/"share-links.json": empty (version 1) when the file is absent or does
// not decode. Error: "read share-links.json" over the cause when it exists but cannot be read.
Result<ShareLinks> load_share_links(const std::filesystem::path& cache);
// Writes the whole store through atomic_write (its error, or the serialiser's, unchanged). A
// file that exists but does not decode is moved aside first (a warning names both files); one
// that cannot be read is the load's error, and nothing is written.
Status save_share_links(const std::filesystem::path& cache, const ShareLinks& links);
// Load, `change`, save, under the store's one process-wide lock: every change that rests on
// what the store held (an insert, a revocation) goes through here. An error of the load or of
// `change` writes nothing.
Status update_share_links(const std::filesystem::path& cache,
                          const std::function<Status(ShareLinks&)>& change);
// Puts `entry` under `slug` (replacing one already there) through update_share_links.
Status insert_share_entry(const std::filesystem::path& cache, std::string_view slug,
                          ShareEntry entry);

}  // namespace vellumio::vault
