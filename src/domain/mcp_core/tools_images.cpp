// Image tools and vault information: listing a directory's images, looking at a few of them
// scaled down, and where the signed-in account's vault lies.
#include "mcp_core/tools_images.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp_core/meeting_lookup.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"
#include "util/contained.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/image.h"
#include "util/text.h"
#include "util/version.h"
#include "vault/folders/folder_kind.h"
#include "vault/rel_path.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// At most this many images per view_image call; a client asks again for the rest.
constexpr size_t kMaxImagesPerView = 3;
// At most this much base64 image data in one answer. Clients drop a connection whose message
// passes 10 MiB, and one 1568-pixel RGBA photograph as PNG can pass it alone: the first image
// shown is made to fit (without alpha, then smaller); a later one that would pass the cap is
// left out and named in the text part.
constexpr size_t kMaxImageDataPerView = 8u << 20;
constexpr std::string_view kListImagesNote =
    "Use view_image with these filenames to actually look at one. That step asks the user for "
    "permission.";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view d) {
  return d.size() >= 2 && d[1] == ':' &&
         ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z'));
}

bool existing_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<Json> required_dir(const Json& args) {
  auto dir = arg_text(args, "dir");
  if (!dir) return fail("'dir' is required");
  return Json(*dir);
}

// One image entry of list_images; zeros for what cannot be read. Header and size come from the
// file opened beneath the vault, so a swap for an outside link cannot leak either.
Json image_entry(const Containment& within, const fs::path& file, const std::string& name) {
  image::ImageSize size;
  uint64_t bytes = 0;
  if (auto opened = within.open_file(file)) {
    FileCloser closer(opened->fd);
    size = image::read_image_size(opened->fd, file).value_or(image::ImageSize{});
    bytes = opened->size;
  }
  Json entry = Json::object();
  entry["filename"] = name;
  entry["width"] = size.width;
  entry["height"] = size.height;
  entry["bytes"] = bytes;
  return entry;
}

Json skipped(const std::string& name, std::string reason) {
  Json entry = Json::object();
  entry["filename"] = name;
  entry["reason"] = std::move(reason);
  return entry;
}

// The same picture without its alpha channel (grey stays grey): a third less data for an RGBA
// photograph, and nothing a viewer needs.
image::Image without_alpha(image::Image img) {
  if (img.channels != 2 && img.channels != 4) return img;
  const int in = img.channels, out = in - 1;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(img.pixels.size() / in * out);
  for (size_t p = 0; p + in <= img.pixels.size(); p += in)
    pixels.insert(pixels.end(), img.pixels.begin() + p, img.pixels.begin() + p + out);
  img.pixels = std::move(pixels);
  img.channels = out;
  return img;
}

// The smallest edge a picture is shrunk to before it is left out instead.
constexpr std::uint32_t kMinViewEdge = 256;

// Why one requested name cannot be shown, or its image part with at most `budget` bytes of
// base64 data: a picture above it is sent without its alpha channel, then smaller, and left out
// (with the reason) when even the smallest form passes it.
std::expected<Json, std::string> view_one(const Containment& within, const fs::path& dir,
                                          const std::string& name, size_t budget) {
  if (name.find_first_of("/\\:") != std::string::npos || text::trim(name).empty())
    return std::unexpected("not a plain filename");
  fs::path file = dir / name;
  // A link in the vault that leads elsewhere must not hand outside files to a client.
  if (!existing_file(file) || !image::is_image_file_name(file) || !lies_within(file, within.root()))
    return std::unexpected("not an image in this directory");
  auto bytes = within.read_bytes(file);
  if (!bytes) return std::unexpected("cannot decode image: " + bytes.error().message());
  auto decoded = image::decode_image(*bytes, *image::format_from_file_name(file));
  if (!decoded) return std::unexpected("cannot decode image: " + decoded.error().message());
  image::Image scaled = image::scale_to_fit(std::move(*decoded), image::kMaxViewEdge);
  std::string data;
  for (bool first = true;; first = false) {
    auto png = image::encode_png(scaled);
    if (!png) return std::unexpected("cannot encode image: " + png.error().message());
    if ((png->size() + 2) / 3 * 4 <= budget) {  // base64 length
      data = crypto::base64_encode(*png);
      break;
    }
    if (first && (scaled.channels == 2 || scaled.channels == 4)) {
      scaled = without_alpha(std::move(scaled));
      continue;
    }
    const std::uint32_t edge = std::max(scaled.width, scaled.height);
    if (edge <= kMinViewEdge)
      return std::unexpected(fmt::format(
          "left out: even at {} pixels its image data would pass {} MiB", edge, budget >> 20));
    // The data grows with the area: one step to about nine tenths of the edge that fits, then a
    // quarter less at a time should the picture compress worse when smaller.
    const double fit = std::sqrt(double(budget) / double((png->size() + 2) / 3 * 4)) * 0.9;
    const auto next = std::uint32_t(std::min(double(edge) * 3 / 4, double(edge) * fit));
    scaled = image::scale_to_fit(std::move(scaled), std::max(kMinViewEdge, next));
  }

  Json part = Json::object();
  part["type"] = "image";
  part["data"] = std::move(data);
  part["mimeType"] = "image/png";
  part["filename"] = name;
  part["width"] = scaled.width;
  part["height"] = scaled.height;
  return part;
}

}  // namespace

Result<fs::path> resolve_image_dir(const fs::path& vault_root, std::string_view dir) {
  std::string_view d = text::trim(dir);
  while (!d.empty() && is_separator(d.front())) d.remove_prefix(1);
  if (has_drive_prefix(d)) return fail("invalid directory '{}'", d);
  fs::path relative;
  for (std::string_view segment : vault::split_rel_segments(d)) {
    if (segment == "." || segment == "..") return fail("invalid directory '{}'", d);
    if (!segment.empty()) relative /= segment;
  }
  if (relative.empty()) return vault_root;
  // A folder id names a directory under "folders"; a page's directory is given from the root.
  for (const fs::path& candidate : {vault_root / relative, vault_root / "folders" / relative}) {
    if (existing_directory(candidate) &&
        lies_within(candidate, vault_read_root(vault_root, candidate)))
      return candidate;
  }
  return fail("no such directory in the vault: '{}' (tried it as given and under {}/)", d,
              "folders");
}

namespace tools {

Result<Json> list_images(const ToolRoots& roots, const Json& args) {
  Json dir_arg = VL_TRY(required_dir(args));
  fs::path dir = VL_TRY(resolve_image_dir(roots.vault_root, dir_arg.get<std::string>()));

  const fs::path read_root = vault_read_root(roots.vault_root, dir);
  auto within = Containment::open(read_root);
  if (!within) return fail(std::move(within.error()));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  std::vector<Json> images;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& file = it->path();
    std::string name = file.filename().string();
    // Links that lead out of the vault are passed over like any other non-image.
    if (!text::is_valid_utf8(name) || !image::is_image_file_name(file) || !existing_file(file) ||
        !lies_within(file, read_root))
      continue;
    images.push_back(image_entry(*within, file, name));
  }
  if (ec) return fail(os_error(ec));
  std::stable_sort(images.begin(), images.end(), [](const Json& a, const Json& b) {
    return a["filename"].get_ref<const std::string&>() <
           b["filename"].get_ref<const std::string&>();
  });

  Json result = Json::object();
  result["dir"] = std::move(dir_arg);
  result["images"] = std::move(images);
  result["note"] = kListImagesNote;
  return tool_text_result(result);
}

Result<Json> view_image(const ToolRoots& roots, const Json& args) {
  Json dir_arg = VL_TRY(required_dir(args));
  fs::path dir = VL_TRY(resolve_image_dir(roots.vault_root, dir_arg.get<std::string>()));

  auto list = args.is_object() ? args.find("filenames") : args.end();
  if (!args.is_object() || list == args.end() || !list->is_array())
    return fail("'filenames' is required and must be an array");
  std::vector<std::string> names;
  for (const auto& item : *list)
    if (item.is_string()) names.push_back(item.get<std::string>());
  if (names.empty()) return fail("'filenames' is empty — name the images to look at");

  auto within = Containment::open(vault_read_root(roots.vault_root, dir));
  if (!within) return fail(std::move(within.error()));
  Json content = Json::array({Json::object()});
  Json shown = Json::array();
  Json skipped_list = Json::array();
  size_t data_bytes = 0;
  for (size_t i = 0; i < names.size() && i < kMaxImagesPerView; ++i) {
    // The first picture shown is made to fit the cap itself; a later one that would pass what
    // is left is left out, to be asked for alone.
    auto part = view_one(*within, dir, names[i], shown.empty() ? kMaxImageDataPerView : SIZE_MAX);
    if (!part) {
      skipped_list.push_back(skipped(names[i], std::move(part.error())));
      continue;
    }
    size_t size = (*part)["data"].get_ref<const std::string&>().size();
    if (!shown.empty() && data_bytes + size > kMaxImageDataPerView) {
      skipped_list.push_back(skipped(
          names[i], fmt::format("left out: with it this answer's image data would pass {} MiB; "
                                "call view_image with this filename alone",
                                kMaxImageDataPerView >> 20)));
      continue;
    }
    data_bytes += size;
    content.push_back(std::move(*part));
    shown.push_back(names[i]);
  }

  Json summary = Json::object();
  summary["dir"] = std::move(dir_arg);
  summary["shown"] = std::move(shown);
  summary["skipped"] = std::move(skipped_list);
  if (names.size() > kMaxImagesPerView)
    summary["note"] = fmt::format(
        "Only the first {} of {} were shown. Call again for the rest if you genuinely need them.",
        kMaxImagesPerView, names.size());
  // The text part comes first, also when no image could be shown.
  content[0]["type"] = "text";
  content[0]["text"] = pretty_json(summary);
  Json result = Json::object();
  result["content"] = std::move(content);
  return result;
}

Result<Json> vault_info(const ToolRoots& roots, const Json&) {
  Json info = Json::object();
  info["vault_root"] = vault::lossy_path_text(roots.vault_root);
  info["cache_root"] = vault::lossy_path_text(roots.cache_root);
  info["app_version"] = kProgramVersion;
  info["exists"] = existing_directory(roots.vault_root);
  return tool_text_result(info);
}

}  // namespace tools
}  // namespace vellumio::mcp_core
