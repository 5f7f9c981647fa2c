// The road by which the web views' media player reaches the program's files. WebKit plays a
// page's <video> and <audio> through GStreamer in the web process, outside the scheme handler
// that answers the pages' other requests; the program's GStreamer source element for the asset
// scheme asks this channel instead. A request is one line, the asset URL; the answer is the
// status text ("200 <size>", "403", "404", …) and, with 200, the file's descriptor open for
// reading, passed over the socket. Whether a file may be handed out is the opener's decision
// (the asset server's scope); the socket lives in a folder only its owner reaches, and a peer of
// another user is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/asset_server.h"
#include "util/error.h"

namespace vellumio::shell {

// The name of the environment variable through which the source element finds the socket.
inline constexpr std::string_view kMediaSocketVariable = "VELLUMIO_MEDIA_SOCKET";

class MediaChannel {
 public:
  // Decides one request: the answer of the asset server for the URL, without a range.
  using Opener = std::function<FileAnswer(std::string_view uri)>;

  // Listens on a new socket in a private folder under `parent` (the user's runtime folder when
  // empty), served by one thread of its own until the channel is destroyed.
  static Result<std::unique_ptr<MediaChannel>> start(Opener opener,
                                                     const std::filesystem::path& parent = {});
  ~MediaChannel();
  MediaChannel(const MediaChannel&) = delete;
  MediaChannel& operator=(const MediaChannel&) = delete;

  const std::filesystem::path& socket_path() const;

 private:
  struct Impl;
  explicit MediaChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::shell
