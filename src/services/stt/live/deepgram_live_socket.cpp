// The Deepgram streaming worker: the only place that sees the WebSocket library. Everything
// runs on the worker thread's own io_context: the connection is opened within a time limit (the
// queue simply fills meanwhile), then the sending loop takes queue messages without blocking and
// runs the context in short slices between them, so the result reader keeps going while the
// meeting streams.
#include <openssl/err.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <optional>
#include <variant>

#include "stt/live/deepgram_live.h"
#include "util/events.h"
#include "util/log.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto kSlice = std::chrono::milliseconds(10);

// After a failure: audio is dropped, the first Stop gets the failure's text; the worker ends
// without an answer once every sender is gone.
void drain_with_error(Receiver<LiveMessage>& messages, const std::string& text) {
  while (auto message = messages.recv()) {
    if (auto* stop = std::get_if<live_message::Stop>(&*message)) {
      (void)stop->reply.send(LiveStopReply(fail("{}", text)));
      return;
    }
  }
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

// Runs `start`'s asynchronous step on `ioc` until its handler has run. At `deadline` the
// connection is closed under it, which ends the step, and the answer is a time-out.
template <class Socket, class Start>
beast::error_code step_until(net::io_context& ioc, Socket& socket,
                             std::chrono::steady_clock::time_point deadline, Start start) {
  std::optional<beast::error_code> result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  bool late = false;
  while (!result) {
    if (!late && std::chrono::steady_clock::now() >= deadline) {
      late = true;
      beast::get_lowest_layer(socket).close();
    }
    ioc.restart();
    ioc.run_for(kSlice);
  }
  return late ? beast::error_code(net::error::timed_out) : *result;
}

// Opens the connection: TCP, TLS for "wss" (peer certificate and host name checked), then the
// upgrade with our Authorization header and without the library's User-Agent, all within
// `limit`: a service that takes the connection and never answers must not hold the worker,
// and the meeting's audio queued behind it, for good.
template <class Socket>
beast::error_code open(Socket& socket, const LiveUpgradeRequest& request, net::io_context& ioc,
                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(request.host, std::to_string(request.port), ec);
  if (ec) return ec;
  ec = step_until(ioc, socket, deadline, [&](auto done) {
    beast::get_lowest_layer(socket).async_connect(endpoints, std::move(done));
  });
  if (ec) return ec;
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    auto& tls = socket.next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), request.host.c_str())) {
      return beast::error_code(int(::ERR_get_error()), net::error::get_ssl_category());
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(request.host));
    ec = step_until(ioc, socket, deadline, [&](auto done) {
      tls.async_handshake(ssl::stream_base::client, std::move(done));
    });
    if (ec) return ec;
  }
  std::string host_header, authorization;
  for (const auto& [name, value] : request.headers) {
    if (name == "Host") host_header = value;
    if (name == "Authorization") authorization = value;
  }
  socket.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& r) {
    r.erase(http::field::user_agent);
    r.set(http::field::authorization, authorization);
  }));
  websocket::response_type response;
  return step_until(ioc, socket, deadline, [&](auto done) {
    socket.async_handshake(response, host_header, request.target, std::move(done));
  });
}

// The streaming and stopping of one open connection.
template <class Socket>
class LiveStream {
 public:
  LiveStream(net::io_context& ioc, Socket& socket, DeepgramLiveInputs& inputs)
      : ioc_(ioc), socket_(socket), in_(inputs) {}

  void run() {
    read_next();
    for (;;) {
      auto message = in_.messages.try_recv();
      if (!message) {
        if (in_.messages.senders_gone()) {
          message = in_.messages.try_recv();  // a last message sent before the senders left
          if (!message) return close_after_queue_closed();
        } else if (reader_done_) {
          message = in_.messages.recv();  // nothing left to run: wait on the queue alone
          if (!message) return close_after_queue_closed();
        } else {
          run_slice(kSlice);
          continue;
        }
      }
      if (auto* mic = std::get_if<live_message::MicSamples>(&*message)) {
        mic_.insert(mic_.end(), mic->samples.begin(), mic->samples.end());
        // No system audio has come for a whole second: send the microphone alone rather than
        // let it pile up.
        if (sys_.empty() && mic_.size() >= kMicOnlyFlushSamples) send_staged(true);
      } else if (auto* sys = std::get_if<live_message::SystemSamples>(&*message)) {
        sys_.insert(sys_.end(), sys->samples.begin(), sys->samples.end());
        send_staged(true);
      } else {
        return stop(std::get<live_message::Stop>(std::move(*message)));
      }
    }
  }

 private:
  void run_slice(std::chrono::milliseconds limit) {
    ioc_.restart();
    ioc_.run_for(limit);
  }

  void read_next() {
    socket_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        // Deepgram's close frame ends the stream normally; the library has answered it.
        if (ec != websocket::error::closed && ec != net::error::operation_aborted) {
          log::warn("Deepgram WebSocket read error: {}", ec.message());
          read_error_ = true;
        }
        reader_done_ = true;
        return;
      }
      if (socket_.got_text()) handle_result(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      read_next();
    });
  }

  void handle_result(const std::string& text) {
    auto segment = live_result_segment(text, in_.session_id, *in_.clock);
    if (!segment) return;
    if (auto root = in_.database.user_data_dir()) {
      vault::markdown::insert_transcript_segment_with_sidecar(in_.database, *root, *segment);
    }
    ++reader_segments_;
    if (in_.events) {
      const vault::markdown::TranscriptSegmentEvent event{in_.session_id, *segment};
      for (auto name : {vault::markdown::kSessionTranscriptEvent,
                        vault::markdown::kMeetingTranscriptSegmentEvent}) {
        (void)vault::markdown::emit_transcript_segment(*in_.events, name, event);
      }
    }
  }

  // One message, written before this returns; the reader runs meanwhile. A service that has
  // stopped reading would hold the write, and the meeting's audio queued behind it, for good:
  // past the send limit the connection is closed and the write fails as timed out, and every
  // later one at once.
  beast::error_code write(bool text, std::string data) {
    bool done = false;
    beast::error_code result;
    socket_.text(text);
    socket_.async_write(net::buffer(data), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + in_.send_wait;
    bool late = false;
    while (!done) {
      if (!late && std::chrono::steady_clock::now() >= deadline) {
        late = true;
        beast::get_lowest_layer(socket_).close();
      }
      run_slice(kSlice);
    }
    return late ? beast::error_code(net::error::timed_out) : result;
  }

  // Sends and empties both staging buffers; `report` false ignores a failure (the stop).
  void send_staged(bool report) {
    if (mic_.empty() && sys_.empty()) return;
    std::string bytes = interleave_pcm16(mic_, sys_);
    mic_.clear();
    sys_.clear();
    auto ec = write(false, std::move(bytes));
    if (ec && report) {
      incomplete_ = true;
      ++failed_sends_;
      // A dropped connection fails every later send the same way, about a hundred a second:
      // the first failure (and a different one) is told, the rest are counted for the stop.
      if (ec != last_send_error_) {
        log::warn("Failed to send audio to Deepgram WebSocket: {}", ec.message());
        last_send_error_ = ec;
        ++told_sends_;
      }
    }
  }

  void stop(live_message::Stop stop) {
    if (failed_sends_ > told_sends_)
      log::warn("{} more audio messages could not be sent to Deepgram WebSocket: {}",
                failed_sends_ - told_sends_, last_send_error_.message());
    send_staged(false);
    (void)write(true, std::string(kDeepgramCloseStream));
    // The client's close frame goes out in answer to Deepgram's: the library's own close
    // reads and discards every frame until the peer's close, and Deepgram sends its last final
    // results after CloseStream, so closing first would lose them.
    const auto deadline = std::chrono::steady_clock::now() + in_.reader_wait;
    while (!reader_done_ && std::chrono::steady_clock::now() < deadline) {
      run_slice(std::min<std::chrono::milliseconds>(
          kSlice * 10, std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()) +
                           std::chrono::milliseconds(1)));
    }
    LiveStopSummary summary;
    summary.incomplete = incomplete_;
    if (reader_done_) {
      summary.segments = reader_segments_;
      summary.incomplete = summary.incomplete || read_error_;
    } else {
      log::warn("Deepgram read task timed out after {}", wait_text(in_.reader_wait));
      summary.incomplete = true;
    }
    (void)stop.reply.send(LiveStopReply(summary));
  }

  // Every sender is gone: close without the staged audio or the close message, no answer.
  void close_after_queue_closed() {
    if (!socket_.is_open()) return;
    bool done = false;
    socket_.async_close(websocket::close_reason(), [&](beast::error_code) { done = true; });
    const auto deadline = std::chrono::steady_clock::now() + in_.reader_wait;
    while (!done && std::chrono::steady_clock::now() < deadline) run_slice(kSlice);
  }

  net::io_context& ioc_;
  Socket& socket_;
  DeepgramLiveInputs& in_;
  beast::flat_buffer buffer_;
  std::vector<float> mic_, sys_;
  bool incomplete_ = false;
  uint64_t failed_sends_ = 0;
  uint64_t told_sends_ = 0;
  beast::error_code last_send_error_;
  // The reader's own state, read by the loop only once reader_done_ is set.
  uint64_t reader_segments_ = 0;
  bool read_error_ = false;
  bool reader_done_ = false;
};

enum class Attempt { Streamed, BuildFailed, ConnectFailed };

template <class Socket>
std::unique_ptr<Socket> make_socket(net::io_context& ioc, ssl::context& tls) {
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    return std::make_unique<Socket>(ioc, tls);
  } else {
    (void)tls;
    return std::make_unique<Socket>(ioc);
  }
}

template <class Socket>
void connect_and_stream(net::io_context& ioc, ssl::context& tls, DeepgramLiveInputs& in) {
  const std::string base_url = deepgram_live_base_url(in.endpoint, in.model);
  const bool has_bias = in.bias_terms.has_value();

  auto request =
      build_live_request(in.api_key, deepgram_live_bias_url(base_url, in.bias_terms, in.model));
  if (!request) {
    log::error("Failed to build Deepgram WebSocket request: {}", request.error().message());
    return drain_with_error(in.messages,
                            "WebSocket request build failed: " + request.error().message());
  }
  auto socket = make_socket<Socket>(ioc, tls);
  auto ec = open(*socket, *request, ioc, in.connect_wait);
  if (ec && has_bias) {
    log::warn("[deepgram_live] handshake failed with bias params; retrying without bias");
    auto retry = build_live_request(in.api_key, base_url);
    if (!retry) {
      log::error("Failed to build Deepgram WebSocket retry request: {}", retry.error().message());
      return drain_with_error(in.messages,
                              "WebSocket request build failed: " + retry.error().message());
    }
    socket = make_socket<Socket>(ioc, tls);
    ec = open(*socket, *retry, ioc, in.connect_wait);
    if (ec) {
      log::error("Failed to connect to Deepgram WebSocket after bias retry: {}", ec.message());
      return drain_with_error(in.messages, "WebSocket connection failed: " + ec.message());
    }
  } else if (ec) {
    log::error("Failed to connect to Deepgram WebSocket: {}", ec.message());
    return drain_with_error(in.messages, "WebSocket connection failed: " + ec.message());
  }
  LiveStream<Socket>(ioc, *socket, in).run();
}

}  // namespace

void start_deepgram_live(DeepgramLiveInputs inputs) {
  std::optional<net::io_context> ioc;
  std::optional<ssl::context> tls;
  try {
    ioc.emplace(1);
    tls.emplace(ssl::context::tls_client);
    tls->set_default_verify_paths();
  } catch (const std::exception& e) {
    log::error("Failed to create async runtime for Deepgram live STT: {}", e.what());
    return drain_with_error(inputs.messages, std::string("Runtime creation failed: ") + e.what());
  }
  if (inputs.endpoint.starts_with("wss:")) {
    connect_and_stream<TlsSocket>(*ioc, *tls, inputs);
  } else {
    connect_and_stream<PlainSocket>(*ioc, *tls, inputs);
  }
}

}  // namespace vellumio::stt
