// The windowed shell's page addresses: what needs no display. (Its pages and local files come
// from the asset server, tested with it.)
#include <gtest/gtest.h>

#include "shell_gtk/gtk_shell.h"

namespace {

using vellumio::shell_gtk::frame_source_allows;
using vellumio::shell_gtk::frame_sources;
using vellumio::shell_gtk::is_app_address;
using vellumio::shell_gtk::page_address;
using vellumio::shell_gtk::same_host;

TEST(PageAddress, WindowUrlsMapToTheProgramsScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "vellumio-app://localhost/index.html"},
      {"", "vellumio-app://localhost/index.html"},
      {"src/mini-bar/index.html", "vellumio-app://localhost/src/mini-bar/index.html"},
      {"/src/overlay/index.html", "vellumio-app://localhost/src/overlay/index.html"},
      {"https://docs.example.test/guide", "https://docs.example.test/guide"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [url, address] : cases) EXPECT_EQ(page_address(url), address) << url;

  const std::pair<const char*, bool> addresses[] = {
      {"vellumio-app://localhost/index.html", true},
      {"vellumio-app://localhost", true},
      {"vellumio-app://localhost.evil.test/index.html", false},
      {"vellumio-app://other/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
  };
  for (const auto& [address, ours] : addresses) EXPECT_EQ(is_app_address(address), ours) << address;
}

// The documentation window moves about its own host only.
TEST(PageAddress, TheDocumentationStaysOnItsHost) {
  const char* home = "https://docs.example.test/guide/start";
  const std::pair<const char*, bool> cases[] = {
      {"https://docs.example.test/guide/other#part", true},
      {"https://DOCS.example.test", true},
      {"https://docs.example.test?q=1", true},
      {"http://docs.example.test/guide", false},
      {"https://docs.example.test:8443/guide", false},
      {"https://docs.example.test.evil.test/", false},
      {"https://docs.example.test@evil.test/", false},
      {"https://evil.test/?https://docs.example.test/", false},
      {"vellumio-app://localhost/index.html", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [address, inside] : cases)
    EXPECT_EQ(same_host(home, address), inside) << address;
  // Only a web page has a host to stay on.
  EXPECT_FALSE(same_host("about:blank", "about:blank"));
  EXPECT_FALSE(same_host("vellumio-app://localhost/", "vellumio-app://localhost/x"));
}

// The embeds a page may show in place: the hosts of its policy's frame-src, nothing else.
TEST(PageAddress, EmbedsComeFromThePolicysFrameSources) {
  const char* policy =
      "default-src 'self'; img-src 'self' https:; FRAME-SRC https://www.youtube.com "
      "https://player.vimeo.com/  https://*.loom.test; frame-src https://late.test";
  const auto sources = frame_sources(policy);
  ASSERT_EQ(sources,
            (std::vector<std::string>{"https://www.youtube.com", "https://player.vimeo.com/",
                                      "https://*.loom.test"}));
  const std::pair<const char*, bool> cases[] = {
      {"https://www.youtube.com/embed/abc?start=3", true},
      {"https://WWW.YOUTUBE.COM/embed/abc", true},
      {"https://player.vimeo.com/video/1", true},
      {"https://share.loom.test/embed/x", true},
      {"https://loom.test/embed/x", false},
      {"http://www.youtube.com/embed/abc", false},
      {"https://www.youtube.com:8443/embed/abc", false},
      {"https://www.youtube.com.evil.test/", false},
      {"https://www.youtube.com@evil.test/", false},
      {"https://late.test/", false},
      {"https://evil.test/?https://www.youtube.com/", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
  };
  for (const auto& [address, allowed] : cases)
    EXPECT_EQ(frame_source_allows(sources, address), allowed) << address;
  EXPECT_TRUE(frame_sources("default-src 'self'").empty());
}

}  // namespace
