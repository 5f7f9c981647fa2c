// The asset server: pages from a table, content types, the fallback to the main page, and
// local files with ranges under the asset protocol's scope.
#include "shell/asset_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumio::shell;
using ::testing::HasSubstr;

const EmbeddedAsset kPages[] = {
    {"/index.html", "<!doctype html><title>main</title>"},
    {"/assets/app.js", "console.log(1)"},
    {"/src/mini-bar/index.html", "<!doctype html><title>mini</title>"},
};

// The options keep only a view of the table, so the array passed in must outlive the server built
// from it.
AssetServer::Options pages(std::span<const EmbeddedAsset> table) {
  AssetServer::Options o;
  o.table = table;
  return o;
}

TEST(AssetServer, PagesFromTheTableWithTypeAndPolicy) {
  AssetServer server(pages(kPages));
  struct Row {
    std::string uri;
    std::string body;
    std::string type;
  };
  // A query or fragment is dropped before the lookup. An address with a broken escape such as %zz
  // is treated like an unknown path and gets the main page, not an error.
  const Row rows[] = {
      {"vellumio-app://localhost/", "<!doctype html><title>main</title>",
       "text/html; charset=utf-8"},
      {"vellumio-app://localhost/index.html?x=1#y", "<!doctype html><title>main</title>",
       "text/html; charset=utf-8"},
      {"vellumio-app://localhost/assets/app.js", "console.log(1)",
       "text/javascript; charset=utf-8"},
      {"vellumio-app://localhost/src/mini-bar/index.html", "<!doctype html><title>mini</title>",
       "text/html; charset=utf-8"},
      // Unknown paths, also ones that try to climb out, get the main page.
      {"vellumio-app://localhost/vault/notes/plan", "<!doctype html><title>main</title>",
       "text/html; charset=utf-8"},
      {"vellumio-app://localhost/../../etc/passwd", "<!doctype html><title>main</title>",
       "text/html; charset=utf-8"},
      {"vellumio-app://localhost/%zz", "<!doctype html><title>main</title>",
       "text/html; charset=utf-8"},
  };
  for (const auto& r : rows) {
    auto resp = server.serve(r.uri);
    EXPECT_EQ(resp.status, 200) << r.uri;
    EXPECT_EQ(resp.body, r.body) << r.uri;
    // Asked for in lower case here and as Content-Type in later tests: header lookup ignores case.
    EXPECT_EQ(resp.header("content-type"), r.type) << r.uri;
    EXPECT_EQ(resp.header("Content-Security-Policy"), kContentSecurityPolicy) << r.uri;
  }
  // The fallback to the main page holds only within the app's own origin; another scheme gets a
  // 404.
  EXPECT_EQ(server.serve("https://evil.example/").status, 404);
  // This host begins with the right text, so a plain prefix comparison would let it through. The
  // host has to end where the origin ends.
  EXPECT_EQ(server.serve("vellumio-app://localhostx/").status, 404);
  // With an empty table there is no main page to fall back to, so even the root is a 404.
  EXPECT_EQ(AssetServer(pages({})).serve("vellumio-app://localhost/").status, 404);
}

// The front-end's build writes the policy it puts in each page's meta element beside the pages;
// the header must carry that list, not the built-in one, or the two could disagree.
TEST(AssetServer, PolicyWrittenBesideThePagesIsTheHeader) {
  const std::string written =
      "default-src 'self'; script-src 'self'; connect-src 'self' https://auth.example\n";
  // The policy travels in the table as an ordinary entry named /csp.txt, next to the page it
  // applies to.
  const EmbeddedAsset table[] = {{"/index.html", "<!doctype html>"}, {"/csp.txt", written}};
  AssetServer server(pages(table));
  // The path is not in the table, so this also shows that the fallback page carries the written
  // policy.
  auto resp = server.serve("vellumio-app://localhost/notes/plan");
  EXPECT_EQ(resp.status, 200);
  // The file ends in a newline and the header must not, since a line break cannot be part of a
  // header's value.
  EXPECT_EQ(resp.header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; connect-src 'self' https://auth.example");
}

// Development pages from a folder: its regular files only; a path or a link leading out of it,
// a folder or a missing file answers the main page, never what lies outside.
TEST(AssetServer, PagesFolderServesRegularFilesBelowItsRootOnly) {
  vellumio::testing::TempDir dir;
  vellumio::testing::write_file(dir / "pages" / "index.html", "<p>main</p>");
  vellumio::testing::write_file(dir / "pages" / "src" / "mini-bar" / "index.html", "<p>bar</p>");
  vellumio::testing::write_file(dir / "pages" / "assets" / "app.js", "run()");
  // Lies beside the pages folder, not in it. Its text is different from every page, so an answer
  // that got out would show in the body.
  vellumio::testing::write_file(dir / "secret.txt", "outside");
  // This link leads to the parent of the pages folder, so /up/secret.txt leaves the root without a
  // single dot-dot; only resolving links reveals it.
  fs::create_directory_symlink(dir.path(), dir / "pages" / "up");
  fs::create_symlink(dir / "secret.txt", dir / "pages" / "leak.txt");
  fs::create_symlink(dir / "pages" / "assets" / "app.js", dir / "pages" / "alias.js");
  AssetServer::Options o;
  o.pages_dir = dir / "pages";
  AssetServer server(o);
  struct Row {
    const char* path;
    const char* body;
    const char* type;
  };
  const char* html = "text/html; charset=utf-8";
  const char* js = "text/javascript; charset=utf-8";
  // %2E%2E becomes a dot-dot only after decoding, so the check must come after that step. In
  // //etc/passwd the part after the first slash is itself absolute, and joining an absolute path
  // to a folder with std::filesystem discards the folder.
  const Row rows[] = {
      {"/index.html", "<p>main</p>", html},
      {"/src/mini-bar/index.html", "<p>bar</p>", html},
      {"/assets/app.js", "run()", js},
      {"/alias.js", "run()", js},  // a link that stays inside
      {"/../secret.txt", "<p>main</p>", html},
      {"/assets/../../secret.txt", "<p>main</p>", html},
      {"/%2E%2E/secret.txt", "<p>main</p>", html},
      {"/up/secret.txt", "<p>main</p>", html},  // a folder link leading out
      {"/leak.txt", "<p>main</p>", html},       // a file link leading out
      {"//etc/passwd", "<p>main</p>", html},
      {"/assets", "<p>main</p>", html},  // a folder
      {"/missing.html", "<p>main</p>", html},
      {"", "<p>main</p>", html},
  };
  for (const auto& r : rows) {
    // The origin has no slash of its own, so the last row, with an empty path, asks for the bare
    // origin.
    auto resp = server.serve(std::string(kAppOrigin) + r.path);
    EXPECT_EQ(resp.status, 200) << r.path;
    EXPECT_EQ(resp.body, r.body) << r.path;
    EXPECT_EQ(resp.header("Content-Type"), r.type) << r.path;
  }
}

// The extension is compared without regard to case, and a name with no extension or an unlisted
// one is served as plain bytes.
TEST(AssetServer, ContentTypes) {
  const std::pair<const char*, const char*> rows[] = {
      {"a.HTML", "text/html; charset=utf-8"},
      {"x/y.css", "text/css; charset=utf-8"},
      {"f.woff2", "font/woff2"},
      {"i.svg", "image/svg+xml"},
      {"v.webm", "video/webm"},
      {"s.mp3", "audio/mpeg"},
      {"w.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : rows) EXPECT_EQ(content_type_for(name), type) << name;
}

// An empty result means the header is not a single usable byte range. That is different from
// unsatisfiable, where the range is well formed but the file has no such bytes.
TEST(AssetServer, RangeHeaders) {
  struct Row {
    const char* header;
    std::uint64_t size;
    std::optional<ByteRange> want;
  };
  // Both ends are inclusive, so 0-99 is 100 bytes. A suffix counts from the end: the last 100 of
  // 1000 are 900 to 999, and a suffix of 5000 is cut to the whole file. An end past the file is
  // pulled back to 999, but a start at 1000 has nothing to give. An empty file cannot satisfy even
  // 0-0.
  const Row rows[] = {
      {"bytes=0-99", 1000, ByteRange{0, 99, false}},
      {"bytes=900-", 1000, ByteRange{900, 999, false}},
      {"bytes=-100", 1000, ByteRange{900, 999, false}},
      {"bytes=-5000", 1000, ByteRange{0, 999, false}},
      {"bytes=990-2000", 1000, ByteRange{990, 999, false}},
      {"bytes=1000-", 1000, ByteRange{0, 0, true}},
      {"bytes=0-0", 0, ByteRange{0, 0, true}},
      {"bytes=5-1", 1000, std::nullopt},
      {"bytes=0-1,5-6", 1000, std::nullopt},
      {"items=0-1", 1000, std::nullopt},
      {"bytes=x-1", 1000, std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = parse_range(r.header, r.size);
    // Stops the test on a mismatch, because the lines below read the expected value and may do so
    // only when both sides have one.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.header;
    if (!got) continue;
    EXPECT_EQ(got->unsatisfiable, r.want->unsatisfiable) << r.header;
    // The positions carry no meaning when nothing can be served, so they are compared only for a
    // usable range.
    if (!got->unsatisfiable) {
      EXPECT_EQ(got->first, r.want->first) << r.header;
      EXPECT_EQ(got->last, r.want->last) << r.header;
    }
  }
}

TEST(AssetServer, LocalFilesWithinTheScope) {
  vellumio::testing::TempDir dir;
  const fs::path vault = dir / "vault", outside = dir / "outside";
  fs::create_directories(vault / "notes");
  fs::create_directories(outside);
  std::string big(1 << 20, '\0');
  // Steps of 7 run through all 256 byte values before repeating, so a slice that starts a few
  // bytes off does not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  vellumio::testing::write_file(vault / "notes" / "rec ording.mp4", big);
  vellumio::testing::write_file(outside / "secret.txt", "secret");
  // The link's own path lies in the vault, but the file it names does not; the server must judge
  // by where it leads.
  fs::create_symlink(outside / "secret.txt", vault / "notes" / "leak.txt");
  // The server and the test share this object, so a grant made later reaches the running server
  // without building it again.
  auto grants = std::make_shared<PathGrants>();
  AssetServer::Options options = pages({});
  // The folders are supplied through a callback instead of a fixed list. The lambda refers to the
  // local vault path, so it must not be called after this test ends.
  options.asset_roots = [&] { return UserFileRoots{{vault}, {}, {}, {}}; };
  options.grants = grants;
  AssetServer server(options);

  // With no range the whole file comes back with status 200, and Accept-Ranges tells the player
  // that it may ask for parts.
  auto whole = server.serve(asset_url(vault / "notes" / "rec ording.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, big);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");

  struct Row {
    fs::path file;
    const char* range;
    int status;
    std::string content_range;
    size_t length;
  };
  // From 1048500 to the end of 1048576 bytes are 76 bytes. A start equal to the size is a 416
  // whose Content-Range gives only the total. The length 9 in the refused rows is that of the
  // short message sent as the body, such as "forbidden".
  const Row rows[] = {
      {vault / "notes" / "rec ording.mp4", "bytes=0-99", 206, "bytes 0-99/1048576", 100},
      {vault / "notes" / "rec ording.mp4", "bytes=1048500-", 206, "bytes 1048500-1048575/1048576",
       76},
      {vault / "notes" / "rec ording.mp4", "bytes=1048576-", 416, "bytes */1048576", 0},
      {vault / "notes" / "missing.png", "", 404, "", 9},
      {outside / "secret.txt", "", 403, "", 9},
      {vault / "notes" / "leak.txt", "", 403, "", 9},
      {vault / "notes" / ".." / ".." / "outside" / "secret.txt", "", 403, "", 9},
  };
  for (const auto& r : rows) {
    auto resp = server.serve(asset_url(r.file), r.range);
    EXPECT_EQ(resp.status, r.status) << r.file << " " << r.range;
    // A header that is not set reads as an empty string, which is what the refused rows expect.
    EXPECT_EQ(resp.header("Content-Range"), r.content_range) << r.file;
    EXPECT_EQ(resp.body.size(), r.length) << r.file;
    // A file's bytes may be read by a script of the app's own pages only.
    const bool served = r.status == 200 || r.status == 206 || r.status == 416;
    // A 416 counts as served here, because the page's script still needs to read the total size
    // from it. Refusals for a missing or forbidden file carry no such permission.
    EXPECT_EQ(resp.header("Access-Control-Allow-Origin"), served ? kAppOrigin : "") << r.file;
    // A browser hides Content-Range from a script of another origin unless the answer lists it as
    // exposed.
    if (served)
      EXPECT_THAT(resp.header("Access-Control-Expose-Headers"), HasSubstr("Content-Range"));
    if (r.status == 206) {
      // Only two rows reach this point with a 206; the expected header tells which one it is, and
      // so where its slice starts.
      const size_t first = r.content_range == "bytes 0-99/1048576" ? 0 : 1048500;
      EXPECT_EQ(resp.body, big.substr(first, r.length));
    }
  }
  // The unencoded form of the same address, and a dialog pick outside the folders.
  EXPECT_EQ(
      server
          .serve("asset://localhost" + (vault / "notes" / "rec%20ording.mp4").string(), "bytes=0-0")
          .status,
      206);
  // The same file was refused with 403 in the table above. A grant for that single file opens it
  // although its folder is still outside the scope.
  grants->grant_file(outside / "secret.txt");
  EXPECT_EQ(server.serve(asset_url(outside / "secret.txt")).body, "secret");
}

// A recording hours long is answered a bounded part at a time, whatever range is asked.
TEST(AssetServer, RangedAnswersAreBounded) {
  vellumio::testing::TempDir dir;
  const fs::path vault = dir / "vault";
  fs::create_directories(vault / "notes");
  // One and a half times the limit: too large for one answer, while a second request can fetch all
  // of the rest.
  const std::uint64_t size = kMaxRangeAnswer + kMaxRangeAnswer / 2;
  std::string data(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) data[i] = char('a' + i % 26);
  vellumio::testing::write_file(vault / "notes" / "long.wav", data);
  AssetServer::Options options = pages({});
  options.asset_roots = [&] { return UserFileRoots{{vault}, {}, {}, {}}; };
  AssetServer server(options);
  const std::string total = "/" + std::to_string(size);
  // The last position is inclusive, so an answer of the full limit starting at 0 ends one below
  // it.
  const std::string cap_last = std::to_string(kMaxRangeAnswer - 1);
  struct Row {
    std::string range;
    std::string content_range;
    std::uint64_t first;
    std::uint64_t length;
  };
  // An open range and one naming the whole file are both cut to the limit. The third row continues
  // from there and gets the remaining half, and a short suffix is not cut at all. The total after
  // the slash stays the full size, which tells the client that more is left to ask for.
  const Row rows[] = {
      {"bytes=0-", "bytes 0-" + cap_last + total, 0, kMaxRangeAnswer},
      {"bytes=0-" + std::to_string(size - 1), "bytes 0-" + cap_last + total, 0, kMaxRangeAnswer},
      {"bytes=" + std::to_string(kMaxRangeAnswer) + "-",
       "bytes " + std::to_string(kMaxRangeAnswer) + "-" + std::to_string(size - 1) + total,
       kMaxRangeAnswer, size - kMaxRangeAnswer},
      {"bytes=-100", "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total,
       size - 100, 100},
  };
  for (const auto& r : rows) {
    auto resp = server.serve(asset_url(vault / "notes" / "long.wav"), r.range);
    EXPECT_EQ(resp.status, 206) << r.range;
    EXPECT_EQ(resp.header("Content-Range"), r.content_range) << r.range;
    // The length is that of the part sent, not of the file.
    EXPECT_EQ(resp.header("Content-Length"), std::to_string(r.length)) << r.range;
    EXPECT_TRUE(resp.body == data.substr(r.first, r.length)) << r.range;
  }
}

TEST(AssetServer, PercentDecoding) {
  EXPECT_EQ(percent_decode("%2Fa%20b"), "/a b");
  EXPECT_EQ(percent_decode("plain"), "plain");
  // An escape cut short, a digit that is not hexadecimal and a zero byte are each refused outright
  // instead of being passed on as written. A zero byte would end the path early in any C call.
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%G0"));
  EXPECT_FALSE(percent_decode("a%00b"));
  // The slashes of the path are escaped as well, so the whole file path forms one segment after
  // the host.
  EXPECT_EQ(asset_url("/a b/c.png"), "asset://localhost/%2Fa%20b%2Fc.png");
}

}  // namespace

namespace vellumio_asset_scope {

namespace fs = std::filesystem;
using namespace vellumio::shell;

// The signed-in user's pages reach that user's vault (a linked top folder included), recordings,
// cache media and the program's resources; never the data folder's own files, a database, or
// another account, by whatever road.
TEST(AssetServer, TheUserScopeServesItsMediaAndNothingPrivate) {
  vellumio::testing::TempDir dir;
  // The two accounts are neighbours under users, while the disk and build folders lie outside the
  // data folder altogether. The rows below depend on this layout.
  const fs::path data = dir / "data", res = dir / "build", disk = dir / "disk";
  const fs::path own = data / "users" / "anon", other = data / "users" / "0123456789abcdef";
  const fs::path vault = own / "vault";
  const std::string media(3000, 'm');
  for (const auto& f :
       {vault / "folders" / "m1" / "video.mp4", own / "recordings" / "d.wav",
        own / "cache" / "covers" / "c.png", disk / "notes" / "pic.png",
        other / "vault" / "folders" / "x" / "audio.wav", res / "resources" / "covers" / "a.png"})
    vellumio::testing::write_file(f, media);
  // These files lie close to what may be served, some even within a served folder, such as the
  // cache's database and the vault's .git folder.
  for (const auto& f :
       {data / "settings_secrets.json", data / "settings_store.json", data / "supabase-auth.json",
        own / "meetings.db", own / "cache" / "x.db", own / "cache" / "meetings.jsonl",
        other / "meetings.db", vault / ".git" / "config", res / "CMakeCache.txt"})
    vellumio::testing::write_file(f, "private");
  // "notes" leads to another disk (allowed); "people" leads into the other account (refused);
  // a link deeper down leads there too.
  fs::create_symlink(disk / "notes", vault / "notes");
  // This link has the same form as the one above it, a top folder leading out of the vault, yet it
  // must be refused because its target belongs to another account.
  fs::create_symlink(other / "vault" / "folders", vault / "people");
  fs::create_symlink(other / "vault" / "folders" / "x" / "audio.wav",
                     vault / "folders" / "m1" / "theirs.wav");
  AssetServer::Options options = pages({});
  options.asset_roots = [&] {
    UserFileRoots roots;
    // Naming the folder of all accounts and the user's own one lets the server tell a link to
    // another disk from a link into someone else's account.
    roots.accounts = data / "users";
    roots.own = own;
    // The empty name stands for the vault itself. The top folders are listed separately because a
    // linked one resolves to a place outside the vault, so the vault's entry alone would not cover
    // it.
    for (const char* top : {"", "folders", "notes", "people"})
      roots.files.push_back(*top ? vault / top : vault);
    roots.files.push_back(own / "recordings");
    // The cache goes in the media list and not with the files: its cover picture is served, but
    // the database and the .jsonl beside it are not.
    roots.media.push_back(own / "cache");
    roots.files.push_back(res / "resources");
    return roots;
  };
  AssetServer server(options);

  struct Row {
    fs::path file;
    int status;
  };
  // The dot-dot row sets out from the user's own folder and ends in the other account, so the
  // start of a path decides nothing.
  const Row rows[] = {
      {vault / "folders" / "m1" / "video.mp4", 206},
      {own / "recordings" / "d.wav", 206},
      {own / "cache" / "covers" / "c.png", 206},
      {vault / "notes" / "pic.png", 206},
      {res / "resources" / "covers" / "a.png", 206},
      {data / "settings_secrets.json", 403},
      {data / "settings_store.json", 403},
      {data / "supabase-auth.json", 403},
      {own / "meetings.db", 403},
      {own / "cache" / "x.db", 403},
      {own / "cache" / "meetings.jsonl", 403},  // the cache serves media only
      {vault / ".git" / "config", 403},
      {other / "meetings.db", 403},
      {other / "vault" / "folders" / "x" / "audio.wav", 403},
      {vault / "people" / "x" / "audio.wav", 403},
      {vault / "folders" / "m1" / "theirs.wav", 403},
      {own / ".." / other.filename() / "vault" / "folders" / "x" / "audio.wav", 403},
      {res / "CMakeCache.txt", 403},
  };
  for (const auto& r : rows) {
    // Bytes 100 to 199 are 100 of the file's 3000, hence the status 206 for what is allowed. The
    // range makes no difference to a refusal.
    auto whole = server.serve(asset_url(r.file), "bytes=100-199");
    EXPECT_EQ(whole.status, r.status) << r.file;
    if (r.status == 206) {
      EXPECT_EQ(whole.header("Content-Range"), "bytes 100-199/3000") << r.file;
      EXPECT_EQ(whole.body, media.substr(100, 100)) << r.file;
    } else {
      EXPECT_EQ(whole.body, "forbidden") << r.file;
    }
    // The streaming form answers alike and hands out no file it refuses.
    FileAnswer open = server.open_asset(asset_url(r.file));
    // The streaming call is made without a range, so a file that gave 206 above is answered with
    // 200 here; the refusals keep their status.
    EXPECT_EQ(open.head.status, r.status == 206 ? 200 : r.status) << r.file;
    EXPECT_EQ(open.file.valid(), r.status == 206) << r.file;
  }
}

// A file is answered from an open descriptor, with the slice a range names; nothing is read.
TEST(AssetServer, OpenFileAnswersTheSliceToStream) {
  vellumio::testing::TempDir dir;
  const fs::path vault = dir / "vault";
  // Writing this file also creates the vault folder, which must exist before the pipe can be made
  // in it.
  vellumio::testing::write_file(vault / "a.wav", std::string(5000, 'w'));
  ::mkfifo((vault / "pipe.wav").c_str(), 0600);
  AssetServer::Options options = pages({});
  options.asset_roots = [&] { return UserFileRoots{{vault}, {}, {}, {}}; };
  AssetServer server(options);
  struct Row {
    std::string range;
    int status;
    std::uint64_t offset, length;
  };
  // The last 100 of 5000 bytes start at offset 4900. A start at 5000 lies just past the end, so
  // there is no slice and both numbers are 0.
  const Row rows[] = {{"", 200, 0, 5000},
                      {"bytes=10-19", 206, 10, 10},
                      {"bytes=-100", 206, 4900, 100},
                      {"bytes=5000-", 416, 0, 0}};
  for (const auto& r : rows) {
    // open_file takes only what follows the origin and its slash, still percent-encoded, while
    // open_asset takes the full address.
    FileAnswer a =
        server.open_file(asset_url(vault / "a.wav").substr(kAssetOrigin.size() + 1), r.range);
    EXPECT_EQ(a.head.status, r.status) << r.range;
    // Only a successful answer hands over an open descriptor; the 416 has none for the caller to
    // read from.
    EXPECT_EQ(a.file.valid(), r.status < 300) << r.range;
    EXPECT_EQ(a.offset, r.offset) << r.range;
    EXPECT_EQ(a.length, r.length) << r.range;
    // The head never carries the bytes: the caller must read length bytes from the file, starting
    // at offset.
    EXPECT_TRUE(a.head.body.empty()) << r.range;
  }
  // A named pipe is no file to serve, and opening it does not wait for a writer.
  EXPECT_EQ(server.open_asset(asset_url(vault / "pipe.wav")).head.status, 404);
}

}  // namespace vellumio_asset_scope

// Serving a built-in file lets go of the program's own pages of it; served again, every file is
// whole, and a table of the caller's own memory keeps its bytes (its pages are no file's).
TEST(AssetServer, FilesServedAgainAreWholeAndACallersTableKeepsItsBytes) {
  const std::string big(256 * 1024, 'x');
  // A separate copy in its own memory. Comparing big with itself could not show that its bytes had
  // been lost.
  const std::string before = big;
  const EmbeddedAsset mine[] = {{"/index.html", big}};
  AssetServer own(pages(mine));
  // The second round matters most: whatever the first one let go of must not be missing when the
  // same file is asked for again.
  for (int round = 0; round < 2; ++round)
    EXPECT_TRUE(own.serve("vellumio-app://localhost/index.html").body == before) << round;
  // (Compared as truths: a quarter of a megabyte does not belong in the failure's message.)
  EXPECT_TRUE(big == before) << "the caller's table lost its bytes";

  // Default options make the server use the program's built-in table, the same one the loop walks
  // through.
  AssetServer built_in(AssetServer::Options{});
  for (const EmbeddedAsset& a : embedded_assets()) {
    // Files under 16 KiB are left out. A name containing a question mark is skipped too, since the
    // server would take the rest of it for a query and look up a different path.
    if (a.bytes.size() < 16 * 1024 || a.path.find('?') != std::string_view::npos) continue;
    // Copied before the first request, because the entry is only a view of the program's own
    // memory, the very pages that serving lets go of.
    const std::string first(a.bytes);
    const std::string uri = "vellumio-app://localhost" + std::string(a.path);
    for (int round = 0; round < 2; ++round) {
      const auto served = built_in.serve(uri);
      ASSERT_EQ(served.status, 200) << a.path;
      ASSERT_TRUE(served.body == first) << a.path << " served again";
    }
    // Reading through the original view after both rounds must still give the same bytes, so
    // releasing the pages loses no content.
    EXPECT_TRUE(a.bytes == first) << a.path;
  }
}
