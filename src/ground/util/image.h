// Still images: decoding by file extension, header-only size reads, Lanczos-3 downscaling and
// PNG encoding, for the tools that show vault pictures to an AI client.
//
// The format is chosen by the file's extension and the file's first bytes must agree with it: a
// JPEG saved as "x.png" is refused instead of decoded by guess. PNG, JPEG and GIF (first frame)
// decode; WebP and AVIF are recognised as image files but cannot be decoded. Pixels are 8 bits
// per channel in the channel layout the file had (16-bit PNGs are reduced to 8 bits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::image {

enum class ImageFormat { kPng, kJpeg, kGif, kWebp, kAvif };

// The longer side of an image sent to an AI client.
inline constexpr std::uint32_t kMaxViewEdge = 1568;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;                  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding between rows

  ImageSize size() const { return {width, height}; }
};

// The format named by a file name's extension: the text after the last "." (a leading dot
// starts no extension), ASCII letters folded to lower case, one of png, jpg, jpeg, gif, webp,
// avif. nullopt for any other name, an empty extension or one that is not valid UTF-8.
std::optional<ImageFormat> format_from_file_name(const std::filesystem::path& path);
inline bool is_image_file_name(const std::filesystem::path& path) {
  return format_from_file_name(path).has_value();
}

// Width and height from the file's header only (cheap for listings).
Result<ImageSize> read_image_size(const std::filesystem::path& path);
// The same from a file the caller opened (and still owns); `name` gives the format.
Result<ImageSize> read_image_size(int fd, const std::filesystem::path& name);

// Reads and decodes the whole file, the format taken from its extension.
Result<Image> load_image(const std::filesystem::path& path);

// Decodes bytes that must hold an image of `format`.
Result<Image> decode_image(std::string_view bytes, ImageFormat format);

// PNG file bytes of the image at the encoder's default compression level.
Result<std::string> encode_png(const Image& image);

// The size that fits in max_edge × max_edge with the aspect ratio kept: each side times
// min(max_edge / width, max_edge / height), rounded to the nearest pixel, at least 1. A size
// whose longer side is at most max_edge is returned unchanged.
ImageSize fit_within(ImageSize size, std::uint32_t max_edge);

// Lanczos resampling with three lobes, separable, alpha premultiplied while filtering.
// REQUIRES: image holds width*height*channels bytes; width and height > 0.
Image resize_lanczos3(const Image& image, ImageSize size);

// The image scaled down to fit_within(max_edge), or the image itself when it already fits.
Image scale_to_fit(Image image, std::uint32_t max_edge = kMaxViewEdge);

}  // namespace vellumio::image
