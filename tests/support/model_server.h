// A loopback stand-in for the product's model server: serves "/models/<name>" files, each with
// its own behaviour (ranges honoured or ignored, 416, no declared length, a body cut short, a
// slow drip, a stall, 404), and records every request.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_stand_in.h"

namespace vellumio::testing {

enum class Serve {
  Ranged,          // "Range: bytes=N-" -> 206 with its Content-Range; none -> 200
  IgnoreRange,     // always 200 with the whole file
  NotSatisfiable,  // always 416 with "Content-Range: bytes */<size>"
  Chunked,         // as Ranged, but no declared length (chunked)
  Abort,           // as Ranged, but the body stops after `abort_after` bytes
  Drip,            // as Ranged, `drip_chunk` bytes at a time with `drip_pause` before each
  Stall,           // never answers
  NotFound,        // 404
};

struct ServedModel {
  std::string bytes;
  Serve mode = Serve::Ranged;
  size_t abort_after = 0;
  size_t drip_chunk = 100;
  std::chrono::milliseconds drip_pause{0};
  // Replaces the Content-Range value of 206 and 416 answers.
  std::optional<std::string> content_range;
};

class ModelServer {
 public:
  ModelServer();
  // Serves `model` at "/models/<name>" (replacing an earlier one).
  void serve(const std::string& name, ServedModel model);
  // What the program's API address is set to; the models lie below "<base>/models".
  std::string base() const { return stand_in_.url(); }
  std::string url(const std::string& name) const { return stand_in_.url("/models/" + name); }
  // The requests for "/models/<name>", in order.
  std::vector<RecordedRequest> requests_for(const std::string& name) const;
  HttpStandIn& stand_in() { return stand_in_; }

 private:
  ScriptedResponse answer(const RecordedRequest& request);

  mutable std::mutex m_;
  std::map<std::string, ServedModel> models_;  // guarded by m_
  HttpStandIn stand_in_;                       // last: stops before the models go
};

// A deterministic, not very compressible byte pattern of `size` bytes.
std::string pattern_bytes(size_t size, unsigned seed = 1);

}  // namespace vellumio::testing
