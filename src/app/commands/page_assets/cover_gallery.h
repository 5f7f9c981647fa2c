// The ready-made page covers shipped with the program ("resources/covers"), listed for the
// cover picker with each image inlined as a data: URL, so the front-end needs no file access.
// Nothing is cached: every listing reads the manifest and every image again.
//
// Manifest ("covers/manifest.json" in the resources folder):
//   {"gradients": [Entry, ...], "photos": [Entry, ...]}   either list may be missing
//   Entry: {"id": text, "file": text (relative to the manifest's folder), "label": text,
//           "credit": text or null (optional)}
// Other keys are ignored; a key given twice is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::commands::page_assets {

inline constexpr std::string_view kCoversManifest = "covers/manifest.json";

// One cover of the picker; JSON fields in this order.
struct GalleryCover {
  std::string id;
  std::string section;  // "gradient" or "photo"
  std::string label;
  std::string url;  // data: URL of the whole image
  std::optional<std::string> credit;
  bool operator==(const GalleryCover&) const = default;
};
VELLUMIO_WIRE_RECORD(GalleryCover, id, section, label, url, credit)
VELLUMIO_WIRE_NOTES(
    GalleryCover,
    {"url",
     " A ready-to-render URL for the cover.\n"
     " For the built-in gallery assets the SVG or JPG bytes are put inline as a \"data:\" URL, so "
     "that the front-end need not go through the shell's asset protocol (which has scope caveats "
     "during development).\n"
     " Large photo assets would switch back to a file path turned into a URL by the front-end."})

// The gradients in manifest order, then the photos. Errors (the first ends the listing, no
// partial list): "resolve covers manifest: <cause>", "read gallery manifest at <path>: <cause>",
// "parse gallery manifest: <reader's message>", then those of cover_image_data_url.
Result<std::vector<GalleryCover>> list_cover_gallery();
// The same for the manifest at `manifest` (tests, other resource layouts). "covers manifest
// has no parent dir" for a bare file name.
Result<std::vector<GalleryCover>> list_cover_gallery_at(const std::filesystem::path& manifest);

// "data:<mime>;base64,<standard padded base64 of the file>", the MIME type by the extension
// after the last dot, ASCII-case-insensitive (png, jpg/jpeg, webp, svg; else
// application/octet-stream). "read cover <path>: <cause>" when the file cannot be read.
Result<std::string> cover_image_data_url(const std::filesystem::path& image);

// The MIME type cover_image_data_url gives a file name.
std::string_view cover_mime_type(const std::filesystem::path& image);

}  // namespace vellumio::commands::page_assets
