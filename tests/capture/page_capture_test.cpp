#include "capture/page_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "capture/youtube.h"
#include "support/http_stand_in.h"
#include "support/pdf_fixture.h"
#include "support/temp_dir.h"
#include "vault/notes/capture.h"

namespace vellumio::capture {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpStandIn;
using testing::ScriptedResponse;
using testing::TempDir;

TEST(ClassifyCaptureTarget, FirstRuleWins) {
  using T = CaptureTarget;
  // The rules run in order: a YouTube host beats the content type, a media type beats the rest,
  // and a .pdf path beats text/html. Types match by prefix, so "video/" is enough and "audio"
  // without its slash is not. Suffixes are case-sensitive and taken from the path without its
  // query, so "talk.mp3?download=1" is media. Text that is no address is a page, whatever it ends
  // in.
  struct Case {
    std::string url;
    std::optional<std::string> content_type;
    T target;
  } cases[] = {
      {"https://youtu.be/abc", "application/pdf", T::kYoutube},
      {"https://x.example/a", "audio/mpeg", T::kMedia},
      {"https://x.example/a", "video/", T::kMedia},
      {"https://x.example/a", "audio", T::kPage},
      {"https://x.example/a.pdf", "text/html", T::kPdf},
      {"https://x.example/a", "application/pdf; x", T::kPdf},
      {"https://x.example/a", "application/pd", T::kPage},
      {"not a url.mp3", std::nullopt, T::kPage},
      {"https://x.example/mp3", std::nullopt, T::kPage},
      {"https://x.example/.mp3", std::nullopt, T::kMedia},
      {"https://x.example/talk.mp3?download=1", std::nullopt, T::kMedia},
      {"https://x.example/clip.MP4", std::nullopt, T::kPage},
      {"https://x.example/v.m4a", std::nullopt, T::kMedia},
      {"https://x.example/v.wav", std::nullopt, T::kMedia},
      {"https://x.example/v.ogg", std::nullopt, T::kMedia},
      {"https://x.example/v.mp4", std::nullopt, T::kMedia},
      {"https://x.example/report.pdf", std::nullopt, T::kPdf},
      {"https://x.example/report.PDF", std::nullopt, T::kPage},
      {"https://x.example/report.PDF", "application/pdf", T::kPdf},
      {"https://x.example/", std::nullopt, T::kPage},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> type;
    // The view points into the table's string, which outlives the call; a missing type stays
    // nullopt and does not become an empty string.
    if (c.content_type) type = *c.content_type;
    EXPECT_EQ(classify_capture_target(c.url, type), c.target) << c.url;
  }
}

// A capture against a folder of its own, with its events recorded.
struct Capture {
  TempDir scope;
  RecordingEventSink events;
  // The lambda captures this, so a Capture must stay where it was built: a copy would still
  // resolve to the first object's folder.
  CaptureEnv env{events, [this] { return Result<fs::path>(scope.path()); }};

  fs::path vault() const { return scope / "vault"; }
  // Returns the stages in the order they were emitted and, on the way, checks that each event has
  // the right name and address.
  std::vector<std::string> stages(std::string_view url) const {
    std::vector<std::string> out;
    for (const auto& e : events.events()) {
      EXPECT_EQ(e.name, "capture://progress");
      // The ordered variant keeps the keys as they were written. The plain json type sorts them
      // and would put "stage" before "url", so the check of the first key would fail.
      auto payload = nlohmann::ordered_json::parse(e.payload);
      EXPECT_EQ(payload.begin().key(), "url");
      EXPECT_EQ(payload["url"], url);
      out.push_back(payload["stage"]);
    }
    return out;
  }
};

// Title and body go in without escaping, so callers must pass text that is already valid HTML.
std::string page(std::string_view title, std::string_view body) {
  return fmt::format("<html><head><title>{}</title></head><body>{}</body></html>", title, body);
}

TEST(CapturePageToNote, NearlyEmptyPageIsKeptDegraded) {
  HttpStandIn server;
  server.push(ScriptedResponse::text(200, page("Short page", "<p>Sign in to read more.</p>"),
                                     "text/html; charset=utf-8"));
  Capture c;
  const std::string url = server.url("/story");
  auto r = capture_page_to_note(c.env, url, "Inbox");
  ASSERT_TRUE(r) << r.error().full_message();
  // Too little text is not an error: the note is still written, and the flag tells the caller that
  // it may be incomplete.
  EXPECT_TRUE(r->degraded);
  EXPECT_EQ(r->display_name, "Short page");
  // Ten characters of date come first, then the title in lower case with a hyphen for the space.
  EXPECT_THAT(r->rel_path, ::testing::MatchesRegex("folders/Inbox/[0-9-]{10}_short-page\\.md"));
  EXPECT_THAT(c.stages(url), ElementsAre("fetching", "extracting", "writing", "done"));
  auto note = vault::read_capture_frontmatter(c.vault() / r->rel_path);
  ASSERT_TRUE(note) << note.error().full_message();
  // The warning is placed before the extracted text, which is kept. The empty Notes section ends
  // the body.
  EXPECT_EQ(note->body,
            "## Content\n\n> Extraction came back nearly empty \u2014 this page may require login "
            "or render via JavaScript. Original: " +
                url + "\n\nSign in to read more.\n\n## Notes\n");
  EXPECT_EQ(note->frontmatter.source_type, "web");
  EXPECT_EQ(note->frontmatter.source_url, url);
  EXPECT_THAT(note->frontmatter.captured_at,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_FALSE(note->frontmatter.author || note->frontmatter.duration_secs ||
               note->frontmatter.original);
  // Compared as text, which also fixes the order of the keys.
  EXPECT_EQ(capture_result_json(*r),
            fmt::format(R"({{"rel_path":"{}","display_name":"Short page","degraded":true}})",
                        r->rel_path));
}

TEST(CapturePageToNote, ArticleWithoutTitleIsNamedAfterTheUrl) {
  HttpStandIn server;
  std::string text;
  // Repeats the paragraph so that there is enough text for the capture not to count as nearly
  // empty.
  for (int i = 0; i < 6; ++i)
    text +=
        "<p>A paragraph long enough to be read as the article, with commas, clauses, and "
        "a full stop at the end.</p>";
  // A title of nothing but spaces counts as missing, so the full address serves as the display
  // name.
  server.push(ScriptedResponse::text(200, page("   ", text), "text/html"));
  Capture c;
  const std::string url = server.url("/plain");
  auto r = capture_page_to_note(c.env, url, "Reading/2026");
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_FALSE(r->degraded);
  EXPECT_EQ(r->display_name, url);
  auto note = vault::read_capture_frontmatter(c.vault() / r->rel_path);
  ASSERT_TRUE(note);
  EXPECT_THAT(note->body, ::testing::StartsWith("## Content\n\nA paragraph long enough"));
}

TEST(CapturePageToNote, MediaIsRefused) {
  HttpStandIn server;
  Capture by_address;
  const std::string mp3 = server.url("/episode.mp3");
  // The .mp3 suffix is enough to refuse, so no request goes out. The second case, "/listen", looks
  // like a page and is refused once the reply's type is known, at the cost of one request.
  auto r = capture_page_to_note(by_address.env, mp3, "Inbox");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "media_not_supported_yet");
  EXPECT_THAT(by_address.stages(mp3), ElementsAre("fetching", "failed"));
  EXPECT_EQ(server.request_count(), 0u);

  server.push(ScriptedResponse::text(200, "ID3", "audio/mpeg"));
  Capture by_type;
  const std::string stream = server.url("/listen");
  auto typed = capture_page_to_note(by_type.env, stream, "Inbox");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().full_message(), "media_not_supported_yet");
  EXPECT_THAT(by_type.stages(stream), ElementsAre("fetching", "failed"));
  // The counter covers both captures: none from the first, one from the second.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(fs::exists(by_type.vault()));
}

TEST(CapturePageToNote, FailuresEmitFailedLast) {
  HttpStandIn server;
  server.push(ScriptedResponse::text(200, page("T", "<p>x</p>"), "text/html"));
  Capture bad_folder;
  const std::string url = server.url("/a");
  // The folder name is checked when the note is written, after fetching and extracting, which is
  // why a good reply has to be queued for this case too.
  auto r = capture_page_to_note(bad_folder.env, url, "Inbox/../..");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "invalid capture folder 'Inbox/../..'");
  EXPECT_THAT(bad_folder.stages(url), ElementsAre("fetching", "extracting", "writing", "failed"));

  server.push(ScriptedResponse::text(404, "gone"));
  // A new Capture starts with an empty event list; reusing the old one would mix the stages of
  // both runs.
  Capture missing;
  auto gone = capture_page_to_note(missing.env, url, "Inbox");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().full_message(), "fetch " + url + ": HTTP 404 Not Found");
  EXPECT_THAT(missing.stages(url), ElementsAre("fetching", "failed"));

  RecordingEventSink events;
  // When the data folder cannot be resolved, the capture stops before "fetching" is announced, so
  // "failed" is the single event and no reply is needed.
  CaptureEnv no_scope{events, [] { return Result<fs::path>(fail("no data folder")); }};
  auto unresolved = capture_page_to_note(no_scope, url, "Inbox");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().full_message(), "no data folder");
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_THAT(events.events()[0].payload, HasSubstr(R"("stage":"failed")"));
}

// Points the system's temporary folder at a folder of the test's own while alive (the test's
// own temporary folders land there too).
struct TemporaryFolder {
  // Declared before dir, which is built from it. The holder is therefore created while TMPDIR
  // still has its earlier value.
  TempDir holder;
  fs::path dir = holder / "tmp";
  TemporaryFolder() {
    fs::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  // The destructor body runs before the members are destroyed, so the variable no longer names the
  // folder when that is deleted.
  ~TemporaryFolder() { ::unsetenv("TMPDIR"); }
  // The names left in the folder, to show what a capture left behind.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      // Filters by prefix, because the TempDir of a Capture made meanwhile also lies in this
      // folder and is no leftover.
      if (name.starts_with("vellumio-capture-")) out.push_back(name);
    }
    return out;
  }
};

TEST(CapturePageToNote, WebPdfIsKeptBesideItsNote) {
  // Has to come before the captures, so that their temporary files land in the watched folder.
  TemporaryFolder tmp;
  HttpStandIn server;
  server.push(ScriptedResponse::text(
      200, testing::minimal_pdf("Quarterly revenue grew", "Annual Plan"), "application/pdf"));
  server.push(ScriptedResponse::text(200, testing::minimal_pdf("Second file"), "application/pdf"));
  struct Case {
    std::string path;
    std::string display_name;
  } cases[] = {{"/download?id=7", "Annual Plan"}, {"/files/Board%20Report.pdf", "Board Report"}};
  // Replies were queued in the order of this table. The first PDF's own title wins over its
  // address; the second is made without one, so its name comes from the last path segment, with
  // %20 decoded and .pdf cut off.
  for (const auto& k : cases) {
    Capture c;
    const std::string url = server.url(k.path);
    auto r = capture_page_to_note(c.env, url, "Inbox");
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(r->display_name, k.display_name);
    EXPECT_FALSE(r->degraded);
    EXPECT_THAT(c.stages(url), ElementsAre("fetching", "extracting", "writing", "done"));
    auto note = vault::read_capture_frontmatter(c.vault() / r->rel_path);
    ASSERT_TRUE(note) << note.error().full_message();
    EXPECT_EQ(note->frontmatter.source_type, "pdf");
    EXPECT_THAT(note->body, ::testing::StartsWith("## Content\n\n"));
    ASSERT_TRUE(note->frontmatter.original);
    fs::path original = c.vault() / r->rel_path;
    // The frontmatter holds a bare file name, so the PDF is looked for in the note's own folder.
    original.replace_filename(*note->frontmatter.original);
    EXPECT_EQ(original.extension(), ".pdf");
    EXPECT_THAT(testing::read_file(original), ::testing::StartsWith("%PDF-1.4"));
    EXPECT_THAT(tmp.left(), ::testing::IsEmpty());
  }
}

TEST(CapturePageToNote, WebPdfLeavesNoTemporaryFileWhenWritingFails) {
  TemporaryFolder tmp;
  HttpStandIn server;
  server.set_fallback(ScriptedResponse::text(200, testing::minimal_pdf(), "application/pdf"));
  Capture c;
  // A regular file occupies the path of the target folder. The download and the extraction
  // succeed, and the capture fails when it tries to write there.
  testing::write_file(c.vault() / "folders/Inbox", "a file where the folder should be");
  auto r = capture_page_to_note(c.env, server.url("/report.pdf"), "Inbox");
  ASSERT_FALSE(r);
  EXPECT_THAT(tmp.left(), ::testing::IsEmpty());

  // A download that is not a PDF at all fails in extraction, also without a leftover.
  server.set_fallback(ScriptedResponse::text(200, "not a pdf", "application/pdf"));
  Capture broken;
  auto unreadable = capture_page_to_note(broken.env, server.url("/x"), "Inbox");
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().full_message(), ::testing::StartsWith("pdf extraction failed"));
  EXPECT_THAT(tmp.left(), ::testing::IsEmpty());
}

// YouTube's fixed public host is reached through the environment's proxy; the caption track's
// address points at a loopback stand-in directly.
TEST(CapturePageToNote, YoutubeVideoBecomesATranscript) {
  HttpStandIn proxy, captions;
  // The title contains braces and escaped quotes, so the end of the object cannot be found by
  // searching for the first closing brace. The automatic track ("asr") comes first but points at
  // an address that is not meant to answer; the capture has to pick the track without a kind.
  const std::string player =
      R"({"videoDetails":{"title":"Bees {at} \"home\"","author":"City Keepers","lengthSeconds":"754"},)"
      R"("captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[)"
      R"({"kind":"asr","baseUrl":"http://127.0.0.1:1/never"},)"
      R"({"baseUrl":")" +
      captions.url("/timedtext?lang=en") + R"("}]}}})";
  proxy.set_handler([&](const testing::RecordedRequest& req) {
    if (req.target == "http://www.youtube.com/watch?v=abc")
      return ScriptedResponse::text(
          200, "<script>var ytInitialPlayerResponse = " + player + ";</script>", "text/html");
    return ScriptedResponse::text(502, "unexpected");
  });
  // The second caption starts 50 seconds after the first, far enough for a paragraph of its own.
  captions.push(ScriptedResponse::json(200,
                                       R"({"events":[{"tStartMs":0,"segs":[{"utf8":"Welcome"}]},)"
                                       R"({"tStartMs":50000,"segs":[{"utf8":"to the roof"}]}]})"));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  Capture c;
  const std::string url = "http://www.youtube.com/watch?v=abc";
  auto r = capture_page_to_note(c.env, url, "Inbox");
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_FALSE(r->degraded);
  EXPECT_EQ(r->display_name, "Bees {at} \"home\"");
  // A video goes straight from fetching to writing; there is no "extracting" stage.
  EXPECT_THAT(c.stages(url), ElementsAre("fetching", "writing", "done"));
  ASSERT_EQ(captions.request_count(), 1u);
  // The address already has a query, so the format is added with "&" and not with "?".
  EXPECT_EQ(captions.requests()[0].target, "/timedtext?lang=en&fmt=json3");
  auto note = vault::read_capture_frontmatter(c.vault() / r->rel_path);
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.source_type, "youtube");
  EXPECT_EQ(note->frontmatter.author, "City Keepers");
  // The page gives the length as the text "754"; the note stores a number.
  EXPECT_EQ(note->frontmatter.duration_secs, 754u);
  // The links use the https form of the watch address although the capture was asked for with
  // http. The offset is in whole seconds: 50000 ms becomes t=50s.
  const std::string watch = "https://www.youtube.com/watch?v=abc";
  EXPECT_EQ(note->body, "## Transcript\n\n**[00:00](" + watch +
                            "&t=0s)** \u2014 Welcome\n\n**[00:50](" + watch +
                            "&t=50s)** \u2014 to the roof\n\n## Notes\n");

  // Without caption tracks the note says so and the capture is degraded.
  proxy.set_handler([](const testing::RecordedRequest&) {
    // Here the player data stands bare in the body, without a script element, and names neither an
    // author nor captions.
    return ScriptedResponse::text(
        200, R"(ytInitialPlayerResponse = {"videoDetails":{"title":"Silent"}};)", "text/html");
  });
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  Capture silent;
  // A short link works as well. The handler answers whatever target it is asked for, so this case
  // does not check which address is requested.
  auto none = capture_page_to_note(silent.env, "http://youtu.be/abc", "Inbox");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(none) << none.error().full_message();
  EXPECT_TRUE(none->degraded);
  auto quiet = vault::read_capture_frontmatter(silent.vault() / none->rel_path);
  ASSERT_TRUE(quiet);
  // The fixed notice takes the place of the transcript, and the headings around it stay the same.
  EXPECT_EQ(quiet->body, "## Transcript\n\n" + std::string(kNoCaptionsText) + "\n\n## Notes\n");
}

}  // namespace
}  // namespace vellumio::capture
