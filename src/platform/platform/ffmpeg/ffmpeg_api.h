#pragma once
// FFmpeg's functions as this program calls them: through a table filled when the libraries are
// first needed. Included only by the files that wrap FFmpeg (audio decoding, video encoding,
// the screen recording's audio mux); nothing else sees FFmpeg's headers.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <utility>

#include "util/error.h"

// Every FFmpeg function the program calls. A call to one not listed here fails to link, as the
// libraries are not linked.
#define VELLUMIO_FFMPEG_FUNCTIONS(X) \
  X(av_audio_fifo_alloc)             \
  X(av_audio_fifo_free)              \
  X(av_audio_fifo_read)              \
  X(av_audio_fifo_size)              \
  X(av_audio_fifo_write)             \
  X(av_channel_layout_copy)          \
  X(av_channel_layout_default)       \
  X(av_channel_layout_uninit)        \
  X(av_frame_alloc)                  \
  X(av_frame_free)                   \
  X(av_frame_get_buffer)             \
  X(av_frame_make_writable)          \
  X(av_frame_unref)                  \
  X(av_guess_format)                 \
  X(av_interleaved_write_frame)      \
  X(av_log_set_level)                \
  X(av_opt_set)                      \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(av_read_frame)                   \
  X(av_rescale_q)                    \
  X(av_strerror)                     \
  X(av_write_trailer)                \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_decoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_parameters_copy)         \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_receive_frame)           \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avcodec_send_packet)             \
  X(avformat_alloc_output_context2)  \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_free_context)           \
  X(avformat_new_stream)             \
  X(avformat_open_input)             \
  X(avformat_write_header)           \
  X(avio_closep)                     \
  X(avio_open2)                      \
  X(swr_alloc_set_opts2)             \
  X(swr_convert)                     \
  X(swr_free)                        \
  X(swr_init)                        \
  X(sws_freeContext)                 \
  X(sws_getContext)                  \
  X(sws_scale)

namespace vellumio::platform::ffmpeg {

struct Api {
#define VELLUMIO_FFMPEG_MEMBER(fn) decltype(&::fn) fn = nullptr;
  VELLUMIO_FFMPEG_FUNCTIONS(VELLUMIO_FFMPEG_MEMBER)
#undef VELLUMIO_FFMPEG_MEMBER
};

// Opens the libraries once (the versions these headers describe) and quiets their logging:
// failures come back as error values. Later calls give the first call's outcome.
Status load();

// The table; only valid after load() succeeded.
const Api& api();

// Calls by the same names as FFmpeg's own, through the table.
#define VELLUMIO_FFMPEG_CALL(fn)            \
  template <class... A>                     \
  inline auto fn(A&&... a) {                \
    return api().fn(std::forward<A>(a)...); \
  }
VELLUMIO_FFMPEG_FUNCTIONS(VELLUMIO_FFMPEG_CALL)
#undef VELLUMIO_FFMPEG_CALL

// FFmpeg's text for an error code.
std::string error_text(int err);

}  // namespace vellumio::platform::ffmpeg
