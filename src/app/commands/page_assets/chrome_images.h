// Images of the user's own for page icons and covers. Icons go to one pool,
// "<vault>/.assets/icons/<uuid>.<ext>"; a cover lies beside the page it belongs to, so that
// moving or syncing the page takes it along:
//   folder page, and a session's meeting folder: "<folder>/.cover.<ext>";
//   note page: ".cover-<note file stem>.<ext>" beside the note file;
//   no page (older callers): the pool "<vault>/.assets/covers/<uuid>.<ext>".
// Each upload answers the image value (path relative to the vault, "/" separated) that the
// front-end then hands to the icon and cover setters; no page file is touched here. Images are
// opaque bytes: nothing is decoded and no size is capped (zero bytes make an empty file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "vault/notes/chrome.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::commands::page_assets {

// Trimmed, leading dots dropped, ASCII lower-cased; one of png, jpg, jpeg, gif, webp, svg
// (jpeg stays jpeg). Anything else, and nothing, is refused with "unsupported image extension:
// <ext exactly as given>".
Result<std::string> normalize_image_ext(std::string_view ext);

// A new pool file "<uuid>.<ext>" in "<vault_root>/.assets/icons" with the bytes (a plain
// write: the name is new). Errors: normalize_image_ext's, "mkdir icons: <cause>", "write icon:
// <cause>".
Result<vault::IconValue> store_icon_image(const std::filesystem::path& vault_root,
                                          std::string_view bytes, std::string_view ext);

struct CoverTarget {
  std::filesystem::path path;  // absolute
  std::string vault_path;      // relative to the vault, "/" separated; the file name alone
                               // when the target lies outside the vault
};

// Where the cover of `page` with the normalised extension `ext` goes. A note is looked up in
// the notes index only (a missing index knows no note); a session through its row's folder.
// Errors: the scope's ("Failed to resolve app data dir: ..."), the index reader's, "note
// '<id>' not found", "note path has no stem: <path>", "note path has no parent: <path>",
// folder_dir_for_id's ("invalid folder_id: <id>"), the database's, "session '<id>' has no
// folder_id" (also for a session that does not exist).
Result<CoverTarget> cover_target_for_page(const db::MeetingDatabase& db, const vault::PageRef& page,
                                          std::string_view ext);

// Stores a cover. Without a page: a new pool file in "<vault>/.assets/covers" ("mkdir covers:
// <cause>", "write cover: <cause>"). With one: its target is replaced whole through
// atomic_write (a failed write leaves the old cover in place; "mkdir cover parent: <cause>",
// "write cover: <cause>"), then the page's covers of other extensions beside it are removed
// (same stem and one of the image extensions above, in any letter case: after ".cover.jpg",
// ".cover.png" goes while ".cover", ".cover.md" and ".cover-Plan.png" stay; failed removals
// are ignored). Cover uploads with a page run one at a
// time in the process, so one upload's write and removals end before the next begins.
Result<vault::CoverValue> store_cover_image(const db::MeetingDatabase& db,
                                            const std::optional<vault::PageRef>& page,
                                            std::string_view bytes, std::string_view ext);

// The stem of a file name as the cover clean-up compares it: the name up to its last dot; a
// name whose only dot is its first character (".cover") is its own stem, with no extension.
struct NameParts {
  std::string stem;
  bool has_extension = false;
};
NameParts cover_name_parts(std::string_view filename);

}  // namespace vellumio::commands::page_assets
