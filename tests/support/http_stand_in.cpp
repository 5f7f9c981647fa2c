/*
 * Serves scripted HTTP/1.1 answers from a loopback socket and records what clients send. One
 * thread accepts connections and starts a thread for each; that thread parses a request, records
 * it, picks a response and writes it, then repeats on the same connection until something closes
 * it. The request log, the response script and the thread list are shared under one mutex. A pipe
 * wakes the threads waiting in poll when the object is destroyed. The multipart helpers at the end
 * take recorded bodies apart.
 */
#include "support/http_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace vellumio::testing {
namespace {

using text::equals_ci;
using text::trim;

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string; has_header tells them apart.
std::string find(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equals_ci(k, name)) return v;
  return {};
}

// Other codes get a filler word, so the status line still has its third part.
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Reads and writes one connection, giving up as soon as the stand-in stops.
class Conn {
 public:
  Conn(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // Appends what arrives to buf_; false when the peer closed or the stand-in stops.
  bool read_more() {
    // Waits without a time limit, which is why the wake pipe is polled too: a silent client would
    // otherwise hold up the destructor's join.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return false;
    // Checked before the socket, so stopping wins over data that is waiting. The wake byte is
    // never read, so the pipe stays readable and one byte wakes every connection.
    if (fds[1].revents) return false;
    char tmp[16384];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Takes bytes up to and including `delim` from the buffer (the delimiter dropped).
  std::optional<std::string> take_until(std::string_view delim) {
    // Each pass searches the whole buffer again, so a delimiter split over two reads is still
    // found: "\r\n" now and "\r\n" later make one end of head. Bytes after it stay for the next
    // call.
    for (;;) {
      auto pos = buf_.find(delim);
      if (pos != std::string::npos) {
        std::string out = buf_.substr(0, pos);
        buf_.erase(0, pos + delim.size());
        return out;
      }
      if (!read_more()) return std::nullopt;
    }
  }
  // Takes exactly `n` bytes or nothing. Surplus bytes, such as the start of a following request,
  // remain in the buffer.
  std::optional<std::string> take(size_t n) {
    while (buf_.size() < n)
      if (!read_more()) return std::nullopt;
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  bool idle_and_closed() { return buf_.empty() && !read_more(); }
  bool write(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a departed client into an error return; the SIGPIPE would
      // otherwise end the test process. A send may accept only part of the data, hence the loop.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Sleeps, waking early when the stand-in stops; false then.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    pollfd p{wake_fd_, POLLIN, 0};
    // poll gives 0 only when the full time has passed; the wake byte makes it 1.
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
  }
  // Waits, reading and dropping bytes, until the peer goes away or the stand-in stops.
  void drain() {
    while (read_more()) buf_.clear();
  }

 private:
  int fd_;
  int wake_fd_;
  std::string buf_;
};

}  // namespace

std::string RecordedRequest::header(std::string_view name) const { return find(headers, name); }

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equals_ci(k, name)) return true;
  return false;
}

// Without a '?' find gives npos, and substr then keeps the whole target.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

HttpStandIn::HttpStandIn(std::string host) : host_(std::move(host)) {
  // The client under test must reach the stand-in directly even where a proxy is configured.
  ::setenv("NO_PROXY", "127.0.0.1,127.0.0.2,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
  if (::pipe(wake_) != 0) throw std::runtime_error("stand-in: pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("stand-in: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("stand-in: bad host " + host_);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("stand-in: bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last because the loop uses the listening socket and the wake pipe straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The flag and the wake byte stop the threads, and the acceptor is joined first
// so that no connection is added afterwards. The descriptors are closed last, since the threads
// poll them until they end.
HttpStandIn::~HttpStandIn() {
  stop_ = true;
  char c = 1;
  [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
  acceptor_.join();
  std::vector<std::thread> conns;
  {
    // The threads are moved out under the lock but joined without it: a connection thread may
    // still need the mutex to record a request, and joining while holding it would deadlock.
    std::lock_guard l(m_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpStandIn::url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

std::string HttpStandIn::unreachable_url(std::string_view path) {
  HttpStandIn gone;
  return gone.url(path);
}

// Queued responses are used once each, in order. They are left untouched while a handler is set.
void HttpStandIn::push(ScriptedResponse response) {
  std::lock_guard l(m_);
  queue_.push_back(std::move(response));
}

void HttpStandIn::set_fallback(ScriptedResponse response) {
  std::lock_guard l(m_);
  fallback_ = std::move(response);
}

void HttpStandIn::set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
  std::lock_guard l(m_);
  handler_ = std::move(handler);
}

// Returns a copy, since connection threads may append to the log at any moment.
std::vector<RecordedRequest> HttpStandIn::requests() const {
  std::lock_guard l(m_);
  return requests_;
}

size_t HttpStandIn::bodies_cut_short() const {
  std::lock_guard l(m_);
  return bodies_cut_short_;
}

size_t HttpStandIn::request_count() const {
  std::lock_guard l(m_);
  return requests_.size();
}

// `n` counts requests since construction, not since this call, so it returns at once when enough
// have already come. False means the limit passed first.
bool HttpStandIn::wait_for_requests(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, limit, [&] { return requests_.size() >= n; });
}

// Finished connection threads stay in the list until the destructor joins them.
void HttpStandIn::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents || stopping()) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int port = ntohs(peer.sin_port);
    // Held while the thread is created, so the list is never changed by two threads at once. The
    // new thread may wait briefly for this lock when it records its first request.
    std::lock_guard l(m_);
    connections_.emplace_back([this, fd, port] {
      serve(fd, port);
      ::close(fd);
    });
  }
}

// A handler takes precedence over the queue, and the queue over the fallback. With one response
// pushed and no handler, the first request gets it and the second gets the fallback.
ScriptedResponse HttpStandIn::next_response(const RecordedRequest& r) {
  std::function<ScriptedResponse(const RecordedRequest&)> handler;
  {
    std::lock_guard l(m_);
    if (!handler_) {
      if (queue_.empty()) return fallback_;
      ScriptedResponse out = std::move(queue_.front());
      queue_.pop_front();
      return out;
    }
    handler = handler_;
  }
  return handler(r);
}

void HttpStandIn::serve(int fd, int remote_port) {
  Conn conn(fd, wake_[0]);
  for (;;) {
    auto head = conn.take_until("\r\n\r\n");
    if (!head) return;
    RecordedRequest req;
    req.head = *head;
    req.remote_port = remote_port;
    std::string_view rest = req.head;
    auto eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    auto sp1 = line.find(' ');
    // The target is what lies between the first and the last space: in "GET /a HTTP/1.1" they are
    // at 3 and 6, which leaves the two characters "/a". A line with a single space finds the same
    // one twice and ends the connection.
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    while (!rest.empty()) {
      eol = rest.find("\r\n");
      std::string_view h = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(h.substr(0, colon)),
                               std::string(trim(h.substr(colon + 1))));
    }
    // Such a client may hold its body back until it sees this interim answer, so it has to go out
    // before the body is read.
    if (equals_ci(req.header("expect"), "100-continue") &&
        !conn.write("HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    if (equals_ci(req.header("transfer-encoding"), "chunked")) {
      for (;;) {
        auto size_line = conn.take_until("\r\n");
        if (!size_line) return;
        // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1"
        // reads as 26 and a chunk extension is ignored.
        size_t size = std::stoul(*size_line, nullptr, 16);
        if (size == 0) {
          // Trailers end with an empty line.
          for (;;) {
            auto t = conn.take_until("\r\n");
            if (!t) return;
            if (t->empty()) break;
          }
          break;
        }
        // The two extra bytes are the line end after the chunk's data. They are taken off the
        // connection but kept out of the body.
        auto data = conn.take(size + 2);
        if (!data) return;
        req.body += data->substr(0, size);
      }
    } else if (auto cl = req.header("content-length"); !cl.empty()) {
      auto data = conn.take(std::stoul(cl));
      if (!data) return;
      req.body = std::move(*data);
    }
    {
      // Recorded once the body is complete and before a response is chosen, so a test can wait for
      // a request whose answer stalls or never comes, and a handler already finds it in
      // requests().
      std::lock_guard l(m_);
      requests_.push_back(req);
    }
    cv_.notify_all();

    ScriptedResponse resp = next_response(req);
    if (resp.hang_up) return;
    if (resp.stall) {
      conn.drain();
      return;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(resp.status) + " " + std::string(reason(resp.status)) + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    if (!resp.chunks.empty())
      out += "Transfer-Encoding: chunked\r\n";
    else if (resp.generated_bytes) {
      // Without a declared length the end of the connection ends the body.
      if (!resp.undeclared_length)
        out += "Content-Length: " + std::to_string(*resp.generated_bytes) + "\r\n";
    } else
      out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    // These bodies end, or break off, with the connection, so it cannot be used for another
    // request.
    bool close_after = resp.close || resp.cut_after.has_value() ||
                       (resp.generated_bytes && resp.undeclared_length);
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (!resp.chunks.empty()) {
      // The head goes out on its own, so the client has it before the first chunk's pause begins.
      if (!conn.write(out)) return;
      for (const auto& c : resp.chunks) {
        if (!conn.pause(c.pause_before)) return;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", c.data.size());
        if (c.data.empty()) continue;  // an empty chunk would end the body
        if (!conn.write(std::string(size) + c.data + "\r\n")) return;
      }
      if (!conn.write("0\r\n\r\n")) return;
    } else if (resp.generated_bytes) {
      if (!conn.write(out)) return;
      // An empty body still needs something to repeat, or the block below would never grow.
      const std::string unit = resp.body.empty() ? std::string("x") : resp.body;
      std::string block;
      while (block.size() < 64 * 1024) block += unit;
      // The block holds whole repeats of the unit, so the pattern runs on from one block to the
      // next: a 3-byte unit fills 65538 bytes. Only the last piece is shorter, and memory use does
      // not grow with the length.
      size_t left = *resp.generated_bytes;
      // Counts bodies that a failed write ended, as when the client goes away. A pause broken off
      // by stopping returns without counting.
      auto cut_short = [this] {
        std::lock_guard l(m_);
        ++bodies_cut_short_;
      };
      while (left > 0) {
        if (resp.trickle.count() > 0) {
          if (!conn.pause(resp.trickle)) return;
          if (!conn.write(std::string(1, unit[left % unit.size()]))) return cut_short();
          --left;
          continue;
        }
        const size_t n = std::min(left, block.size());
        if (!conn.write(block.substr(0, n))) return cut_short();
        left -= n;
      }
    } else if (resp.cut_after) {
      // The head already declares the full length, so a 10-byte body cut after 4 promises 10
      // bytes, sends 4 and closes: the client sees a truncated transfer.
      out += resp.body.substr(0, *resp.cut_after);
      conn.write(out);
      return;
    } else {
      out += resp.body;
      if (!conn.write(out)) return;
    }
    // Otherwise the connection is kept, and the next round starts with bytes already in the
    // buffer.
    if (close_after) return;
  }
}

// Skips the nine characters of "boundary=", stops at the next ';' and strips spaces and a pair of
// quotes: `boundary="ab"; x=1` gives ab. Without the parameter the result is empty.
std::string multipart_boundary(std::string_view content_type) {
  auto pos = content_type.find("boundary=");
  if (pos == std::string_view::npos) return {};
  std::string_view b = content_type.substr(pos + 9);
  b = b.substr(0, b.find(';'));
  b = trim(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  return std::string(b);
}

// Strict on purpose of reading exact bodies: text before the first delimiter, a header without a
// colon or a missing closing delimiter gives nullopt, not the parts read so far.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body,
                                                          std::string_view boundary) {
  std::string delim = "--" + std::string(boundary);
  if (!body.starts_with(delim)) return std::nullopt;
  std::vector<MultipartPart> parts;
  size_t pos = delim.size();
  for (;;) {
    // Here `pos` is just past a delimiter: "--" marks the last one, and a line end starts another
    // part.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    MultipartPart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view h = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      auto colon = h.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      part.headers.emplace_back(std::string(h.substr(0, colon)),
                                std::string(trim(h.substr(colon + 1))));
    }
    std::string disposition = find(part.headers, "content-disposition");
    auto param = [&](std::string_view key) -> std::optional<std::string> {
      // The leading "; " keeps a search for `name` from matching inside `filename="a.wav"`.
      std::string pat = "; " + std::string(key) + "=\"";
      auto at = disposition.find(pat);
      if (at == std::string::npos) return std::nullopt;
      auto start = at + pat.size();
      auto end = disposition.find('"', start);
      if (end == std::string::npos) return std::nullopt;
      return disposition.substr(start, end - start);
    };
    part.name = param("name").value_or("");
    // Stays nullopt without a filename, which tells a plain field from a file whose name is empty.
    part.file_name = param("filename");
    for (const auto& [k, v] : part.headers)
      if (equals_ci(k, "content-type")) part.content_type = v;
    size_t data_start = head_end + 4;
    // The line end before a delimiter belongs to the delimiter, so data "x\r\n" keeps its own. An
    // empty part matches right at `data_start`.
    auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

}  // namespace vellumio::testing
