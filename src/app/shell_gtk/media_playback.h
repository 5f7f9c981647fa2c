// What the web views need to play the pages' media and to stream local files: WebKit plays
// <video> and <audio> through GStreamer, whose own sources take no custom scheme, so the shell
// lets GStreamer take "asset" addresses, puts the program's source element for them on
// GStreamer's plugin path, and serves that element through the media channel. Files answered to
// the scheme handler are streamed from their descriptor, a piece at a time, off the main thread.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/asset_server.h"
#include "shell/media_channel.h"

namespace vellumio::shell_gtk {

// Starts the media channel over the asset server `server` gives at each request and sets the web
// processes' environment (the plugin folder, the protocols GStreamer may take, the channel's
// socket). Call before the first web view is made. Nothing when the plugin cannot be found or the
// channel cannot start (logged; media then fail to load as before).
std::unique_ptr<shell::MediaChannel> prepare_media_playback(
    std::function<std::shared_ptr<shell::AssetServer>()> server);

// A stream of `length` bytes of `file` from `offset`, read where GIO's asynchronous reads run
// (a worker thread for a regular file); it owns the descriptor.
GInputStream* file_slice_stream(shell::FileHandle file, std::uint64_t offset, std::uint64_t length);

}  // namespace vellumio::shell_gtk
