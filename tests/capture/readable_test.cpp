/*
 * Checks that extract_readable_page turns HTML and a page address into a title, Markdown text and
 * a nearly_empty flag, or into an error. The inputs range from a whole article fixture down to
 * one-line pages for titles, escaping, block layout and failure. The address matters in the
 * successful cases too, because relative links and image sources are resolved against it.
 */
#include "capture/readable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/text.h"

namespace vellumio::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// VELLUMIO_TEST_DATA has to be a macro that expands to the data directory; the literal after it
// begins with a slash, so the directory needs none at its end.
std::string article_html() {
  return testing::read_file(std::string(VELLUMIO_TEST_DATA) + "/capture/article.html");
}

TEST(ExtractReadablePage, FixtureArticleKeepsTheArticleOnly) {
  // The links expected below start right after the host, so neither the /city/ directory nor the
  // query of this address may leak into them.
  auto page = extract_readable_page(article_html(), "https://gazette.example/city/bees?ref=home");
  ASSERT_TRUE(page) << page.error().full_message();
  EXPECT_EQ(page->title, "Keeping bees on city roofs | The Riverside Gazette");
  EXPECT_FALSE(page->nearly_empty);
  const std::string& md = page->text;
  for (std::string_view kept :
       {"Rooftop hives have become a familiar sight", "Varroa mites remain the largest threat",
        "A notebook, a hive tool and patience", "## Choosing a site", "## First season checklist",
        "- Join a local association and attend *at least* three", "> Keep fewer, healthier hives",
        "![Two hives on a gravel roof](https://gazette.example/images/rooftop-hive.jpg)",
        "[guide for beginners](https://gazette.example/guides/starting-out)"})
    EXPECT_THAT(md, HasSubstr(kept));
  // An entry fails if it occurs anywhere in the Markdown, so new entries must not be words that
  // the article body also uses.
  for (std::string_view dropped :
       {"Subscribe today", "City life", "Trending now", "New tram line", "morning briefing",
        "Holiday cottages", "hidden gardens", "Great article", "landlord can forbid", "14 comments",
        "Leave a reply", "Copyright 2026", "Share on Social", "window.analytics", "color: red"})
    EXPECT_THAT(md, Not(HasSubstr(dropped)));
  // Trimming again must change nothing, which means the text comes back without outer white space.
  EXPECT_EQ(md, text::trim(md));
}

TEST(ExtractReadablePage, NearlyEmptyCountsScalarValues) {
  // "é" is two bytes: 199 of them are 398 bytes and still nearly empty.
  for (size_t n : {199u, 200u}) {
    std::string word;
    for (size_t i = 0; i < n; ++i) word += "\xC3\xA9";
    auto page = extract_readable_page("<html><body><p>" + word + "</p></body></html>",
                                      "https://x.example/");
    ASSERT_TRUE(page) << page.error().full_message();
    EXPECT_EQ(page->text, word);
    // The limit is strict: 199 characters give true and 200 give false.
    EXPECT_EQ(page->nearly_empty, n < 200) << n;
  }
}

// A title element that is not blank wins and keeps its outer spaces. A blank one gives way to
// og:title, which beats the h1. After those the first h1 counts, with its inner tags removed, and
// a page with none of them still succeeds with an empty title.
TEST(ExtractReadablePage, Titles) {
  struct Case {
    std::string head;
    std::string body;
    std::string title;
  } cases[] = {
      {"<title>  Spaced  </title>", "", "  Spaced  "},
      {"<title> </title><meta property=\"og:title\" content=\"From OG\">", "<h1>Head</h1>",
       "From OG"},
      {"", "<h1>First <em>heading</em></h1><h1>Second</h1>", "First heading"},
      {"", "<p>no title at all</p>", ""},
  };
  for (const auto& c : cases) {
    auto page =
        extract_readable_page("<html><head>" + c.head + "</head><body>" + c.body + "</body></html>",
                              "https://x.example/a");
    ASSERT_TRUE(page) << page.error().full_message();
    EXPECT_EQ(page->title, c.title) << c.head << c.body;
  }
}

// Words from the page are escaped after entities are decoded, so they cannot act as HTML or
// Markdown in the note. Links and images are rebuilt from label and address alone: onerror
// disappears, and a javascript: link leaves just its label.
TEST(ExtractReadablePage, PageMarkupNeverReachesTheNote) {
  auto page = extract_readable_page(
      "<html><body><p>Use &lt;script&gt;alert(1)&lt;/script&gt; with care. "
      "<img src=\"x.png\" onerror=\"alert(2)\" alt=\"a]b\"> "
      "<a href=\"javascript:alert(3)\">click</a> <a href=\" /ok \">fine</a> "
      "<script>alert(4)</script><b>bold</b> &amp;copy; *stars* [x](y)</p>"
      "<p># not a heading</p><p>1. not a list</p></body></html>",
      "https://x.example/dir/page");
  ASSERT_TRUE(page) << page.error().full_message();
  const std::string& md = page->text;
  EXPECT_THAT(md, HasSubstr("Use \\<script\\>alert(1)\\</script\\> with care."));
  // x.png replaces the last segment of /dir/page, giving /dir/x.png. The bracket in the alt text
  // is escaped because it would otherwise end the label early.
  EXPECT_THAT(md, HasSubstr("![a\\]b](https://x.example/dir/x.png)"));
  EXPECT_THAT(md, HasSubstr(" click [fine](https://x.example/ok)"));
  // The entity is decoded once, to the literal text "&copy;", and the backslash stops a Markdown
  // renderer from decoding it a second time.
  EXPECT_THAT(md, HasSubstr("**bold** \\&copy; \\*stars\\* \\[x\\](y)"));
  // "#" and "1." have a meaning at the start of a line only, so both samples open their own
  // paragraph.
  EXPECT_THAT(md, HasSubstr("\\# not a heading"));
  EXPECT_THAT(md, HasSubstr("1\\. not a list"));
  EXPECT_THAT(md, Not(HasSubstr("onerror")));
  EXPECT_THAT(md, Not(HasSubstr("javascript")));
  EXPECT_THAT(md, Not(HasSubstr("alert(4)")));
  for (size_t i = md.find('<'); i != std::string::npos; i = md.find('<', i + 1))
    EXPECT_EQ(md[i - 1], '\\') << md;
}

// Code keeps its angle brackets bare, since Markdown shows code literally. The nested list is
// indented by three columns, the width of "2. ", and a lone ">" keeps the two quoted paragraphs in
// one quote.
TEST(ExtractReadablePage, CodeListsAndQuotes) {
  auto page = extract_readable_page(
      "<html><body><div class=\"content\"><h2>Setup</h2><p>Run <code>make &lt;all&gt;</code> "
      "now.</p>"
      "<pre><code>int main() {\n  return 0;\n}\n</code></pre>"
      "<ol><li>one</li><li>two<ul><li>inner</li></ul></li></ol>"
      "<blockquote><p>first</p><p>second</p></blockquote></div></body></html>",
      "https://x.example/");
  ASSERT_TRUE(page) << page.error().full_message();
  EXPECT_EQ(page->text,
            "## Setup\n\nRun `make <all>` now.\n\n```\nint main() {\n  return 0;\n}\n```\n\n"
            "1. one\n2. two\n\n   - inner\n\n> first\n>\n> second");
}

TEST(ExtractReadablePage, Failures) {
  auto bad_url = extract_readable_page("<p>x</p>", "not a url");
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().full_message(), "invalid URL: contains white space");
  // Nesting deeper than the converter follows gives the plain text, still escaped.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "deep <b>text</b> & <i>more</i>";
  auto page = extract_readable_page("<html><body>" + deep + "</body></html>", "https://x.example/");
  ASSERT_TRUE(page) << page.error().full_message();
  // The normal path would give **text**, so the missing marks show that the plain-text route
  // produced this.
  EXPECT_EQ(page->text, "deep text & more");
}

}  // namespace
}  // namespace vellumio::capture
