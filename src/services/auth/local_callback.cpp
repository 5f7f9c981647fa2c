/*
 * Runs a one-thread HTTP server on the loopback interface that waits for a POST carrying tokens
 * and the right nonce. The start function binds the socket, makes the nonce and moves everything
 * into a thread, which from then on owns the descriptor. That thread takes one connection at a
 * time, reads a whole request, answers it and closes the connection. The outcome of each answer
 * decides whether the loop goes on. After a successful hand-off or the deadline it closes the
 * listening socket and calls the stop hook.
 */
#include "auth/local_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "settings/providers.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::auth {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::auth::local_callback"};

std::string errno_text(int e) { return std::strerror(e); }

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// buffers. Its running time does not depend on where the first difference lies.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view reason_of(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    default:
      return "Error";
  }
}

void set_timeouts_and_blocking(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  // Splits milliseconds into whole seconds and microseconds: 1500 ms gives 1 s and 500000 us.
  tv.tv_sec = time_t(t.count() / 1000);
  tv.tv_usec = suseconds_t((t.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The time-outs only matter on a blocking socket; with O_NONBLOCK set, recv would return at once
  // with EAGAIN instead of waiting for data.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// "+" allowed in front; anything else that is not a plain decimal number counts as 0.
size_t content_length_of(std::string_view headers) {
  auto v = find_header(headers, "content-length");
  if (!v) return 0;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // The largest digit is 9, so n * 10 + 9 still fits while n is at most (SIZE_MAX - 9) / 10. A
    // number too long for that counts as 0.
    if (n > (SIZE_MAX - 9) / 10) return 0;
    n = n * 10 + size_t(c - '0');
  }
  return n;
}

struct Request {
  std::string headers;
  std::string body;
};

// The request, or nothing when the connection ended without one (already logged) or was
// answered 413 (`answered` set).
std::optional<Request> read_request(int fd, std::string_view origin, bool& answered) {
  std::string buf;
  char chunk[kCallbackReceiveChunk];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      int e = errno;
      if (e == EINTR) continue;
      if (e == ENOTCONN || e == ESHUTDOWN) return std::nullopt;
      // A peer that stays silent past the receive time-out also ends here, since recv then fails
      // with EAGAIN.
      log::warn(kTarget, "Auth callback request failed: {}", errno_text(e));
      return std::nullopt;
    }
    buf.append(chunk, size_t(n));
    // The limit covers headers and body together and is tested after the append, so the buffer
    // never grows beyond 65536 + 4096 = 69632 bytes.
    if (buf.size() > kCallbackMaxRequest) {
      write_callback_response(fd, 413, "", origin);
      answered = true;
      return std::nullopt;
    }
    if (buf.size() < 4) continue;
    size_t sep = buf.find("\r\n\r\n");
    if (sep == std::string::npos) continue;
    std::string headers = text::repair_utf8(std::string_view(buf).substr(0, sep));
    size_t want = content_length_of(headers);
    // Subtracting from the buffer size avoids the overflow that adding a huge declared length to
    // sep + 4 could cause. With sep at 100 and a length of 50, the request is complete at 154
    // bytes.
    if (buf.size() - (sep + 4) < want) continue;
    return Request{std::move(headers), text::repair_utf8(std::string_view(buf).substr(sep + 4))};
  }
}

// After an answer the peer may still be sending (a refused oversized request): stop writing and
// read what is left, so that closing does not reset the connection before the answer is read.
void close_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  char chunk[kCallbackReceiveChunk];
  size_t drained = 0;
  // Reading stops at the peer's close, on an error such as the receive time-out, or once more than
  // 65536 bytes were dropped, so a peer that keeps sending cannot hold the thread here.
  while (drained <= kCallbackMaxRequest) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    drained += size_t(n);
  }
  ::close(fd);
}

// Tells the accept loop two things: kNoAnswer closes the connection without draining it, unless a
// 413 was already written, and only kHandedOff ends the listener.
enum class Outcome { kAnswered, kHandedOff, kNoAnswer };

Outcome answer(int fd, const Request& req, const ListenerState& st) {
  // If there is no line feed, find returns npos and substr takes the whole text, so a request line
  // without headers works too.
  std::string_view first_line = std::string_view(req.headers).substr(0, req.headers.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  auto words = text::split_white_space(first_line);
  // Missing words become empty strings, which match no route and end in the 404 below.
  std::string method = words.size() > 0 ? std::string(words[0]) : std::string();
  std::string path = words.size() > 1 ? std::string(words[1]) : std::string();

  // A request without an Origin header passes this test and still needs the nonce to get anywhere.
  // The comparison is exact, including case and port.
  if (auto origin = find_header(req.headers, "origin"); origin && *origin != st.origin) {
    log::warn(kTarget, "Auth callback rejected origin '{}'", *origin);
    write_callback_response(fd, 403, "", st.origin);
    return Outcome::kAnswered;
  }
  // This is a prefix match, so a path with a query string after it is accepted as well.
  if (method == "POST" && path.starts_with("/auth/callback")) {
    auto body = parse_handoff_body(req.body);
    if (!body) {
      log::warn(kTarget, "Auth callback request failed: {}", body.error().message());
      write_callback_response(fd, 400, R"({"error":"bad_request"})", st.origin);
      return Outcome::kAnswered;
    }
    // The state is tested before the tokens, so a body with a wrong state gets 403 even when its
    // tokens are empty, and the hook only ever sees a body whose state matched.
    if (!same_secret(body->state, st.nonce)) {
      log::warn(kTarget, "Auth callback rejected: state mismatch");
      write_callback_response(fd, 403, R"({"error":"bad_state"})", st.origin);
      return Outcome::kAnswered;
    }
    if (body->access_token.empty() || body->refresh_token.empty()) {
      write_callback_response(fd, 400, R"({"error":"missing_tokens"})", st.origin);
      return Outcome::kAnswered;
    }
    // The hook runs before anything is written, so the page reads 200 only once the hand-off was
    // accepted. Without a hook, the default Status counts as success.
    Status handed = st.hooks.handoff ? st.hooks.handoff(*body, sign_in_deep_link(*body)) : Status{};
    if (!handed) {
      log::warn(kTarget, "Auth callback request failed: {}", handed.error().message());
      // The nonce stays as it was and the loop goes on, so the page can post again until the
      // deadline.
      return Outcome::kNoAnswer;
    }
    write_callback_response(fd, 200, R"({"ok":true})", st.origin);
    return Outcome::kHandedOff;
  }
  // A browser sends this preflight before a cross-origin JSON POST and needs the CORS headers in
  // the reply. It is answered for every path, after the origin test above.
  if (method == "OPTIONS") {
    write_callback_response(fd, 204, "", st.origin);
    return Outcome::kAnswered;
  }
  write_callback_response(fd, 404, "", st.origin);
  return Outcome::kAnswered;
}

}  // namespace

Result<HandoffBody> parse_handoff_body(std::string_view body) {
  auto wrap = [](std::string e) { return fail("auth callback body: {}", e); };
  auto parsed = json::parse(body);
  if (!parsed) return wrap(parsed.error().message());
  if (!parsed->is_object()) return wrap("expected an object");
  HandoffBody out;
  // The fields are checked in this order and the first problem ends the loop, so a body lacking
  // both tokens reports only access_token.
  for (auto [name, field] :
       {std::pair{"access_token", &out.access_token},
        std::pair{"refresh_token", &out.refresh_token}, std::pair{"state", &out.state}}) {
    auto it = parsed->find(name);
    if (it == parsed->end()) return wrap(fmt::format("missing field `{}`", name));
    if (!it->is_string()) return wrap(fmt::format("field `{}` is not a string", name));
    *field = it->get<std::string>();
  }
  return out;
}

std::string expected_callback_origin() {
  std::string origin;
  // The temporary string gives getenv a null-terminated name. The returned pointer refers to the
  // environment, so it stays usable after the temporary is gone.
  if (const char* v = std::getenv(std::string(settings::kApiUrlEnvVar).c_str()))
    origin = v;
  else
    origin = std::string(settings::kDefaultApiBaseUrl);
  while (origin.ends_with('/')) origin.pop_back();
  // Browsers send Origin without a trailing slash and the listener compares exactly, so a slash
  // left at the end would refuse every browser request.
  return origin;
}

std::string make_state_nonce() {
  std::string nonce;
  // Each UUID has 36 characters, 4 of them hyphens, which leaves 32 digits a round.
  for (int i = 0; i < 2; ++i)
    for (char c : crypto::uuid_v4())
      if (c != '-') nonce.push_back(c);
  return nonce;
}

std::optional<std::string> find_header(std::string_view headers, std::string_view name) {
  size_t pos = 0;
  // After a final line feed pos equals the size, which substr still accepts as an empty line. For
  // "A: 1\r\nHost: x" the first line feed is at 5 and the next line starts at 6.
  while (pos <= headers.size()) {
    size_t nl = headers.find('\n', pos);
    std::string_view line = headers.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (text::ascii_lower(line.substr(0, colon)) == text::ascii_lower(name)) {
        std::string_view v = line.substr(colon + 1);
        // Lines are split at the line feed alone, so trimming also removes the carriage return
        // left at the end of the value.
        constexpr std::string_view ws = " \t\r\n\v\f";
        size_t b = v.find_first_not_of(ws);
        // A header that is present but blank gives an empty string, which callers can tell from
        // nullopt for an absent one.
        if (b == std::string_view::npos) return std::string();
        return std::string(v.substr(b, v.find_last_not_of(ws) - b + 1));
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would index kHex out of range. "+" is 0x2B, so its
  // halves 2 and 11 give "%2B".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The state is appended unencoded; the listener calls this only after it matched the nonce, which
// consists of hex digits.
std::string sign_in_deep_link(const HandoffBody& body) {
  return fmt::format("{}?access_token={}&refresh_token={}&state={}", kSignInDeepLink,
                     percent_encode(body.access_token), percent_encode(body.refresh_token),
                     body.state);
}

void write_callback_response(int fd, int code, std::string_view body, std::string_view origin) {
  // The allowed origin is the one the caller passes, not one echoed from the request. MSG_NOSIGNAL
  // makes a send to a closed peer fail with an error instead of raising SIGPIPE, which would by
  // default end the process.
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Access-Control-Allow-Origin: {}\r\n"
      "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
      "Access-Control-Allow-Headers: content-type\r\n"
      "Access-Control-Max-Age: 600\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Type: application/json\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n",
      code, reason_of(code), origin, body.size());
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
}

void run_auth_callback_listener(ListenerState st) {
  const Clock& clock = st.clock ? *st.clock : SystemClock::instance();
  // Monotonic time keeps changes of the wall clock from moving the deadline. It is tested only
  // between connections, so one already accepted is served to its end.
  const auto deadline = clock.monotonic_now() + st.limits.lifetime;
  log::info(kTarget, "Auth callback listening on 127.0.0.1:{}", st.port);
  bool handed_off = false;
  while (clock.monotonic_now() < deadline) {
    int conn = ::accept4(st.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        // The listening socket does not block, so an empty queue returns at once; the pause limits
        // the polling, and an idle loop notices the deadline about one pause late at most.
        std::this_thread::sleep_for(st.limits.idle_pause);
      } else if (e != EINTR) {
        log::warn(kTarget, "Auth callback accept failed: {}", errno_text(e));
      }
      continue;
    }
    set_timeouts_and_blocking(conn, st.limits.io_timeout);
    bool answered = false;
    Outcome outcome = Outcome::kNoAnswer;
    if (auto req = read_request(conn, st.origin, answered)) outcome = answer(conn, *req, st);
    // A 413 is written inside read_request and leaves the outcome at kNoAnswer, so the flag has to
    // be tested as well.
    if (answered || outcome != Outcome::kNoAnswer)
      close_gracefully(conn);
    else
      ::close(conn);
    if (outcome == Outcome::kHandedOff) {
      log::info(kTarget, "Auth callback received tokens; closing listener");
      handed_off = true;
      break;
    }
  }
  if (!handed_off)
    log::info(kTarget, "Auth callback timed out after {}s",
              std::chrono::duration_cast<std::chrono::seconds>(st.limits.lifetime).count());
  ::close(st.fd);
  // The hook runs after the socket is closed, so no further connection can arrive by then.
  if (st.hooks.on_stop) st.hooks.on_stop();
}

Result<StartedCallback> start_auth_callback_listener(
    CallbackHooks hooks, const std::function<void(const std::string& nonce)>& on_open,
    CallbackLimits limits, const Clock* clock) {
  ListenerState st;
  st.origin = expected_callback_origin();
  st.hooks = std::move(hooks);
  st.limits = limits;
  st.clock = clock;

  auto bind_error = [](int e) { return fail("bind loopback auth callback: {}", errno_text(e)); };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return bind_error(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(fd);
    return bind_error(e);
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return fail("read callback port: {}", errno_text(e));
  }
  // Without O_NONBLOCK, accept would wait for a client and the listener could not end at its
  // deadline.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return fail("set nonblocking: {}", errno_text(e));
  }
  st.fd = fd;
  st.port = ntohs(addr.sin_port);
  st.nonce = make_state_nonce();
  StartedCallback out;
  out.info = {st.port, st.nonce};
  // Clients can already queue on the socket, but none is served before the thread starts, so
  // whatever the hook registers is in place before the first hand-off.
  if (on_open) on_open(st.nonce);
  // The state is moved into the thread's closure below, so the failure path needs its own copy of
  // this hook.
  auto on_stop = st.hooks.on_stop;
  try {
    out.thread = std::thread([st = std::move(st)]() mutable {
      pthread_setname_np(pthread_self(), "auth-callback");
      run_auth_callback_listener(std::move(st));
    });
  } catch (const std::system_error& e) {
    ::close(fd);
    // on_open has already run, so the stop hook must run here too, as no thread will call it.
    if (on_stop) on_stop();
    return fail("spawn auth callback thread: {}", e.what());
  }
  return out;
}

}  // namespace vellumio::auth
