// Image tools and vault information over images built in code: directory resolution, the
// listing, the scaled PNG parts of view_image with their skip reasons, and vault_info.
#include "mcp_core/tools_images.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp_core/tool_call_test.h"
#include "mcp_core/tools.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/image.h"
#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// An image whose left half is black and right half white, so scaling can be checked to keep
// the picture and not only the size.
image::Image two_tone(uint32_t width, uint32_t height, int channels) {
  // The pixel buffer starts empty and gets its size on the next line.
  image::Image img{width, height, channels, {}};
  // The width is widened first so that the whole product is computed in size_t, not in 32 bits.
  img.pixels.resize(size_t(width) * height * channels);
  // Rows are stored one after another with the channels of a pixel side by side, and every channel
  // gets the same value, the last one included. The split rounds down: at width 17 columns 0 to 7
  // are black and 8 to 16 white.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        img.pixels[(size_t(y) * width + x) * channels + c] = x < width / 2 ? 0 : 255;
  return img;
}

// The callers use one to four channels, so the tools meet grey and colour images, with and without
// alpha.
std::string png(uint32_t width, uint32_t height, int channels = 3) {
  return image::encode_png(two_tone(width, height, channels)).value();
}

std::string jpeg(uint32_t width, uint32_t height) {
  auto img = two_tone(width, height, 3);
  std::string out;
  // The writer hands over the file in pieces through a plain C callback. The lambda therefore
  // captures nothing and reaches the string through the context pointer.
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        // Appending matters, because one image can arrive in many calls.
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
      },
      &out, int(width), int(height), 3, img.pixels.data(), 90);
  return out;
}

// A 1 × 1 GIF (one black pixel), byte for byte.
const std::string kGif1x1(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    35);

// "RIFF" <size> "WEBP" and a VP8L chunk header giving 16 × 8: recognised, never decoded.
const std::string kWebp("RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x0f\xc0\x01\x00", 25);

using ImageToolsTest = testing::ToolCallTest;

TEST_F(ImageToolsTest, ResolvesDirectoriesInsideTheVaultOnly) {
  fs::create_directories(vault() / "folders/Work/Q3");
  fs::create_directories(vault() / "people");
  fs::create_directories(tmp_ / "outside");
  // The link sits inside the vault but leads out of it; the last bad case below asks for it by
  // name.
  fs::create_directory_symlink(tmp_ / "outside", vault() / "folders/link");
  const fs::path q3 = vault() / "folders/Work/Q3";
  struct Case {
    const char* dir;
    fs::path want;
  };
  // A directory may be given with or without "folders/". Outer spaces, outer slashes and doubled
  // slashes are dropped, and backslashes count as slashes, so " \Work\Q3 " is Work/Q3. What is
  // empty after that means the vault root.
  const Case ok[] = {
      {"Work/Q3", q3},           {"folders/Work/Q3", q3},
      {"/folders/Work/Q3/", q3}, {" \\Work\\Q3 ", q3},
      {"Work//Q3", q3},          {"", vault()},
      {" / ", vault()},          {"people", vault() / "people"},
  };
  for (const auto& c : ok) {
    auto r = resolve_image_dir(vault(), c.dir);
    ASSERT_TRUE(r) << c.dir << ": " << r.error().message();
    // Paths are compared by their text, so the result has to be spelled from the given vault root.
    EXPECT_EQ(*r, c.want) << c.dir;
  }
  struct Bad {
    const char* dir;
    const char* message;
  };
  // Dot segments and a drive prefix are refused by form, and the message shows the trimmed text,
  // as " ./Work" does. A link leading out gets the same answer as a name that does not exist.
  const Bad bad[] = {
      {"Work/../..", "invalid directory 'Work/../..'"},
      {" ./Work", "invalid directory './Work'"},
      {"C:\\Users", "invalid directory 'C:\\Users'"},
      {"Nope", "no such directory in the vault: 'Nope' (tried it as given and under folders/)"},
      {"link", "no such directory in the vault: 'link' (tried it as given and under folders/)"},
  };
  for (const auto& c : bad) {
    auto r = resolve_image_dir(vault(), c.dir);
    ASSERT_FALSE(r) << c.dir;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(ImageToolsTest, ListImagesNamesSizesAndBytesInByteOrder) {
  const fs::path dir = vault() / "folders/Work";
  // The extension is matched without regard to case, while the order is by bytes: "B" (0x42) comes
  // before "a" (0x61).
  write_file(dir / "B.PNG", png(40, 30));
  write_file(dir / "a.jpg", jpeg(17, 9));
  write_file(dir / "c.gif", kGif1x1);
  write_file(dir / "d.webp", kWebp);
  // A file with an image extension but unreadable content stays in the list, with width and height
  // 0.
  write_file(dir / "e.png", "not a png at all");
  write_file(dir / "notes.md", "# notes");
  // From here on come entries that must not be listed: a name that is nothing but an extension, a
  // folder named like an image and a link to a picture outside the vault.
  write_file(dir / ".png", png(2, 2));
  fs::create_directories(dir / "x.png");
  write_file(tmp_ / "outside.png", png(3, 3));
  fs::create_symlink(tmp_ / "outside.png", dir / "link.png");

  auto r = result("list_images", {{"dir", "folders/Work"}});
  EXPECT_EQ(r["dir"], "folders/Work");
  EXPECT_EQ(r["note"],
            "Use view_image with these filenames to actually look at one. That step asks the user "
            "for permission.");
  Json want = json::parse(R"([
      {"filename":"B.PNG","width":40,"height":30},
      {"filename":"a.jpg","width":17,"height":9},
      {"filename":"c.gif","width":1,"height":1},
      {"filename":"d.webp","width":0,"height":0},
      {"filename":"e.png","width":0,"height":0}])")
                  .value();
  // The encoded sizes depend on the encoders, so the expected byte counts are taken from the files
  // themselves.
  for (auto& entry : want)
    entry["bytes"] = fs::file_size(dir / entry["filename"].get<std::string>());
  EXPECT_EQ(r["images"], want);

  // An empty string is a valid directory, the vault root, which holds no images of its own here.
  // Only a missing value or one that is not a string counts as no directory.
  EXPECT_EQ(result("list_images", {{"dir", ""}})["images"], Json::array());
  EXPECT_EQ(error("list_images", Json::object()), "'dir' is required");
  EXPECT_EQ(error("list_images", {{"dir", 5}}), "'dir' is required");
  EXPECT_EQ(error("list_images", {{"dir", "a/../b"}}), "invalid directory 'a/../b'");
  // A vault root that does not exist cannot be listed: the system's text.
  auto missing = call_tool(tmp_ / "missing", tmp_ / "cache", "list_images", {{"dir", " "}});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message().empty());
}

TEST_F(ImageToolsTest, ViewImageScalesDownToFitAndKeepsSmallImages) {
  const fs::path dir = vault() / "folders/Shots";
  // The three large images also differ in channel count (1, 4 and 2), so scaling is tried on each
  // layout.
  write_file(dir / "big.png", png(4000, 3000, 1));
  write_file(dir / "wide.png", png(10000, 2, 4));
  write_file(dir / "edge.png", png(1568, 1568, 2));
  write_file(dir / "small.jpg", jpeg(100, 50));
  write_file(dir / "tiny.gif", kGif1x1);

  // Asks for the names in one call and compares each image part with its expected name and size.
  // Names and expectations must be in the same order, and at most three fit in a call.
  auto check = [&](std::vector<std::string> names,
                   std::vector<std::tuple<std::string, uint32_t, uint32_t>> want) {
    auto r = call("view_image", {{"dir", "Shots"}, {"filenames", names}});
    ASSERT_TRUE(r) << r.error().message();
    const Json& content = (*r)["content"];
    // The first part is the text summary, and one image part follows for each picture shown.
    ASSERT_EQ(content.size(), want.size() + 1);
    EXPECT_EQ(content[0]["type"], "text");
    Json summary = json::parse(content[0]["text"].get<std::string>()).value();
    EXPECT_EQ(summary["shown"], Json(names));
    EXPECT_EQ(summary["skipped"], Json::array());
    for (size_t i = 0; i < want.size(); ++i) {
      const Json& part = content[i + 1];
      auto [name, w, h] = want[i];
      EXPECT_EQ(part["type"], "image");
      EXPECT_EQ(part["mimeType"], "image/png");
      EXPECT_EQ(part["filename"], name);
      EXPECT_EQ(part["width"], w) << name;
      EXPECT_EQ(part["height"], h) << name;
      auto bytes = crypto::base64_decode(part["data"].get<std::string>());
      ASSERT_TRUE(bytes) << name;
      // Every part is decoded as PNG, also when the source was a JPEG or a GIF.
      auto decoded = image::decode_image(*bytes, image::ImageFormat::kPng);
      ASSERT_TRUE(decoded) << name;
      EXPECT_EQ(decoded->size(), (image::ImageSize{w, h})) << name;
      // The two samples are the first and last pixel of the top row. The wide margins, 64 and 192,
      // leave room for JPEG loss and for blending while scaling; a single pixel has no two sides
      // to compare.
      if (w > 1) {  // the picture survives: dark on the left, bright on the right
        EXPECT_LT(decoded->pixels[0], 64) << name;
        EXPECT_GT(decoded->pixels[(w - 1) * decoded->channels], 192) << name;
      }
    }
  };
  // The longer side is limited to 1568: 4000 × 3000 is scaled by 0.392 to 1568 × 1176. For 10000 ×
  // 2 the height would be about 0.31 and is kept at 1. An image exactly at the limit is unchanged.
  check({"big.png", "wide.png", "edge.png"},
        {{"big.png", 1568, 1176}, {"wide.png", 1568, 1}, {"edge.png", 1568, 1568}});
  // Images below the limit are never enlarged.
  check({"small.jpg", "tiny.gif"}, {{"small.jpg", 100, 50}, {"tiny.gif", 1, 1}});
}

TEST_F(ImageToolsTest, ViewImageSkipsWhatItCannotShow) {
  const fs::path dir = vault() / "folders/Shots";
  // This file exists, so "sub/ok.png" and its like are refused for the form of the name and not
  // because the picture is missing.
  write_file(dir / "ok.png", png(4, 4));
  write_file(dir / "d.webp", kWebp);
  // PNG data under a JPEG name: the extension decides which decoder is used, and the content has
  // to agree with it.
  write_file(dir / "fake.jpg", png(4, 4));
  write_file(dir / "notes.md", "text");
  fs::create_directories(dir / "sub.png");
  write_file(tmp_ / "outside.png", png(3, 3));
  fs::create_symlink(tmp_ / "outside.png", dir / "link.png");

  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"sub/ok.png", "not a plain filename"},
      {"..\\ok.png", "not a plain filename"},
      {"C:ok.png", "not a plain filename"},
      {" \t", "not a plain filename"},
      {"notes.md", "not an image in this directory"},
      {"missing.png", "not an image in this directory"},
      {"sub.png", "not an image in this directory"},
      {" ok.png", "not an image in this directory"},  // the name is taken untrimmed
      {"link.png", "not an image in this directory"},
      {"d.webp", "cannot decode image: WebP images are not supported"},
      {"fake.jpg", "cannot decode image: the file is not a JPEG image"},
  };
  // Each name is sent alone. A skipped image does not make the call fail: the answer is a success
  // holding only the summary with the reason.
  for (const auto& c : cases) {
    auto r = call("view_image", {{"dir", "folders/Shots"}, {"filenames", Json::array({c.name})}});
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ((*r)["content"].size(), 1u) << c.name;
    Json summary = json::parse((*r)["content"][0]["text"].get<std::string>()).value();
    // The whole object is compared, so an unexpected key such as "note" would fail as well.
    EXPECT_EQ(summary,
              (Json{{"dir", "folders/Shots"},
                    {"shown", Json::array()},
                    {"skipped", Json::array({Json{{"filename", c.name}, {"reason", c.reason}}})}}))
        << c.name;
  }
}

TEST_F(ImageToolsTest, ViewImageHandlesAtMostThreeNames) {
  const fs::path dir = vault() / "folders/Shots";
  for (const char* name : {"1.png", "2.png", "3.png", "4.png", "5.png"})
    write_file(dir / name, png(2, 2));

  // Only the first three names are handled. "nope.md" uses up one of the places, so "4.png" does
  // not move up, and the answer has three parts: the summary and two images.
  auto five = call("view_image",
                   {{"dir", "Shots"},
                    {"filenames", Json::array({"1.png", "nope.md", "3.png", "4.png", "5.png"})}});
  ASSERT_TRUE(five);
  EXPECT_EQ((*five)["content"].size(), 3u);
  // The summary is compared as text, which fixes its two-space indentation and its key order too.
  EXPECT_EQ((*five)["content"][0]["text"], R"({
  "dir": "Shots",
  "note": "Only the first 3 of 5 were shown. Call again for the rest if you genuinely need them.",
  "shown": [
    "1.png",
    "3.png"
  ],
  "skipped": [
    {
      "filename": "nope.md",
      "reason": "not an image in this directory"
    }
  ]
})");

  // Exactly three names are within the limit, so nothing was left out and no note is given.
  auto three = result("view_image",
                      {{"dir", "Shots"}, {"filenames", Json::array({"1.png", "2.png", "3.png"})}});
  EXPECT_FALSE(three.contains("note"));
  // Elements that are not strings are ignored and not counted.
  auto mixed =
      result("view_image", {{"dir", "Shots"}, {"filenames", Json::array({42, "2.png", nullptr})}});
  EXPECT_EQ(mixed["shown"], Json::array({"2.png"}));
  EXPECT_FALSE(mixed.contains("note"));

  // An array without any string counts as empty, which has its own message; a missing value or a
  // bare string is reported as not being an array.
  EXPECT_EQ(error("view_image", {{"dir", "Shots"}, {"filenames", Json::array({42})}}),
            "'filenames' is empty \u2014 name the images to look at");
  EXPECT_EQ(error("view_image", {{"dir", "Shots"}, {"filenames", "1.png"}}),
            "'filenames' is required and must be an array");
  EXPECT_EQ(error("view_image", {{"dir", "Shots"}}),
            "'filenames' is required and must be an array");
  EXPECT_EQ(error("view_image", {{"filenames", Json::array({"1.png"})}}), "'dir' is required");
  EXPECT_EQ(error("view_image", {{"dir", "Nope"}, {"filenames", Json::array({"1.png"})}}),
            "no such directory in the vault: 'Nope' (tried it as given and under folders/)");
}

// "folders" may be a link to another disk: the pictures pasted into its pages are listed and
// shown, by folder id and by page directory; one that is a link leading out of it is not.
TEST_F(ImageToolsTest, ImagesBehindALinkedFoldersFolder) {
  const fs::path disk = tmp_ / "disk/folders";
  write_file(disk / "Work/shot.png", png(40, 30));
  write_file(tmp_ / "outside.png", png(3, 3));
  fs::create_symlink(tmp_ / "outside.png", disk / "Work/link.png");
  // Only the vault root is created, because "folders" itself has to be free for the link.
  fs::create_directories(vault());
  fs::create_directory_symlink(disk, vault() / "folders");

  // Both spellings must lead through the link to the same folder and list only the real picture.
  for (const char* dir : {"Work", "folders/Work"}) {
    auto listed = result("list_images", {{"dir", dir}});
    ASSERT_EQ(listed["images"].size(), 1u) << dir << " " << listed.dump();
    EXPECT_EQ(listed["images"][0]["filename"], "shot.png");
    EXPECT_EQ(listed["images"][0]["width"], 40);
  }
  auto r = call("view_image", {{"dir", "Work"}, {"filenames", {"shot.png", "link.png"}}});
  ASSERT_TRUE(r) << r.error().message();
  // The summary and one image: the second name is skipped without spoiling the first.
  ASSERT_EQ((*r)["content"].size(), 2u);
  EXPECT_EQ((*r)["content"][1]["width"], 40);
  Json summary = json::parse((*r)["content"][0]["text"].get<std::string>()).value();
  EXPECT_EQ(summary["shown"], Json::array({"shot.png"}));
  // The linked folder is accepted as part of the vault, but a link inside it is still followed and
  // refused when its target lies outside that folder.
  EXPECT_EQ(summary["skipped"][0]["reason"], "not an image in this directory");
}

TEST_F(ImageToolsTest, VaultInfoAnswersForAnyRoot) {
  // The cache path is fixed and merely echoed in the answer, so only the vault root varies between
  // the calls.
  auto info = [&](const fs::path& vault_root) {
    auto r = call_tool(vault_root, "/c/cache", "vault_info", Json::object());
    return json::parse((*r)["content"][0]["text"].get<std::string>()).value();
  };
  fs::create_directories(vault());
  EXPECT_EQ(info(vault()), (Json{{"app_version", "1.11.16"},
                                 {"cache_root", "/c/cache"},
                                 {"exists", true},
                                 {"vault_root", vault().string()}}));
  // A missing root is an answer with "exists" false, not an error.
  EXPECT_EQ(info(tmp_ / "missing")["exists"], false);
  write_file(tmp_ / "file", "x");
  // Existing on disk is not enough: a plain file is no vault root, while a link to a folder is
  // followed and counts.
  EXPECT_EQ(info(tmp_ / "file")["exists"], false);
  fs::create_directory_symlink(vault(), tmp_ / "link");
  EXPECT_EQ(info(tmp_ / "link")["exists"], true);
  // A path may hold any bytes, but JSON text must be valid UTF-8. The lone 0xFF is therefore
  // replaced by U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(info(fs::path("/tmp/\xFF"))["vault_root"], "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellumio::mcp_core
