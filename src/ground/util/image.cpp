#include "util/image.h"

// The implementations come from the shared stb library; only the declarations are included.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <utility>

#include "util/text.h"

namespace vellumio::image {
namespace {

namespace fs = std::filesystem;

std::string_view format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kGif:
      return "GIF";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kAvif:
      return "AVIF";
  }
  return "image";
}

// Enough leading bytes to tell the formats apart.
constexpr std::size_t kMagicSize = 12;

// Whether the file's first bytes are those of `f`:
//   PNG  89 50 4E 47 0D 0A 1A 0A
//   JPEG FF D8 FF
//   GIF  "GIF87a" or "GIF89a"
//   WebP "RIFF" <size:4> "WEBP"
//   AVIF <box size:4> "ftyp" then major brand "avif" or "avis"
bool magic_matches(std::string_view head, ImageFormat f) {
  switch (f) {
    case ImageFormat::kPng:
      return head.starts_with("\x89PNG\r\n\x1a\n");
    case ImageFormat::kJpeg:
      return head.starts_with("\xFF\xD8\xFF");
    case ImageFormat::kGif:
      return head.starts_with("GIF87a") || head.starts_with("GIF89a");
    case ImageFormat::kWebp:
      return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
    case ImageFormat::kAvif:
      return head.size() >= 12 && head.substr(4, 4) == "ftyp" &&
             (head.substr(8, 4) == "avif" || head.substr(8, 4) == "avis");
  }
  return false;
}

bool stb_decodes(ImageFormat f) {
  return f == ImageFormat::kPng || f == ImageFormat::kJpeg || f == ImageFormat::kGif;
}

// Refuses content that is not the format the extension names, and formats stb cannot read.
Status check_content(std::string_view head, ImageFormat f) {
  if (!magic_matches(head, f)) return fail("the file is not a {} image", format_name(f));
  if (!stb_decodes(f)) return fail("{} images are not supported", format_name(f));
  return {};
}

Result<ImageFormat> format_for(const fs::path& path) {
  auto f = format_from_file_name(path);
  if (!f) return fail("not an image file name: {}", path.filename().string());
  return *f;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Result<File> open_file(const fs::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(last_errno_error());
  return f;
}

// Reads up to `limit` bytes (everything when limit is 0).
Result<std::string> read_bytes(std::FILE* f, std::size_t limit) {
  std::string out;
  std::array<char, 65536> chunk;
  for (;;) {
    std::size_t want = limit == 0 ? chunk.size() : std::min(chunk.size(), limit - out.size());
    if (want == 0) break;
    std::size_t got = std::fread(chunk.data(), 1, want, f);
    out.append(chunk.data(), got);
    if (got < want) {
      if (std::ferror(f)) return fail(last_errno_error());
      break;
    }
  }
  return out;
}

std::string stb_reason() {
  const char* r = stbi_failure_reason();
  return r != nullptr ? r : "unknown error";
}

// ---- Lanczos-3 -----------------------------------------------------------------------------

constexpr double kLobes = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output sample along one axis: the first source sample it reads and the weights of
// that sample and the following ones. Weights are normalised so that flat areas stay flat;
// near the edges the kernel is cut off and renormalised.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps t;
  double scale = static_cast<double>(src) / dst;
  // When shrinking, the kernel widens with the scale so that it also filters out the detail
  // the smaller image cannot hold.
  double stretch = std::max(1.0, scale);
  double support = kLobes * stretch;
  for (std::uint32_t i = 0; i < dst; ++i) {
    double center = (i + 0.5) * scale;  // pixel centres lie at j + 0.5
    auto lo = static_cast<std::int64_t>(std::floor(center - support));
    auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    lo = std::clamp<std::int64_t>(lo, 0, src - 1);
    hi = std::clamp<std::int64_t>(hi, lo + 1, src);
    std::size_t offset = t.weights.size();
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      double w = lanczos3((j + 0.5 - center) / stretch);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (std::abs(sum) < 1e-12) {
      // Cannot happen for a centred Lanczos kernel, but never divide by zero: nearest sample.
      std::fill(t.weights.begin() + offset, t.weights.end(), 0.0f);
      t.weights[offset +
                std::min<std::size_t>(static_cast<std::size_t>(center - lo), hi - lo - 1)] = 1.0f;
      sum = 1;
    }
    for (std::size_t k = offset; k < t.weights.size(); ++k) t.weights[k] /= sum;
    t.first.push_back(static_cast<std::uint32_t>(lo));
    t.count.push_back(static_cast<std::uint32_t>(hi - lo));
    t.offset.push_back(offset);
  }
  return t;
}

// One pass along one axis over `lines` lines: out sample i of a line is the weighted sum of
// load(line, k, channel) for the taps k of i; store receives all channels at once.
template <class Load, class Store>
void resample_pass(std::uint32_t lines, const Taps& taps, int channels, Load load, Store store) {
  std::array<float, 4> acc;
  for (std::uint32_t line = 0; line < lines; ++line) {
    for (std::size_t i = 0; i < taps.first.size(); ++i) {
      acc.fill(0.0f);
      const float* w = &taps.weights[taps.offset[i]];
      for (std::uint32_t k = 0; k < taps.count[i]; ++k)
        for (int c = 0; c < channels; ++c) acc[c] += w[k] * load(line, taps.first[i] + k, c);
      store(line, static_cast<std::uint32_t>(i), acc);
    }
  }
}

}  // namespace

std::optional<ImageFormat> format_from_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || !text::is_valid_utf8(ext)) return std::nullopt;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  if (ext == "png") return ImageFormat::kPng;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::kJpeg;
  if (ext == "gif") return ImageFormat::kGif;
  if (ext == "webp") return ImageFormat::kWebp;
  if (ext == "avif") return ImageFormat::kAvif;
  return std::nullopt;
}

namespace {

Result<ImageSize> read_image_size_of(File f, ImageFormat format) {
  std::string head = VL_TRY(read_bytes(f.get(), kMagicSize));
  VL_TRY(check_content(head, format));
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return fail(last_errno_error());
  int w = 0, h = 0, comp = 0;
  // Parses only as far as the header that carries the dimensions.
  if (stbi_info_from_file(f.get(), &w, &h, &comp) == 0)
    return fail("cannot read the {} header: {}", format_name(format), stb_reason());
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

Result<ImageSize> read_image_size(const fs::path& path) {
  ImageFormat format = VL_TRY(format_for(path));
  return read_image_size_of(VL_TRY(open_file(path)), format);
}

Result<ImageSize> read_image_size(int fd, const fs::path& name) {
  ImageFormat format = VL_TRY(format_for(name));
  int own = ::dup(fd);
  if (own < 0) return fail(last_errno_error());
  File f(::fdopen(own, "rb"));
  if (!f) {
    Error e = last_errno_error();
    ::close(own);
    return fail(std::move(e));
  }
  return read_image_size_of(std::move(f), format);
}

Result<Image> load_image(const fs::path& path) {
  ImageFormat format = VL_TRY(format_for(path));
  File f = VL_TRY(open_file(path));
  std::string bytes = VL_TRY(read_bytes(f.get(), 0));
  return decode_image(bytes, format);
}

Result<Image> decode_image(std::string_view bytes, ImageFormat format) {
  VL_TRY(check_content(bytes.substr(0, kMagicSize), format));
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("image file too large");
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> data(
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &comp, 0),
      stbi_image_free);
  if (!data) return fail("cannot decode the {} data: {}", format_name(format), stb_reason());
  Image img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.channels = comp;
  img.pixels.assign(data.get(), data.get() + std::size_t(w) * std::size_t(h) * comp);
  return img;
}

Result<std::string> encode_png(const Image& image) {
  if (image.channels < 1 || image.channels > 4) return fail("unsupported channel count");
  if (image.width == 0 || image.height == 0) return fail("empty image");
  if (image.width > INT_MAX / static_cast<std::uint32_t>(image.channels) || image.height > INT_MAX)
    return fail("image too large for PNG encoding");
  if (image.pixels.size() != std::size_t(image.width) * image.height * image.channels)
    return fail("pixel buffer does not match the image size");
  std::string out;
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
  };
  int stride = static_cast<int>(image.width) * image.channels;
  if (stbi_write_png_to_func(append, &out, static_cast<int>(image.width),
                             static_cast<int>(image.height), image.channels, image.pixels.data(),
                             stride) == 0)
    return fail("PNG encoder failed");
  return out;
}

ImageSize fit_within(ImageSize size, std::uint32_t max_edge) {
  if (size.width == 0 || size.height == 0 || std::max(size.width, size.height) <= max_edge)
    return size;
  double factor = std::min(static_cast<double>(max_edge) / size.width,
                           static_cast<double>(max_edge) / size.height);
  auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return {side(size.width), side(size.height)};
}

Image resize_lanczos3(const Image& in, ImageSize size) {
  const int ch = in.channels;
  // Colour is filtered premultiplied by alpha so that transparent pixels, whose colour is
  // arbitrary, do not bleed into their neighbours.
  const int alpha = (ch == 2 || ch == 4) ? ch - 1 : -1;
  const std::uint32_t sw = in.width, sh = in.height, dw = size.width, dh = size.height;
  Taps horizontal = make_taps(sw, dw), vertical = make_taps(sh, dh);

  auto src = [&](std::uint32_t x, std::uint32_t y, int c) -> float {
    const std::uint8_t* p = &in.pixels[(std::size_t(y) * sw + x) * ch];
    return alpha < 0 || c == alpha ? p[c] : p[c] * (p[alpha] / 255.0f);
  };
  Image out;
  out.width = dw, out.height = dh, out.channels = ch;
  out.pixels.resize(std::size_t(dw) * dh * ch);
  auto put = [&](std::uint32_t x, std::uint32_t y, const std::array<float, 4>& v) {
    std::uint8_t* p = &out.pixels[(std::size_t(y) * dw + x) * ch];
    float a = alpha < 0 ? 255.0f : std::clamp(v[alpha], 0.0f, 255.0f);
    for (int c = 0; c < ch; ++c) {
      float value = c == alpha ? a : (alpha < 0 ? v[c] : (a > 0 ? v[c] * 255.0f / a : 0.0f));
      p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
    }
  };

  // The intermediate keeps full float precision; take the order that keeps it smallest:
  // horizontal first leaves dw × sh samples, vertical first sw × dh.
  const bool horizontal_first = std::size_t(dw) * sh <= std::size_t(sw) * dh;
  const std::uint32_t tw = horizontal_first ? dw : sw;
  std::vector<float> tmp(std::size_t(tw) * (horizontal_first ? sh : dh) * ch);
  // (line, sample) of a pass to (x, y): the first pass runs along rows when horizontal_first,
  // the second pass along the other axis.
  auto xy = [](bool along_rows, std::uint32_t line, std::uint32_t k) {
    return along_rows ? std::pair{k, line} : std::pair{line, k};
  };
  resample_pass(
      horizontal_first ? sh : sw, horizontal_first ? horizontal : vertical, ch,
      [&](std::uint32_t line, std::uint32_t k, int c) {
        auto [x, y] = xy(horizontal_first, line, k);
        return src(x, y, c);
      },
      [&](std::uint32_t line, std::uint32_t i, const std::array<float, 4>& v) {
        auto [x, y] = xy(horizontal_first, line, i);
        std::copy_n(v.begin(), ch, &tmp[(std::size_t(y) * tw + x) * ch]);
      });
  resample_pass(
      horizontal_first ? dw : dh, horizontal_first ? vertical : horizontal, ch,
      [&](std::uint32_t line, std::uint32_t k, int c) {
        auto [x, y] = xy(!horizontal_first, line, k);
        return tmp[(std::size_t(y) * tw + x) * ch + c];
      },
      [&](std::uint32_t line, std::uint32_t i, const std::array<float, 4>& v) {
        auto [x, y] = xy(!horizontal_first, line, i);
        put(x, y, v);
      });
  return out;
}

Image scale_to_fit(Image image, std::uint32_t max_edge) {
  ImageSize target = fit_within(image.size(), max_edge);
  if (target == image.size()) return image;
  return resize_lanczos3(image, target);
}

}  // namespace vellumio::image
