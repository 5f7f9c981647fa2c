// The one HTTP client of the program (libcurl underneath, kept out of this header).
//
// Every cloud call goes through `send` (a fresh handle, nothing shared) or a `Client` (default
// headers, time-outs and a connection cache shared by every request made through it). Nothing
// here retries: callers decide what a failure means. Transport failures come back as `Error`
// values carrying curl's own description; a cancelled transfer carries
// `std::errc::operation_canceled` and a timed-out one `std::errc::timed_out` as its code so that
// callers can tell them apart without reading the text.
//
// Secrets: curl's verbose output is never enabled, and URLs are logged only through
// `url_for_log`, which drops the query, the fragment and any user information.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/http/limits.h"

namespace vellumio::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of `name` (ASCII case-insensitive), if any.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One part of a multipart/form-data body. A text part carries neither a file name nor a content
// type; a file part carries both, its bytes in `data` or read from `path` while sending.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;

  static FormPart text(std::string name, std::string value);
  static FormPart file(std::string name, std::string file_name, std::string content_type,
                       std::string bytes);
  static FormPart file_at(std::string name, std::filesystem::path path, std::string file_name,
                          std::string content_type);
};

// Unset members mean "no limit" (or, on a request, "the client's value").
struct Timeouts {
  std::optional<std::chrono::milliseconds> connect;
  // No byte received or sent for this long ends the transfer.
  std::optional<std::chrono::milliseconds> inactivity;
  std::optional<std::chrono::milliseconds> total;
  // Once the answer's body has begun, fewer than `bytes` in any `window` fail the transfer
  // ("Operation too slow: ..."), with code timed_out. Streamed answers are not checked.
  std::optional<LowSpeed> low_speed;
};

// Called with each piece of the answer's body as it arrives; returning false stops the
// transfer (the send then fails with "transfer stopped by the body receiver").
using ChunkReceiver = std::function<bool(std::string_view chunk)>;
// Called once with a streamed 2xx answer's status and headers, just before its first chunk
// reaches the ChunkReceiver (not at all for an empty body); returning false stops the transfer
// as the chunk receiver's false does.
using HeadReceiver = std::function<bool(int status, const Headers& headers)>;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent after the client's default headers, in this order; a header named here replaces a
  // default of the same name.
  Headers headers;
  std::string body;
  // When not empty the body is multipart/form-data with these parts in this order, and `body`
  // is ignored.
  std::vector<FormPart> form;
  Timeouts timeouts;
  std::stop_token stop;
  // When set, the body of a 2xx answer goes here chunk by chunk and `Response::body` stays
  // empty; any other answer's body is collected into `Response::body` as usual.
  ChunkReceiver on_chunk;
  // With on_chunk: told the answer's head before the first chunk (sizes for progress).
  HeadReceiver on_head;
  bool follow_redirects = false;
  // When set, a transfer that fails while the final answer's body is arriving (the connection
  // drops, the body is cut short) still gives that answer's status and headers, with the
  // failure in `Response::body_error` and no body. Callers that report an error answer by its
  // status even when its body is lost ask for this. Cancellation and the inactivity limit stay
  // transport failures.
  bool keep_answer_on_body_error = false;
  // When set, an answer outside 2xx ends the transfer at its first body byte: the send gives
  // its status and headers with an empty body, for callers that report such an answer by its
  // status alone and must not download what a server sends with it.
  bool skip_error_body = false;
  // Every answer ends at its first body byte, as an error answer does under skip_error_body:
  // status, headers and final address with an empty body (a probe that must not download).
  bool skip_body = false;
  // False: a raw body goes out with the request at once, never after waiting for an interim
  // "100 Continue" that some receivers never send.
  bool expect_continue = true;
  // The URL's path and query are a credential (a catch-hook address): log lines show its host
  // only.
  bool url_is_secret = false;
  // The largest 2xx body collected into `Response::body` (limits.h; kDefaultAnswerLimit when
  // unset). A larger one stops the transfer: "The service's answer is larger than <n> MiB"
  // with code file_too_large. An error answer keeps at most kErrorAnswerLimit bytes of its body
  // and `Response::body_cut` tells that more was dropped.
  std::optional<size_t> max_answer_bytes;

  static Request get(std::string url);
  // A POST of raw bytes; no Content-Type header unless `content_type` is given.
  static Request post(std::string url, std::string body, std::string_view content_type = {});
  // A POST of JSON text with "Content-Type: application/json".
  static Request post_json(std::string url, std::string json_text);
  static Request post_form(std::string url, std::vector<FormPart> parts);
};

struct Response {
  int status = 0;
  Headers headers;  // of the final answer, in the order received
  // The address the final answer came from, after any redirects followed.
  std::string final_url;
  std::string body;
  // Why the body could not be read (only with Request::keep_answer_on_body_error).
  std::optional<Error> body_error;
  // An error answer's body was longer than kErrorAnswerLimit: `body` holds its start only.
  bool body_cut = false;

  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
  bool ok() const { return status >= 200 && status < 300; }
  // The body as UTF-8, decoded by the charset of the Content-Type header.
  std::string text() const;
};

struct ClientOptions {
  Headers default_headers;
  Timeouts timeouts;
  bool follow_redirects = false;
};

// Thread-safe: one Client may serve many threads at once. Not copyable; share it by reference or
// shared_ptr. Requests made through it reuse each other's connections.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> send(const Request& request) const;
  // The requests at once, on one thread: one outcome per request, in the requests' order, each
  // as `send` would give it (the same header checks, time-outs, stop tokens and log lines). A
  // request that ends, fails or is stopped leaves the others running. Returns when all ended.
  std::vector<Result<Response>> send_all(std::span<const Request> requests) const;
  const ClientOptions& options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One request on its own fresh handle (no connection reuse, no default headers).
Result<Response> send(const Request& request);
// Several requests at once, as Client::send_all, without a client's defaults or caches.
std::vector<Result<Response>> send_all(std::span<const Request> requests);

// "Bad Request" for 400 and so on; "<unknown status code>" for codes without a standard phrase.
std::string_view reason_phrase(int code);
// "429 Too Many Requests".
std::string status_text(int code);

// The body of an error answer as messages quote it: its text, cut to kQuotedServiceTextBytes
// on a character boundary with the whole body's size after it when longer (text::excerpt);
// empty when the body was lost.
std::string quoted_error_body(const Response& response);

// 401 and 403: the service did not take the credential. Sending again cannot help.
inline bool refuses_credentials(int status) { return status == 401 || status == 403; }
// "<service> refused the API key (<status text>). Change the key in <where>. The service
// said: <quoted>" (the last sentence only when `quoted` is not empty).
Error key_refused_error(std::string_view service, int status, std::string_view where,
                        std::string_view quoted);

// `message` followed by " — " and what a person can do about a refusal that sending again
// later may cure: 429 (the service limits requests: wait a minute) and 408 or 5xx (the service
// is not answering as it should: try again in a few minutes); a ": " that ends the message
// before an empty body goes. `message` as it is for any other status.
std::string with_retry_advice(std::string message, int status);

// `message` followed by " — " and what a person can do about a request that `failure` (its
// transport error) ended before any answer: no connection could be made (check the network and
// the service's address, then try again), or the service did not answer in time (try again in a
// few minutes). `message` as it is for any other failure, a cancelled request among them.
std::string with_transport_advice(std::string message, const Error& failure);

// The charset parameter of a Content-Type value, lower-cased; empty when none is declared.
std::string charset_of(std::string_view content_type);
// Decodes `bytes` from `charset` to UTF-8, replacing invalid bytes with U+FFFD. An empty or
// unknown charset reads as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view charset);

// A header value may hold no byte below 32 other than tab, and no byte 127.
bool is_valid_header_value(std::string_view value);

// application/x-www-form-urlencoded bytes: ASCII letters, digits and "*-._" kept, space as "+",
// every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view bytes);
// "k1=v1&k2=v2" with both sides encoded as above.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Accepts an absolute URL with an explicit scheme; refuses a bare word, a space inside, and
// anything curl's URL parser refuses. The error names what is wrong, not the URL.
Status check_absolute_url(std::string_view url);

// An absolute URL as curl's parser reads it: the scheme lower-cased, the host as written (an
// IPv6 address in brackets), the path ("/" when the URL has none) and the query without its "?"
// (empty when none), none of them decoded. Errors as check_absolute_url's.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};
Result<UrlParts> parse_url(std::string_view url);
// `reference` (absolute, or relative as in a page's links) resolved against the absolute
// `base`, as a redirect's Location would be; errors as check_absolute_url's.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// The URL without its query, fragment and user information, for log lines.
std::string url_for_log(std::string_view url);
// The host of an absolute URL (IPv6 in brackets), for log lines that must not show the path;
// empty when the URL does not parse or has no host.
std::string url_host(std::string_view url);

// Whether `send` failed before any connection was made: the host could not be resolved or
// refused the connection (no network, a wrong address, a server that is not running).
bool is_connection_failure(const Error& error);

}  // namespace vellumio::http
