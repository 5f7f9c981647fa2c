/*
 * Builds the list of bundled covers by reading a JSON manifest and embedding each image it names
 * as a base64 data URL. The manifest's path is resolved first, its text is parsed into two
 * optional sections, and each entry's file is then read from the manifest's own directory. Nothing
 * is kept between calls except the static field tables, so every listing reads the manifest and
 * the images again.
 */
#include "commands/page_assets/cover_gallery.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "platform/resource_dir.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/json_record.h"
#include "util/text.h"

namespace vellumio::commands::page_assets {

namespace fs = std::filesystem;

namespace {

struct ManifestEntry {
  std::string id;
  std::string file;
  std::string label;
  std::optional<std::string> credit;
};

struct GalleryManifest {
  std::optional<std::vector<ManifestEntry>> gradients;
  std::optional<std::vector<ManifestEntry>> photos;
};

// The unnamed tag argument carries no data and only selects the overload by record type. The table
// is a function-local static, built on the first call, so the returned reference stays valid
// afterwards.
const json::RecordTable<ManifestEntry>& record_table(std::type_identity<ManifestEntry>) {
  static const json::RecordTable<ManifestEntry> table{
      "ManifestEntry",
      {json::field("id", &ManifestEntry::id), json::field("file", &ManifestEntry::file),
       json::field("label", &ManifestEntry::label), json::field("credit", &ManifestEntry::credit)}};
  return table;
}

const json::RecordTable<GalleryManifest>& record_table(std::type_identity<GalleryManifest>) {
  static const json::RecordTable<GalleryManifest> table{
      "GalleryManifest",
      {json::field("gradients", &GalleryManifest::gradients),
       json::field("photos", &GalleryManifest::photos)}};
  return table;
}

Result<std::string> read_whole(const fs::path& file) {
  OpenedFile opened = VL_TRY(open_regular_file(file));
  FileCloser closer(opened.fd);
  return read_opened_file(opened, file);
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(GalleryCover);

// Judges by the name alone, never by the bytes: "Forest.JPG" splits at its last dot, "JPG" is
// lower-cased and gives "image/jpeg". An extension not listed here gets the generic type, not an
// error.
std::string_view cover_mime_type(const fs::path& image) {
  const std::string name = image.filename().string();
  if (!text::is_valid_utf8(name)) return "application/octet-stream";
  const size_t dot = name.rfind('.');
  // A name whose only dot leads it (".png") has no extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Holds the whole file and its encoded form in memory, the latter about a third larger: the three
// bytes "abc" in "x.png" become "data:image/png;base64,YWJj".
Result<std::string> cover_image_data_url(const fs::path& image) {
  auto bytes = read_whole(image);
  if (!bytes) return fail(std::move(bytes.error()).prefixed("read cover {}", image.string()));
  return fmt::format("data:{};base64,{}", cover_mime_type(image), crypto::base64_encode(*bytes));
}

Result<std::vector<GalleryCover>> list_cover_gallery_at(const fs::path& manifest) {
  const fs::path dir = manifest.parent_path();
  // A bare file name such as "covers.json" has an empty parent path and is refused before any
  // read.
  if (dir.empty()) return fail("covers manifest has no parent dir");
  auto text = read_utf8_file(manifest);
  if (!text)
    return fail(std::move(text.error()).prefixed("read gallery manifest at {}", manifest.string()));
  auto parsed = json::read_record<GalleryManifest>(*text);
  if (!parsed) return fail(std::move(parsed.error()).prefixed("parse gallery manifest"));

  std::vector<GalleryCover> out;
  auto add = [&](const std::optional<std::vector<ManifestEntry>>& entries,
                 std::string_view section) -> Status {
    // An absent section adds no covers and is not an error, just like an empty one.
    if (!entries) return {};
    for (const ManifestEntry& e : *entries) {
      std::string url = VL_TRY(cover_image_data_url(dir / e.file));
      out.push_back({e.id, std::string(section), e.label, std::move(url), e.credit});
    }
    return {};
  };
  // Gradients come before photos, each in manifest order. The first image that cannot be read ends
  // the call with its error, and the covers gathered so far are dropped.
  VL_TRY(add(parsed->gradients, "gradient"));
  VL_TRY(add(parsed->photos, "photo"));
  return out;
}

Result<std::vector<GalleryCover>> list_cover_gallery() {
  auto manifest = platform::resource_path(kCoversManifest);
  if (!manifest) return fail(std::move(manifest.error()).prefixed("resolve covers manifest"));
  return list_cover_gallery_at(*manifest);
}

}  // namespace vellumio::commands::page_assets
