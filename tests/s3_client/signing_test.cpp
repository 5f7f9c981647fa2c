// Request signing and the text helpers, against signatures computed by an independent
// Signature Version 4 implementation for the same credentials and instant.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sync/s3_client/s3_client.h"
#include "util/clock.h"

namespace vellumio::sync {
namespace {

// The literal behind this view ends in a NUL, which the encoding table further down needs when it
// passes kKey.data() as a C string. Letters, digits, slashes and one dot are left alone in a path,
// so the key's path form is the key itself.
constexpr std::string_view kKey = "meetings/0123456789abcdef/meeting.md";

// The client is handed a pointer to the clock member, so a Fixture has to outlive the clients it
// makes; the tests declare it before them.
struct Fixture {
  FakeClock clock;
  Fixture() {
    // The date enters the credential scope and the full timestamp a signed header, so moving this
    // instant invalidates the expected signatures below.
    clock.set_wall(Clock::Wall(std::chrono::seconds(1'741'943'102)));
  }  // 2025-03-14T09:05:02Z
  S3Client client(std::string endpoint = "http://127.0.0.1:9000",
                  std::optional<std::string> token = std::nullopt) {
    return S3Client(std::move(endpoint), "vellumio", "us-east-1", "AKIDEXAMPLE",
                    "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::move(token),
                    S3ClientOptions{.clock = &clock});
  }
};

// Takes everything behind the ten characters of "Signature=", which works because the signature
// closes the Authorization value. The header must be present, as the lookup is dereferenced
// unchecked.
std::string signature_of(const SignedRequest& r) {
  std::string auth = *http::find_header(r.headers, "Authorization");
  return auth.substr(auth.find("Signature=") + 10);
}

// prepare() signs without sending, so no server is needed. Comparing the whole Authorization value
// also pins the scope and the signed header names, which tells a wrong header list from a wrong
// hash.
TEST(S3Signing, GoldenRequests) {
  Fixture f;
  S3Client client = f.client();
  std::string path = "/vellumio/" + std::string(kKey);
  struct Case {
    std::string name;
    S3Client::RequestParts parts;
    std::string signed_headers;
    std::string signature;
  };
  const std::string body = "---\ntitle: Hello\n---\n";
  // The PUT signs its content-length and is expected to send "21" below. An edit to the body is
  // caught here before it shows up as an unexplained signature mismatch.
  ASSERT_EQ(body.size(), 21u);
  // The checks after the loop pick the GET as cases[0] and the PUT as cases[2], so new cases
  // belong at the end.
  std::vector<Case> cases{
      {"get",
       {.method = "GET", .path = path},
       "host;x-amz-content-sha256;x-amz-date",
       "58e5ff0d5b9d917934cbe5b7c72b8039dc0bd664a50b21f32517a5de4f5d8108"},
      {"list",
       {.method = "GET",
        .path = "/vellumio",
        .query = "delimiter=%2F&list-type=2&prefix=meetings%2F"},
       "host;x-amz-content-sha256;x-amz-date",
       "c85e9d716090d3c00fee372700c73ec3aa5b406d89bb04e90c6e603a1a4b0115"},
      {"put",
       {.method = "PUT",
        .path = path,
        .body = body,
        .content_type = "text/markdown",
        .content_length = true},
       "content-length;content-type;host;x-amz-content-sha256;x-amz-date",
       "05b1903083ec1cb8bc4994d048838c9db476dfe4ece560012757ac9c82d05f39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client.prepare(c.parts);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*http::find_header(r->headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250314/us-east-1/s3/aws4_request, "
              "SignedHeaders=" +
                  c.signed_headers + ", Signature=" + c.signature);
  }

  // The GET's canonical request: nine lines, no final line break.
  auto get = client.prepare(cases[0].parts);
  ASSERT_TRUE(get);
  // The empty third line is the missing query, and the second empty line ends the header block.
  // The payload hash stands twice: as the value of x-amz-content-sha256 and as the closing line.
  EXPECT_EQ(
      get->canonical_request,
      "GET\n"
      "/vellumio/meetings/0123456789abcdef/meeting.md\n"
      "\n"
      "host:127.0.0.1:9000\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20250314T090502Z\n"
      "\n"
      "host;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(get->url, "http://127.0.0.1:9000/vellumio/meetings/0123456789abcdef/meeting.md");

  // The PUT's headers go out in the recipe's order, Authorization last.
  auto put = client.prepare(cases[2].parts);
  ASSERT_TRUE(put);
  std::vector<std::string> names;
  for (const auto& h : put->headers) names.push_back(h.name);
  // The sending order differs from the signed list, which is sorted by name: there content-length
  // comes first, here it comes fifth.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "x-amz-date", "x-amz-content-sha256",
                                             "content-type", "content-length", "Authorization"}));
  EXPECT_EQ(*http::find_header(put->headers, "content-length"), "21");
}

TEST(S3Signing, SessionTokenIsSentAndSignedAfterThePayloadHash) {
  Fixture f;
  S3Client client = f.client("http://127.0.0.1:9000", "FQoGZXIvYXdzEXAMPLETOKEN");
  auto r = client.prepare({.method = "GET", .path = "/vellumio/" + std::string(kKey)});
  ASSERT_TRUE(r);
  EXPECT_EQ(signature_of(*r), "73b68e58bc47ea72776e0f6a0a0a711a4309d9c340088d6c8152fc1a8b4914e7");
  // The comma at the end of the searched text shows that the token is the last signed name, since
  // it sorts behind x-amz-date.
  EXPECT_NE(http::find_header(r->headers, "Authorization")
                ->find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  std::vector<std::string> names;
  for (const auto& h : r->headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "x-amz-date", "x-amz-content-sha256",
                                             "x-amz-security-token", "Authorization"}));
}

TEST(S3Signing, TimestampsAndScopeComeFromTheInjectedClock) {
  Fixture f;
  AmzTimestamps ts = amz_timestamps(f.clock);
  EXPECT_EQ(ts.date, "20250314");
  EXPECT_EQ(ts.amz_date, "20250314T090502Z");
  S3Client client = f.client();
  auto r = client.prepare({.method = "GET", .path = "/vellumio/a"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*http::find_header(r->headers, "x-amz-date"), "20250314T090502Z");
  // The slash in front and the comma behind make sure the date is a whole scope element and that
  // nothing follows aws4_request.
  EXPECT_NE(
      http::find_header(r->headers, "Authorization")->find("/20250314/us-east-1/s3/aws4_request,"),
      std::string::npos);
}

TEST(S3Signing, EndpointFormsGiveOneSlashAndTheHostWithItsPort) {
  Fixture f;
  struct Case {
    std::string endpoint;
    std::string host;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:9000", "127.0.0.1:9000", "http://127.0.0.1:9000/vellumio/k"},
           {"http://127.0.0.1:9000/", "127.0.0.1:9000", "http://127.0.0.1:9000/vellumio/k"},
           {"http://127.0.0.1:9000///", "127.0.0.1:9000", "http://127.0.0.1:9000/vellumio/k"},
           {"https://store.example.test", "store.example.test",
            "https://store.example.test/vellumio/k"},
       }) {
    SCOPED_TRACE(c.endpoint);
    S3Client client = f.client(c.endpoint);
    EXPECT_EQ(client.endpoint(), c.url.substr(0, c.url.size() - std::string("/vellumio/k").size()));
    auto r = client.prepare({.method = "GET", .path = "/vellumio/k"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(*http::find_header(r->headers, "host"), c.host);
  }
}

TEST(S3Text, UriEncodeAndKeyPaths) {
  struct Case {
    std::string in;
    std::string query_form;
    std::string path_form;
  };
  // Encoding works byte by byte, so the two bytes of an accented letter become two escapes. A
  // blank turns into %20, not into a plus sign, and a literal plus into %2B, which keeps the two
  // apart.
  for (const auto& c : std::vector<Case>{
           {"meetings/", "meetings%2F", "meetings/"},
           {"a b", "a%20b", "a%20b"},
           {"\xC3\xA9", "%C3%A9", "%C3%A9"},
           {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
           {"", "", ""},
           {"team/My Notes.md", "team%2FMy%20Notes.md", "team/My%20Notes.md"},
           {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25", "a%2Bb%3Dc%26d%3Fe%23f%25"},
           {kKey.data(), "meetings%2F0123456789abcdef%2Fmeeting.md", std::string(kKey)},
       }) {
    SCOPED_TRACE(c.in);
    // The two forms differ in the slash alone: query values escape it as %2F, while key paths keep
    // it as a separator.
    EXPECT_EQ(s3_uri_encode(c.in), c.query_form);
    EXPECT_EQ(s3_key_path(c.in), c.path_form);
  }
}

// The search is for the literal opening tag and then for a closing tag behind it, first match
// winning. An empty element gives an empty string, whereas an absent, unclosed, self-closed or
// attributed one gives nullopt.
TEST(S3Text, XmlTagText) {
  EXPECT_EQ(xml_tag_text("<a><Key>k</Key><Key>second</Key></a>", "Key"), "k");
  EXPECT_EQ(xml_tag_text("<Key></Key>", "Key"), "");
  EXPECT_EQ(xml_tag_text("<ETag>&quot;abc&quot;</ETag>", "ETag"), "&quot;abc&quot;");
  EXPECT_EQ(xml_tag_text("<Key> spaced </Key>", "Key"), " spaced ");
  EXPECT_EQ(xml_tag_text("<Key>unclosed", "Key"), std::nullopt);
  EXPECT_EQ(xml_tag_text("</Key>before<Key>", "Key"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<Key id=\"1\">x</Key>", "Key"), std::nullopt);
  EXPECT_EQ(xml_tag_text("<Key/>", "Key"), std::nullopt);
}

TEST(S3Text, HeaderValuesRefuseControlCharacters) {
  EXPECT_EQ(to_header_value("content-type", "text/plain\tx\xC3\xA9"), "text/plain\tx\xC3\xA9");
  // The NUL is appended as a string of its own, because building a std::string from a C string
  // stops at the first NUL. The message shows the refused value escaped, so it stays on one line.
  auto r =
      to_header_value("content-type", std::string("a\nb\r\"'\\\x01\x7f") + std::string(1, '\0'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Invalid value for header 'content-type' (failed to parse header value): "
            "a\\nb\\r\\\"\\'\\\\\\u{1}\\u{7f}\\0");
  // Quotes are stripped from both ends however many there are, and those inside the text stay.
  EXPECT_EQ(trim_quotes("\"\"abc\""), "abc");
  EXPECT_EQ(trim_quotes("a\"b"), "a\"b");
}

// One ETag arrives quoted and one bare. Both must leave with a single pair, so quotes are removed
// before they are added.
TEST(S3Text, CompletionDocumentWrapsEachETagInOnePairOfQuotes) {
  EXPECT_EQ(
      S3Client::completion_document({{1, "\"d41d8cd98f00b204e9800998ecf8427e\""}, {2, "plain"}}),
      "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>"
      "\"d41d8cd98f00b204e9800998ecf8427e\"</ETag></Part><Part><PartNumber>2</PartNumber>"
      "<ETag>\"plain\"</ETag></Part></CompleteMultipartUpload>");
}

}  // namespace
}  // namespace vellumio::sync
