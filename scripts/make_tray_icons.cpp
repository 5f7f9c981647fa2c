// Build step: writes the tray artwork "<out>/tray_idle.png" (a light glyph for dark panels) and
// "<out>/tray_idle_dark.png" (a dark glyph for light panels), drawn here so that no image file
// is checked in. The glyph is a microphone: a rounded capsule on a stand, 32×32 RGBA with
// anti-aliased edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "util/image.h"

namespace {

using vellumio::image::Image;

constexpr int kSize = 32;

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// Coverage of the glyph at a pixel centre, 0..1.
double coverage(double x, double y) {
  // The capsule: a vertical segment with radius 5.
  double d = segment_distance(x, y, 16, 8, 16, 15) - 5.0;
  // The cradle: the lower half of a ring around the capsule, 1.5 thick.
  const double ring = std::abs(std::hypot(x - 16, y - 15) - 8.5) - 0.75;
  if (y >= 15) d = std::min(d, ring);
  // The stand and its foot.
  d = std::min(d, segment_distance(x, y, 16, 23.5, 16, 27) - 0.75);
  d = std::min(d, segment_distance(x, y, 11.5, 27.5, 20.5, 27.5) - 0.75);
  return std::clamp(0.5 - d, 0.0, 1.0);
}

Image glyph(std::uint8_t shade) {
  Image img;
  img.width = kSize;
  img.height = kSize;
  img.channels = 4;
  img.pixels.reserve(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const auto alpha = static_cast<std::uint8_t>(std::lround(255 * coverage(x + 0.5, y + 0.5)));
      img.pixels.insert(img.pixels.end(), {shade, shade, shade, alpha});
    }
  }
  return img;
}

bool write_png(const std::filesystem::path& path, const Image& img) {
  auto bytes = vellumio::image::encode_png(img);
  if (!bytes) {
    std::fprintf(stderr, "make_tray_icons: %s: %s\n", path.c_str(),
                 bytes.error().message().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tray_icons <out dir>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  bool ok = write_png(out / "tray_idle.png", glyph(0xF5));
  ok = write_png(out / "tray_idle_dark.png", glyph(0x1E)) && ok;
  return ok ? 0 : 1;
}
