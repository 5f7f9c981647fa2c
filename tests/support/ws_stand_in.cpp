/*
 * Runs a scripted WebSocket server on one background thread with blocking I/O: loop accepts a
 * connection, serve records its upgrade request, answers by the rules and logs frames until the
 * exchange ends, then loop accepts the next. The records and the served descriptor are shared with
 * the test's threads under one mutex, and changes to the records are announced on the condition
 * variable that wait_for sleeps on. The rules are set before the thread starts and only read
 * afterwards, so they need no lock. Shutdown sets a flag first, then breaks the blocking call the
 * thread may be in.
 */
#include "support/ws_stand_in.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "util/text.h"

namespace vellumio::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// The first match wins when a header is repeated; has_header tells an absent header from an empty
// one.
std::string WsConnection::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::ascii_lower(n) == text::ascii_lower(name)) return v;
  }
  return {};
}

bool WsConnection::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::ascii_lower(h.first) == text::ascii_lower(name)) return true;
  }
  return false;
}

struct WsStandIn::Impl {
  WsRules rules;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex m;
  mutable std::condition_variable changed;
  std::vector<WsConnection> connections;  // guarded by m
  int current_fd = -1;                    // guarded by m: the connection being served

  // Edits the newest record, which belongs to the connection being served because they are taken
  // one at a time. The record must have been pushed before the first call, or back() has nothing
  // to refer to.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard l(m);
      f(connections.back());
    }
    changed.notify_all();
  }

  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;
    // Recorded before the delay and the answer, so a test can already see an upgrade that is still
    // waiting.
    WsConnection record;
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    {
      std::lock_guard l(m);
      connections.push_back(std::move(record));
    }
    changed.notify_all();
    std::this_thread::sleep_for(rules.handshake_delay);

    if (int status = rules.refuse ? rules.refuse(std::string(request.target())) : 0) {
      http::response<http::string_body> refusal{http::status(status), request.version()};
      refusal.set(http::field::content_type, "text/plain");
      refusal.body() = "refused";
      refusal.prepare_payload();
      http::write(socket, refusal, ec);
      update([&](WsConnection& c) { c.refused_with = status; });
      return;
    }

    websocket::stream<tcp::socket> ws(std::move(socket));
    // The HTTP read above has consumed the upgrade request, so it is handed over parsed instead of
    // being read from the socket again.
    ws.accept(request, ec);
    if (ec) return;
    auto send_text = [&](const std::string& text) {
      ws.text(true);
      ws.write(net::buffer(text), ec);
    };
    for (const auto& text : rules.greeting) send_text(text);
    if (rules.close_early) {
      ws.close(websocket::close_code::normal, ec);
      update([&](WsConnection& c) { c.frames.push_back({WsFrame::Kind::Close, {}}); });
      return;
    }
    if (rules.stop_reading) {
      // No read is pending here that a socket shutdown could break, so the loop has to poll the
      // flag.
      ws.next_layer().set_option(net::socket_base::receive_buffer_size(4096), ec);
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    for (;;) {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) {
        // A finished close handshake is recorded as a Close frame; a dropped connection ends
        // without one.
        if (ec == websocket::error::closed) {
          update([&](WsConnection& c) { c.frames.push_back({WsFrame::Kind::Close, {}}); });
        }
        return;
      }
      const bool text = ws.got_text();
      std::string data = beast::buffers_to_string(frame.data());
      // Compared byte for byte, so the same JSON with a space after the colon is ordinary text.
      // Decided here because data is moved into the record next.
      const bool close_stream = text && data == R"({"type":"CloseStream"})";
      update([&](WsConnection& c) {
        c.frames.push_back({text ? WsFrame::Kind::Text : WsFrame::Kind::Binary, std::move(data)});
      });
      if (close_stream) {
        for (const auto& t : rules.on_close_stream) send_text(t);
        // Reading goes on, so a second CloseStream gets the scripted answers again.
        if (rules.stay_open) continue;
        // Sends our close frame and reads until the client's answer.
        ws.close(websocket::close_code::normal, ec);
        if (!ec) update([&](WsConnection& c) { c.frames.push_back({WsFrame::Kind::Close, {}}); });
        return;
      }
    }
  }

  void loop() {
    while (!stopping) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // The destructor's wake-up connection is accepted like any other, so the flag is checked
      // again before serving it.
      if (ec || stopping) return;
      {
        std::lock_guard l(m);
        current_fd = socket.native_handle();
      }
      serve(std::move(socket));
      {
        std::lock_guard l(m);
        current_fd = -1;
        if (!connections.empty()) connections.back().ended = true;
      }
      changed.notify_all();
    }
  }
};

WsStandIn::WsStandIn(WsRules rules) : impl_(std::make_unique<Impl>()) {
  impl_->rules = std::move(rules);
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose, so the real number is read back. Listening starts
  // before the thread does, so a client can connect as soon as the constructor returns.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([this] { impl_->loop(); });
}

WsStandIn::~WsStandIn() {
  // Set before anything is woken, so that the thread finds it and leaves instead of accepting
  // again.
  impl_->stopping = true;
  {
    // Unblocks a connection that still waits on its client.
    std::lock_guard l(impl_->m);
    if (impl_->current_fd >= 0) ::shutdown(impl_->current_fd, SHUT_RDWR);
  }
  // Wakes a blocked accept with a connection of our own.
  try {
    net::io_context ioc;
    tcp::socket wake(ioc);
    beast::error_code ec;
    wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), uint16_t(port_)), ec);
  } catch (...) {
  }
  impl_->thread.join();
}

std::string WsStandIn::url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<WsConnection> WsStandIn::connections() const {
  std::lock_guard l(impl_->m);
  return impl_->connections;
}

bool WsStandIn::wait_for(const std::function<bool(const std::vector<WsConnection>&)>& done,
                         std::chrono::milliseconds limit) const {
  std::unique_lock l(impl_->m);
  // The predicate runs with the mutex held, so done must not call connections() or wait_for. On
  // timeout the result is its last value.
  return impl_->changed.wait_for(l, limit, [&] { return done(impl_->connections); });
}

}  // namespace vellumio::testing
