// A loopback stand-in for a streaming WebSocket service: listens on 127.0.0.1 at a port the
// system picks, takes one connection at a time, records the upgrade request and every frame the
// client sends, and behaves by rule: refuses the upgrade with a status, sends scripted text
// frames, answers the client's "CloseStream" text by closing (or stays open), closes early, or
// stops reading.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellumio::testing {

struct WsFrame {
  enum class Kind { Binary, Text, Close };
  Kind kind = Kind::Binary;
  std::string data;  // empty for Close
};

struct WsConnection {
  std::string target;                                        // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  int refused_with = 0;  // the status of a refused upgrade, 0 when accepted
  std::vector<WsFrame> frames;
  bool ended = false;  // the stand-in is done with this connection

  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  bool has_header(std::string_view name) const;
};

struct WsRules {
  // The status to refuse an upgrade with (0 accepts), from its target.
  std::function<int(const std::string& target)> refuse;
  // Waited before answering the upgrade.
  std::chrono::milliseconds handshake_delay{0};
  // Text frames sent right after the upgrade.
  std::vector<std::string> greeting;
  // Close right after the greeting instead of reading.
  bool close_early = false;
  // Text frames sent in answer to the client's "CloseStream" text, before closing.
  std::vector<std::string> on_close_stream;
  // Stay open after "CloseStream" (the client then has to give up).
  bool stay_open = false;
  // Read nothing after the greeting, with a small receive buffer, until the stand-in stops: a
  // service that stalls, under which the client's sends soon wait.
  bool stop_reading = false;
};

class WsStandIn {
 public:
  explicit WsStandIn(WsRules rules = {});
  ~WsStandIn();
  WsStandIn(const WsStandIn&) = delete;
  WsStandIn& operator=(const WsStandIn&) = delete;

  int port() const { return port_; }
  // "ws://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/v1/listen") const;
  std::vector<WsConnection> connections() const;
  // Waits until `done` holds for the recorded connections, at most `limit`.
  bool wait_for(const std::function<bool(const std::vector<WsConnection>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace vellumio::testing
