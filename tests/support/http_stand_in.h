// A loopback stand-in for a cloud HTTP service: listens on 127.0.0.1 at a port the system
// picks, records every request exactly as received and answers from a script.
//
// It reads the wire itself rather than through a server library because tests compare what the
// client sent byte for byte: header order and case, the raw target with its query, and raw
// (multipart, chunked) bodies, all of which a server library's parsed view reorders or consumes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellumio::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string version;
  HeaderList headers;  // in the order received, names as written
  std::string body;    // the body bytes, with any chunked framing removed
  std::string head;    // the raw request line and header block, up to and without the blank line
  int remote_port = 0;

  // First value of `name` (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::string path() const;   // target up to "?"
  std::string query() const;  // after "?", empty when none
};

struct ScriptedChunk {
  std::string data;
  std::chrono::milliseconds pause_before{0};
};

struct ScriptedResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When not empty, the body is sent with "Transfer-Encoding: chunked", one chunk per entry,
  // each after its pause; `body` is ignored.
  std::vector<ScriptedChunk> chunks;
  // Declares the whole body's length but sends only this many bytes, then closes.
  std::optional<size_t> cut_after;
  // A body of this many bytes, `body` repeated (or "x"), generated while it is sent so that a
  // test of a huge answer keeps nothing large; with `trickle`, one byte at a time with that
  // pause before each. `body` itself is not sent.
  std::optional<size_t> generated_bytes;
  std::chrono::milliseconds trickle{0};
  // With generated_bytes: no Content-Length is declared and the connection closes after the
  // body, which only its end of connection ends (a server that just keeps sending).
  bool undeclared_length = false;
  // Sends nothing at all until the client gives up or the stand-in stops.
  bool stall = false;
  // Closes the connection after answering (otherwise it stays open for the next request).
  bool close = false;
  // Closes the connection at once, without sending a byte of an answer.
  bool hang_up = false;

  static ScriptedResponse json(int status, std::string body);
  static ScriptedResponse text(int status, std::string body,
                               std::string content_type = "text/plain; charset=utf-8");
};

class HttpStandIn {
 public:
  // Starts listening at once; the destructor stops the server and every open connection.
  // `host` is the IPv4 loopback address to listen on ("127.0.0.2" is loopback too, but a
  // client that asks whether an address names this machine says no to it).
  explicit HttpStandIn(std::string host = "127.0.0.1");
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  // The same for a port nobody listens on any more (a stand-in that has just stopped), for
  // connection failures.
  static std::string unreachable_url(std::string_view path = "");

  // Answers are taken from the queue in order; once it is empty every request gets the
  // fallback (200 with an empty body unless set).
  void push(ScriptedResponse response);
  void set_fallback(ScriptedResponse response);
  // Decides every answer itself (takes precedence over the queue).
  void set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // How many generated bodies the client stopped taking (closed the connection) before their
  // last byte was sent.
  size_t bodies_cut_short() const;
  // Waits until at least `n` requests were received.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void accept_loop();
  void serve(int fd, int remote_port);
  ScriptedResponse next_response(const RecordedRequest& r);
  bool stopping() const { return stop_.load(); }

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // written on stop to wake every poll
  std::string host_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;  // guards everything below
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  size_t bodies_cut_short_ = 0;
  std::deque<ScriptedResponse> queue_;
  ScriptedResponse fallback_;
  std::function<ScriptedResponse(const RecordedRequest&)> handler_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// One part of a multipart/form-data body as it was sent.
struct MultipartPart {
  HeaderList headers;
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// The boundary parameter of a multipart Content-Type value; empty when missing.
std::string multipart_boundary(std::string_view content_type);
// Splits a multipart body into its parts in the order sent; nullopt when it is malformed.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body,
                                                          std::string_view boundary);

}  // namespace vellumio::testing
