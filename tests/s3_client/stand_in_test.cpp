// The client against the loopback HTTP stand-in: what goes on the wire, how answers are read,
// and the failures a real store rarely produces on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "util/crypto.h"
#include "util/log.h"

namespace vellumio::sync {
namespace {

using testing::HttpStandIn;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TempDir;
using namespace std::chrono_literals;

// The upload id holds a slash and a plus sign on purpose: request targets must carry it as
// up%2Fid%2B1, while log messages show it as it was received.
constexpr std::string_view kUploadCreated =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InitiateMultipartUploadResult><Bucket>b</Bucket>"
    "<Key>k</Key><UploadId>up/id+1</UploadId></InitiateMultipartUploadResult>";

S3Client make_client(const HttpStandIn& server, S3ClientOptions options = {}) {
  return S3Client(server.url("/"), "bucket", "us-east-1", "AKID", "SECRET", std::nullopt, options);
}

// The status is left at its default, which the client takes as success.
ScriptedResponse with_etag(std::string etag) {
  ScriptedResponse r;
  r.headers.push_back({"ETag", std::move(etag)});
  return r;
}

ScriptedResponse text(int status, std::string body) {
  return ScriptedResponse::text(status, std::move(body), "application/xml");
}

// The letters repeat every 26 bytes, so 10-byte parts of a 25-byte file start with 'a', 'k' and
// 'u'. Parts that are swapped or cut at the wrong offset therefore differ in their bytes.
std::string make_file(const TempDir& dir, std::string name, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  testing::write_file(dir / name, bytes);
  return (dir / name).string();
}

// "PUT /bucket/k?partNumber=2&..." for each request, for comparing sequences at a glance.
std::vector<std::string> request_lines(const HttpStandIn& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

TEST(S3Wire, RequestsArriveAsSignedWithTheirHeadersInOrder) {
  HttpStandIn server;
  // Answers are scripted before the call and handed out in the order they were pushed, one for
  // each request.
  server.push(with_etag("\"abc\""));
  S3Client client = make_client(server);
  auto etag = client.put_object("team/My Notes.md", "body", "text/markdown");
  ASSERT_TRUE(etag) << etag.error().message();
  EXPECT_EQ(*etag, "abc");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // This refers into reqs, the local copy of the record, which has to stay in scope.
  const RecordedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "PUT");
  // The key's blank is encoded once, and the signed path is the same text.
  EXPECT_EQ(r.target, "/bucket/team/My%20Notes.md");
  EXPECT_EQ(r.body, "body");
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(r.header("x-amz-content-sha256"), crypto::sha256_hex("body"));
  EXPECT_EQ(r.header("content-length"), "4");
  EXPECT_EQ(r.header("content-type"), "text/markdown");
  EXPECT_FALSE(r.has_header("x-amz-security-token"));
  // curl can add an Expect header to uploads by itself. It is not among the headers the client
  // signs and must not appear.
  EXPECT_FALSE(r.has_header("expect"));
  std::vector<std::string> names;
  // curl writes the host line in its own place and spelling; the others go as given.
  for (const auto& [name, value] : r.headers) {
    // The filter leaves out lines that curl adds by itself, such as Accept, so the comparison
    // covers the client's own headers and the host line.
    if (name == "Host" || name.starts_with("x-amz-") || name.starts_with("content-") ||
        name == "Authorization")
      names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "x-amz-date", "x-amz-content-sha256",
                                             "content-type", "content-length", "Authorization"}));
  EXPECT_NE(r.header("Authorization")
                .find("SignedHeaders=content-length;content-type;host;x-amz-content-sha256;"
                      "x-amz-date, Signature="),
            std::string::npos);
}

TEST(S3Wire, SessionTokenTravelsWithEveryRequest) {
  HttpStandIn server;
  S3Client client(server.url(), "bucket", "us-east-1", "AKID", "SECRET", "TOKEN");
  ASSERT_TRUE(client.get_object("k"));
  ASSERT_TRUE(client.delete_object("k"));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("x-amz-security-token"), "TOKEN");
    // With the comma included, the token must be the last name in the signed list, so it is signed
    // as well as sent.
    EXPECT_NE(r.header("Authorization").find("x-amz-date;x-amz-security-token,"),
              std::string::npos);
  }
}

TEST(S3Wire, ListingQueriesAndParsing) {
  HttpStandIn server;
  // Five entries go in and three come out: those with an empty or absent Key are dropped. A Size
  // that is no number costs the entry its size but not its place: "+21" reads as 21, "12x" as
  // none, and 18446744073709551616, which is 2 to the power of 64, does not fit 64 bits.
  server.push(text(200,
                   "<ListBucketResult><Contents><Key>meetings/a/meeting.md</Key>"
                   "<LastModified>2025-03-14T09:05:02.000Z</LastModified>"
                   "<ETag>\"abc\"</ETag><Size>+21</Size></Contents>"
                   "<Contents><Key></Key><Size>1</Size></Contents>"
                   "<Contents><Size>1</Size></Contents>"
                   "<Contents><Key>meetings/b</Key><ETag>&quot;def&quot;</ETag>"
                   "<Size>12x</Size></Contents>"
                   "<Contents><Key>meetings/c</Key><Size>18446744073709551616</Size></Contents>"
                   "<CommonPrefixes><Prefix>meetings/a/</Prefix></CommonPrefixes>"
                   "<CommonPrefixes><Prefix>meetings/b/</Prefix></CommonPrefixes>"
                   "</ListBucketResult>"));
  // A successful answer with an empty body reads as an empty listing, not as an error.
  server.push(text(200, ""));
  S3Client client = make_client(server);

  auto listing = client.list_objects("meetings/", "/");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->common_prefixes, (std::vector<std::string>{"meetings/a/", "meetings/b/"}));
  ASSERT_EQ(listing->objects.size(), 3u);
  // Plain quotes around the ETag are removed and the timestamp is kept as the text received.
  EXPECT_EQ(listing->objects[0],
            (S3Object{"meetings/a/meeting.md", "2025-03-14T09:05:02.000Z", "abc", 21}));
  // No entity decoding: the quote entities stay.
  EXPECT_EQ(listing->objects[1],
            (S3Object{"meetings/b", std::nullopt, "&quot;def&quot;", std::nullopt}));
  EXPECT_EQ(listing->objects[2].size, std::nullopt);

  auto empty = client.list_objects("meetings/", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ObjectListing{});

  // Query parameters stand in name order, as the signature needs them, and delimiter is left out
  // altogether when none is given.
  EXPECT_EQ(request_lines(server),
            (std::vector<std::string>{"GET /bucket?delimiter=%2F&list-type=2&prefix=meetings%2F",
                                      "GET /bucket?list-type=2&prefix=meetings%2F"}));
}

// A listing the store cuts: list_objects stays one request, list_all_objects follows the
// continuation tokens (entities decoded, the token signed and sent encoded) to the last page.
TEST(S3Wire, PagedListingsFollowTheContinuationToken) {
  // The tail with the truncation fields is placed ahead of the prefixes, so the reader has to find
  // them wherever they stand.
  auto page = [](std::string prefixes, std::string tail) {
    return text(200,
                "<ListBucketResult><Name>bucket</Name>" + tail + prefixes + "</ListBucketResult>");
  };
  HttpStandIn server;
  const std::string first = page("<CommonPrefixes><Prefix>meetings/a/</Prefix></CommonPrefixes>",
                                 "<IsTruncated>true</IsTruncated><NextContinuationToken>t/"
                                 "1+&amp;=</NextContinuationToken>")
                                .body;
  // The first page is queued twice because the single listing uses up one copy and the full
  // listing starts again from the beginning.
  server.push(text(200, first));
  server.push(text(200, first));
  server.push(
      page("<CommonPrefixes><Prefix>meetings/b/</Prefix></CommonPrefixes>"
           "<Contents><Key>meetings/top.md</Key></Contents>",
           "<IsTruncated>false</IsTruncated>"));
  S3Client client = make_client(server);

  // The page says it is truncated, yet the result holds just its one prefix and no second request
  // is made.
  auto one = client.list_objects("meetings/", "/");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->common_prefixes, (std::vector<std::string>{"meetings/a/"}));

  auto all = client.list_all_objects("meetings/", "/");
  ASSERT_TRUE(all) << all.error().full_message();
  // Prefixes and objects are joined across pages in the order they arrive.
  EXPECT_EQ(all->common_prefixes, (std::vector<std::string>{"meetings/a/", "meetings/b/"}));
  ASSERT_EQ(all->objects.size(), 1u);
  EXPECT_EQ(all->objects[0].key, "meetings/top.md");
  // The first line belongs to list_objects, the other two to list_all_objects. The token arrives
  // as "t/1+&amp;=", is decoded to "t/1+&=" and is sent as "t%2F1%2B%26%3D"; without the decoding
  // the store would get back a token it did not issue.
  EXPECT_EQ(request_lines(server),
            (std::vector<std::string>{
                "GET /bucket?delimiter=%2F&list-type=2&prefix=meetings%2F",
                "GET /bucket?delimiter=%2F&list-type=2&prefix=meetings%2F",
                "GET /bucket?continuation-token=t%2F1%2B%26%3D&delimiter=%2F&list-type=2&"
                "prefix=meetings%2F"}));

  // Truncated without a token is the last page; a token handed out twice ends the listing.
  HttpStandIn odd;
  // This answer serves the first call below and the next two serve the second, so the request
  // counts read 1 and then 3.
  odd.push(page("", "<IsTruncated>true</IsTruncated>"));
  odd.push(page("",
                "<IsTruncated>true</IsTruncated><NextContinuationToken>x"
                "</NextContinuationToken>"));
  odd.push(page("",
                "<IsTruncated>true</IsTruncated><NextContinuationToken>x"
                "</NextContinuationToken>"));
  S3Client other = make_client(odd);
  auto untokened = other.list_all_objects("meetings/", "/");
  ASSERT_TRUE(untokened) << untokened.error().message();
  EXPECT_EQ(odd.request_count(), 1u);
  auto looping = other.list_all_objects("meetings/", "/");
  // The second page hands back the token that was just used. Following it would ask for the same
  // page without end, so the call fails instead of returning what it has gathered.
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().message(), "S3 LIST continuation token repeated");
  EXPECT_EQ(odd.request_count(), 3u);
}

TEST(S3Wire, AnswersAndTheirMessages) {
  HttpStandIn server;
  S3Client client = make_client(server);

  // A PUT answered without a usable ETag still succeeds, with an empty one.
  server.push(ScriptedResponse{});
  // The control character makes the header value unusable, so it counts as no ETag at all. A plain
  // PUT tolerates that, while a part of a multipart upload does not, as its ETag is needed for the
  // completion.
  server.push(with_etag("\"bad\x01\""));
  EXPECT_EQ(client.put_object("k", "x", "text/plain"), std::string());
  EXPECT_EQ(client.put_object("k", "x", "text/plain"), std::string());

  // Refused statuses carry the reason phrase and the body.
  server.push(text(403, "<Error><Code>AccessDenied</Code></Error>"));
  auto put = client.put_object("k", "x", "text/plain");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(),
            "S3 PUT failed (403 Forbidden): <Error><Code>AccessDenied</Code></Error>");

  server.push(text(404, "<Error><Code>NoSuchKey</Code></Error>"));
  auto get = client.get_object("k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(),
            "S3 GET failed (404 Not Found): <Error><Code>NoSuchKey</Code></Error>");

  // 599 has no registered reason phrase, so the message carries a placeholder in its place.
  server.push(text(599, "odd"));
  auto list = client.list_objects("", std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "S3 LIST failed (599 <unknown status code>): odd");

  server.push(text(500, "busy"));
  auto del = client.delete_object("k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "S3 DELETE failed (500 Internal Server Error): busy");
  // Deleting an object that is already gone counts as success, which lets a caller repeat a delete
  // without special handling.
  server.push(text(404, ""));
  EXPECT_TRUE(client.delete_object("gone"));

  // HEAD: 404 is no object, other failures read no body.
  server.push(text(404, ""));
  auto missing = client.head_object("k");
  // The result has two layers: the outer one says that the request worked, the inner one whether
  // the object exists. Callers have to check both.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  server.push(text(403, ""));
  auto refused = client.head_object("k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "S3 HEAD failed (403 Forbidden)");

  ScriptedResponse head;
  head.headers = {{"ETag", "\"e1\""}, {"Last-Modified", "Fri, 14 Mar 2025 09:05:02 GMT"}};
  head.body = "12345";  // declared by Content-Length; the client reads no body
  head.close = true;    // the stand-in sends the bytes anyway: keep them off the next request
  server.push(head);
  auto found = client.head_object("k");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  // The length of 5 comes from the Content-Length of the five-byte body. The ETag loses its quotes
  // and Last-Modified stays as text.
  EXPECT_EQ(**found, (ObjectHead{"e1", "Fri, 14 Mar 2025 09:05:02 GMT", 5}));

  // Nothing is sent for a content type the header rules refuse.
  size_t before = server.request_count();
  auto bad = client.put_object("k", "x", "text/plain\nX-Injected: 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "Invalid value for header 'content-type' (failed to parse header value): "
            "text/plain\\nX-Injected: 1");
  EXPECT_EQ(server.request_count(), before);
}

TEST(S3Wire, TransportFailuresAndAStalledStore) {
  S3Client gone(HttpStandIn::unreachable_url(), "bucket", "r", "AKID", "SECRET");
  auto get = gone.get_object("k");
  ASSERT_FALSE(get);
  // The message names just the operation; what went wrong in the transport is kept among the
  // causes.
  EXPECT_EQ(get.error().message(), "S3 GET request failed");
  ASSERT_FALSE(get.error().causes().empty());

  // A store that accepts the request and then sends nothing ends the request once the
  // inactivity limit (lowered here) passes.
  HttpStandIn server;
  ScriptedResponse stall;
  stall.stall = true;
  // As the fallback, the stall applies to whatever request comes in without a scripted answer.
  server.set_fallback(stall);
  S3Client client = make_client(server, {.inactivity = 300ms});
  auto put = client.put_object("k", "x", "text/plain");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "S3 PUT request failed");
  // The code lets callers tell a timeout from other transport failures, whose message has the same
  // form.
  EXPECT_EQ(put.error().code(), std::make_error_code(std::errc::timed_out));
}

// ---- Multipart, with the part size lowered to 10 bytes --------------------------------------

constexpr S3ClientOptions kSmallParts{.part_size = 10};

// A file up to and including the part size goes up in one PUT, even when empty. Beyond that it is
// cut into full parts and a remainder: 11 bytes give 10 and 1, 25 bytes give 10, 10 and 5.
TEST(S3Multipart, PlanAndCompletion) {
  TempDir dir;
  struct Case {
    size_t size;
    std::vector<size_t> parts;  // empty: one PUT
  };
  for (const auto& c : std::vector<Case>{{0, {}}, {10, {}}, {11, {10, 1}}, {25, {10, 10, 5}}}) {
    SCOPED_TRACE(c.size);
    // Each case gets its own server, so request numbers start at zero and no answer is left over
    // from the case before.
    HttpStandIn server;
    S3Client client = make_client(server, kSmallParts);
    std::string path = make_file(dir, "f" + std::to_string(c.size), c.size);
    if (c.parts.empty()) {
      server.push(with_etag("\"single\""));
      EXPECT_EQ(client.upload_file("media/a b.wav", path, "audio/wav"), "single");
      auto reqs = server.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "PUT /bucket/media/a%20b.wav");
      EXPECT_EQ(reqs[0].body.size(), c.size);
      continue;
    }
    // The queue follows the upload's order: creation, one answer for each part, then completion.
    server.push(text(200, std::string(kUploadCreated)));
    // Quoted and bare ETags both end up in exactly one pair of quotes.
    for (size_t i = 0; i < c.parts.size(); ++i)
      server.push(
          with_etag(i % 2 ? "e" + std::to_string(i + 1) : "\"e" + std::to_string(i + 1) + "\""));
    // The ETag is a fixed text, whatever the number of parts. It is returned with its entities
    // undecoded, as in listings.
    server.push(text(200,
                     "<CompleteMultipartUploadResult><ETag>&quot;x-3&quot;</ETag>"
                     "</CompleteMultipartUploadResult>"));
    auto etag = client.upload_file("media/a b.wav", path, "audio/wav");
    ASSERT_TRUE(etag) << etag.error().message();
    EXPECT_EQ(*etag, "&quot;x-3&quot;");

    auto reqs = server.requests();
    // The two extra requests are the creation in front of the parts and the completion behind
    // them.
    ASSERT_EQ(reqs.size(), c.parts.size() + 2);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "POST /bucket/media/a%20b.wav?uploads");
    EXPECT_EQ(reqs[0].header("content-type"), "audio/wav");
    // The creation sends a content type but no content-length header of the client's, so the
    // signed list starts with content-type.
    EXPECT_NE(reqs[0].header("Authorization").find("SignedHeaders=content-type;host;"),
              std::string::npos);
    std::string file = testing::read_file(path);
    // The expected document is built alongside the loop, with each ETag in one pair of quotes
    // whichever way it was received.
    std::string doc = "<CompleteMultipartUpload>";
    size_t offset = 0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const auto& r = reqs[i + 1];
      EXPECT_EQ(r.method + " " + r.target, "PUT /bucket/media/a%20b.wav?partNumber=" +
                                               std::to_string(i + 1) + "&uploadId=up%2Fid%2B1");
      EXPECT_EQ(r.body, file.substr(offset, c.parts[i]));
      // Each part is signed with the hash of its own bytes, not with that of the whole file.
      EXPECT_EQ(r.header("x-amz-content-sha256"), crypto::sha256_hex(r.body));
      // Parts carry no content type, so host follows content-length directly. The type was already
      // given when the upload was created.
      EXPECT_NE(r.header("Authorization").find("SignedHeaders=content-length;host;"),
                std::string::npos);
      offset += c.parts[i];
      doc += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>\"e" +
             std::to_string(i + 1) + "\"</ETag></Part>";
    }
    doc += "</CompleteMultipartUpload>";
    const auto& done = reqs.back();
    // The completion has the upload id but no part number, and shares its target with the abort,
    // from which the method alone sets it apart.
    EXPECT_EQ(done.method + " " + done.target, "POST /bucket/media/a%20b.wav?uploadId=up%2Fid%2B1");
    EXPECT_EQ(done.header("content-type"), "application/xml");
    EXPECT_EQ(done.body, doc);
  }
}

TEST(S3Multipart, FailuresAbortOnlyWhenAnUploadExists) {
  TempDir dir;
  // 25 bytes with a part size of 10 make three parts, so a failure in part 2 also shows that part
  // 3 is not sent.
  std::string path = make_file(dir, "f", 25);
  struct Case {
    std::string name;
    std::vector<ScriptedResponse> answers;  // up to the abort
    std::string error;
    std::vector<std::string> requests;  // methods and targets, in order
  };
  const std::string k = "/bucket/k";
  const std::string id = "uploadId=up%2Fid%2B1";
  // The first two cases fail before an upload id is known, so there is nothing to abort and one
  // request is all. In the others the last scripted answer is for the DELETE. Completion can fail
  // under status 200 as well, which is why its body is searched for an error.
  std::vector<Case> cases{
      {"no upload id",
       {text(200, "<InitiateMultipartUploadResult></InitiateMultipartUploadResult>")},
       "CreateMultipartUpload response contained no UploadId",
       {"POST " + k + "?uploads"}},
      {"creation refused",
       {text(403, "denied")},
       "S3 CreateMultipartUpload failed (403 Forbidden): denied",
       {"POST " + k + "?uploads"}},
      {"part 2 without ETag",
       {text(200, std::string(kUploadCreated)), with_etag("\"e1\""), ScriptedResponse{},
        ScriptedResponse{}},
       "S3 UploadPart 2 returned no ETag",
       {"POST " + k + "?uploads", "PUT " + k + "?partNumber=1&" + id,
        "PUT " + k + "?partNumber=2&" + id, "DELETE " + k + "?" + id}},
      {"part 2 refused",
       {text(200, std::string(kUploadCreated)), with_etag("\"e1\""), text(500, "slow down"),
        ScriptedResponse{}},
       "S3 UploadPart 2 failed (500 Internal Server Error): slow down",
       {"POST " + k + "?uploads", "PUT " + k + "?partNumber=1&" + id,
        "PUT " + k + "?partNumber=2&" + id, "DELETE " + k + "?" + id}},
      {"completion holding an error",
       {text(200, std::string(kUploadCreated)), with_etag("e1"), with_etag("e2"), with_etag("e3"),
        text(200, "<Error><Code>InternalError</Code></Error>"), ScriptedResponse{}},
       "S3 CompleteMultipartUpload returned an error: <Error><Code>InternalError</Code></Error>",
       {"POST " + k + "?uploads", "PUT " + k + "?partNumber=1&" + id,
        "PUT " + k + "?partNumber=2&" + id, "PUT " + k + "?partNumber=3&" + id,
        "POST " + k + "?" + id, "DELETE " + k + "?" + id}},
      {"completion refused",
       {text(200, std::string(kUploadCreated)), with_etag("e1"), with_etag("e2"), with_etag("e3"),
        text(400, "<Error><Code>InvalidPart</Code></Error>"), ScriptedResponse{}},
       "S3 CompleteMultipartUpload failed (400 Bad Request): "
       "<Error><Code>InvalidPart</Code></Error>",
       {"POST " + k + "?uploads", "PUT " + k + "?partNumber=1&" + id,
        "PUT " + k + "?partNumber=2&" + id, "PUT " + k + "?partNumber=3&" + id,
        "POST " + k + "?" + id, "DELETE " + k + "?" + id}},
  };
  // The reference is not const because the answers are moved into the server's queue.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStandIn server;
    for (auto& a : c.answers) server.push(std::move(a));
    S3Client client = make_client(server, kSmallParts);
    // The sink has to be in place before the upload, and a new one for each case keeps log lines
    // from carrying over.
    log::CaptureSink logs;
    auto r = client.upload_file("k", path, "audio/wav");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(request_lines(server), c.requests);
    // An abort that succeeds leaves no trace in the log; the caller learns of the failure from the
    // returned error.
    EXPECT_FALSE(logs.contains("[s3]"));
  }
}

TEST(S3Multipart, AFailedAbortIsLoggedAndTheFirstErrorReturned) {
  TempDir dir;
  // 15 bytes make two parts. Refusing the first leads straight to the abort.
  std::string path = make_file(dir, "f", 15);
  struct Case {
    ScriptedResponse abort_answer;
    std::string warning;  // empty: nothing logged
  };
  // A 404 on the abort means that the upload no longer exists, which is what the abort wants, so
  // it passes in silence. A 500 may leave stored parts behind and is worth a warning.
  for (auto& c : std::vector<Case>{
           {text(404, "<Error><Code>NoSuchUpload</Code></Error>"), ""},
           {text(500, "broken"),
            "[s3] failed to abort multipart upload 'up/id+1' for key 'k': S3 AbortMultipartUpload "
            "failed (500 Internal Server Error): broken"},
       }) {
    SCOPED_TRACE(c.abort_answer.status);
    HttpStandIn server;
    server.push(text(200, std::string(kUploadCreated)));
    server.push(text(403, "no"));
    server.push(c.abort_answer);
    S3Client client = make_client(server, kSmallParts);
    log::CaptureSink logs;
    auto r = client.upload_file("k", path, "audio/wav");
    ASSERT_FALSE(r);
    // The error is the one that stopped the upload. The abort's own failure goes to the log and
    // does not replace it.
    EXPECT_EQ(r.error().message(), "S3 UploadPart 1 failed (403 Forbidden): no");
    // Creation, part 1 and the abort: part 2 is not sent, and a failed abort is not tried again.
    EXPECT_EQ(server.request_count(), 3u);
    if (c.warning.empty()) {
      EXPECT_FALSE(logs.contains("[s3]"));
    } else {
      auto lines = logs.lines();
      // One warning for the upload is enough, and it must carry the module's own log target so
      // that filters by target find it.
      ASSERT_EQ(logs.count("[s3]"), 1u);
      EXPECT_TRUE(logs.contains(log::Level::warn, c.warning));
      for (const auto& l : lines)
        if (l.text.find("[s3]") != std::string::npos)
          EXPECT_EQ(l.target, "vellumio_app_lib::sync::s3_client");
    }
  }
}

TEST(S3Multipart, LocalFileFailures) {
  TempDir dir;
  HttpStandIn server;
  S3Client client = make_client(server, kSmallParts);

  std::string missing = (dir / "missing.wav").string();
  auto r = client.upload_file("k", missing, "audio/wav");
  ASSERT_FALSE(r);
  // The path is part of the message, and the system's reason is kept among the causes.
  EXPECT_EQ(r.error().message(), "Failed to stat '" + missing + "'");
  EXPECT_FALSE(r.error().causes().empty());
  EXPECT_EQ(server.request_count(), 0u);

  // A folder in the file's place is refused before anything is sent.
  std::filesystem::create_directory(dir / "folder");
  std::string folder = (dir / "folder").string();
  auto f = client.upload_file("k", folder, "audio/wav");
  // The wording is left open here; what counts is that the call fails and that the request count
  // stays at zero.
  ASSERT_FALSE(f);
  EXPECT_EQ(server.request_count(), 0u);

  // The file shrinks after its size was read (here: while the upload is being created): the
  // first part that reaches past the new end fails and the upload is aborted.
  std::string path = make_file(dir, "shrinking.wav", 25);
  // The handler answers by looking at the request, which allows it to change the file between the
  // creation and the first part.
  server.set_handler([&](const RecordedRequest& req) {
    // Just the creation ends in "?uploads"; part, completion and abort targets end in the upload
    // id.
    if (req.target.ends_with("?uploads")) {
      // The plan made for 25 bytes still stands: part 1 takes bytes 0 to 9 and fits, while part 2
      // wants bytes 10 to 19 and finds the file ending after byte 14.
      std::filesystem::resize_file(path, 15);
      return text(200, std::string(kUploadCreated));
    }
    return with_etag("\"e\"");
  });
  auto shrunk = client.upload_file("k", path, "audio/wav");
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().message(), "Failed to read part 2 of '" + path + "'");
  // The two failures above sent nothing, so the record holds this upload alone. No PUT for part 2
  // appears, as the part is read in full before its request goes out.
  EXPECT_EQ(request_lines(server),
            (std::vector<std::string>{"POST /bucket/k?uploads",
                                      "PUT /bucket/k?partNumber=1&uploadId=up%2Fid%2B1",
                                      "DELETE /bucket/k?uploadId=up%2Fid%2B1"}));
}

}  // namespace
}  // namespace vellumio::sync
