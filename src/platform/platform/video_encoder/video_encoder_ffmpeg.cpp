// The software video encoder over FFmpeg: the only file that includes its headers for encoding.
#include <memory>

#include "platform/ffmpeg/ffmpeg_api.h"
#include "platform/video_encoder/video_encoder.h"

namespace vellumio::platform {
namespace {

// The codec and stream clock: 90 kHz, the usual video timescale in MP4, fine enough that two
// frames a few microseconds apart keep their order.
constexpr AVRational kCodecTimeBase{1, 90000};
// The clock of incoming timestamps; `encode` converts from it to the codec's clock.
constexpr AVRational kTickTimeBase{1, int(kVideoTicksPerSecond)};

struct CodecFreer {
  // FFmpeg takes the pointer's address in order to null it; here that clears only the local copy.
  void operator()(AVCodecContext* c) const { platform::ffmpeg::avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { platform::ffmpeg::av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { platform::ffmpeg::av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { platform::ffmpeg::sws_freeContext(s); }
};
// Closes the file (when open) and frees the muxer.
struct MuxerFreer {
  void operator()(AVFormatContext* f) const {
    // `pb` is null when the file could not be opened or `finish` already closed it, so it is never
    // closed twice. No trailer is written here.
    if (f->pb) platform::ffmpeg::avio_closep(&f->pb);
    platform::ffmpeg::avformat_free_context(f);
  }
};

// Runs one stream from raw frame to file: `encode` converts into the single reused `frame_`, the
// codec compresses it, and `write_packets` moves the results to the muxer through the single
// reused `packet_`. `open` must succeed before any other call, since it creates everything they
// use.
class FfmpegVideoEncoder final : public VideoEncoder {
 public:
  Status open(const VideoEncoderParams& params, const FfmpegEncoderNames& names) {
    params_ = params;
    const std::string& name = params.codec == VideoCodec::Hevc ? names.hevc : names.h264;
    // Looked up by library name, so FFmpeg cannot choose another encoder for the same format.
    const AVCodec* codec = platform::ffmpeg::avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
      return fail("no {} encoder is available ({} is missing)",
                  params.codec == VideoCodec::Hevc ? "HEVC" : "H.264", name);
    }
    ctx_.reset(platform::ffmpeg::avcodec_alloc_context3(codec));
    if (!ctx_) return fail("out of memory");
    ctx_->width = int(params.width);
    ctx_->height = int(params.height);
    // 4:2:0 halves the colour planes both ways, 1920×1080 to 960×540, which is why both sizes must
    // be even.
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx_->time_base = kCodecTimeBase;
    // Describes the nominal rate only; the timing comes from each frame's `pts`. At 30 frames a
    // second, one frame lasts 3000 ticks of the codec clock.
    ctx_->framerate = AVRational{int(params.frame_rate), 1};
    ctx_->sample_aspect_ratio = AVRational{1, 1};
    ctx_->bit_rate = int64_t(params.bit_rate);
    // libswscale's BGRA to YUV conversion uses BT.601 coefficients at limited range.
    ctx_->color_range = AVCOL_RANGE_MPEG;
    ctx_->colorspace = AVCOL_SPC_SMPTE170M;
    // The fastest software presets keep a 1080p capture well ahead of real time on a few cores;
    // screen content compresses well even so. x265 writes its own banner to stderr otherwise.
    if (params.codec == VideoCodec::Hevc) {
      // These private options exist once the context is allocated for this codec, and must be set
      // before `avcodec_open2` reads them.
      platform::ffmpeg::av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
      platform::ffmpeg::av_opt_set(ctx_->priv_data, "x265-params", "log-level=error", 0);
    } else {
      platform::ffmpeg::av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
    }

    // The file: created (or truncated) before the encoder is prepared, as an absolute path
    // handed to FFmpeg's file protocol by name so that nothing in it reads as another protocol.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(params.output_path, ec);
    if (ec) return fail("cannot resolve {}: {}", params.output_path.string(), ec.message());
    AVFormatContext* mux = nullptr;
    int rc = platform::ffmpeg::avformat_alloc_output_context2(
        &mux, platform::ffmpeg::av_guess_format("mp4", nullptr, nullptr), nullptr, nullptr);
    if (rc < 0 || !mux)
      return fail("cannot create the MP4 muxer: {}", platform::ffmpeg::error_text(rc));
    // Owned from here on, so each later failure closes the file and frees the muxer.
    mux_.reset(mux);
    const std::string url = "file:" + absolute.string();
    rc = platform::ffmpeg::avio_open2(&mux_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (rc < 0)
      return fail("cannot create {}: {}", absolute.string(), platform::ffmpeg::error_text(rc));

    // MP4 keeps the codec's parameter sets in the file header, not in the stream. The encoder must
    // know this before it is opened.
    if (mux_->oformat->flags & AVFMT_GLOBALHEADER) ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = platform::ffmpeg::avcodec_open2(ctx_.get(), codec, nullptr);
    if (rc < 0)
      return fail("{} refused the encoding parameters: {}", name, platform::ffmpeg::error_text(rc));
    stream_ = platform::ffmpeg::avformat_new_stream(mux_.get(), nullptr);
    if (!stream_) return fail("out of memory");
    // Must follow `avcodec_open2`, which produces the header data copied here.
    rc = platform::ffmpeg::avcodec_parameters_from_context(stream_->codecpar, ctx_.get());
    if (rc < 0)
      return fail("cannot describe the video stream: {}", platform::ffmpeg::error_text(rc));
    // Only a request: the muxer may choose another clock when it writes the header, so
    // `write_packets` converts to whatever `stream_` then holds.
    stream_->time_base = kCodecTimeBase;
    stream_->avg_frame_rate = ctx_->framerate;
    // "hvc1" is the HEVC sample entry most players accept in MP4.
    if (params.codec == VideoCodec::Hevc) stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    // Source and target have the same size, so only the pixel format changes.
    sws_.reset(platform::ffmpeg::sws_getContext(
        int(params.width), int(params.height), AV_PIX_FMT_BGRA, int(params.width),
        int(params.height), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_) return fail("cannot create the BGRA to YUV converter");
    frame_.reset(platform::ffmpeg::av_frame_alloc());
    packet_.reset(platform::ffmpeg::av_packet_alloc());
    if (!frame_ || !packet_) return fail("out of memory");
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = ctx_->width;
    frame_->height = ctx_->height;
    // Allocates from the format and size set just above; 0 leaves the alignment to FFmpeg.
    rc = platform::ffmpeg::av_frame_get_buffer(frame_.get(), 0);
    if (rc < 0) return fail("cannot allocate a frame: {}", platform::ffmpeg::error_text(rc));
    return {};
  }

  Status start() override {
    const int rc = platform::ffmpeg::avformat_write_header(mux_.get(), nullptr);
    if (rc < 0) return fail("cannot write the MP4 header: {}", platform::ffmpeg::error_text(rc));
    // Lets `finish` refuse to write a trailer to a file that has no header.
    header_written_ = true;
    return {};
  }

  Status encode(const BgraFrameView& frame) override {
    // The encoder may still hold the previous frame's buffer.
    int rc = platform::ffmpeg::av_frame_make_writable(frame_.get());
    if (rc < 0) return fail("cannot reuse the frame buffer: {}", platform::ffmpeg::error_text(rc));
    // BGRA is packed in one plane, so the other three entries stay empty.
    const uint8_t* src[4] = {frame.pixels.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {int(frame.stride), 0, 0, 0};
    platform::ffmpeg::sws_scale(sws_.get(), src, src_stride, 0, int(frame.height), frame_->data,
                                frame_->linesize);
    // Rounds to the nearest tick: 333,333 units (about 33.3 ms) become 3000.
    int64_t pts = platform::ffmpeg::av_rescale_q(frame.timestamp, kTickTimeBase, kCodecTimeBase);
    // Timestamps must strictly increase. One tick is about 11 µs, so closer frames can round to
    // the same value: after 3000, another 3000 becomes 3001 and a third becomes 3002.
    if (have_pts_ && pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    have_pts_ = true;
    frame_->pts = pts;
    rc = platform::ffmpeg::avcodec_send_frame(ctx_.get(), frame_.get());
    if (rc < 0) return fail("the encoder refused a frame: {}", platform::ffmpeg::error_text(rc));
    // Emptying the encoder after every frame leaves it ready to accept the next one.
    return write_packets();
  }

  Status finish() override {
    if (!header_written_) return fail("the encoder was never started");
    // A null frame tells the encoder that no more will come, so it releases the frames it still
    // holds. AVERROR_EOF means it was told already.
    int rc = platform::ffmpeg::avcodec_send_frame(ctx_.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF)
      return fail("cannot drain the encoder: {}", platform::ffmpeg::error_text(rc));
    VL_TRY(write_packets());
    // Comes after the last packet, because the trailer completes the index that players need to
    // find the frames.
    rc = platform::ffmpeg::av_write_trailer(mux_.get());
    if (rc < 0) return fail("cannot complete the MP4 file: {}", platform::ffmpeg::error_text(rc));
    // Closing flushes buffered bytes and can still fail, for instance on a full disk, so its
    // result is reported. It also nulls `pb`, which tells MuxerFreer that nothing is left to
    // close.
    rc = platform::ffmpeg::avio_closep(&mux_->pb);
    if (rc < 0) return fail("cannot close the MP4 file: {}", platform::ffmpeg::error_text(rc));
    return {};
  }

 private:
  // Moves every packet that is ready into the file. One frame may yield none or several, as the
  // encoder can hold frames back.
  Status write_packets() {
    for (;;) {
      int rc = platform::ffmpeg::avcodec_receive_packet(ctx_.get(), packet_.get());
      // The first code means that it wants more input, the second that draining is complete;
      // neither is a failure.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail("the encoder failed: {}", platform::ffmpeg::error_text(rc));
      // The muxer reads times in the stream's clock, so this must come before the write.
      platform::ffmpeg::av_packet_rescale_ts(packet_.get(), ctx_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves `packet_` blank, so it can be filled again without
      // an unref.
      rc = platform::ffmpeg::av_interleaved_write_frame(mux_.get(), packet_.get());
      if (rc < 0) return fail("cannot write to the MP4 file: {}", platform::ffmpeg::error_text(rc));
    }
  }

  VideoEncoderParams params_;
  std::unique_ptr<AVCodecContext, CodecFreer> ctx_;
  std::unique_ptr<AVFormatContext, MuxerFreer> mux_;
  AVStream* stream_ = nullptr;  // owned by mux_
  std::unique_ptr<SwsContext, SwsFreer> sws_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  bool header_written_ = false;
  bool have_pts_ = false;
  int64_t last_pts_ = 0;
};

}  // namespace

Result<std::unique_ptr<VideoEncoder>> open_ffmpeg_video_encoder(const VideoEncoderParams& params,
                                                                const FfmpegEncoderNames& names) {
  // Comes first because `open` goes straight to the FFmpeg functions. If `open` fails, dropping
  // `encoder` frees whatever it had created.
  VL_TRY(platform::ffmpeg::load());
  auto encoder = std::make_unique<FfmpegVideoEncoder>();
  VL_TRY(encoder->open(params, names));
  return std::unique_ptr<VideoEncoder>(std::move(encoder));
}

VideoEncoderFactory default_video_encoder_factory() {
  return [](const VideoEncoderParams& params) { return open_ffmpeg_video_encoder(params); };
}

}  // namespace vellumio::platform
