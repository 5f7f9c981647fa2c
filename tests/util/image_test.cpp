/*
 * Checks the way of a picture from file name to pixels: choosing a format by extension, fitting a
 * size to the bound, resampling, PNG coding and loading from disk. The helpers build pictures in
 * memory as interleaved bytes, row by row, and turn them into PNG, JPEG or GIF data. Tests that
 * need files write that data into a temporary directory and read it back through load_image and
 * read_image_size. Expected values follow from the synthetic patterns, so no sample pictures are
 * needed.
 */
#include "util/image.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vellumio::image {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Calls pixel(x, y, c) with the channel running fastest, then x, then y, which is the byte order
// at() computes its index for.
Image make_image(std::uint32_t w, std::uint32_t h, int channels, auto pixel) {
  Image img{w, h, channels, {}};
  // Widening w first makes the whole product std::size_t, so it does not wrap at 32 bits.
  img.pixels.reserve(std::size_t(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) img.pixels.push_back(pixel(x, y, c));
  return img;
}

// The length of colour sets the channel count: {10, 200, 30} gives three channels. The lambda may
// borrow colour because make_image has finished calling it before flat returns.
Image flat(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> colour) {
  return make_image(w, h, static_cast<int>(colour.size()),
                    [&](std::uint32_t, std::uint32_t, int c) { return colour[c]; });
}

// In a 16-pixel-wide image with 3 channels, at(img, 8, 4, 1) reads index (4 * 16 + 8) * 3 + 1 =
// 217. Coordinates must lie inside the image.
std::uint8_t at(const Image& img, std::uint32_t x, std::uint32_t y, int c) {
  return img.pixels[(std::size_t(y) * img.width + x) * img.channels + c];
}

// A failed encode is recorded as a test failure and yields an empty string, so the caller carries
// on without touching a missing value.
std::string png_bytes(const Image& img) {
  auto png = encode_png(img);
  EXPECT_TRUE(png) << png.error().full_message();
  return png.value_or("");
}

std::string jpeg_bytes(const Image& img) {
  std::string out;
  // stb takes a plain function pointer, so the lambda captures nothing and gets the output string
  // through ctx. It appends because the data may arrive in several pieces.
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
  };
  EXPECT_NE(stbi_write_jpg_to_func(append, &out, img.width, img.height, img.channels,
                                   img.pixels.data(), 95),
            0);
  return out;
}

// A GIF with a four-colour palette whose LZW stream holds only literal codes: a clear code
// before every second literal keeps every code three bits wide.
std::string gif_bytes(std::uint16_t w, std::uint16_t h, const std::vector<std::uint8_t>& indices,
                      const std::array<std::array<std::uint8_t, 3>, 4>& palette) {
  // GIF stores 16-bit numbers low byte first: 0x0102 becomes 02 01.
  auto le16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  std::string g = "GIF89a";
  le16(g, w);
  le16(g, h);
  g += std::string("\x81\x00\x00", 3);  // global palette of 4 entries
  for (auto& rgb : palette)
    for (auto v : rgb) g.push_back(static_cast<char>(v));
  // The image descriptor places the picture at 0,0 over the full canvas, with no palette of its
  // own and no interlacing.
  g.push_back(',');
  le16(g, 0);
  le16(g, 0);
  le16(g, w);
  le16(g, h);
  g.push_back('\0');
  // With size 2, codes 0 to 3 are palette indices, 4 clears the table and 5 ends the stream, so
  // indices must stay below 4.
  g.push_back('\2');  // LZW minimum code size

  std::string data;
  std::uint32_t bits = 0, nbits = 0;
  // Packs codes from the low bit up. Codes 4, 0, 1 give 4 | 0 << 3 | 1 << 6 = 0x44: nine bits are
  // waiting after the third, so one byte goes out and one bit stays.
  auto emit = [&](unsigned code) {
    bits |= code << nbits;
    nbits += 3;
    while (nbits >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8, nbits -= 8;
    }
  };
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i % 2 == 0) emit(4);  // clear
    emit(indices[i]);
  }
  emit(5);  // end of information
  // Six indices make ten codes with the clears and the end code, or 30 bits: three whole bytes,
  // and six bits that need this last one.
  if (nbits > 0) data.push_back(static_cast<char>(bits & 0xFF));
  // A one-byte length leads each block, hence the limit of 255.
  for (std::size_t i = 0; i < data.size(); i += 255) {
    auto block = data.substr(i, 255);
    g.push_back(static_cast<char>(block.size()));
    g += block;
  }
  // A zero-length block closes the image data and ';' the file; the length argument keeps the
  // leading zero byte.
  g += std::string("\0;", 2);
  return g;
}

// Only the text after the last dot counts, in either letter case, and a name that is nothing but
// ".png" has no extension. WebP and AVIF count as image names here although load_image refuses
// them.
TEST(ImageFileName, ExtensionRules) {
  struct Case {
    std::string name;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"a.png", ImageFormat::kPng},   {"B.PNG", ImageFormat::kPng},
      {"c.Jpg", ImageFormat::kJpeg},  {"d.jpeg", ImageFormat::kJpeg},
      {"e.gif", ImageFormat::kGif},   {"f.webp", ImageFormat::kWebp},
      {"g.AVIF", ImageFormat::kAvif}, {"dir/x.tar.png", ImageFormat::kPng},
      {".png", std::nullopt},         {"x.", std::nullopt},
      {"notes.md", std::nullopt},     {"png", std::nullopt},
      {"x.png.zip", std::nullopt},    {"x.pn\xFF", std::nullopt},
      {"x.bmp", std::nullopt},        {"x.pngx", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_from_file_name(c.name), c.format) << c.name;
    EXPECT_EQ(is_image_file_name(c.name), c.format.has_value()) << c.name;
  }
}

// The longer edge goes to 1568 and the other follows: 3000 * 1568 / 4000 = 1176. For 10000x2 the
// short edge would be 0.31 and is held at 1; for 3136x5 it is 2.5 and rounds up to 3. Sizes within
// the bound are not enlarged.
TEST(FitWithin, KeepsAspectAndRoundsToAtLeastOnePixel) {
  struct Case {
    ImageSize in, out;
  } cases[] = {
      {{4000, 3000}, {1568, 1176}}, {{3000, 4000}, {1176, 1568}}, {{10000, 2}, {1568, 1}},
      {{2, 10000}, {1, 1568}},      {{1568, 1568}, {1568, 1568}}, {{1569, 1569}, {1568, 1568}},
      {{100, 50}, {100, 50}},       {{1569, 10}, {1568, 10}},     {{3136, 5}, {1568, 3}},
  };
  for (const auto& c : cases) {
    ImageSize got = fit_within(c.in, kMaxViewEdge);
    EXPECT_EQ(got, c.out) << c.in.width << "x" << c.in.height << " -> " << got.width << "x"
                          << got.height;
  }
}

TEST(ScaleToFit, LargeImagesComeBackAtTheBoundThroughPng) {
  TempDir tmp;
  struct Case {
    ImageSize in, out;
  } cases[] = {{{4000, 3000}, {1568, 1176}}, {{10000, 2}, {1568, 1}}};
  for (const auto& c : cases) {
    // Squares of 50 pixels alternate between 200 and 40, so the picture has structure but stays
    // cheap to compress.
    Image src =
        make_image(c.in.width, c.in.height, 1, [](std::uint32_t x, std::uint32_t y, int ch) {
          return static_cast<std::uint8_t>((x / 50 + y / 50 + ch) % 2 ? 200 : 40);
        });
    fs::path file = tmp / "big.png";
    write_file(file, png_bytes(src));
    auto loaded = load_image(file);
    ASSERT_TRUE(loaded) << loaded.error().full_message();
    Image scaled = scale_to_fit(std::move(*loaded));
    EXPECT_EQ(scaled.size(), c.out);
    EXPECT_EQ(scaled.channels, 1);
    auto back = decode_image(png_bytes(scaled), ImageFormat::kPng);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), c.out);
  }
}

// An edge of exactly 1568 still counts as within the bound, and equal bytes show that no
// resampling took place.
TEST(ScaleToFit, ImagesWithinTheBoundAreSentAsTheyAre) {
  for (ImageSize s : {ImageSize{1568, 1568}, ImageSize{100, 50}}) {
    Image src = make_image(s.width, s.height, 4, [](std::uint32_t x, std::uint32_t y, int c) {
      return static_cast<std::uint8_t>(x * 7 + y * 3 + c);
    });
    Image out = scale_to_fit(src);
    EXPECT_EQ(out.size(), s);
    EXPECT_EQ(out.pixels, src.pixels);
  }
}

// An output pixel is a weighted mean of equal values, so it matches exactly only if the weights
// sum to one after rounding. The sizes cover shrinking, a single pixel, one collapsed axis and
// enlarging.
TEST(ResizeLanczos3, FlatColourStaysExactlyFlat) {
  for (ImageSize to :
       {ImageSize{97, 61}, ImageSize{1, 1}, ImageSize{300, 1}, ImageSize{450, 333}}) {
    Image out = resize_lanczos3(flat(300, 200, {10, 200, 30}), to);
    ASSERT_EQ(out.size(), to);
    ASSERT_EQ(out.pixels.size(), std::size_t(to.width) * to.height * 3);
    for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
      ASSERT_EQ(out.pixels[i], 10);
      ASSERT_EQ(out.pixels[i + 1], 200);
      ASSERT_EQ(out.pixels[i + 2], 30);
    }
  }
}

TEST(ResizeLanczos3, FollowsARampAwayFromTheEdges) {
  // Along rows and along columns (the passes then run in the other order).
  for (bool along_rows : {true, false}) {
    std::uint32_t w = along_rows ? 256 : 8, h = along_rows ? 8 : 256;
    Image ramp = make_image(w, h, 1, [&](std::uint32_t x, std::uint32_t y, int) {
      return static_cast<std::uint8_t>(along_rows ? x : y);
    });
    // The kernel reaches three output pixels to each side, here 12 source pixels, so the loop
    // leaves out four output pixels at both ends, where it could run past the image.
    Image out = resize_lanczos3(ramp, along_rows ? ImageSize{64, 8} : ImageSize{8, 64});
    // Output pixel i covers source pixels 4i..4i+3, whose mean is 4i + 1.5.
    for (std::uint32_t i = 4; i < 60; ++i)
      EXPECT_NEAR(along_rows ? at(out, i, 4, 0) : at(out, 4, i, 0), 4 * i + 1.5, 1.0) << i;
  }
}

TEST(ResizeLanczos3, FiltersDetailTheSmallerImageCannotHold) {
  // A one-pixel checkerboard halves to mid grey; point sampling would give black or white.
  Image board = make_image(200, 200, 1, [](std::uint32_t x, std::uint32_t y, int) {
    return static_cast<std::uint8_t>((x + y) % 2 ? 255 : 0);
  });
  Image out = resize_lanczos3(board, {100, 100});
  // The odd step makes the samples alternate between even and odd coordinates, and the margin of 5
  // keeps edge effects out.
  for (std::uint32_t y = 5; y < 95; y += 7)
    for (std::uint32_t x = 5; x < 95; x += 7) EXPECT_NEAR(at(out, x, y, 0), 127.5, 3.0);
}

// Averaging colour without regard to alpha would mix the invisible red into the pixels around the
// seam, which falls at output x = 32 / 4 = 8.
TEST(ResizeLanczos3, TransparentColourDoesNotBleed) {
  // Left half: fully transparent red; right half: opaque green.
  Image img = make_image(64, 16, 4, [](std::uint32_t x, std::uint32_t, int c) {
    static constexpr std::uint8_t kLeft[] = {255, 0, 0, 0}, kRight[] = {0, 255, 0, 255};
    return x < 32 ? kLeft[c] : kRight[c];
  });
  Image out = resize_lanczos3(img, {16, 4});
  for (std::uint32_t x = 0; x < 16; ++x) {
    // A fully transparent pixel has no visible colour to check.
    if (at(out, x, 2, 3) == 0) continue;
    EXPECT_EQ(at(out, x, 2, 0), 0) << x;
    EXPECT_GT(at(out, x, 2, 1), 200) << x;
  }
  // Output pixel 2 covers source columns 8 to 11 and pixel 13 covers 52 to 55, both too far from
  // column 32 for the filter to mix the halves, so alpha must be exact.
  EXPECT_EQ(at(out, 2, 2, 3), 0);
  EXPECT_EQ(at(out, 13, 2, 3), 255);
}

// Rows of 13, 26 and 39 bytes for one to three channels are no multiple of four, so stray row
// padding would show up in the comparison.
TEST(PngCodec, RoundTripsEveryChannelLayout) {
  for (int channels = 1; channels <= 4; ++channels) {
    Image img = make_image(13, 7, channels, [](std::uint32_t x, std::uint32_t y, int c) {
      return static_cast<std::uint8_t>(x * 19 + y * 31 + c * 57);
    });
    std::string png = png_bytes(img);
    ASSERT_TRUE(png.starts_with("\x89PNG"));
    auto back = decode_image(png, ImageFormat::kPng);
    ASSERT_TRUE(back) << back.error().full_message();
    EXPECT_EQ(back->size(), img.size());
    EXPECT_EQ(back->channels, channels);
    EXPECT_EQ(back->pixels, img.pixels);
  }
}

TEST(PngCodec, RefusesImagesItCannotEncode) {
  Image bad = flat(4, 4, {1, 2, 3});
  // Leaves 47 bytes where 4 * 4 * 3 = 48 are needed.
  bad.pixels.pop_back();
  EXPECT_FALSE(encode_png(bad));
  // The buffer has the right 2 * 2 * 5 = 20 bytes, so the channel count is the only reason to
  // refuse.
  EXPECT_FALSE(encode_png(Image{2, 2, 5, std::vector<std::uint8_t>(20)}));
  EXPECT_FALSE(encode_png(Image{0, 0, 3, {}}));
}

TEST(LoadImage, DecodesPngJpegAndGifFromFiles) {
  TempDir tmp;
  write_file(tmp / "a.PNG", png_bytes(flat(5, 3, {9, 8, 7, 255})));
  write_file(tmp / "b.jpeg", jpeg_bytes(flat(16, 8, {200, 100, 50})));
  // The indices fill rows of three, so palette entry 1 lands at (1, 0), entry 2 at (2, 0) and
  // entry 3 at (0, 1).
  write_file(tmp / "c.gif", gif_bytes(3, 2, {0, 1, 2, 3, 2, 1},
                                      {{{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}}));

  auto png = load_image(tmp / "a.PNG");
  ASSERT_TRUE(png) << png.error().full_message();
  EXPECT_EQ(png->size(), (ImageSize{5, 3}));
  EXPECT_EQ(png->channels, 4);

  auto jpeg = load_image(tmp / "b.jpeg");
  ASSERT_TRUE(jpeg) << jpeg.error().full_message();
  EXPECT_EQ(jpeg->size(), (ImageSize{16, 8}));
  EXPECT_EQ(jpeg->channels, 3);
  // JPEG is lossy, so colours are compared with a tolerance, at a point inside the flat area.
  EXPECT_NEAR(at(*jpeg, 8, 4, 0), 200, 4);
  EXPECT_NEAR(at(*jpeg, 8, 4, 1), 100, 4);
  EXPECT_NEAR(at(*jpeg, 8, 4, 2), 50, 4);

  auto gif = load_image(tmp / "c.gif");
  ASSERT_TRUE(gif) << gif.error().full_message();
  EXPECT_EQ(gif->size(), (ImageSize{3, 2}));
  // Either RGB or RGBA is accepted for a GIF.
  ASSERT_GE(gif->channels, 3);
  EXPECT_EQ(at(*gif, 1, 0, 0), 255);  // palette 1: red
  EXPECT_EQ(at(*gif, 2, 0, 1), 255);  // palette 2: green
  EXPECT_EQ(at(*gif, 0, 1, 2), 255);  // palette 3: blue
  EXPECT_EQ(at(*gif, 0, 0, 0), 0);

  for (const char* name : {"a.PNG", "b.jpeg", "c.gif"}) {
    auto size = read_image_size(tmp / name);
    ASSERT_TRUE(size) << name << ": " << size.error().full_message();
  }
  EXPECT_EQ(read_image_size(tmp / "b.jpeg"), (ImageSize{16, 8}));
  EXPECT_EQ(read_image_size(tmp / "c.gif"), (ImageSize{3, 2}));
}

TEST(ReadImageSize, ReadsOnlyTheHeader) {
  TempDir tmp;
  // The cut at 33 bytes keeps 8 of signature and 25 of IHDR: length 4, type 4, data 13, checksum
  // 4.
  std::string png = png_bytes(flat(640, 480, {1, 2, 3}));
  // Signature and IHDR chunk, without any pixel data.
  write_file(tmp / "cut.png", png.substr(0, 33));
  EXPECT_EQ(read_image_size(tmp / "cut.png"), (ImageSize{640, 480}));
  auto full = load_image(tmp / "cut.png");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().full_message().starts_with("cannot decode the PNG data: "))
      << full.error().full_message();
}

TEST(LoadImage, FormatMustMatchTheExtension) {
  TempDir tmp;
  std::string png = png_bytes(flat(4, 4, {1, 2, 3}));
  // The binary contents carry explicit lengths because they contain zero bytes. The AVIF literal
  // is split after \x1c, since a following f would be read as one more hex digit.
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  } cases[] = {
      {"png-inside.jpg", png, "the file is not a JPEG image"},
      {"png-inside.gif", png, "the file is not a GIF image"},
      {"text.png", "just text", "the file is not a PNG image"},
      {"empty.png", "", "the file is not a PNG image"},
      {"photo.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP images are not supported"},
      {"photo.avif",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       "AVIF images are not supported"},
      {"notes.md", "# x", "not an image file name: notes.md"},
  };
  for (const auto& c : cases) {
    write_file(tmp / c.name, c.content);
    auto img = load_image(tmp / c.name);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error().full_message(), c.error) << c.name;
    // The size reader must refuse with the same message as the full loader.
    auto size = read_image_size(tmp / c.name);
    ASSERT_FALSE(size) << c.name;
    EXPECT_EQ(size.error().full_message(), c.error) << c.name;
  }
}

TEST(LoadImage, CorruptOrUnreadableFilesFail) {
  TempDir tmp;
  std::string png = png_bytes(flat(8, 8, {5, 5, 5}));
  std::string corrupt = png;
  // The signature, chunk length and chunk type take 16 bytes, then width and height take four
  // each.
  for (std::size_t i = 16; i < 24; ++i) corrupt[i] = 0;  // width and height 0 in IHDR
  write_file(tmp / "zero.png", corrupt);
  // A directory passes the name check, so the failure has to come from reading it.
  fs::create_directory(tmp / "folder.png");

  EXPECT_FALSE(read_image_size(tmp / "zero.png"));
  EXPECT_FALSE(load_image(tmp / "zero.png"));
  EXPECT_FALSE(read_image_size(tmp / "missing.png"));
  EXPECT_FALSE(load_image(tmp / "missing.png"));
  EXPECT_FALSE(read_image_size(tmp / "folder.png"));
  EXPECT_FALSE(load_image(tmp / "folder.png"));
}

}  // namespace
}  // namespace vellumio::image
