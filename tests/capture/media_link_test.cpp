// Media links: the temporary file's extension, the display name of a link and the total size a
// Content-Range states.
#include "capture/media_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumio::capture {
namespace {

TEST(MediaDownloadExtension, ContentTypeFirstThenTheEndOfTheAddress) {
  struct Case {
    std::string content_type, url, extension;
  };
  // A known content type wins over the address, so audio/mpeg with a.wav gives mp3. Otherwise the
  // suffix decides, also case-sensitive, and mp3 is the answer when neither is recognised:
  // "a.m4a?download=1" ends in "download=1".
  const std::vector<Case> cases = {
      {"audio/mpeg", "https://e.com/a.wav", "mp3"},
      {"video/mp4", "https://e.com/a", "mp4"},
      {"audio/mp4", "https://e.com/a", "m4a"},
      {"audio/x-m4a", "https://e.com/a", "m4a"},
      {"audio/aac", "https://e.com/a", "m4a"},
      {"audio/ogg", "https://e.com/a", "ogg"},
      {"audio/x-wav", "https://e.com/a", "wav"},
      // Case-sensitive: upper case falls through to the address.
      {"AUDIO/MPEG", "https://e.com/a.ogg", "ogg"},
      {"application/octet-stream", "https://e.com/a.m4a", "m4a"},
      {"application/octet-stream", "https://e.com/a.wav", "wav"},
      {"application/octet-stream", "https://e.com/a.mp4", "mp4"},
      // The very end of the address text, query included.
      {"application/octet-stream", "https://e.com/a.m4a?download=1", "mp3"},
      {"", "https://e.com/a.M4A", "mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_download_extension(c.content_type, c.url), c.extension)
        << c.content_type << " " << c.url;
}

TEST(UrlDisplayName, TheLastSegmentsStemWithSpaces) {
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // The query is ignored and the last extension is cut, then underscores, hyphens and remaining
  // dots become spaces: "Team_Sync-42.final.mp3" gives "Team_Sync-42.final", then "Team Sync 42
  // final". The leading dot of ".hidden" starts no extension. Escapes are decoded, and since 0xFF
  // is not valid UTF-8 it becomes U+FFFD, the three bytes EF BF BD. An empty last segment gives no
  // name.
  const std::vector<Case> cases = {
      {"https://pod.example/episodes/Team_Sync-42.final.mp3", "Team Sync 42 final"},
      {"https://pod.example/Episode%2042.mp3", "Episode 42"},
      {"https://pod.example/feed/.hidden", " hidden"},
      {"https://pod.example/noext?x=1.mp3", "noext"},
      {"https://pod.example/episodes/", std::nullopt},
      {"https://pod.example", std::nullopt},
      {"not a url", std::nullopt},
      {"https://pod.example/%FF.mp3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_display_name(c.url), c.name) << c.url;
}

TEST(ContentRangeTotal, TheNumberAfterTheLastSlash) {
  struct Case {
    std::string value;
    std::optional<uint64_t> total;
  };
  // The whole text after the slash must be a number, so "12a" is refused and not read as 12. A
  // plus sign is accepted, a minus is not. 18446744073709551615 is the largest uint64_t; one more
  // yields nullopt and does not wrap to 0.
  const std::vector<Case> cases = {
      {"bytes 0-0/12345", 12345},
      {"bytes 0-0/+12345", 12345},
      {"bytes 0-0/*", std::nullopt},
      {"bytes 0-0/", std::nullopt},
      {"bytes 0-0/12a", std::nullopt},
      {"bytes 0-0/-1", std::nullopt},
      {"bytes 0-0", std::nullopt},
      {"bytes 0-0/18446744073709551615", 18446744073709551615ull},
      {"bytes 0-0/18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_total(c.value), c.total) << c.value;
}

}  // namespace
}  // namespace vellumio::capture
