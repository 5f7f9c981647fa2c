// Request signing, the object operations and the multipart upload.
#include "sync/s3_client/s3_client.h"

#include <fmt/chrono.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "util/crypto.h"
#include "util/file.h"
#include "util/log.h"
#include "util/number_parse.h"
#include "util/text.h"

namespace vellumio::sync {
namespace {

// The character ranges are spelled out instead of using the ctype functions, so the answer does
// not depend on the locale. This set decides the bytes that get signed, so changing it changes the
// signatures.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Header values the client reads: visible ASCII and tabs only.
bool is_visible_text(std::string_view value) {
  // An empty value passes, because all_of is true for an empty range. Bytes of 128 and above fail,
  // so a header holding UTF-8 text is refused whole.
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 32 && c <= 126) || c == '\t';
  });
}

// A header with other bytes in it looks the same to callers as one that is absent. What follows is
// up to them: put_object then returns an empty ETag, while upload_part fails.
std::optional<std::string> visible_header(const http::Response& r, std::string_view name) {
  auto v = r.header(name);
  if (!v || !is_visible_text(*v)) return std::nullopt;
  return v;
}

// Drops the parse error, so a malformed size becomes an unknown size and does not fail the listing
// or HEAD answer it came in.
std::optional<uint64_t> parse_size(std::string_view text) {
  auto n = parse_u64(text);
  if (!n) return std::nullopt;
  return *n;
}

// The answer's body as text for an error message; empty when it could not be read.
std::string body_text(const http::Response& r) { return r.body_error ? std::string() : r.text(); }

// Meant for answers whose status is already known to be a failure. If the body was lost, the
// message still carries the operation and the status, with nothing after the colon.
Error status_error(std::string_view op, const http::Response& r) {
  return Error::format("S3 {} failed ({}): {}", op, http::status_text(r.status), body_text(r));
}

}  // namespace

// The clock is read once and both strings come from the same broken-down time, so the date is
// always the first eight characters of the stamp. Two reads could straddle midnight UTC and put
// different days into the credential scope and the x-amz-date header.
AmzTimestamps amz_timestamps(const Clock& clock) {
  auto secs = std::chrono::floor<std::chrono::seconds>(clock.wall_now());
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // The re-entrant form fills a local tm; plain gmtime shares a static one, which threads signing
  // at the same time would overwrite.
  gmtime_r(&t, &tm);
  return AmzTimestamps{fmt::format("{:%Y%m%d}", tm), fmt::format("{:%Y%m%dT%H%M%SZ}", tm)};
}

std::string s3_uri_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Iterating as unsigned char keeps the shift and mask below within 0 to 15. For the two bytes of
  // "é", C3 and A9, the first gives kHex[12] and kHex[3], and the whole letter comes out as
  // "%C3%A9".
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string s3_key_path(std::string_view key) {
  std::string out;
  size_t start = 0;
  // Empty segments survive, so "a//b" and "dir/" keep all their slashes and still name the same
  // object. "a b/c" becomes "a%20b/c".
  while (true) {
    size_t slash = key.find('/', start);
    // On the last segment slash is npos, and npos - start is still a huge count that substr clamps
    // to the end of the key, so the final segment needs no case of its own.
    out += s3_uri_encode(key.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// A plain text search, not an XML parser: the opening tag must appear exactly as written, so an
// element with attributes is not found. Callers narrow the text first when a tag name can occur in
// several places.
std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag) {
  std::string open = fmt::format("<{}>", tag);
  std::string close = fmt::format("</{}>", tag);
  size_t begin = xml.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  begin += open.size();
  // The search starts after the opening tag, so a stray closing tag earlier in the text cannot
  // produce a negative length.
  size_t end = xml.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(begin, end - begin));
}

Result<std::string> to_header_value(std::string_view name, std::string_view value) {
  if (!http::is_valid_header_value(value))
    return fail("Invalid value for header '{}' (failed to parse header value): {}", name,
                text::debug_escaped(value));
  return std::string(value);
}

std::string trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

std::string canonical_request(std::string_view method, std::string_view canonical_uri,
                              std::string_view canonical_query, std::string_view canonical_headers,
                              std::string_view signed_headers, std::string_view payload_hash) {
  // An empty query still takes up its own line. The layout is fixed by Signature Version 4, and
  // the store rebuilds the same text to check the signature, so one newline more or less makes it
  // refuse the request.
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method, canonical_uri, canonical_query,
                     canonical_headers, signed_headers, payload_hash);
}

namespace {

http::ClientOptions client_options(const S3ClientOptions& options) {
  http::ClientOptions o;
  // Inactivity only: a total limit would cut long healthy transfers of large files.
  o.timeouts.inactivity = options.inactivity;
  return o;
}

std::string trim_endpoint(std::string endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

void erase_all(std::string& s, std::string_view what) {
  // The search resumes at the same index because the erase has pulled the following text into that
  // place. `what` must not be empty: an empty string is found everywhere and erases nothing, so
  // the loop would never end.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
    s.erase(at, what.size());
  }
}

}  // namespace

S3Client::S3Client(std::string endpoint, std::string bucket, std::string region,
                   std::string access_key_id, std::string secret_access_key,
                   std::optional<std::string> session_token, S3ClientOptions options)
    : endpoint_(trim_endpoint(std::move(endpoint))),
      bucket_(std::move(bucket)),
      region_(std::move(region)),
      access_key_id_(std::move(access_key_id)),
      secret_access_key_(std::move(secret_access_key)),
      session_token_(std::move(session_token)),
      options_(options),
      http_(client_options(options)) {
  // A part size of zero would leave the offset in upload_parts standing still, and the loop there
  // would send empty parts without end.
  if (options_.part_size == 0) options_.part_size = kMultipartPartSize;
}

std::string S3Client::sign(std::string_view method, std::string_view canonical_uri,
                           std::string_view canonical_query, std::string_view canonical_headers,
                           std::string_view signed_headers, std::string_view payload_hash,
                           std::string_view date, std::string_view amz_date) const {
  std::string request = canonical_request(method, canonical_uri, canonical_query, canonical_headers,
                                          signed_headers, payload_hash);
  // The scope ties the signature to one day, region and service. The same text goes into the
  // string to sign and into the Credential field, and the two have to agree.
  std::string scope = fmt::format("{}/{}/s3/aws4_request", date, region_);
  std::string to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, crypto::sha256_hex(request));
  // Copies the 32 raw bytes into a string with an explicit length. The digest is binary and may
  // contain zero bytes, and the array it comes from is a temporary, so a real view would dangle in
  // the next step.
  auto as_view = [](const std::array<uint8_t, 32>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
  };
  // The signing key is a chain in which each HMAC is keyed with the previous raw digest: date,
  // region, service, then the fixed terminator. The order is part of the scheme. Only the last
  // HMAC, over the string to sign, is written as hex.
  std::string k = as_view(crypto::hmac_sha256("AWS4" + secret_access_key_, date));
  k = as_view(crypto::hmac_sha256(k, region_));
  k = as_view(crypto::hmac_sha256(k, "s3"));
  k = as_view(crypto::hmac_sha256(k, "aws4_request"));
  std::string signature = crypto::hmac_sha256_hex(k, to_sign);
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                     access_key_id_, scope, signed_headers, signature);
}

// Everything that is signed is also what gets sent: the path, the header values and the body hash
// go into both the canonical request and the outgoing one. A header added later by a caller would
// not be covered by the signature.
Result<SignedRequest> S3Client::prepare(const RequestParts& parts) const {
  AmzTimestamps ts = amz_timestamps(options_.clock ? *options_.clock : SystemClock::instance());
  // Requests without a body carry a hash too, that of empty input, since the payload hash is a
  // required part of the canonical request.
  std::string payload_hash = crypto::sha256_hex(parts.body);
  // The host header must not contain the scheme, while the URL built further down still needs it,
  // so the scheme is removed from a copy.
  std::string host = endpoint_;
  erase_all(host, "https://");
  erase_all(host, "http://");

  // Sent in this order; signed in the alphabetical order of their names.
  http::Headers headers;
  // Headers go through this one check before they reach the list, so a value that could break the
  // header block ends prepare with an error. Names must be given in lower case, because the
  // canonical form uses them as they are.
  auto add = [&headers](std::string_view name, std::string_view value) -> Status {
    headers.push_back({std::string(name), VL_TRY(to_header_value(name, value))});
    return {};
  };
  VL_TRY(add("host", host));
  VL_TRY(add("x-amz-date", ts.amz_date));
  VL_TRY(add("x-amz-content-sha256", payload_hash));
  if (session_token_) VL_TRY(add("x-amz-security-token", *session_token_));
  if (parts.content_type) VL_TRY(add("content-type", *parts.content_type));
  if (parts.content_length) VL_TRY(add("content-length", std::to_string(parts.body.size())));

  // Sorting a copy leaves the sending order alone. With every optional header present the signed
  // order is content-length, content-type, host, x-amz-content-sha256, x-amz-date,
  // x-amz-security-token.
  http::Headers sorted = headers;
  std::sort(sorted.begin(), sorted.end(),
            [](const http::Header& a, const http::Header& b) { return a.name < b.name; });
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& h : sorted) {
    canonical_headers += fmt::format("{}:{}\n", h.name, h.value);
    // The separator goes before each name but the first, which gives "host;x-amz-date" with no
    // trailing semicolon.
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += h.name;
  }

  SignedRequest out;
  out.method = std::string(parts.method);
  out.canonical_request = canonical_request(parts.method, parts.path, parts.query,
                                            canonical_headers, signed_headers, payload_hash);
  std::string authorization = sign(parts.method, parts.path, parts.query, canonical_headers,
                                   signed_headers, payload_hash, ts.date, ts.amz_date);
  // Added after the canonical headers were built, because the signature cannot cover the header
  // that carries it.
  VL_TRY(add("Authorization", authorization));
  out.headers = std::move(headers);
  // Both branches are existing strings, so the reference binds without a copy. An empty query adds
  // no "?" to the URL.
  const std::string& query = parts.wire_query ? *parts.wire_query : parts.query;
  out.url = endpoint_ + parts.path + (query.empty() ? "" : "?" + query);
  // Copies the body, so the finished request does not depend on the caller's buffer that the view
  // points into.
  out.body = std::string(parts.body);
  return out;
}

// Only transport failures come back as errors. An answer with a failing status is still a
// Response, so each operation has to check r.ok(), and those that need the body must look at
// r.body_error as well.
Result<http::Response> S3Client::send(SignedRequest request) const {
  // Moved, not copied: a part's bytes are held once by the caller and once here.
  http::Request r;
  r.method = std::move(request.method);
  r.url = std::move(request.url);
  r.headers = std::move(request.headers);
  r.body = std::move(request.body);
  // The body goes out at once: some stores never send an interim "100 Continue".
  r.expect_continue = false;
  // An error answer whose body is lost is still reported by its status.
  r.keep_answer_on_body_error = true;
  return http_.send(r);
}

namespace {

// Only the key is encoded; the bucket name is inserted as given. The leading "/" is what joins the
// path to the trimmed endpoint.
std::string object_path(const std::string& bucket, std::string_view key) {
  return "/" + bucket + "/" + s3_key_path(key);
}

}  // namespace

Result<std::string> S3Client::put_object(std::string_view key, std::string_view body,
                                         std::string_view content_type) const {
  SignedRequest req = VL_TRY(prepare({.method = "PUT",
                                      .path = object_path(bucket_, key),
                                      .body = body,
                                      .content_type = content_type,
                                      .content_length = true}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 PUT request failed");
  if (!r.ok()) return fail(status_error("PUT", r));
  auto etag = visible_header(r, "etag");
  // The object is already stored by now, so a missing or unusable ETag gives an empty string and
  // not a failure.
  return etag ? trim_quotes(*etag) : std::string();
}

Result<std::string> S3Client::get_object(std::string_view key) const {
  SignedRequest req = VL_TRY(prepare({.method = "GET", .path = object_path(bucket_, key)}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 GET request failed");
  // The status is checked before the body error, so a refused request is reported by its status
  // even if its body was cut off. A successful answer with an incomplete body must fail, or the
  // caller would take a truncated object for the whole one.
  if (!r.ok()) return fail(status_error("GET", r));
  if (r.body_error) return fail(std::move(*r.body_error));
  return std::move(r.body);
}

Result<std::optional<ObjectHead>> S3Client::head_object(std::string_view key) const {
  SignedRequest req = VL_TRY(prepare({.method = "HEAD", .path = object_path(bucket_, key)}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 HEAD request failed");
  // Must come before the general status check, which would turn a missing object into an error.
  if (r.status == 404) return std::optional<ObjectHead>();
  // An answer to HEAD has no body, so the message holds the status alone.
  if (!r.ok()) return fail("S3 HEAD failed ({})", http::status_text(r.status));
  ObjectHead head;
  if (auto etag = visible_header(r, "etag")) head.etag = trim_quotes(*etag);
  head.last_modified = visible_header(r, "last-modified");
  if (auto length = visible_header(r, "content-length")) head.content_length = parse_size(*length);
  return std::optional<ObjectHead>(std::move(head));
}

Status S3Client::delete_object(std::string_view key) const {
  SignedRequest req = VL_TRY(prepare({.method = "DELETE", .path = object_path(bucket_, key)}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 DELETE request failed");
  // Accepting 404 makes the call repeatable: a second delete after a lost answer also succeeds.
  if (!r.ok() && r.status != 404) return fail(status_error("DELETE", r));
  return {};
}

Result<ObjectListing> S3Client::list_objects(std::string_view prefix,
                                             std::optional<std::string_view> delimiter) const {
  ListingPage page = VL_TRY(list_objects_page(prefix, delimiter));
  return std::move(page.listing);
}

namespace {

// The five predefined XML entities, for a token that must go back exactly as the store meant.
std::string xml_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so decoded characters are never looked at again: an escaped
  // ampersand followed by "lt;" yields an ampersand and "lt;", not "<". An ampersand that starts
  // none of the five entities is copied as it stands.
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out.push_back(ch);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

Result<ObjectListing> S3Client::list_all_objects(std::string_view prefix,
                                                 std::optional<std::string_view> delimiter) const {
  ObjectListing all;
  std::vector<std::string> tokens;
  std::optional<std::string> token;
  while (true) {
    // An error on any page discards what earlier pages gave, so a caller never mistakes part of a
    // listing for all of it.
    ListingPage page = VL_TRY(list_objects_page(prefix, delimiter, token));
    for (auto& o : page.listing.objects) all.objects.push_back(std::move(o));
    for (auto& p : page.listing.common_prefixes) all.common_prefixes.push_back(std::move(p));
    if (!page.next_continuation_token) return all;
    // Compared with all earlier tokens and not just the last one, which also catches a store that
    // cycles through several, such as A, B, A.
    if (std::find(tokens.begin(), tokens.end(), *page.next_continuation_token) != tokens.end())
      return fail("S3 LIST continuation token repeated");
    tokens.push_back(*page.next_continuation_token);
    // The token is moved only after its copy was recorded. `token` owns the text that the next
    // page request reads through a view.
    token = std::move(page.next_continuation_token);
  }
}

Result<ListingPage> S3Client::list_objects_page(
    std::string_view prefix, std::optional<std::string_view> delimiter,
    std::optional<std::string_view> continuation_token) const {
  std::vector<std::string> params{"list-type=2", "prefix=" + s3_uri_encode(prefix)};
  if (delimiter) params.push_back("delimiter=" + s3_uri_encode(*delimiter));
  if (continuation_token)
    params.push_back("continuation-token=" + s3_uri_encode(*continuation_token));
  // The canonical query must be ordered by parameter name. Sorting the joined strings does that
  // here, since the names differ from one another before any "=": continuation-token, delimiter,
  // list-type, prefix. The same text then serves as the wire query.
  std::sort(params.begin(), params.end());
  std::string query;
  for (const auto& p : params) query += (query.empty() ? "" : "&") + p;

  SignedRequest req = VL_TRY(prepare({.method = "GET", .path = "/" + bucket_, .query = query}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 LIST request failed");
  if (!r.ok()) return fail(status_error("LIST", r));
  if (r.body_error) return fail(std::move(*r.body_error));
  // The pieces below are views into this string, so it must stay alive and unchanged until the
  // listing has been built.
  std::string body = r.text();

  // Every piece after the first split at `marker`.
  auto pieces = [&body](std::string_view marker) {
    // Text before the first marker is dropped, which keeps the listing's own Prefix element from
    // passing for a common prefix. Each piece runs up to the next marker, the last one to the end
    // of the body, so callers take the first matching tag inside it.
    std::vector<std::string_view> out;
    std::string_view rest(body);
    size_t at = rest.find(marker);
    while (at != std::string_view::npos) {
      rest.remove_prefix(at + marker.size());
      // When no further marker exists, `at` is npos; substr then takes all the rest and the loop
      // ends after this piece.
      at = rest.find(marker);
      out.push_back(rest.substr(0, at));
    }
    return out;
  };

  ObjectListing listing;
  for (std::string_view piece : pieces("<CommonPrefixes>")) {
    if (auto p = xml_tag_text(piece, "Prefix")) listing.common_prefixes.push_back(std::move(*p));
  }
  for (std::string_view piece : pieces("<Contents>")) {
    auto key = xml_tag_text(piece, "Key");
    // An entry without a usable key cannot be addressed, so it is skipped and the rest of the
    // listing is kept. The other fields are optional and stay unset when missing.
    if (!key || key->empty()) continue;
    S3Object object;
    object.key = std::move(*key);
    object.last_modified = xml_tag_text(piece, "LastModified");
    if (auto etag = xml_tag_text(piece, "ETag")) object.etag = trim_quotes(*etag);
    if (auto size = xml_tag_text(piece, "Size")) object.size = parse_size(*size);
    listing.objects.push_back(std::move(object));
  }
  ListingPage page{std::move(listing), std::nullopt};
  // Only the result's own elements: a key cannot hold "<", so the first of each is the
  // listing's, wherever the store puts it.
  if (xml_tag_text(body, "IsTruncated") == "true") {
    // A listing marked truncated but without a token is treated as the last page, since there is
    // nothing to ask for the next one with.
    if (auto next = xml_tag_text(body, "NextContinuationToken"); next && !next->empty())
      page.next_continuation_token = xml_unescape(*next);
  }
  return page;
}

namespace {

constexpr log::Target kLog{"vellumio_app_lib::sync::s3_client"};

// Reads exactly `buffer.size()` bytes; a file that ends first is an error.
Status read_exact(int fd, std::string& buffer) {
  size_t done = 0;
  // One read may deliver less than was asked for. With a buffer of 10 and a first read of 6, the
  // next call asks for 4 bytes at position 6. An empty buffer succeeds without reading.
  while (done < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      // A signal interrupted the call before any byte was transferred, so repeating it loses
      // nothing.
      if (errno == EINTR) continue;
      return fail(last_errno_error());
    }
    if (n == 0) return fail("the file ended before the part was read whole");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string S3Client::completion_document(const std::vector<CompletedPart>& parts) {
  std::string doc = "<CompleteMultipartUpload>";
  // ETags are trimmed and quoted again, so each gets exactly one pair of quotes whether or not the
  // caller passed it with them. Parts are written in the order given and not sorted; S3 expects
  // ascending part numbers.
  for (const auto& p : parts) {
    doc += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>\"{}\"</ETag></Part>", p.number,
                       trim_quotes(p.etag));
  }
  doc += "</CompleteMultipartUpload>";
  return doc;
}

Result<std::string> S3Client::create_multipart_upload(std::string_view key,
                                                      std::string_view content_type) const {
  // The only request whose wire query ("uploads") differs from its canonical one ("uploads=").
  SignedRequest req = VL_TRY(prepare({.method = "POST",
                                      .path = object_path(bucket_, key),
                                      .query = "uploads=",
                                      .wire_query = "uploads",
                                      .content_type = content_type}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 CreateMultipartUpload request failed");
  if (!r.ok()) return fail(status_error("CreateMultipartUpload", r));
  if (r.body_error)
    return fail(std::move(*r.body_error).context("Failed to read CreateMultipartUpload response"));
  auto upload_id = xml_tag_text(r.text(), "UploadId");
  // Without the id no part can be sent and nothing can be aborted, so a successful status alone is
  // not enough here.
  if (!upload_id) return fail("CreateMultipartUpload response contained no UploadId");
  return std::move(*upload_id);
}

Result<std::string> S3Client::upload_part(std::string_view key, std::string_view upload_id,
                                          uint32_t part_number, std::string_view body) const {
  // "partNumber" sorts before "uploadId", so the query is already in canonical order. The id is
  // encoded because it may hold reserved characters: part 3 of upload "a/b" gives
  // "partNumber=3&uploadId=a%2Fb".
  SignedRequest req = VL_TRY(prepare(
      {.method = "PUT",
       .path = object_path(bucket_, key),
       .query = fmt::format("partNumber={}&uploadId={}", part_number, s3_uri_encode(upload_id)),
       .body = body,
       .content_length = true}));
  http::Response r =
      VL_TRY_CTX(send(std::move(req)), "S3 UploadPart {} request failed", part_number);
  if (!r.ok()) return fail(status_error(fmt::format("UploadPart {}", part_number), r));
  auto etag = visible_header(r, "etag");
  // Unlike in put_object, a missing ETag is an error: the completion document has to name the ETag
  // of each part.
  if (!etag) return fail("S3 UploadPart {} returned no ETag", part_number);
  return trim_quotes(*etag);
}

Result<std::string> S3Client::complete_multipart_upload(
    std::string_view key, std::string_view upload_id,
    const std::vector<CompletedPart>& parts) const {
  // Kept in a named variable because the request parts only hold a view of the body until prepare
  // copies it.
  std::string doc = completion_document(parts);
  SignedRequest req = VL_TRY(prepare({.method = "POST",
                                      .path = object_path(bucket_, key),
                                      .query = "uploadId=" + s3_uri_encode(upload_id),
                                      .body = doc,
                                      .content_type = "application/xml",
                                      .content_length = true}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 CompleteMultipartUpload request failed");
  if (!r.ok()) return fail(status_error("CompleteMultipartUpload", r));
  std::string body = body_text(r);
  // A store may answer 200 and report the failure in the body.
  if (body.find("<Error>") != std::string::npos)
    return fail("S3 CompleteMultipartUpload returned an error: {}", body);
  auto etag = xml_tag_text(body, "ETag");
  return etag ? trim_quotes(*etag) : std::string();
}

Status S3Client::abort_multipart_upload(std::string_view key, std::string_view upload_id) const {
  SignedRequest req = VL_TRY(prepare({.method = "DELETE",
                                      .path = object_path(bucket_, key),
                                      .query = "uploadId=" + s3_uri_encode(upload_id)}));
  http::Response r = VL_TRY_CTX(send(std::move(req)), "S3 AbortMultipartUpload request failed");
  // 404 means the upload no longer exists at the store, which is the state the abort is after.
  if (!r.ok() && r.status != 404) return fail(status_error("AbortMultipartUpload", r));
  return {};
}

Result<std::string> S3Client::upload_file(std::string_view key, const std::filesystem::path& path,
                                          std::string_view content_type) const {
  const std::string shown = path.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(last_errno_error().context("Failed to stat '{}'", shown));

  // A file of exactly the part size still goes up in a single PUT, so a multipart upload has at
  // least two parts. With the default of 16,777,216 bytes, a file one byte longer is sent as one
  // full part and one of a single byte.
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Anything but a regular file takes the single-request path only to be refused there: its
  // size means nothing, and a pipe read as a file would block.
  if (size <= options_.part_size || !S_ISREG(st.st_mode)) {
    // Wrapped in a lambda so that a failure to open and a failure to read get the same context.
    // The descriptor is closed when it returns, before the PUT begins.
    auto read = [&]() -> Result<std::string> {
      OpenedFile opened = VL_TRY(open_regular_file(path));
      FileCloser closer(opened.fd);
      return read_opened_file(opened, path);
    };
    std::string bytes = VL_TRY_CTX(read(), "Failed to read '{}'", shown);
    return put_object(key, bytes, content_type);
  }

  // A failure here returns at once, as there is no upload id to abort yet.
  std::string upload_id = VL_TRY(create_multipart_upload(key, content_type));
  // The result is kept and not returned early on error, because an upload already exists at the
  // store and its parts would stay there without the abort below.
  auto uploaded = upload_parts(key, path, size, upload_id);
  if (uploaded) return uploaded;
  // The step that failed first is what the caller hears; the abort only tidies up the store.
  if (auto aborted = abort_multipart_upload(key, upload_id); !aborted) {
    log::warn(kLog, "[s3] failed to abort multipart upload '{}' for key '{}': {}", upload_id, key,
              aborted.error().message());
  }
  return uploaded;
}

Result<std::string> S3Client::upload_parts(std::string_view key, const std::filesystem::path& path,
                                           uint64_t size, std::string_view upload_id) const {
  const std::string shown = path.string();
  std::vector<CompletedPart> completed;
  {
    OpenedFile opened = VL_TRY_CTX(open_regular_file(path), "Failed to open '{}'", shown);
    // Closed at the end of this block, before the completion or any abort is sent.
    FileCloser closer(opened.fd);
    // The plan is fixed by the size read at the start; a file that changes meanwhile fails
    // the part that no longer fits rather than storing a mix.
    const uint64_t part = options_.part_size;
    // S3 counts parts from 1. The number and the offset advance together: with a part size of 10
    // and a file of 25 bytes, parts 1, 2 and 3 start at 0, 10 and 20 and hold 10, 10 and 5 bytes.
    uint32_t number = 1;
    for (uint64_t offset = 0; offset < size; offset += part, ++number) {
      std::string buffer(static_cast<size_t>(std::min(part, size - offset)), '\0');
      if (::lseek(opened.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail(last_errno_error().context("Failed to seek to {} in '{}'", offset, shown));
      if (auto read = read_exact(opened.fd, buffer); !read)
        return fail(
            std::move(read.error()).context("Failed to read part {} of '{}'", number, shown));
      // The number sent here is stored with the returned ETag, and the loop appends in ascending
      // order, so `completed` can go to the completion as it is. A failed part leaves the function
      // before any completion is sent.
      std::string etag = VL_TRY(upload_part(key, upload_id, number, buffer));
      completed.push_back({number, std::move(etag)});
    }
  }
  // Reached only when each part was accepted. If the completion fails, its error goes back to
  // upload_file, which aborts the upload just as it does for a failed part.
  return complete_multipart_upload(key, upload_id, completed);
}

}  // namespace vellumio::sync
