// What the web views need to play the pages' media and to stream local files: WebKit plays
// <video> and <audio> through GStreamer, whose own sources take no custom scheme, so the shell
// lets GStreamer take "asset" addresses, puts the program's source element for them on
// GStreamer's plugin path, and serves that element through the media channel. Files answered to
// the scheme handler are streamed from their descriptor, a piece at a time, off the main thread,
// no faster than the web process takes them.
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

// Asks, on the main thread, to be told (by calling the function given, on the main thread) once
// the stream's consumer has taken every byte handed out before the question.
using SlicePacer = std::function<void(std::function<void()> taken)>;

// With a pacer, a stream holds its next read while this many bytes are out unconfirmed, and asks
// for a confirmation each time the second figure more are out.
inline constexpr std::uint64_t kPacingWindow = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kPacingAsk = std::uint64_t{4} << 20;

// A stream of `length` bytes of `file` from `offset`, read where GIO's asynchronous reads run
// (a worker thread); it owns the descriptor. With `pacer`, its asynchronous reads keep pace with
// the consumer as the pacer reports it (see kPacingWindow).
GInputStream* file_slice_stream(shell::FileHandle file, std::uint64_t offset, std::uint64_t length,
                                SlicePacer pacer = {});

}  // namespace vellumio::shell_gtk
