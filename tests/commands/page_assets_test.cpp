// Page assets stored beside their page (names, kinds, sizes, free names, concurrent saves),
// the file names a download suggests, asset path resolution, and the cover gallery's listing.
#include "commands/page_assets/page_assets.h"

#include <gtest/gtest.h>

#include <barrier>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/page_assets/cover_gallery.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/wire_json.h"

namespace vellumio::commands::page_assets {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Each test gets its own temporary app data folder, so the vault it saves into is
// tmp/vault/folders and no test sees files left by another.
class SavePageAsset : public ::testing::Test {
 protected:
  // Projects has to exist before any save, because saving into a folder that is not on disk is
  // refused, as FolderErrors shows.
  void SetUp() override { fs::create_directories(projects()); }
  fs::path projects() const { return tmp_.path() / "vault" / "folders" / "Projects"; }
  // The default payload is one byte rather than none, since an empty payload is refused before the
  // name is even looked at.
  Result<PageAssetUpload> save(std::string_view name, std::string_view bytes = "x",
                               std::string_view folder = "Projects") const {
    return save_page_asset(db_, folder, name, bytes);
  }

  TempDir tmp_;
  // The lambda copies the path out of tmp_, so tmp_ must stay declared above db_: members are
  // initialised in declaration order.
  db::MeetingDatabase db_{[p = tmp_.path()]() -> Result<fs::path> { return p; }};
};

TEST_F(SavePageAsset, CleansNamesAndPicksKindAndSnippet) {
  // An accepted row holds the kind's text in kind_or_error and a refused row the whole error
  // message; an empty filename tells the loop which of the two to expect.
  struct Row {
    std::string_view given;
    std::string_view filename;  // empty: refused
    std::string_view kind_or_error;
    std::string_view markdown;
  };
  // The extension is the part after the last dot and is lowercased, while the stem keeps its case:
  // "a.b.Tar.GZ" becomes "a.b.Tar.gz". An unusable character becomes one underscore, however many
  // bytes it takes: in "Résumé final" each é and the space give one, hence "R_sum__final". Leading
  // dots and outer spaces are dropped. The snippet follows the kind: image syntax labelled with
  // the stem, a video tag, or a link labelled with the full name.
  const Row rows[] = {
      {"photo.PNG", "photo.png", "image", "![photo](./photo.png)"},
      {"Résumé final.png", "R_sum__final.png", "image", "![R_sum__final](./R_sum__final.png)"},
      {"..hidden.txt", "hidden.txt", "other", "[hidden.txt](./hidden.txt)"},
      {"clip.MOV", "clip.mov", "video", "<video src=\"./clip.mov\" controls></video>"},
      {"notes.pdf", "notes.pdf", "other", "[notes.pdf](./notes.pdf)"},
      {"  a.b.Tar.GZ ", "a.b.Tar.gz", "other", "[a.b.Tar.gz](./a.b.Tar.gz)"},
      {"wave.avif", "wave.avif", "image", "![wave](./wave.avif)"},
      {"setup.EXE", "", "extension 'exe' is not permitted", ""},
      {"run.ps1", "", "extension 'ps1' is not permitted", ""},
      {"noext", "", "filename must include an extension", ""},
      {"end.", "", "filename must include an extension", ""},
      {"   ", "", "filename is empty", ""},
      {"...", "", "filename has no valid characters", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.given));
    auto r = save(row.given, "bytes");
    if (row.filename.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.kind_or_error);
      continue;
    }
    // This has to be an ASSERT, as the lines below dereference the result.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->filename, row.filename);
    EXPECT_EQ(r->relative_path, "./" + std::string(row.filename));
    EXPECT_EQ(r->vault_path, "folders/Projects/" + std::string(row.filename));
    EXPECT_EQ(kind_text(r->kind), row.kind_or_error);
    EXPECT_EQ(r->markdown, row.markdown);
    EXPECT_EQ(read_file(projects() / row.filename), "bytes");
  }
  // Nothing refused left a file behind (the temporaries included).
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()), 7);
}

TEST_F(SavePageAsset, SizeEdges) {
  // The cap is inclusive: a payload of exactly kMaxAssetBytes is stored whole.
  auto exact = save("big.bin", std::string(kMaxAssetBytes, 'a'));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(fs::file_size(projects() / "big.bin"), kMaxAssetBytes);

  // One byte more is refused. The count in the message, 26214401, is 25 * 1024 * 1024 + 1, so the
  // cap's "MB" means 1024 * 1024 bytes.
  auto over = save("over.bin", std::string(kMaxAssetBytes + 1, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "asset exceeds 25 MB cap (got 26214401 bytes)");
  auto empty = save("empty.bin", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "uploaded payload is empty");
  // The size is judged before the name.
  EXPECT_EQ(save("noext", "").error().message(), "uploaded payload is empty");
  EXPECT_FALSE(fs::exists(projects() / "over.bin"));
}

TEST_F(SavePageAsset, TakenNamesGetNumbersThenAUuid) {
  std::vector<std::string> names;
  // Each save writes its loop index as content, which ties a file to the call that made it:
  // photo-1.png must hold "1".
  for (int i = 0; i < 3; ++i) names.push_back(save("photo.png", std::to_string(i))->filename);
  EXPECT_EQ(names, (std::vector<std::string>{"photo.png", "photo-1.png", "photo-2.png"}));
  EXPECT_EQ(read_file(projects() / "photo-1.png"), "1");
  // A folder of the name counts as taken too.
  fs::create_directories(projects() / "clip.mp4");
  EXPECT_EQ(save("clip.mp4")->filename, "clip-1.mp4");

  // The saves above took photo.png, photo-1.png and photo-2.png, so filling 3 up to the limit
  // leaves no number free and forces the UUID fallback.
  for (int n = 3; n <= kMaxNumberedSuffix; ++n)
    write_file(projects() / ("photo-" + std::to_string(n) + ".png"), "old");
  auto r = save("photo.png", "new");
  ASSERT_TRUE(r) << r.error().message();
  const std::string& name = r->filename;
  // A UUID in text form is 36 characters, which replaces the number between "photo-" and ".png":
  // 10 + 36 = 46 in all.
  ASSERT_EQ(name.size(), std::string("photo-.png").size() + 36) << name;
  EXPECT_TRUE(name.starts_with("photo-") && name.ends_with(".png"));
  // The "photo-" prefix takes 6 characters, and the version digit follows two groups and their
  // dashes in the UUID, 8 + 1 + 4 + 1 = 14, so it sits at index 20.
  EXPECT_EQ(name[6 + 14], '4');  // a version-4 UUID
  EXPECT_EQ(read_file(projects() / name), "new");
  // The fallback must not overwrite a numbered file on its way.
  EXPECT_EQ(read_file(projects() / "photo-1023.png"), "old");
}

TEST_F(SavePageAsset, SavesAtOnceNeverShareAFile) {
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes only its own element; the vector never grows while
  // threads run, and no lock is needed.
  std::vector<std::string> names(kThreads);
  // The barrier releases the threads together once all eight have arrived, so that their saves
  // compete for the same name.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i while the thread runs.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = save("photo.png", "from " + std::to_string(i));
      // A failed save leaves its message in place of a name, so it shows up in the checks below
      // instead of being lost in the thread.
      names[i] = r ? r->filename : r.error().message();
    });
  }
  for (auto& t : threads) t.join();
  // Eight distinct names are needed; two threads given the same file would shrink the set.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), size_t{kThreads});
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(read_file(projects() / names[i]), "from " + std::to_string(i)) << names[i];
  // The exact count also proves that no temporary file stays behind after competing saves.
  EXPECT_EQ(std::distance(fs::directory_iterator(projects()), fs::directory_iterator()), kThreads);
}

TEST_F(SavePageAsset, FolderErrors) {
  // "Missing" is a valid id whose folder is absent, while "../outside" already fails as an id;
  // only the second message carries the "resolve folder" prefix.
  EXPECT_EQ(save("a.png", "x", "Missing").error().message(),
            "folder 'Missing' does not exist on disk");
  EXPECT_EQ(save("a.png", "x", "../outside").error().message(),
            "resolve folder '../outside': invalid folder_id: ../outside");
  // The folders root is the empty id.
  auto root = save("top.png", "x", "");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->vault_path, "folders/top.png");

  // This database cannot find its data folder, so the failure arises before any path exists, and
  // each layer puts its own context in front of "no home".
  db::MeetingDatabase unresolved([]() -> Result<fs::path> { return fail("no home"); });
  EXPECT_EQ(save_page_asset(unresolved, "Projects", "a.png", "x").error().message(),
            "resolve folder 'Projects': Failed to resolve app data dir: no home");
}

TEST(DownloadNames, ContentDisposition) {
  // The word filename matches in any letter case and must be followed directly by "=", so the
  // "filename*=" form does not count. Double quotes are stripped first and then single ones, which
  // turns "'both.png'" into both.png. The first match decides: an empty value gives no name, even
  // with a usable one later.
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {R"(attachment; filename="shot.png")", "shot.png"},
      {"inline;FileName=plain.jpg", "plain.jpg"},
      {R"(attachment; filename = "x.png")", std::nullopt},  // no "=" right after the word
      {R"(attachment; filename='single.gif')", "single.gif"},
      {R"(attachment; filename="'both.png'")", "both.png"},
      {R"(attachment; filename=""; filename="later.png")", std::nullopt},
      {"attachment; filename*=UTF-8''ext.png", std::nullopt},
      {"attachment", std::nullopt},
      {R"(filename="My File.PNG"; size=3)", "My File.PNG"},
  };
  for (const auto& [value, name] : rows)
    EXPECT_EQ(content_disposition_filename(value), name) << value;
}

TEST(DownloadNames, UrlPath) {
  // Only the last segment counts, and only with an image or video extension, so file.pdf gives
  // nothing here although a page asset may be a PDF. Percent escapes are decoded and the letter
  // case is kept.
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"/img/Sunset%20Beach.JPG", "Sunset Beach.JPG"},
      {"/a/clip.webm", "clip.webm"},
      {"/render", std::nullopt},
      {"/docs/file.pdf", std::nullopt},
      {"/dir/", std::nullopt},
      {"/x%zz.png", "x%zz.png"},      // a stray "%" stays
      {"/bad%FF.png", "bad%FF.png"},  // not UTF-8 once decoded: the segment as sent
      {"/end.", std::nullopt},
      {"relative.png", std::nullopt},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(url_path_media_filename(path), name) << path;
}

TEST(DownloadNames, PastedByContentType) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  // The content type is compared exactly, so "IMAGE/PNG" falls back to "bin" just as an unlisted
  // type does. Several types can share an extension: video/quicktime is named mp4.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"image/png", "png"},     {"image/jpg", "jpg"},       {"image/jpeg", "jpg"},
      {"image/gif", "gif"},     {"image/webp", "webp"},     {"image/avif", "avif"},
      {"image/svg+xml", "svg"}, {"video/mp4", "mp4"},       {"video/ogg", "ogv"},
      {"video/webm", "webm"},   {"video/quicktime", "mp4"}, {"image/tiff", "bin"},
      {"IMAGE/PNG", "bin"},
  };
  for (const auto& [type, ext] : rows)
    EXPECT_EQ(pasted_asset_filename(type, at), "pasted-1700000000123." + std::string(ext));
  // A time before 1970 would give a negative number of milliseconds; the name uses 0 instead.
  const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_EQ(pasted_asset_filename("image/png", before_1970), "pasted-0.png");
}

TEST(DownloadNames, VisibleAsciiHeaderValues) {
  // Tab is the one control character accepted here, and "~" (0x7E) is the last printable ASCII
  // character; the next value, 0x7F, is refused below.
  EXPECT_TRUE(is_visible_ascii("image/png; charset=x\t~"));
  EXPECT_FALSE(is_visible_ascii("image/p\x7Fng"));
  EXPECT_FALSE(is_visible_ascii("image/\xC3\xA9"));
  // The explicit length keeps the embedded zero byte in the view; built from the literal alone, it
  // would end after "a".
  EXPECT_FALSE(is_visible_ascii(std::string_view("a\0b", 3)));
}

TEST(ResolveVaultAsset, RefusesAllButPlainRelativePaths) {
  const fs::path vault = "/data/vault";
  // Two dots are refused anywhere in the path, even inside a name such as "a..b.png". Backslash
  // and drive-letter forms are refused too, although the vault here is a POSIX path.
  for (std::string_view bad :
       {"a..b.png", "../x.png", "/abs/x.png", "\\\\share\\x", "\\x.png", "C:\\x.png", "c:x.png"}) {
    auto r = resolve_vault_asset_in(vault, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "resolve asset: invalid asset path: " + std::string(bad));
  }
  // Resolving does not require the file to exist; a missing one is left for whoever opens the
  // path.
  EXPECT_EQ(*resolve_vault_asset_in(vault, "folders/P/missing.png"),
            "/data/vault/folders/P/missing.png");
  // A byte that is not valid UTF-8 becomes U+FFFD, written EF BF BD, rather than causing a
  // refusal.
  EXPECT_EQ(*resolve_vault_asset_in(vault, "bad\xFF.png"), "/data/vault/bad\xEF\xBF\xBD.png");
}

class CoverGallery : public ::testing::Test {
 protected:
  // Each call overwrites the same manifest.json, so only the latest text is in force. The cover
  // files sit beside it because the listing resolves their names against the manifest's folder.
  fs::path manifest(std::string_view text) const {
    write_file(tmp_.path() / "manifest.json", text);
    return tmp_.path() / "manifest.json";
  }
  std::string data_url(std::string_view mime, std::string_view bytes) const {
    return "data:" + std::string(mime) + ";base64," + crypto::base64_encode(bytes);
  }
  TempDir tmp_;
};

TEST_F(CoverGallery, ListsGradientsThenPhotosInManifestOrder) {
  write_file(tmp_.path() / "a.svg", "<svg/>");
  // The length of 4 is given so that the trailing zero byte is written too; it checks that the
  // image is encoded as binary and not cut off at a zero.
  write_file(tmp_.path() / "Sky.JPG", std::string("\xFF\xD8\xFF\x00", 4));
  write_file(tmp_.path() / "sub/wave.avif", "av");
  // The photos come first in the text, yet gradients must be listed first, with each section in
  // its own order. Unknown keys such as "x" and "extra" are ignored, and a null credit reads the
  // same as an absent one.
  auto covers = list_cover_gallery_at(manifest(R"({
    "photos": [{"id": "p1", "file": "Sky.JPG", "label": "Sky", "credit": "Ana", "x": 1},
               {"id": "p2", "file": "sub/wave.avif", "label": "Wave"}],
    "gradients": [{"id": "g1", "file": "a.svg", "label": "Dawn", "credit": null}],
    "extra": true})"));
  ASSERT_TRUE(covers) << covers.error().message();
  EXPECT_EQ(
      *covers,
      (std::vector<GalleryCover>{
          {"g1", "gradient", "Dawn", data_url("image/svg+xml", "<svg/>"), {}},
          {"p1", "photo", "Sky", data_url("image/jpeg", std::string("\xFF\xD8\xFF\x00", 4)), "Ana"},
          {"p2", "photo", "Wave", data_url("application/octet-stream", "av"), {}},
      }));
  // The ordered JSON type keeps keys as they were written, so the dump checks their order as well,
  // and that an absent credit is sent as null rather than left out.
  nlohmann::ordered_json j = (*covers)[0];
  EXPECT_EQ(j.dump(), R"({"id":"g1","section":"gradient","label":"Dawn","url":")" +
                          data_url("image/svg+xml", "<svg/>") + R"(","credit":null})");
}

TEST_F(CoverGallery, ManifestEdges) {
  write_file(tmp_.path() / "a.png", "p");
  // Either section may be left out, and an empty object gives an empty list rather than an error.
  auto only = list_cover_gallery_at(
      manifest(R"({"gradients": [{"id": "g", "file": "a.png", "label": "G"}]})"));
  ASSERT_TRUE(only);
  ASSERT_EQ(only->size(), 1u);
  EXPECT_EQ((*only)[0].section, "gradient");
  EXPECT_TRUE(list_cover_gallery_at(manifest("{}"))->empty());

  // Only the start of the message is compared, because the tail can hold parser or system wording.
  struct Row {
    std::string_view text;
    std::string error_start;
  };
  const Row rows[] = {
      {R"({"gradients": [{"id": "g", "file": "a.png"}]})",
       "parse gallery manifest: missing field `label`"},
      {R"({"photos": [], "photos": []})", "parse gallery manifest: duplicate field `photos`"},
      {R"({} x)", "parse gallery manifest: "},
      {R"({"gradients": [{"id": "g", "file": "gone.png", "label": "G"}]})",
       "read cover " + (tmp_.path() / "gone.png").string() + ": "},
  };
  for (const Row& row : rows) {
    auto r = list_cover_gallery_at(manifest(row.text));
    ASSERT_FALSE(r) << row.text;
    EXPECT_TRUE(r.error().message().starts_with(row.error_start)) << r.error().message();
  }
  auto missing = list_cover_gallery_at(tmp_.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("read gallery manifest at " +
                                                    (tmp_.path() / "none.json").string() + ": "));
  // A bare file name has an empty parent path, which leaves no folder to resolve covers against.
  EXPECT_EQ(list_cover_gallery_at("manifest.json").error().message(),
            "covers manifest has no parent dir");
}

TEST(CoverMime, ByExtension) {
  // Only the last extension counts, in any letter case. ".png" is a name without an extension, and
  // a name that is not UTF-8 gets the fallback type even though it ends in .png.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a.png", "image/png"},
      {"Sky.JPG", "image/jpeg"},
      {"b.jpeg", "image/jpeg"},
      {"c.WebP", "image/webp"},
      {"d.svg", "image/svg+xml"},
      {"wave.avif", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".png", "application/octet-stream"},
      {"x.tar.png", "image/png"},
      {"bad\xFF.png", "application/octet-stream"},
  };
  for (const auto& [name, mime] : rows) EXPECT_EQ(cover_mime_type(name), mime) << name;
}

}  // namespace
}  // namespace vellumio::commands::page_assets
