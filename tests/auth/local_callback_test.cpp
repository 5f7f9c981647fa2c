// The loopback sign-in listener over a real socket: raw clients for well-formed, malformed,
// oversized, split and stalled requests.
#include "auth/local_callback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace vellumio::auth {
namespace {

// The origin that Listener puts in the environment and that `post` sends unless told otherwise, so
// the two match by default.
constexpr std::string_view kOrigin = "http://127.0.0.1:9";

// Gives -1 when the connection is refused, which the tests also use to show that a port has been
// closed.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a closed
// connection into an error instead of a signal that would end the test program; the error is
// ignored, as the listener may answer before it has read everything.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

// Everything the listener writes until it closes the connection.
std::string read_all(int fd) {
  // Stops at 0, when the peer has closed, and at an error. It would wait for ever on a connection
  // that stays open, so it relies on the listener closing after each answer.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  return out;
}

// Sends the request in the given pieces and reads the whole answer.
std::string exchange(uint16_t port, const std::vector<std::string>& pieces) {
  int fd = connect_to(port);
  if (fd < 0) return "<connect failed>";
  for (const auto& p : pieces) send_all(fd, p);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

// Without an origin the header is left out altogether. `length` replaces the true byte count, so
// that a request can announce something its body does not match.
std::string post(std::string_view path, std::string_view body,
                 std::optional<std::string_view> origin = kOrigin,
                 std::optional<std::string> length = std::nullopt) {
  std::string req = fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", path);
  if (origin) req += fmt::format("Origin: {}\r\n", *origin);
  req += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                     length.value_or(std::to_string(body.size())));
  return req + std::string(body);
}

// `extra` goes in unchanged before the closing brace, so it has to start with its own comma, as in
// `,"extra":1`. Nothing is escaped either, so the values must be plain text.
std::string handoff(std::string_view access, std::string_view refresh, std::string_view state,
                    std::string_view extra = "") {
  return fmt::format(R"({{"access_token":"{}","refresh_token":"{}","state":"{}"{}}})", access,
                     refresh, state, extra);
}

// The full answer, byte for byte. The cross-origin headers belong to refusals as well, so every
// expected answer in the table is built here.
std::string answer_of(int code, std::string_view reason, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nAccess-Control-Allow-Origin: {}\r\n"
      "Access-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: "
      "content-type\r\nAccess-Control-Max-Age: 600\r\nCache-Control: no-store\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      code, reason, kOrigin, body.size(), body);
}

// A listener with short time-outs whose hand-offs are recorded.
class Listener {
 public:
  // The environment is set before the listener starts, so that it expects kOrigin. The first limit
  // is the lifetime, and 60 s leaves time for a whole table of requests.
  explicit Listener(CallbackLimits limits = {std::chrono::seconds(60), std::chrono::milliseconds(5),
                                             std::chrono::milliseconds(300)}) {
    ::setenv("VELLUMIO_API_URL", std::string(kOrigin).c_str(), 1);
    CallbackHooks hooks;
    hooks.handoff = [this](const HandoffBody&, const std::string& url) -> Status {
      // The hook runs on the listener's thread while the test may be reading the list from its
      // own.
      std::lock_guard l(m_);
      urls_.push_back(url);
      return {};
    };
    hooks.on_stop = [this] { stopped_ = true; };
    auto started = start_auth_callback_listener(std::move(hooks), {}, limits);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(started.has_value());
    info_ = started->info;
    thread_ = std::move(started->thread);
  }
  // The thread must end before the members do, since its hooks write to them, and destroying a
  // std::thread that is still joinable ends the program. The check allows for a test that has
  // called join() already. The wait lasts until a hand-off is accepted or the lifetime runs out.
  ~Listener() {
    if (thread_.joinable()) thread_.join();
  }
  void join() { thread_.join(); }
  uint16_t port() const { return info_.port; }
  const std::string& state() const { return info_.state; }
  std::vector<std::string> urls() {
    std::lock_guard l(m_);
    return urls_;
  }
  bool stopped() const { return stopped_; }

 private:
  AuthCallbackInfo info_;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> urls_;
  // Atomic, as it is set on the listener's thread and read on the test's.
  std::atomic<bool> stopped_{false};
};

TEST(AuthCallbackTest, AnswersTableOverARealSocket) {
  log::CaptureSink logs;
  Listener l;
  const std::string right = l.state();
  // As long as a real nonce, so it is refused for its content and not for its length.
  const std::string wrong(64, '0');
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string answer;
    const char* warning = nullptr;
  };
  const std::string big = post("/auth/callback", std::string(70000, 'x'));
  // The refresh token is left empty on purpose: the answer missing_tokens shows that the whole
  // body was put together and parsed, yet the listener stays open for the next case.
  const std::string split = post("/auth/callback", handoff("a", "", right));
  // All cases go to one listener, and an accepted hand-off would close it, so every request here
  // has to be one that does not succeed.
  const Case cases[] = {
      {"options any path",
       {"OPTIONS /whatever HTTP/1.1\r\nOrigin: http://127.0.0.1:9\r\n\r\n"},
       answer_of(204, "No Content", "")},
      {"post to /auth", {post("/auth", handoff("a", "r", right))}, answer_of(404, "Not Found", "")},
      {"get callback", {"GET /auth/callback HTTP/1.1\r\n\r\n"}, answer_of(404, "Not Found", "")},
      {"wrong origin",
       {post("/auth/callback", handoff("a", "r", right), "http://evil.example")},
       answer_of(403, "Forbidden", ""),
       "Auth callback rejected origin 'http://evil.example'"},
      {"trailing text",
       {post("/auth/callback", handoff("a", "r", right) + " x")},
       answer_of(400, "Bad Request", R"({"error":"bad_request"})"),
       "Auth callback request failed: auth callback body: "},
      {"member twice",
       {post("/auth/callback", handoff("a", "r", right, R"(,"state":"x")"))},
       answer_of(400, "Bad Request", R"({"error":"bad_request"})")},
      {"missing member",
       {post("/auth/callback", R"({"access_token":"a","state":")" + right + "\"}")},
       answer_of(400, "Bad Request", R"({"error":"bad_request"})")},
      {"wrong state",
       {post("/auth/callback", handoff("a", "r", wrong))},
       answer_of(403, "Forbidden", R"({"error":"bad_state"})"),
       "Auth callback rejected: state mismatch"},
      {"empty token",
       {post("/auth/callback", handoff("", "r", right))},
       answer_of(400, "Bad Request", R"({"error":"missing_tokens"})")},
      {"70000 bytes", {big}, answer_of(413, "Payload Too Large", "")},
      // Not a number: the body is what came with the headers (here a complete hand-off whose
      // refresh token is empty).
      {"content-length abc",
       {post("/auth/callback", handoff("a", "", right), kOrigin, "abc")},
       answer_of(400, "Bad Request", R"({"error":"missing_tokens"})")},
      {"split across sends",
       {split.substr(0, 3), split.substr(3, 40), split.substr(43)},
       answer_of(400, "Bad Request", R"({"error":"missing_tokens"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(l.port(), c.pieces), c.answer);
    // A case without a warning text makes no claim about the log.
    if (c.warning) EXPECT_TRUE(logs.contains(log::Level::warn, c.warning));
  }
  // None of the requests above may have reached the hand-off hook or stopped the listener.
  EXPECT_TRUE(l.urls().empty());
  EXPECT_FALSE(l.stopped());

  // A client that stops sending gets no answer; the one behind it is served once the receive
  // time-out has passed. The retry with the right state after all the refusals succeeds.
  int stalled = connect_to(l.port());
  // Announces 500 bytes and sends 1, so the listener is left waiting for the rest.
  send_all(stalled, "POST /auth/callback HTTP/1.1\r\nContent-Length: 500\r\n\r\n{");
  // This request also carries a query string and an unknown member, neither of which may stand in
  // the way, and tokens with characters that have to be encoded.
  std::string retry = exchange(
      l.port(), {post("/auth/callback?x=1", handoff("a+b", "r/=", right, R"(,"extra":1)"))});
  EXPECT_EQ(read_all(stalled), "");
  ::close(stalled);
  EXPECT_EQ(retry, answer_of(200, "OK", R"({"ok":true})"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Auth callback request failed: "));
  l.join();
  EXPECT_TRUE(l.stopped());
  // In the link "a+b" becomes a%2Bb and "r/=" becomes r%2F%3D. Left as they are, + and = could be
  // misread by whoever parses the query. The query string of the request and the extra member are
  // not passed on.
  EXPECT_EQ(l.urls(), std::vector<std::string>{"vellumio://auth/callback?access_token=a%2Bb&"
                                               "refresh_token=r%2F%3D&state=" +
                                               right});
  EXPECT_TRUE(logs.contains(log::Level::info, "Auth callback received tokens; closing listener"));
  EXPECT_EQ(connect_to(l.port()), -1);  // the port is closed after the hand-off
  // The nonce is a secret of this sign-in, so no captured line may contain it, whatever its level.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find(right), std::string::npos);
}

TEST(AuthCallbackTest, NoOriginWithTheRightStateIsAccepted) {
  Listener l;
  // A request with no Origin header passes on the state alone, whereas a header with a foreign
  // origin was refused in the table above even with the right state.
  EXPECT_EQ(
      exchange(l.port(), {post("/auth/callback", handoff("a", "r", l.state()), std::nullopt)}),
      answer_of(200, "OK", R"({"ok":true})"));
  l.join();
  EXPECT_EQ(l.urls().size(), 1u);
}

TEST(AuthCallbackTest, TwoListenersEachAcceptOnlyTheirOwnNonce) {
  Listener a, b;
  ASSERT_NE(a.port(), b.port());
  ASSERT_NE(a.state(), b.state());
  const auto refused = answer_of(403, "Forbidden", R"({"error":"bad_state"})");
  const auto ok = answer_of(200, "OK", R"({"ok":true})");
  // The crossed states come first, because a listener closes once it accepts a hand-off and could
  // then no longer show a refusal. It also shows that a refusal does not use up the listener's own
  // nonce.
  EXPECT_EQ(exchange(a.port(), {post("/auth/callback", handoff("a", "r", b.state()))}), refused);
  EXPECT_EQ(exchange(b.port(), {post("/auth/callback", handoff("a", "r", a.state()))}), refused);
  EXPECT_EQ(exchange(a.port(), {post("/auth/callback", handoff("a", "r", a.state()))}), ok);
  EXPECT_EQ(exchange(b.port(), {post("/auth/callback", handoff("a", "r", b.state()))}), ok);
}

TEST(AuthCallbackTest, LifetimeEndsTheListener) {
  log::CaptureSink logs;
  Listener l(
      {std::chrono::seconds(1), std::chrono::milliseconds(5), std::chrono::milliseconds(300)});
  // No client ever connects, so this returns only because the lifetime of 1 s ends the thread.
  // on_stop has to run on this path too.
  l.join();
  EXPECT_TRUE(l.stopped());
  EXPECT_TRUE(logs.contains(log::Level::info, "Auth callback timed out after 1s"));
  EXPECT_EQ(connect_to(l.port()), -1);
}

TEST(AuthCallbackTest, NonceIsTwoVersion4Uuids) {
  // The digits are random, so a single nonce could pass by chance; twenty make that unlikely.
  for (int i = 0; i < 20; ++i) {
    std::string n = make_state_nonce();
    ASSERT_EQ(n.size(), 64u);
    for (char c : n) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << n;
    // A UUID without its dashes has 32 digits, with the version at 12 and the variant at 16. The
    // second one starts at 32, which puts its two at 44 and 48.
    EXPECT_EQ(n[12], '4');
    EXPECT_EQ(n[44], '4');
    // The variant is the two top bits 10, which leaves 8, 9, a or b as the digit.
    EXPECT_NE(std::string_view("89ab").find(n[16]), std::string_view::npos);
    EXPECT_NE(std::string_view("89ab").find(n[48]), std::string_view::npos);
  }
}

TEST(AuthCallbackTest, ExpectedOriginFromTheEnvironment) {
  // All trailing slashes go, but spaces are kept, so in the third value the slash is not last and
  // stays. A variable set to nothing gives an empty origin; only an unset one gives the default.
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"https://web.example///", "https://web.example"},
      {" https://web.example/ ", " https://web.example/ "},
      {"", ""},
      {nullptr, "https://api.vellumio.com"},
  };
  for (const auto& [value, want] : cases) {
    if (value)
      ::setenv("VELLUMIO_API_URL", value, 1);
    else
      ::unsetenv("VELLUMIO_API_URL");
    EXPECT_EQ(expected_callback_origin(), want) << (value ? value : "<unset>");
  }
  ::unsetenv("VELLUMIO_API_URL");
}

TEST(AuthCallbackTest, HeaderLookupAndEncoding) {
  const std::string headers = "POST / HTTP/1.1\r\nX-A: 1\r\nContent-Length:  +12 \r\nnocolon\r\n";
  // Names match in any case and the spaces around a value are dropped, but the value is otherwise
  // left alone, including its plus sign.
  EXPECT_EQ(find_header(headers, "content-length"), "+12");
  EXPECT_EQ(find_header(headers, "X-a"), "1");
  // A line without a colon is no header, so it is passed over rather than found with an empty
  // value.
  EXPECT_EQ(find_header(headers, "nocolon"), std::nullopt);
  EXPECT_EQ(find_header(headers, "origin"), std::nullopt);
  // Works on bytes, not characters: the two bytes of the last letter become %C3 and %A9. Letters,
  // digits and - . _ ~ stay as they are, and a space becomes %20, not a plus sign.
  EXPECT_EQ(percent_encode("aZ09-._~ +/=\xC3\xA9"), "aZ09-._~%20%2B%2F%3D%C3%A9");
}

}  // namespace
}  // namespace vellumio::auth
