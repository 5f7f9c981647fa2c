/*
 * Turns a media file into one vector of mono 16000 Hz float samples. Packets of the chosen stream
 * go from the demuxer to the codec; `Decoder::drain` then takes the finished frames, converts each
 * to interleaved float, averages its channels and hands the result to `LinearTo16k`, which appends
 * to the output. Each packet sent is followed by a drain, and a null packet at the end releases
 * the frames still held. `Decoder` borrows the codec context, so the context must outlive it.
 */
#include "audio/audio_decode.h"

#include <cmath>
#include <memory>

#include "platform/ffmpeg/ffmpeg_api.h"

namespace vellumio::audio {
namespace {

constexpr double kTargetRate = 16000.0;

// FFmpeg's close and free functions take the address of a pointer and null it. Each deleter here
// passes the address of its own parameter, so only that local copy is nulled.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { platform::ffmpeg::avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { platform::ffmpeg::avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { platform::ffmpeg::av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { platform::ffmpeg::av_frame_free(&f); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { platform::ffmpeg::swr_free(&s); }
};

// Streaming linear conversion to 16000 Hz with the position carried across blocks.
class LinearTo16k {
 public:
  // `q_` is how many input samples one output sample advances: 48000 Hz gives 3.0, 8000 Hz gives
  // 0.5.
  explicit LinearTo16k(double rate) : q_(rate / kTargetRate) {}

  void push(const std::vector<float>& block, std::vector<float>& out) {
    const size_t m = block.size();
    if (m == 0) return;
    // At 16000 Hz the block is copied straight through and the position fields stay untouched.
    if (std::abs(q_ - 1.0) < 1e-9) {
      out.insert(out.end(), block.begin(), block.end());
      return;
    }
    if (first_) {
      prev_last_ = block[0];
      first_ = false;
    }
    // `t_` and `consumed_` count input samples since the start of the stream, so `pos` is relative
    // to this block. With step 3 and blocks of 4, the first block yields sample 0 and stops at
    // position 3, whose right neighbour is missing. In the second block that point has `pos` -1,
    // so `a` is `prev_last_`, the weight is 0, and sample 3 comes out exactly. `i` never falls
    // below -1, so one remembered sample is enough.
    const double c = double(consumed_);
    while (t_ < c + double(m)) {
      const double pos = t_ - c;
      const int64_t i = int64_t(std::floor(pos));
      // `t_` is not advanced here, so the next call computes this same output point.
      if (i + 1 >= int64_t(m)) break;  // needs the next block
      const float a = i < 0 ? prev_last_ : block[size_t(i)];
      const float b = block[size_t(i + 1)];
      out.push_back(a + (b - a) * float(pos - double(i)));
      t_ += q_;
    }
    prev_last_ = block.back();
    consumed_ += m;
  }

 private:
  double q_;
  double t_ = 0.0;
  uint64_t consumed_ = 0;
  float prev_last_ = 0.0f;
  bool first_ = true;
};

class Decoder {
 public:
  Decoder(AVCodecContext* codec, int rate, uint64_t max_samples)
      : codec_(codec), linear_(rate), max_samples_(max_samples) {}

  // Decodes the frames the codec has ready. A damaged packet is skipped.
  Status drain(std::vector<float>& out) {
    // EAGAIN means the codec wants another packet and EOF that it is fully flushed; both are
    // normal ends. Invalid data or an I/O error only moves on to the next frame.
    for (;;) {
      int r = platform::ffmpeg::avcodec_receive_frame(codec_, frame_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r == AVERROR_INVALIDDATA || r == AVERROR(EIO)) continue;
      if (r < 0) return fail("{}", platform::ffmpeg::error_text(r));
      auto s = convert(out);
      // Comes before the check of `s`, so the frame's buffers are released on failure too.
      platform::ffmpeg::av_frame_unref(frame_.get());
      if (!s) return s;
    }
  }

 private:
  Status convert(std::vector<float>& out) {
    const AVFrame* f = frame_.get();
    const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
    // The converter is kept between frames and rebuilt only when the sample format or channel
    // count changes.
    if (!swr_ || f->format != swr_format_ || channels != swr_channels_) {
      SwrContext* s = nullptr;
      AVChannelLayout layout;
      if (platform::ffmpeg::av_channel_layout_copy(&layout, &f->ch_layout) < 0 ||
          layout.nb_channels <= 0)
        platform::ffmpeg::av_channel_layout_default(&layout, channels);
      // Layout and rate are the same on both sides, so this converts only the sample format to
      // packed float. The sample count therefore stays the same, and `nb_samples` is enough room
      // for the output.
      int r = platform::ffmpeg::swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLT, f->sample_rate,
                                                    &layout, AVSampleFormat(f->format),
                                                    f->sample_rate, 0, nullptr);
      platform::ffmpeg::av_channel_layout_uninit(&layout);
      if (r < 0 || (r = platform::ffmpeg::swr_init(s)) < 0) {
        platform::ffmpeg::swr_free(&s);
        return fail("{}", platform::ffmpeg::error_text(r));
      }
      // Replaces and frees the previous converter. The format and channel count are recorded only
      // after `swr_init` succeeded, so they describe the converter in use.
      swr_.reset(s);
      swr_format_ = f->format;
      swr_channels_ = channels;
    }
    interleaved_.resize(size_t(f->nb_samples) * size_t(channels));
    uint8_t* dst = reinterpret_cast<uint8_t*>(interleaved_.data());
    int got =
        platform::ffmpeg::swr_convert(swr_.get(), &dst, f->nb_samples,
                                      const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) return fail("{}", platform::ffmpeg::error_text(got));
    mono_.resize(size_t(got));
    // Mixes down by the mean, not the sum, which keeps the level in range: 0.5 and -0.1 become
    // 0.2.
    for (int i = 0; i < got; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += interleaved_[size_t(i * channels + c)];
      mono_[size_t(i)] = channels == 1 ? sum : sum / float(channels);
    }
    linear_.push(mono_, out);
    return {};
  }

  // Borrowed from `decode_audio_to_pcm`, not freed here.
  AVCodecContext* codec_;
  std::unique_ptr<AVFrame, FrameFreer> frame_{platform::ffmpeg::av_frame_alloc()};
  std::unique_ptr<SwrContext, SwrFreer> swr_;
  int swr_format_ = -1;
  int swr_channels_ = 0;
  std::vector<float> interleaved_;
  std::vector<float> mono_;
  LinearTo16k linear_;
  [[maybe_unused]] uint64_t max_samples_;
};

}  // namespace

Result<std::vector<float>> decode_audio_to_pcm(const std::filesystem::path& path,
                                               uint64_t max_samples) {
  VL_TRY(platform::ffmpeg::load());
  // The file name goes to the probe, whose score counts its extension as a hint.
  AVFormatContext* raw = nullptr;
  if (int r = platform::ffmpeg::avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0)
    return fail("{}", platform::ffmpeg::error_text(r));
  // Ownership starts only after a successful open; a failed one leaves nothing to close.
  std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
  if (int r = platform::ffmpeg::avformat_find_stream_info(fmt.get(), nullptr); r < 0)
    return fail("{}", platform::ffmpeg::error_text(r));

  // The first audio stream whose codec is known; video, subtitle and data streams are not
  // tracks of this decoder.
  int index = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      index = int(i);
      break;
    }
  }
  if (index < 0) return fail("no audio track found");
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  // A rate of 0 would make the resampling step 0, and `LinearTo16k::push` would append the same
  // point without end.
  if (par->sample_rate <= 0) return fail("unknown sample rate");

  const AVCodec* codec = platform::ffmpeg::avcodec_find_decoder(par->codec_id);
  if (!codec) return fail("{}", platform::ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND));
  std::unique_ptr<AVCodecContext, CodecFreer> ctx(platform::ffmpeg::avcodec_alloc_context3(codec));
  if (!ctx) return fail("{}", platform::ffmpeg::error_text(AVERROR(ENOMEM)));
  if (int r = platform::ffmpeg::avcodec_parameters_to_context(ctx.get(), par); r < 0)
    return fail("{}", platform::ffmpeg::error_text(r));
  if (int r = platform::ffmpeg::avcodec_open2(ctx.get(), codec, nullptr); r < 0)
    return fail("{}", platform::ffmpeg::error_text(r));

  // Converts the limit to hours for the message: 172800000 / (16000 * 3600) = 3.
  auto too_long = [&] {
    return fail("media longer than {} hours — split the file and import shorter parts",
                double(max_samples) / (kTargetRate * 3600.0));
  };

  Decoder dec(ctx.get(), par->sample_rate, max_samples);
  std::vector<float> out;
  std::unique_ptr<AVPacket, PacketFreer> pkt(platform::ffmpeg::av_packet_alloc());
  for (;;) {
    int r = platform::ffmpeg::av_read_frame(fmt.get(), pkt.get());
    // An I/O error while reading ends the loop like the end of the file, so what was decoded
    // before it is kept. Other read errors discard the result.
    if (r == AVERROR_EOF || r == AVERROR(EIO)) break;
    if (r < 0) return fail("{}", platform::ffmpeg::error_text(r));
    if (pkt->stream_index != index) {
      platform::ffmpeg::av_packet_unref(pkt.get());
      continue;
    }
    r = platform::ffmpeg::avcodec_send_packet(ctx.get(), pkt.get());
    // The codec holds its own reference to the data it needs, so the packet can be released at
    // once and reused for the next read.
    platform::ffmpeg::av_packet_unref(pkt.get());
    if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EIO) && r != AVERROR(EAGAIN))
      return fail("{}", platform::ffmpeg::error_text(r));
    VL_TRY(dec.drain(out));
    // Checked after every drained packet, so a long file stops early instead of filling memory.
    // Exactly `max_samples` is still accepted.
    if (out.size() > max_samples) return too_long();
  }
  // Frames the codec still holds back (its delay) belong to the file too.
  if (platform::ffmpeg::avcodec_send_packet(ctx.get(), nullptr) >= 0) VL_TRY(dec.drain(out));
  // The flushed frames may have crossed the limit, hence the second check.
  if (out.size() > max_samples) return too_long();
  return out;
}

}  // namespace vellumio::audio
