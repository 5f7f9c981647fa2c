// Files that belong to a page (a folder's page or a note): images, videos and attachments the
// editor embeds. They are stored in the page's folder beside it, so that moving or syncing the
// folder takes them along, and each save answers the markdown snippet that refers to the file.
//
// Both ways in (an upload of bytes, a download of a URL) end in save_page_asset, which owns the
// rules on names, kinds and sizes; nothing here ever replaces an existing file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::commands::page_assets {

// The largest asset, in bytes (25 MiB; this size itself is accepted).
inline constexpr size_t kMaxAssetBytes = 26'214'400;
// How the cap is named in messages.
inline constexpr int kMaxAssetMegabytes = 25;
// Numbered names tried after the cleaned one ("photo-1.png" … "photo-1023.png") before a UUID
// suffix is taken.
inline constexpr int kMaxNumberedSuffix = 1023;

enum class PageAssetKind { Image, Video, Other };
VELLUMIO_WIRE_WORDS(PageAssetKind, "image", "video", "other")

constexpr std::string_view kind_text(PageAssetKind kind) { return wire::word_of(kind); }

// The result of both writing commands; JSON fields in this order.
struct PageAssetUpload {
  std::string filename;       // as it landed on disk
  std::string relative_path;  // "./" + filename: what the markdown refers to
  std::string vault_path;     // the file relative to the vault root ("/" separated), else filename
  PageAssetKind kind = PageAssetKind::Other;
  std::string markdown;
  bool operator==(const PageAssetUpload&) const = default;
};
VELLUMIO_WIRE_RECORD(PageAssetUpload, filename, relative_path, vault_path, kind, markdown)
VELLUMIO_WIRE_NOTES(
    PageAssetUpload,
    {"filename", " Filename as it landed on disk (after sanitization + collision suffix)."},
    {"relative_path", " Relative path from the page directory; what gets stored in markdown."},
    {"vault_path",
     " The same file relative to the vault, beginning \"vault/\": what `resolve_vault_asset` "
     "takes to give an address the web view can load for a preview."},
    {"kind", " Classification used by the inserter to pick markdown shape."},
    {"markdown", " Ready-to-insert markdown snippet referencing `relative_path`."})

// A file name as it will be stored: trimmed, leading dots dropped, every character other than
// ASCII letters, digits, "-" and "." turned into one "_", the extension after the last dot
// lower-cased. The kind follows the extension.
struct CleanName {
  std::string stem;
  std::string extension;
  PageAssetKind kind = PageAssetKind::Other;
  std::string name() const { return stem + "." + extension; }
};
// Errors: "filename is empty", "filename has no valid characters", "filename must include an
// extension", "extension '<ext>' is not permitted" (scripts, installers and programs).
Result<CleanName> clean_asset_filename(std::string_view filename);

// The snippet for a stored file: "![stem](./f.png)", "<video src="./f.mov" controls></video>",
// "[f.pdf](./f.pdf)".
std::string asset_markdown(PageAssetKind kind, std::string_view filename);

// Stores `bytes` under `filename` in the folder `folder_id` (a folder id of the folder
// commands; the empty id is the folders root) of the user's vault. In order, the first failure
// ending it and nothing written before the final step:
//   "uploaded payload is empty"; "asset exceeds 25 MB cap (got <n> bytes)";
//   the errors of clean_asset_filename;
//   "resolve folder '<id>': <cause>" (a refused id, an unresolvable data folder);
//   "folder '<id>' does not exist on disk";
//   "write asset to <path>: <cause>".
// The name is the cleaned one, else "<stem>-<n>.<ext>" for the first free n up to 1023, else
// "<stem>-<uuid>.<ext>". Choosing the name and creating the file are one step: the bytes go to
// a temporary sibling that is renamed onto a candidate only if nothing of that name exists
// (RENAME_NOREPLACE), so two saves at once never end on one name and no file is replaced.
Result<PageAssetUpload> save_page_asset(const db::MeetingDatabase& db, std::string_view folder_id,
                                        std::string_view filename, std::string_view bytes);

// The file name a Content-Disposition value suggests: the first ";"-separated part whose
// lower-cased form starts with "filename=", its text after that trimmed and stripped of
// surrounding double, then single quotes; none when that is empty or no part names one. The
// extended "filename*=" form is not read.
std::optional<std::string> content_disposition_filename(std::string_view header_value);

// The last segment of a URL path ("/img/Sunset%20Beach.JPG"), percent-decoded (kept as sent
// when the decoded bytes are not UTF-8), when it names an image or video by its extension;
// none otherwise.
std::optional<std::string> url_path_media_filename(std::string_view url_path);

// "pasted-<ms since 1970>.<ext>" with the extension of the content type ("bin" for one not
// known); a clock before 1970 counts as 0.
std::string pasted_asset_filename(std::string_view content_type,
                                  std::chrono::system_clock::time_point now);
std::string pasted_asset_filename(std::string_view content_type);

// True when a header value may be read as text here: bytes 0x20 to 0x7E and tab only.
bool is_visible_ascii(std::string_view value);

// The absolute path of a vault-relative asset path (the file need not exist). Refused with
// "resolve asset: invalid asset path: <path>": any ".." in the text, an absolute or rooted path
// ("/" or "\" first), a drive prefix. "resolve asset: Failed to resolve app data dir: <cause>"
// when the user's data folder cannot be resolved.
Result<std::string> resolve_vault_asset(std::string_view vault_path);
// The same against a given vault root.
Result<std::string> resolve_vault_asset_in(const std::filesystem::path& vault_root,
                                           std::string_view vault_path);

}  // namespace vellumio::commands::page_assets
