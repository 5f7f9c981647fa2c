#include "vault/cache/url.h"

#include <gtest/gtest.h>

namespace vellumio::vault::cache {
namespace {

struct Case {
  const char* input;
  std::optional<std::string> expected;
};

// nullopt: no canonical form.
constexpr std::nullopt_t kNone = std::nullopt;

const Case kCases[] = {
    // www label, trailing slash and fragment.
    {"https://www.example.com/article/#section", "example.com/article"},
    {"https://WWW.Example.COM/Article/", "example.com/Article"},
    {"https://www.www.example.com/", "www.example.com"},
    {"https://wwwexample.com/", "wwwexample.com"},
    {"https://www/", "www"},
    {"https://www./", "www."},
    // Query filtering and decoding.
    {"https://example.com/page?utm_source=x&utm_medium=y&id=5", "example.com/page?id=5"},
    {"https://example.com/page?utm_source=x&utm_medium=y", "example.com/page"},
    {"https://example.com/p?UTM_source=x", "example.com/p?UTM_source=x"},
    {"https://example.com/p?q=a%20b", "example.com/p?q=a b"},
    {"https://example.com/p?q=a+b", "example.com/p?q=a b"},
    {"https://example.com/p?flag&&a=1&", "example.com/p?flag=&a=1"},
    {"https://example.com/p?a=b=c&=v", "example.com/p?a=b=c&=v"},
    {"https://example.com/p?a=%26%3D", "example.com/p?a=&="},
    {"https://example.com/p?q=%C3%BC&r=ü", "example.com/p?q=ü&r=ü"},
    {"https://example.com/p?q=%FF", "example.com/p?q=\xEF\xBF\xBD"},
    {"https://example.com/p?q=%zz%", "example.com/p?q=%zz%"},
    {"https://example.com/p?", "example.com/p"},
    {"https://example.com/p?a=1#frag?b=2", "example.com/p?a=1"},
    // Scheme, port and user information never appear.
    {"http://example.com/a", "example.com/a"},
    {"https://example.com:443/a", "example.com/a"},
    {"http://example.com:8080/a", "example.com/a"},
    {"wss://example.com:0443/a", "example.com/a"},
    {"https://user:pass@example.com:8443/a", "example.com/a"},
    {"https://a@b@example.com/a", "example.com/a"},
    {"HTTPS://example.com/a", "example.com/a"},
    // Bare hosts and slashes.
    {"https://example.com/", "example.com"},
    {"https://example.com", "example.com"},
    {"https://example.com///", "example.com"},
    {"https://example.com/a//", "example.com/a"},
    {"https://example.com?x=1", "example.com?x=1"},
    // Special schemes: backslashes are slashes, any slashes before the host.
    {"http:\\\\example.com\\a\\b", "example.com/a/b"},
    {"http:example.com/a", "example.com/a"},
    {"https:///example.com/a", "example.com/a"},
    {"  https://example.com/a\tb\n\r  ", "example.com/ab"},
    // Dot segments, also percent-encoded.
    {"https://example.com/a/./b/../c", "example.com/a/c"},
    {"https://example.com/a/%2e%2E/b/%2E", "example.com/b"},
    {"https://example.com/../../x", "example.com/x"},
    {"https://example.com/a/..", "example.com"},
    {"https://example.com/a/...", "example.com/a/..."},
    // Percent-encode sets: the path keeps existing escapes and encodes the rest.
    {"https://example.com/a b/ü", "example.com/a%20b/%C3%BC"},
    {"https://example.com/{x}`^\"<>|", "example.com/%7Bx%7D%60%5E%22%3C%3E|"},
    {"https://example.com/a%2Fb%zz", "example.com/a%2Fb%zz"},
    {"https://example.com/\xFF", "example.com/%EF%BF%BD"},
    // IPv4: shorthand, hex, octal, trailing dot; out of range fails.
    {"http://192.168.0.1/", "192.168.0.1"},
    {"http://0x7f.1/", "127.0.0.1"},
    {"http://3232235521/", "192.168.0.1"},
    {"http://0300.0250.0.1/", "192.168.0.1"},
    {"http://1.2.3.4./x", "1.2.3.4/x"},
    {"http://1.2.3.256/", kNone},
    {"http://1.2.3.4.5/", kNone},
    {"http://4294967296/", kNone},
    {"http://09/", kNone},
    {"http://1..2/", kNone},
    // IPv6.
    {"http://[2001:DB8::1]:8080/x", "[2001:db8::1]/x"},
    {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
    {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
    {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
    {"http://[1:2::3/", kNone},
    {"http://[::1::2]/", kNone},
    {"http://[1:2:3:4:5:6:7:8:9]/", kNone},
    {"http://[::1.2.3]/", kNone},
    // International and percent-encoded host names.
    {"https://www.Bücher.example/", "xn--bcher-kva.example"},
    {"https://faß.de/", "xn--fa-hia.de"},
    {"https://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "ex.com"},
    {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
    {"https://ex%61mple.com/", "example.com"},
    {"https://-x-.example/", "-x-.example"},
    {"https://example.com./", "example.com."},
    {"https://a_b.example/", "a_b.example"},
    {"https://exa mple.com/", kNone},
    {"https://exa<mple.com/", kNone},
    {"http://a%25b.com/", kNone},
    {"http://a^b.com/", kNone},
    {"http://a[b]/", kNone},
    {"http://%C2%AD/", kNone},
    {"https://\xEF\xBF\xBD.com/", kNone},
    // Authority failures.
    {"http://", kNone},
    {"http:///", kNone},
    {"http://:80/", kNone},
    {"http://user@/x", kNone},
    {"http://example.com:99999/", kNone},
    {"http://example.com:8a/", kNone},
    // Other schemes: opaque hosts; no host, no canonical form.
    {"foo://Host.Example/p?x=1", "host.example/p?x=1"},
    {"foo://h/a/../b", "h/b"},
    {"foo://h/a\\b", "h/a\\b"},
    {"foo://ex ample/", kNone},
    {"foo://a|b/", kNone},
    {"foo://a%7Cb/", "a%7cb"},
    {"foo:///path", kNone},
    {"foo:/path", kNone},
    {"file:///home/u/x.html", kNone},
    {"file://localhost/etc", kNone},
    {"file://C:/x", kNone},
    {"file://server/share/doc.pdf", "server/share/doc.pdf"},
    {"mailto:a@example.com", kNone},
    {"data:text/plain,hi", kNone},
    // Not absolute addresses.
    {"word", kNone},
    {"/relative/path", kNone},
    {"example.com/page", kNone},
    {"1http://example.com/", kNone},
    {"", kNone},
    {"   ", kNone},
};

TEST(NormalizeUrl, CaseTable) {
  for (const auto& c : kCases) {
    EXPECT_EQ(normalize_url(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(NormalizeUrl, SchemesAndPortsReachTheSameForm) {
  auto a = normalize_url("http://www.example.com/page/");
  ASSERT_TRUE(a);
  for (const char* other : {"https://example.com/page", "https://example.com:443/page#top",
                            "http://www.example.com:80/page"})
    EXPECT_EQ(normalize_url(other), a) << other;
}

TEST(ParseUrl, KeepsPortQueryAndFragmentApart) {
  auto u = parse_url("HTTP://u:p@Example.com:8080/a/b?x=1&y#frag ment");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "frag%20ment");

  auto d = parse_url("https://example.com:443");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, std::nullopt);
  EXPECT_EQ(d->path, "/");
  EXPECT_EQ(d->query, std::nullopt);
}

TEST(ParseUrl, HostlessAddressesParseWithoutHost) {
  auto m = parse_url("mailto:a@example.com?subject=hi there");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->host, std::nullopt);
  EXPECT_EQ(m->path, "a@example.com");
  EXPECT_EQ(m->query, "subject=hi%20there");

  auto f = parse_url("file:///C|/dir/../x");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->host, "");
  EXPECT_EQ(f->path, "/C:/x");
}

TEST(ParseUrl, QueryEncodingDependsOnScheme) {
  EXPECT_EQ(parse_url("https://h/?a='b'")->query, "a=%27b%27");
  EXPECT_EQ(parse_url("foo://h/?a='b'")->query, "a='b'");
}

TEST(ParseFormUrlencoded, SplitsDecodesAndSkipsEmptyPieces) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("a=1&&b&c=x+y%21&=z&d=e=f"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"", "z"}, {"d", "e=f"}}));
  EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
  EXPECT_EQ(parse_form_urlencoded("%E2%82=%41"), (Pairs{{"\xEF\xBF\xBD", "A"}}));
}

}  // namespace
}  // namespace vellumio::vault::cache

namespace vellumio::vault::cache {
namespace {

TEST(SerializeUrl, GivesTheStandardsTextOfAParsedAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vellumio://auth/callback?code=x#access_token=y",
       "vellumio://auth/callback?code=x#access_token=y"},
      {"vellumio://", "vellumio://"},
      {"VELLUMIO://Host/a/./b/../c?q r#f g", "vellumio://Host/a/c?q%20r#f%20g"},
      {"HTTP://u:p@Example.com:80/a", "http://u:p@example.com/a"},
      {"https://us er@h/", "https://us%20er@h/"},
      {"https://a@b@h/", "https://a%40b@h/"},
      {"https://:pw@h/", "https://:pw@h/"},
      {"https://h:8443", "https://h:8443/"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"file:///C|/x", "file:///C:/x"},
      {"web+x:/.//p", "web+x:/.//p"},
      {"  https://h/\tp\n ", "https://h/p"},
  };
  for (const auto& [in, out] : cases) {
    auto u = parse_url(in);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(serialize_url(*u), out) << in;
    // Serialising is idempotent through the parser.
    EXPECT_EQ(serialize_url(*parse_url(out)), out) << out;
  }
}

}  // namespace
}  // namespace vellumio::vault::cache
