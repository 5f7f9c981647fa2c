// Page assets and the cover gallery through the real program's headless shell; downloads come
// from a loopback stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::raw_answer;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request_line;
using vellumio::testing::ScriptedResponse;

// Adds to the vault fixture the "Projects" folder used as the target and a way to send a list of
// commands whose ids follow their position.
class PageAssetsProgram : public testing::VaultProgramTest {
 protected:
  fs::path projects() const { return folders() / "Projects"; }
  // A set makes the order of the directory listing irrelevant. Temporary files would show up here
  // too, so an exact comparison also proves that none were left.
  std::set<std::string> files_in_projects() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(projects())) out.insert(e.path().filename());
    return out;
  }
  // Runs the requests one after the other, each once the previous one is answered.
  vellumio::testing::HeadlessRun converse(const std::vector<std::pair<std::string, json>>& cmds) {
    std::vector<HeadlessProgram::Step> steps;
    for (size_t i = 0; i < cmds.size(); ++i) {
      // Ids start at 1, so answer(n) belongs to the n-th command in the list.
      const int id = static_cast<int>(i) + 1;
      steps.push_back({request_line(id, cmds[i].first, cmds[i].second), answered(id)});
    }
    return program_.converse(steps);
  }
};

// Two uploads succeed and three are refused, each for a different reason. The folder is compared
// at the end to show that the refused ones stored nothing.
TEST_F(PageAssetsProgram, UploadStoresTheBytesAndAnswersTheSnippet) {
  // The folder is created first because an upload into a folder missing on disk is refused, as
  // "Nowhere" shows.
  fs::create_directories(projects());
  // The length is given because the text contains a zero byte, where a plain string literal would
  // end. It has the eight bytes of the PNG signature plus 0x00 and 0xff.
  const std::string png("\x89PNG\r\n\x1a\n\x00\xff", 10);
  json bytes = json::array();
  // Going through unsigned char keeps 0x89 at 137. A signed char would send it as -119.
  for (unsigned char c : png) bytes.push_back(c);
  auto run = converse({
      {"upload_page_asset",
       {{"folderId", "Projects"}, {"filename", "photo.PNG"}, {"bytes", bytes}}},
      {"upload_page_asset",
       {{"folderId", "Projects"}, {"filename", "photo.png"}, {"bytes", bytes}}},
      {"upload_page_asset",
       {{"folderId", "Projects"}, {"filename", "setup.EXE"}, {"bytes", bytes}}},
      {"upload_page_asset", {{"folderId", "Nowhere"}, {"filename", "a.png"}, {"bytes", bytes}}},
      {"upload_page_asset",
       {{"folderId", "Projects"}, {"filename", "a.png"}, {"bytes", json::array()}}},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(raw_answer(run, 1), R"({"filename":"photo.png","relative_path":"./photo.png",)"
                                R"("vault_path":"folders/Projects/photo.png","kind":"image",)"
                                R"x("markdown":"![photo](./photo.png)"})x");
  // "photo.PNG" was stored with its extension in lower case, so "photo.png" is already taken and
  // the second upload gets a number.
  EXPECT_EQ(run.answer(2)["ok"]["filename"], "photo-1.png");
  // The extension is put in lower case before it is judged, so "EXE" is refused as "exe".
  EXPECT_EQ(run.answer(3)["err"], "extension 'exe' is not permitted");
  EXPECT_EQ(run.answer(4)["err"], "folder 'Nowhere' does not exist on disk");
  EXPECT_EQ(run.answer(5)["err"], "uploaded payload is empty");
  EXPECT_EQ(read_file(projects() / "photo.png"), png);
  EXPECT_EQ(files_in_projects(), (std::set<std::string>{"photo.png", "photo-1.png"}));
}

TEST_F(PageAssetsProgram, DownloadsMediaAndRefusesTheRest) {
  fs::create_directories(projects());
  constexpr size_t kMiB = size_t{1} << 20;
  HttpStandIn server;
  server.set_handler([](const RecordedRequest& r) {
    // Builds a response with the given type and body, and puts any further headers after
    // Content-Type.
    auto media = [](std::string type, std::string body, vellumio::testing::HeaderList extra = {}) {
      ScriptedResponse resp;
      resp.headers = {{"Content-Type", std::move(type)}};
      for (auto& h : extra) resp.headers.push_back(std::move(h));
      resp.body = std::move(body);
      return resp;
    };
    const std::string path = r.path();
    // The path has no extension, so the stored name comes from the Content-Disposition header.
    if (path == "/shot")
      return media("image/png", "shot-bytes",
                   {{"Content-Disposition", R"(attachment; filename="shot.png")"}});
    // The path arrives still encoded. The stored name is decoded, its blank becomes an underscore
    // and its extension is put in lower case.
    if (path == "/img/Sunset%20Beach.JPG") return media("image/jpeg", "sunset");
    // "render" has no extension and no header names the file, so a name is made from the time. The
    // type gives the extension: webp is known, while tiff falls back to "bin".
    if (path == "/render") return media(r.query() == "as=webp" ? "image/webp" : "image/tiff", "r");
    if (path == "/page") return media("text/html; charset=utf-8", "<html></html>");
    // The media type alone would be accepted, but the name in the header ends in "exe" and the
    // download is refused for that.
    if (path == "/report")
      return media("image/png", "MZ", {{"Content-Disposition", "attachment; filename=report.exe"}});
    if (path == "/empty") return media("image/png", "");
    if (path == "/endless" || path == "/declared") {
      // 64 MiB, far more than the cap and than the socket buffers hold.
      ScriptedResponse resp = media("image/png", "");
      resp.generated_bytes = 64 * kMiB;
      // Without a declared length the cap can only act on the bytes received. With one, the size
      // is known before the body is read.
      resp.undeclared_length = path == "/endless";
      return resp;
    }
    return ScriptedResponse::text(404, "no such thing");
  });

  auto dl = [](std::string url) {
    return std::pair<std::string, json>{"download_url_asset",
                                        {{"folderId", "Projects"}, {"url", std::move(url)}}};
  };
  // The times taken before and after the session enclose the time that goes into the "pasted-"
  // names.
  const auto before = std::chrono::system_clock::now();
  auto run = converse({
      dl(server.url("/shot")),
      dl(server.url("/img/Sunset%20Beach.JPG")),
      dl(server.url("/render?as=webp")),
      dl(server.url("/render?as=tiff")),
      dl(server.url("/page")),
      dl(server.url("/report")),
      dl(server.url("/missing")),
      dl(server.url("/endless")),
      dl(server.url("/declared")),
      dl(server.url("/empty")),
      dl("ftp://127.0.0.1/x.png"),
      dl("img.png"),
      {"download_url_asset", {{"folderId", "../up"}, {"url", server.url("/shot")}}},
  });
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(raw_answer(run, 1), R"({"filename":"shot.png","relative_path":"./shot.png",)"
                                R"("vault_path":"folders/Projects/shot.png","kind":"image",)"
                                R"x("markdown":"![shot](./shot.png)"})x");
  EXPECT_EQ(run.answer(2)["ok"]["filename"], "Sunset_Beach.jpg");

  // Reads the milliseconds out of a made-up name, or returns -1, which then fails the lower bound.
  // For "pasted-1767225600000.webp" the length is 25; taking off 7 for the start and 5 for ".webp"
  // leaves the 13 digits.
  auto pasted_ms = [&](const json& answer, std::string_view ext) -> long long {
    std::string name = answer["ok"]["filename"];
    const std::string tail = "." + std::string(ext);
    if (!name.starts_with("pasted-") || !name.ends_with(tail)) return -1;
    return std::stoll(name.substr(7, name.size() - 7 - tail.size()));
  };
  // Both bounds are cut to whole milliseconds like the name, so a file made in the same
  // millisecond as a bound still passes.
  auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  const long long webp = pasted_ms(run.answer(3), "webp");
  EXPECT_GE(webp, ms(before));
  EXPECT_LE(webp, ms(after));
  EXPECT_GE(pasted_ms(run.answer(4), "bin"), ms(before)) << run.answer(4);
  EXPECT_EQ(run.answer(4)["ok"]["kind"], "other");
  // A file of kind "other" gets a plain link with its full name, without the "!" and the shortened
  // label of an image.
  EXPECT_EQ(run.answer(4)["ok"]["markdown"],
            "[" + run.answer(4)["ok"]["filename"].get<std::string>() + "](./" +
                run.answer(4)["ok"]["filename"].get<std::string>() + ")");

  // The message shows the type without its charset parameter.
  EXPECT_EQ(run.answer(5)["err"],
            "refusing to download non-media content-type 'text/html' from " + server.url("/page"));
  EXPECT_EQ(run.answer(6)["err"], "extension 'exe' is not permitted");
  EXPECT_EQ(run.answer(7)["err"], "fetch " + server.url("/missing") + ": HTTP 404 Not Found");
  const std::string endless = run.answer(8)["err"];
  const std::string endless_start = "asset at " + server.url("/endless") + " exceeds 25 MB cap (";
  ASSERT_TRUE(endless.starts_with(endless_start)) << endless;
  // stoll stops at the first character that is not a digit, so it reads just the byte count after
  // the bracket. The exact number depends on how the data arrives, hence a range: above 25 * 1024
  // * 1024 = 26214400 and less than 1 MiB over it.
  const long long received = std::stoll(endless.substr(endless_start.size()));
  EXPECT_GT(received, 26214400);
  EXPECT_LT(received, 26214400 + 1024 * 1024);  // stopped within one read of the cap
  // Here the number is the declared length, 64 * 1048576 = 67108864, so it can be compared
  // exactly.
  EXPECT_EQ(run.answer(9)["err"],
            "asset at " + server.url("/declared") + " exceeds 25 MB cap (67108864 bytes)");
  EXPECT_EQ(run.answer(10)["err"], "downloaded body from " + server.url("/empty") + " is empty");
  EXPECT_EQ(run.answer(11)["err"], "scheme 'ftp' is not permitted; need http(s)");
  EXPECT_EQ(run.answer(12)["err"], "invalid url 'img.png': relative URL without a base");
  EXPECT_EQ(run.answer(13)["err"], "resolve folder '../up': invalid folder_id: ../up");

  // Both oversized bodies were cut off by the client, long before their end (the stand-in
  // learns it at its next write).
  for (int i = 0; i < 100 && server.bodies_cut_short() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The client has to close the connection early for both. Reading to the end and refusing
  // afterwards would leave this count at zero.
  EXPECT_EQ(server.bodies_cut_short(), 2u);
  // Only the four stored downloads are in the folder: nothing of the refused ones, no
  // temporary left behind.
  const auto files = files_in_projects();
  // The other two are the "pasted-" files, whose names depend on the time.
  EXPECT_EQ(files.size(), 4u);
  EXPECT_TRUE(files.contains("shot.png") && files.contains("Sunset_Beach.jpg"));
  EXPECT_EQ(read_file(projects() / "shot.png"), "shot-bytes");
  EXPECT_EQ(read_file(projects() / "Sunset_Beach.jpg"), "sunset");
  // The ftp and invalid URLs never reached the network; the folder is judged once the body
  // is in.
  EXPECT_EQ(server.request_count(), 11u);
}

// Resolving works on the path text. Two dots in a row are refused even inside a file name, as are
// absolute paths and those that start with backslashes.
TEST_F(PageAssetsProgram, ResolvesVaultAssetPaths) {
  auto run = converse({
      {"resolve_vault_asset", {{"vaultPath", "a..b.png"}}},
      {"resolve_vault_asset", {{"vaultPath", "/abs/x.png"}}},
      {"resolve_vault_asset", {{"vaultPath", "\\\\share\\x"}}},
      {"resolve_vault_asset", {{"vaultPath", "folders/Projects/missing.png"}}},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "resolve asset: invalid asset path: a..b.png");
  EXPECT_EQ(run.answer(2)["err"], "resolve asset: invalid asset path: /abs/x.png");
  EXPECT_EQ(run.answer(3)["err"], "resolve asset: invalid asset path: \\\\share\\x");
  // The file does not exist, yet its full path is returned, so a caller cannot take an answer as
  // proof that the file is there.
  EXPECT_EQ(run.answer(4)["ok"], (scope_ / "vault/folders/Projects/missing.png").string());
}

// Compares the gallery with the manifest and image files in the resources folder beside the
// program, so changing the shipped covers needs no change here.
TEST_F(PageAssetsProgram, ListsTheShippedCoverGallery) {
  auto run = converse({{"list_cover_gallery", json::object()}});
  ASSERT_EQ(run.status, 0) << run.err;
  const json covers = run.answer(1)["ok"];
  const fs::path dir = fs::path(VELLUMIO_BIN).parent_path() / "resources" / "covers";
  const json manifest = json::parse(read_file(dir / "manifest.json"));
  ASSERT_TRUE(covers.is_array()) << run.answer(1);
  ASSERT_EQ(covers.size(), manifest["gradients"].size() + manifest["photos"].size());
  // An empty gallery would skip the loop below and pass without checking anything.
  ASSERT_GE(covers.size(), 1u);
  for (size_t i = 0; i < covers.size(); ++i) {
    const json& cover = covers[i];
    const json& entry = manifest["gradients"][i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(cover["id"], entry["id"]);
    EXPECT_EQ(cover["section"], "gradient");
    EXPECT_EQ(cover["label"], entry["label"]);
    // The credit is null for a gradient.
    EXPECT_TRUE(cover["credit"].is_null());
    const std::string url = cover["url"];
    const std::string head = "data:image/svg+xml;base64,";
    // The address contains the whole image, so a failure prints just its first 40 characters.
    ASSERT_TRUE(url.starts_with(head)) << url.substr(0, 40);
    auto decoded = crypto::base64_decode(url.substr(head.size()), true);
    ASSERT_TRUE(decoded);
    // The decoded data must equal the file byte for byte, which shows that the image is embedded
    // unchanged.
    EXPECT_EQ(*decoded, read_file(dir / entry["file"].get<std::string>()));
  }
}

}  // namespace
}  // namespace vellumio::commands
