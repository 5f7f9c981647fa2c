// The mixed meeting audio put into the screen recording: the picture's packets are copied as
// they are, the mixed WAV is encoded as AAC beside them, into a new file beside the recording
// that replaces it only once it is complete and on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "audio/dual_capture.h"
#include "platform/ffmpeg/ffmpeg_api.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
namespace ff = vellumio::platform::ffmpeg;

constexpr log::Target kDualCapture{"vellumio_app_lib::audio::dual_capture"};

// Owns an opened demuxer. A move leaves null behind, so the context is closed once, by its last
// holder.
struct Input {
  AVFormatContext* ctx = nullptr;
  Input() = default;
  Input(Input&& other) noexcept : ctx(std::exchange(other.ctx, nullptr)) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  Input& operator=(Input&&) = delete;
  ~Input() {
    if (ctx != nullptr) ff::avformat_close_input(&ctx);
  }
};

// Owns the MP4 writer. `opened` says whether the destructor still has a file to close; that must
// happen before the context is freed, because the context holds the `pb` pointer.
struct Output {
  AVFormatContext* ctx = nullptr;
  bool opened = false;
  ~Output() {
    if (ctx == nullptr) return;
    if (opened) ff::avio_closep(&ctx->pb);
    ff::avformat_free_context(ctx);
  }
};

struct Codec {
  AVCodecContext* ctx = nullptr;
  ~Codec() {
    if (ctx != nullptr) ff::avcodec_free_context(&ctx);
  }
};

// The working buffers of one mux: `packet` holds what is read from either input, `frame` what the
// decoder gives, `out` what the encoder gives. `chunk` serves both the converter's output and the
// encoder's input. Allocations can yield null, so mux_into checks them before use.
struct Frames {
  AVFrame* frame = ff::av_frame_alloc();
  AVFrame* chunk = ff::av_frame_alloc();
  AVPacket* packet = ff::av_packet_alloc();
  AVPacket* out = ff::av_packet_alloc();
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  ~Frames() {
    ff::av_frame_free(&frame);
    ff::av_frame_free(&chunk);
    ff::av_packet_free(&packet);
    ff::av_packet_free(&out);
    if (swr != nullptr) ff::swr_free(&swr);
    if (fifo != nullptr) ff::av_audio_fifo_free(fifo);
  }
};

// If the stream info cannot be read, `in` closes the already opened file on the way out.
Result<Input> open_input(const fs::path& file) {
  Input in;
  if (int err = ff::avformat_open_input(&in.ctx, file.c_str(), nullptr, nullptr); err < 0)
    return fail("cannot open '{}': {}", file.string(), ff::error_text(err));
  if (int err = ff::avformat_find_stream_info(in.ctx, nullptr); err < 0)
    return fail("cannot read the streams of '{}': {}", file.string(), ff::error_text(err));
  return in;
}

// The index of the first stream of that type, or -1. With audio at 0 and video at 1, asking for
// video gives 1.
int first_stream(const AVFormatContext* ctx, AVMediaType type) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == type) return int(i);
  return -1;
}

// The file's bytes on disk before it replaces anything.
Status sync_file(const fs::path& file) {
  // Reading rights are enough: fsync flushes the file's data, whichever descriptor wrote it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open '{}': {}", file.string(), std::strerror(errno));
  const int r = ::fsync(fd);
  // Saved at once, since close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (r != 0) return fail("cannot flush '{}': {}", file.string(), std::strerror(err));
  return {};
}

// The mux itself, into `out_path`; gives the seconds of audio written.
Result<double> mux_into(const fs::path& video, const fs::path& mixed, const fs::path& out_path) {
  Input vin = VL_TRY(open_input(video));
  Input ain = VL_TRY(open_input(mixed));
  const int vi = first_stream(vin.ctx, AVMEDIA_TYPE_VIDEO);
  if (vi < 0) return fail("'{}' holds no video stream", video.string());
  const int ai = first_stream(ain.ctx, AVMEDIA_TYPE_AUDIO);
  if (ai < 0) return fail("'{}' holds no audio stream", mixed.string());
  AVStream* vstream = vin.ctx->streams[vi];
  AVStream* astream = ain.ctx->streams[ai];

  Codec dec;
  const AVCodec* decoder = ff::avcodec_find_decoder(astream->codecpar->codec_id);
  if (decoder == nullptr) return fail("no decoder for the audio of '{}'", mixed.string());
  dec.ctx = ff::avcodec_alloc_context3(decoder);
  if (dec.ctx == nullptr) return fail("out of memory");
  if (int err = ff::avcodec_parameters_to_context(dec.ctx, astream->codecpar); err < 0)
    return fail("cannot set up the audio decoder: {}", ff::error_text(err));
  if (int err = ff::avcodec_open2(dec.ctx, decoder, nullptr); err < 0)
    return fail("cannot open the audio decoder: {}", ff::error_text(err));

  Output out;
  if (int err = ff::avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", out_path.c_str());
      err < 0 || out.ctx == nullptr)
    return fail("cannot make an MP4 writer: {}", ff::error_text(err));

  Codec enc;
  const AVCodec* encoder = ff::avcodec_find_encoder_by_name("aac");
  if (encoder == nullptr) return fail("FFmpeg has no AAC encoder");
  enc.ctx = ff::avcodec_alloc_context3(encoder);
  if (enc.ctx == nullptr) return fail("out of memory");
  // The encoder runs at the WAV's own rate, so the converter below changes the sample format but
  // not the speed or the count of samples.
  enc.ctx->sample_rate = dec.ctx->sample_rate;
  if (int err = ff::av_channel_layout_copy(&enc.ctx->ch_layout, &dec.ctx->ch_layout); err < 0)
    return fail("cannot set the audio channels: {}", ff::error_text(err));
  // A WAV may give only a channel count with no speaker positions. The default layout for that
  // count is used instead, such as stereo for 2.
  if (enc.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int n = enc.ctx->ch_layout.nb_channels;
    ff::av_channel_layout_uninit(&enc.ctx->ch_layout);
    ff::av_channel_layout_default(&enc.ctx->ch_layout, n);
  }
  // FFmpeg's own AAC encoder takes planar float, so samples in another layout go through the
  // converter first.
  enc.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The rate covers all channels together: 96 kb/s for mono, 160 kb/s for two or more.
  enc.ctx->bit_rate = enc.ctx->ch_layout.nb_channels > 1 ? 160000 : 96000;
  // One tick is one sample, which lets `next_pts` below be a plain sample count.
  enc.ctx->time_base = AVRational{1, enc.ctx->sample_rate};
  // MP4 keeps the codec's set-up data in its header, not in the packets. The flag must be set
  // before the encoder is opened to have an effect.
  if (out.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int err = ff::avcodec_open2(enc.ctx, encoder, nullptr); err < 0)
    return fail("cannot open the AAC encoder: {}", ff::error_text(err));

  AVStream* vout = ff::avformat_new_stream(out.ctx, nullptr);
  AVStream* aout = ff::avformat_new_stream(out.ctx, nullptr);
  if (vout == nullptr || aout == nullptr) return fail("out of memory");
  if (int err = ff::avcodec_parameters_copy(vout->codecpar, vstream->codecpar); err < 0)
    return fail("cannot copy the video stream: {}", ff::error_text(err));
  // Only a wish: writing the header may pick another time base. Packets are therefore rescaled to
  // the stream's value as it stands after the header.
  vout->time_base = vstream->time_base;
  if (int err = ff::avcodec_parameters_from_context(aout->codecpar, enc.ctx); err < 0)
    return fail("cannot describe the audio stream: {}", ff::error_text(err));
  aout->time_base = enc.ctx->time_base;

  // The output file first comes into being here; the failures above leave nothing on disk.
  if (int err = ff::avio_open2(&out.ctx->pb, out_path.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
      err < 0)
    return fail("cannot create '{}': {}", out_path.string(), ff::error_text(err));
  out.opened = true;
  if (int err = ff::avformat_write_header(out.ctx, nullptr); err < 0)
    return fail("cannot write the MP4 header: {}", ff::error_text(err));

  Frames f;
  if (f.frame == nullptr || f.chunk == nullptr || f.packet == nullptr || f.out == nullptr)
    return fail("out of memory");
  if (int err = ff::swr_alloc_set_opts2(&f.swr, &enc.ctx->ch_layout, enc.ctx->sample_fmt,
                                        enc.ctx->sample_rate, &dec.ctx->ch_layout,
                                        dec.ctx->sample_fmt, dec.ctx->sample_rate, 0, nullptr);
      err < 0 || ff::swr_init(f.swr) < 0)
    return fail("cannot set up the sample conversion");
  // The decoder's frames come in sizes of their own while the encoder wants a fixed one, hence the
  // FIFO between them. 1024 is used when the encoder states no size.
  const int frame_size = enc.ctx->frame_size > 0 ? enc.ctx->frame_size : 1024;
  f.fifo =
      ff::av_audio_fifo_alloc(enc.ctx->sample_fmt, enc.ctx->ch_layout.nb_channels, frame_size * 4);
  if (f.fifo == nullptr) return fail("out of memory");

  // `next_pts` counts the samples handed to the encoder and stamps each frame. `samples_in` counts
  // those that came out of the converter and gives the returned length.
  int64_t next_pts = 0;
  int64_t samples_in = 0;
  // Encodes `frame` (null: the end) and writes what the encoder gives.
  auto encode = [&](AVFrame* frame) -> Status {
    if (int err = ff::avcodec_send_frame(enc.ctx, frame); err < 0)
      return fail("cannot encode the audio: {}", ff::error_text(err));
    // Takes every packet that is ready, so the encoder can accept the next frame. EAGAIN means it
    // wants more input, EOF that it is fully flushed; both are normal ends.
    for (;;) {
      int err = ff::avcodec_receive_packet(enc.ctx, f.out);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
      if (err < 0) return fail("cannot encode the audio: {}", ff::error_text(err));
      ff::av_packet_rescale_ts(f.out, enc.ctx->time_base, aout->time_base);
      f.out->stream_index = aout->index;
      // The writer takes over the packet's reference and leaves `out` blank, so no unref is needed
      // before the next round.
      if (int w = ff::av_interleaved_write_frame(out.ctx, f.out); w < 0)
        return fail("cannot write the audio: {}", ff::error_text(w));
    }
  };
  // Moves whole encoder frames from the FIFO to the encoder; with `all`, the short last one too.
  auto drain_fifo = [&](bool all) -> Status {
    // With 2500 samples queued and frames of 1024, two frames go out and 452 samples stay; with
    // `all` those go too. A short frame is accepted only as the last one, so `all` belongs to the
    // end of the audio.
    while (ff::av_audio_fifo_size(f.fifo) >= frame_size ||
           (all && ff::av_audio_fifo_size(f.fifo) > 0)) {
      const int n = std::min(frame_size, ff::av_audio_fifo_size(f.fifo));
      // The encoder may still hold the previous buffer, so each frame gets a fresh one. The unref
      // also clears the format fields, which is why they are set again.
      ff::av_frame_unref(f.chunk);
      f.chunk->nb_samples = n;
      f.chunk->format = enc.ctx->sample_fmt;
      f.chunk->sample_rate = enc.ctx->sample_rate;
      if (ff::av_channel_layout_copy(&f.chunk->ch_layout, &enc.ctx->ch_layout) < 0 ||
          ff::av_frame_get_buffer(f.chunk, 0) < 0)
        return fail("out of memory");
      if (ff::av_audio_fifo_read(f.fifo, reinterpret_cast<void**>(f.chunk->data), n) != n)
        return fail("cannot read the sample buffer");
      f.chunk->pts = next_pts;
      next_pts += n;
      VL_TRY(encode(f.chunk));
    }
    return {};
  };
  // Converts what the decoder gives (a null frame: what the converter still holds) into the FIFO.
  auto convert = [&](const AVFrame* in) -> Status {
    const int in_samples = in != nullptr ? in->nb_samples : 0;
    // A frame of 1024 samples gets room for 1280. The spare 256 take what the converter held back
    // and give the final call, with no input, a buffer to write to.
    const int room = int(ff::av_rescale_q(in_samples, AVRational{1, dec.ctx->sample_rate},
                                          AVRational{1, enc.ctx->sample_rate})) +
                     256;
    ff::av_frame_unref(f.chunk);
    f.chunk->nb_samples = room;
    f.chunk->format = enc.ctx->sample_fmt;
    f.chunk->sample_rate = enc.ctx->sample_rate;
    if (ff::av_channel_layout_copy(&f.chunk->ch_layout, &enc.ctx->ch_layout) < 0 ||
        ff::av_frame_get_buffer(f.chunk, 0) < 0)
      return fail("out of memory");
    const int got = ff::swr_convert(
        f.swr, f.chunk->data, room,
        in != nullptr ? const_cast<const uint8_t**>(in->extended_data) : nullptr, in_samples);
    if (got < 0) return fail("cannot convert the samples: {}", ff::error_text(got));
    samples_in += got;
    // The samples must be in the FIFO before drain_fifo runs, because it reuses `chunk`.
    if (got > 0 &&
        ff::av_audio_fifo_write(f.fifo, reinterpret_cast<void**>(f.chunk->data), got) < got)
      return fail("cannot buffer the samples");
    return drain_fifo(false);
  };
  // One packet can yield several frames or none, so this reads until the decoder asks for more.
  auto receive_decoded = [&]() -> Status {
    for (;;) {
      int err = ff::avcodec_receive_frame(dec.ctx, f.frame);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
      if (err < 0) return fail("cannot decode '{}': {}", mixed.string(), ff::error_text(err));
      Status s = convert(f.frame);
      // Released before the status is looked at, so a failed conversion does not keep the frame.
      ff::av_frame_unref(f.frame);
      VL_TRY(std::move(s));
    }
  };

  // The two streams are written in step, by time, so the writer holds little of either.
  bool video_done = false, audio_done = false;
  double video_at = 0, audio_at = 0;
  while (!video_done || !audio_done) {
    // Whichever stream is behind goes next, video on a tie. With video at 0.04 s and audio at 0.02
    // s, audio is read; once one stream has ended, the other runs on alone.
    if (!video_done && (audio_done || video_at <= audio_at)) {
      int err = ff::av_read_frame(vin.ctx, f.packet);
      if (err == AVERROR_EOF) {
        video_done = true;
        continue;
      }
      if (err < 0) return fail("cannot read '{}': {}", video.string(), ff::error_text(err));
      // Packets of the recording's other streams are dropped, so sound it already had is not
      // carried over.
      if (f.packet->stream_index == vi) {
        // Decode times rise steadily where presentation times can jump back and forth. A packet
        // without one leaves the position as it was.
        if (f.packet->dts != AV_NOPTS_VALUE)
          video_at = double(f.packet->dts) * av_q2d(vstream->time_base);
        ff::av_packet_rescale_ts(f.packet, vstream->time_base, vout->time_base);
        f.packet->stream_index = vout->index;
        // The byte offset belongs to the source file and means nothing in the new one.
        f.packet->pos = -1;
        if (int w = ff::av_interleaved_write_frame(out.ctx, f.packet); w < 0)
          return fail("cannot write the video: {}", ff::error_text(w));
      }
      ff::av_packet_unref(f.packet);
      continue;
    }
    int err = ff::av_read_frame(ain.ctx, f.packet);
    if (err == AVERROR_EOF) {
      // The end of the audio is passed down stage by stage: decoder, converter, FIFO, encoder.
      // Each must be emptied before the next is ended, or its last samples would be lost.
      if (int s = ff::avcodec_send_packet(dec.ctx, nullptr); s < 0 && s != AVERROR_EOF)
        return fail("cannot decode '{}': {}", mixed.string(), ff::error_text(s));
      VL_TRY(receive_decoded());
      VL_TRY(convert(nullptr));
      VL_TRY(drain_fifo(true));
      VL_TRY(encode(nullptr));
      audio_done = true;
      continue;
    }
    if (err < 0) return fail("cannot read '{}': {}", mixed.string(), ff::error_text(err));
    if (f.packet->stream_index == ai) {
      int s = ff::avcodec_send_packet(dec.ctx, f.packet);
      // The decoder keeps its own reference to the data, so the packet can go before the result is
      // checked.
      ff::av_packet_unref(f.packet);
      if (s < 0) return fail("cannot decode '{}': {}", mixed.string(), ff::error_text(s));
      VL_TRY(receive_decoded());
      // Counts what has reached the encoder, so it trails the audio read by what still waits in
      // the FIFO.
      audio_at = double(next_pts) / double(enc.ctx->sample_rate);
    } else {
      ff::av_packet_unref(f.packet);
    }
  }
  // Writes out the packets still queued for interleaving and the index that players need, so it
  // must precede the close.
  if (int err = ff::av_write_trailer(out.ctx); err < 0)
    return fail("cannot finish '{}': {}", out_path.string(), ff::error_text(err));
  ff::avio_closep(&out.ctx->pb);
  // Keeps the destructor from closing the file a second time.
  out.opened = false;
  // Samples over rate: 96000 at 48000 Hz gives 2.0 seconds.
  return double(samples_in) / double(enc.ctx->sample_rate);
}

}  // namespace

// A file that cannot be opened or read is an error, not false.
Result<bool> video_has_audio(const fs::path& video) {
  VL_TRY(ff::load());
  Input in = VL_TRY(open_input(video));
  return first_stream(in.ctx, AVMEDIA_TYPE_AUDIO) >= 0;
}

Status mux_mixed_audio_into_video(const fs::path& video, const fs::path& mixed) {
  VL_TRY(ff::load());
  std::error_code ec;
  if (!fs::is_regular_file(video, ec)) return fail("the video '{}' does not exist", video.string());
  if (!fs::is_regular_file(mixed, ec))
    return fail("the mixed audio '{}' does not exist", mixed.string());
  // Beside the recording, under a name the media sweeps know; the recording stays as it was
  // until this file is whole.
  const fs::path staged = video.parent_path() / (video.stem().string() + ".remux.mp4");
  auto seconds = mux_into(video, mixed, staged);
  if (!seconds) {
    // Clears away a half-written file; if none was created yet, this does nothing.
    fs::remove(staged, ec);
    return fail(std::move(seconds.error()));
  }
  // Comes before the rename, so that after a power loss the recording's name cannot point at data
  // that never reached the disk.
  if (auto synced = sync_file(staged); !synced) {
    fs::remove(staged, ec);
    return synced;
  }
  fs::rename(staged, video, ec);
  if (ec) {
    fs::remove(staged, ec);
    return fail("cannot replace '{}': {}", video.string(), ec.message());
  }
  log::info(kDualCapture,
            "Muxed the mixed audio into '{}': the video now holds the screen recording and the "
            "meeting's mixed audio ({:.2f} s, from '{}')",
            video.string(), *seconds, mixed.string());
  return {};
}

}  // namespace vellumio::audio
