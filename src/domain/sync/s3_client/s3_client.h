// The one client of the S3-compatible object store: sync, team folders, share links and support
// logs all go through it. Requests are path-style (the bucket is the first path segment) and
// signed with AWS Signature Version 4 for the service "s3".
//
// Every operation sends exactly one request (upload_file: one, or the multipart sequence) and
// never retries; retrying is the caller's decision. Requests have no total time-out, so a long
// healthy transfer is never cut, but a store that sends and receives nothing for
// `kS3InactivityTimeout` ends the request, so a stalled store cannot hold a worker forever.
//
// The client is immutable after construction and safe to share between threads (hold it in a
// shared_ptr); its HTTP client pools connections for all of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/http/http.h"

namespace vellumio::sync {

// Files up to this size go up in one PUT; larger ones in multipart parts of this size.
inline constexpr uint64_t kMultipartPartSize = 16'777'216;
// No byte either way for this long ends a request.
inline constexpr std::chrono::seconds kS3InactivityTimeout{60};

// One entry of a listing.
struct S3Object {
  std::string key;  // never empty
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;  // quotes trimmed
  std::optional<uint64_t> size;
  bool operator==(const S3Object&) const = default;
};

struct ObjectListing {
  std::vector<S3Object> objects;
  std::vector<std::string> common_prefixes;
  bool operator==(const ObjectListing&) const = default;
};

// One page of a listing, and the token that asks for the next one (none on the last page).
struct ListingPage {
  ObjectListing listing;
  std::optional<std::string> next_continuation_token;
  bool operator==(const ListingPage&) const = default;
};

struct ObjectHead {
  std::optional<std::string> etag;  // quotes trimmed
  std::optional<std::string> last_modified;
  std::optional<uint64_t> content_length;
  bool operator==(const ObjectHead&) const = default;
};

// The signing date ("20250314") and time stamp ("20250314T090502Z") of one request, in UTC.
struct AmzTimestamps {
  std::string date;
  std::string amz_date;
};
AmzTimestamps amz_timestamps(const Clock& clock);

// Percent-encoding for query values: A-Z a-z 0-9 "-" "." "_" "~" kept, every other byte of the
// UTF-8 text (the "/" too) as "%XX" in upper-case hex.
std::string s3_uri_encode(std::string_view text);
// An object key as a path: each "/"-separated segment through s3_uri_encode, the "/" kept. The
// same text is signed and sent, so keys with blanks or accents are not refused by the store;
// keys of unreserved characters and "/" come out unchanged.
std::string s3_key_path(std::string_view key);

// The text between the first "<tag>" and the first "</tag>" after it, unchanged (no entity
// decoding, no trimming); none when either is missing.
std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag);

// `value` as a header value, or "Invalid value for header '<name>' (failed to parse header
// value): <value escaped>" when it holds a control character other than tab.
Result<std::string> to_header_value(std::string_view name, std::string_view value);

// `text` without any leading and trailing double-quote characters.
std::string trim_quotes(std::string_view text);

// The six parts of a canonical request joined with "\n" (the headers block brings its own
// final "\n", so an empty line stands before the signed-header list).
std::string canonical_request(std::string_view method, std::string_view canonical_uri,
                              std::string_view canonical_query, std::string_view canonical_headers,
                              std::string_view signed_headers, std::string_view payload_hash);

// One request ready to send: what `S3Client` signs and sends, exposed so that the signature of
// a request can be checked without sending it.
struct SignedRequest {
  std::string method;
  std::string url;
  http::Headers
      headers;  // host, x-amz-date, x-amz-content-sha256, [token], [type], [length], Authorization
  std::string body;
  std::string canonical_request;
};

// Limits a test may lower; the program always uses the defaults.
struct S3ClientOptions {
  uint64_t part_size = kMultipartPartSize;
  std::chrono::milliseconds inactivity = kS3InactivityTimeout;
  // Read once per request for the signing time; the system clock when unset.
  const Clock* clock = nullptr;
};

class S3Client {
 public:
  // Trailing "/" characters of the endpoint are dropped. With a session token (temporary
  // credentials) every request sends and signs "x-amz-security-token".
  S3Client(std::string endpoint, std::string bucket, std::string region, std::string access_key_id,
           std::string secret_access_key, std::optional<std::string> session_token = std::nullopt,
           S3ClientOptions options = {});
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& bucket() const { return bucket_; }
  const std::string& region() const { return region_; }
  const std::string& access_key_id() const { return access_key_id_; }

  // The Authorization header value for a canonical request of these parts.
  std::string sign(std::string_view method, std::string_view canonical_uri,
                   std::string_view canonical_query, std::string_view canonical_headers,
                   std::string_view signed_headers, std::string_view payload_hash,
                   std::string_view date, std::string_view amz_date) const;

  // Builds and signs a request for `path` ("/bucket/key", already encoded) with `query` as
  // both canonical and wire query (`wire_query` when they differ). A refused header value
  // fails before anything could be sent.
  struct RequestParts {
    std::string_view method = {};
    std::string path = {};
    std::string query = {};
    std::optional<std::string> wire_query = {};
    std::string_view body = {};
    std::optional<std::string_view> content_type = {};
    bool content_length = false;
  };
  Result<SignedRequest> prepare(const RequestParts& parts) const;

  // The ETag of the stored object (quotes trimmed; empty when the answer has none usable).
  Result<std::string> put_object(std::string_view key, std::string_view body,
                                 std::string_view content_type) const;
  Result<std::string> get_object(std::string_view key) const;
  // None when the object does not exist.
  Result<std::optional<ObjectHead>> head_object(std::string_view key) const;
  // An object that is already gone counts as deleted.
  Status delete_object(std::string_view key) const;
  // The store's first page only (up to 1,000 keys): callers list narrow prefixes.
  Result<ObjectListing> list_objects(std::string_view prefix,
                                     std::optional<std::string_view> delimiter) const;
  // One page: the first without a token, else the page the store's token names. The next
  // token is given only when the store says the listing is truncated and names one.
  Result<ListingPage> list_objects_page(
      std::string_view prefix, std::optional<std::string_view> delimiter,
      std::optional<std::string_view> continuation_token = std::nullopt) const;
  // Every page, one request after another, in the store's order: for callers that must see a
  // whole account. A store that hands back a token it already gave fails the listing
  // ("S3 LIST continuation token repeated") instead of looping.
  Result<ObjectListing> list_all_objects(std::string_view prefix,
                                         std::optional<std::string_view> delimiter) const;

  // Stores the file under `key`: one PUT up to the part size, else a multipart upload that
  // holds one part in memory at a time and is aborted when any step after its creation fails.
  Result<std::string> upload_file(std::string_view key, const std::filesystem::path& path,
                                  std::string_view content_type) const;

  // The multipart steps. create gives the upload id; upload_part the part's ETag (quotes
  // trimmed); complete the object's ETag.
  struct CompletedPart {
    uint32_t number = 0;
    std::string etag;
  };
  Result<std::string> create_multipart_upload(std::string_view key,
                                              std::string_view content_type) const;
  Result<std::string> upload_part(std::string_view key, std::string_view upload_id,
                                  uint32_t part_number, std::string_view body) const;
  Result<std::string> complete_multipart_upload(std::string_view key, std::string_view upload_id,
                                                const std::vector<CompletedPart>& parts) const;
  Status abort_multipart_upload(std::string_view key, std::string_view upload_id) const;

  // The completion document: <CompleteMultipartUpload><Part>... in the given order.
  static std::string completion_document(const std::vector<CompletedPart>& parts);

 private:
  Result<http::Response> send(SignedRequest request) const;
  Result<std::string> upload_parts(std::string_view key, const std::filesystem::path& path,
                                   uint64_t size, std::string_view upload_id) const;

  std::string endpoint_;
  std::string bucket_;
  std::string region_;
  std::string access_key_id_;
  std::string secret_access_key_;
  std::optional<std::string> session_token_;
  S3ClientOptions options_;
  http::Client http_;
};

}  // namespace vellumio::sync
