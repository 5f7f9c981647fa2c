#include "support/model_server.h"

#include <cstdint>

namespace vellumio::testing {

ModelServer::ModelServer() {
  stand_in_.set_handler([this](const RecordedRequest& r) { return answer(r); });
}

void ModelServer::serve(const std::string& name, ServedModel model) {
  std::lock_guard lock(m_);
  models_.insert_or_assign(name, std::move(model));
}

std::vector<RecordedRequest> ModelServer::requests_for(const std::string& name) const {
  std::vector<RecordedRequest> out;
  for (auto& r : stand_in_.requests())
    if (r.path() == "/models/" + name) out.push_back(r);
  return out;
}

ScriptedResponse ModelServer::answer(const RecordedRequest& request) {
  const std::string prefix = "/models/";
  const std::string path = request.path();
  // Copied under the lock, so serve() can replace the entry while this answer is being built.
  ServedModel m;
  {
    std::lock_guard lock(m_);
    auto it = path.starts_with(prefix) ? models_.find(path.substr(prefix.size())) : models_.end();
    if (it == models_.end() || it->second.mode == Serve::NotFound)
      return ScriptedResponse::text(404, "no such model");
    m = it->second;
  }
  const size_t size = m.bytes.size();
  const std::string whole_range = "bytes */" + std::to_string(size);
  if (m.mode == Serve::Stall) {
    ScriptedResponse r;
    r.stall = true;
    return r;
  }
  if (m.mode == Serve::NotSatisfiable) {
    ScriptedResponse r;
    r.status = 416;
    r.headers.push_back({"Content-Range", m.content_range.value_or(whole_range)});
    return r;
  }

  size_t from = 0;
  const std::string range = request.header("range");
  // Six characters cover "bytes=" and stoull stops at the dash, so "bytes=100-" gives 100. An
  // offset equal to the size is already past the last byte and gets 416.
  if (!range.empty() && m.mode != Serve::IgnoreRange) {
    // Only the open-ended form "bytes=N-" is ever asked for.
    from = std::stoull(range.substr(6));
    if (from >= size) {
      ScriptedResponse r;
      r.status = 416;
      r.headers.push_back({"Content-Range", m.content_range.value_or(whole_range)});
      return r;
    }
  }
  ScriptedResponse r;
  r.status = range.empty() || m.mode == Serve::IgnoreRange ? 200 : 206;
  // The end is inclusive: 1000 bytes resumed from 400 give "bytes 400-999/1000".
  if (r.status == 206)
    r.headers.push_back({"Content-Range", m.content_range.value_or("bytes " + std::to_string(from) +
                                                                   "-" + std::to_string(size - 1) +
                                                                   "/" + std::to_string(size))});
  r.headers.push_back({"Content-Type", "application/octet-stream"});
  const std::string body = m.bytes.substr(from);
  switch (m.mode) {
    case Serve::Chunked:
      for (size_t at = 0; at < body.size(); at += 256) r.chunks.push_back({body.substr(at, 256)});
      break;
    case Serve::Drip:
      for (size_t at = 0; at < body.size(); at += m.drip_chunk)
        r.chunks.push_back({body.substr(at, m.drip_chunk), m.drip_pause});
      break;
    case Serve::Abort:
      r.body = body;
      // Counted from the start of this answer, so a resumed request gets up to abort_after more
      // bytes.
      r.cut_after = m.abort_after;
      break;
    default:
      r.body = body;
  }
  return r;
}

// An xorshift generator: the same seed gives the same bytes, and a shorter result is a prefix of a
// longer one.
std::string pattern_bytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

}  // namespace vellumio::testing
