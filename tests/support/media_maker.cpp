/*
 * Encodes float samples, and on request a 16×16 MPEG-4 picture track, into a media file through
 * libavcodec and libavformat. Streams and encoders are set up first, then come the header, the
 * packets and the trailer, an order the muxer requires. Pictures are encoded to their end before
 * sound starts, and both tracks go through the same helper. Negative libav results become
 * exceptions that name the failed step.
 */
#include "support/media_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <stdexcept>

namespace vellumio::audio::testing {
namespace {

void check(int r, const char* what) {
  if (r < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(r, buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
  }
}

// Feeds one frame and writes whatever packets are ready, which may be none or several because
// encoders can hold frames back. A null frame ends the input, and the loop then drains the encoder
// until AVERROR_EOF; EAGAIN means it needs more input.
void write_packets(AVFormatContext* oc, AVCodecContext* enc, AVStream* st, AVFrame* frame) {
  check(avcodec_send_frame(enc, frame), "send frame");
  AVPacket* pkt = av_packet_alloc();
  for (;;) {
    int r = avcodec_receive_packet(enc, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    check(r, "receive packet");
    // Writing the header may change the stream's time base, so each packet is converted: pts 3 in
    // tenths becomes 300 in a 1/1000 stream.
    av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
    pkt->stream_index = st->index;
    check(av_interleaved_write_frame(oc, pkt), "write packet");
  }
  av_packet_free(&pkt);
}

}  // namespace

void make_media(const std::filesystem::path& path, const MediaSpec& spec,
                const std::vector<float>& interleaved) {
  AVFormatContext* oc = nullptr;
  check(avformat_alloc_output_context2(&oc, nullptr, nullptr, path.c_str()), "output context");

  AVCodecContext* venc = nullptr;
  AVStream* vst = nullptr;
  if (spec.video_first) {
    const AVCodec* vc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    vst = avformat_new_stream(oc, nullptr);
    venc = avcodec_alloc_context3(vc);
    venc->width = 16;
    venc->height = 16;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = {1, 10};
    // Must be set before avcodec_open2: such containers keep the codec headers in the file header,
    // taken from the parameters copied after opening.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(venc, vc, nullptr), "open video encoder");
    check(avcodec_parameters_from_context(vst->codecpar, venc), "video parameters");
    vst->time_base = venc->time_base;
  }

  if (spec.encoder.empty()) {
    // Video only: the audio stream is left out.
    check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(oc, nullptr), "write header");
    AVFrame* vf = av_frame_alloc();
    vf->format = venc->pix_fmt;
    vf->width = 16;
    vf->height = 16;
    check(av_frame_get_buffer(vf, 0), "video buffer");
    for (int i = 0; i < 5; ++i) {
      // The encoder may still hold a reference to the previous picture's buffer.
      check(av_frame_make_writable(vf), "writable");
      vf->pts = i;
      write_packets(oc, venc, vst, vf);
    }
    write_packets(oc, venc, vst, nullptr);
    check(av_write_trailer(oc), "trailer");
    av_frame_free(&vf);
    avcodec_free_context(&venc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return;
  }
  const AVCodec* ac = avcodec_find_encoder_by_name(spec.encoder.c_str());
  if (!ac) throw std::runtime_error("no encoder " + spec.encoder);
  AVStream* ast = avformat_new_stream(oc, nullptr);
  AVCodecContext* aenc = avcodec_alloc_context3(ac);
  aenc->sample_rate = spec.sample_rate;
  av_channel_layout_default(&aenc->ch_layout, spec.channels);
  aenc->sample_fmt = ac->sample_fmts ? ac->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // One tick per sample frame, so a frame's pts is simply its offset in the input.
  aenc->time_base = {1, spec.sample_rate};
  aenc->bit_rate = 128000;
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(aenc, ac, nullptr), "open audio encoder");
  check(avcodec_parameters_from_context(ast->codecpar, aenc), "audio parameters");
  ast->time_base = aenc->time_base;

  check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
  check(avformat_write_header(oc, nullptr), "write header");

  if (venc) {
    AVFrame* vf = av_frame_alloc();
    vf->format = venc->pix_fmt;
    vf->width = 16;
    vf->height = 16;
    check(av_frame_get_buffer(vf, 0), "video buffer");
    // Whole seconds rounded down plus one, so the pictures outlast the sound: 72000 mono samples
    // at 48000 give 2 seconds, hence 20 pictures.
    const int seconds =
        int(interleaved.size() / size_t(spec.channels) / size_t(spec.sample_rate)) + 1;
    for (int i = 0; i < seconds * 10; ++i) {
      check(av_frame_make_writable(vf), "writable");
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 8 : 16); ++y)
          for (int x = 0; x < (p ? 8 : 16); ++x)
            vf->data[p][y * vf->linesize[p] + x] = uint8_t(i * 7 + x + y);
      vf->pts = i;
      write_packets(oc, venc, vst, vf);
    }
    write_packets(oc, venc, vst, nullptr);
    av_frame_free(&vf);
  }

  SwrContext* swr = nullptr;
  // Layout and rate are equal on both sides, so only the sample format changes, and out_n frames
  // in give out_n out.
  check(swr_alloc_set_opts2(&swr, &aenc->ch_layout, aenc->sample_fmt, spec.sample_rate,
                            &aenc->ch_layout, AV_SAMPLE_FMT_FLT, spec.sample_rate, 0, nullptr),
        "swr");
  check(swr_init(swr), "swr init");
  const int frame_size = aenc->frame_size > 0 ? aenc->frame_size : 1024;
  const size_t frames = interleaved.size() / size_t(spec.channels);
  AVFrame* af = av_frame_alloc();
  // With 2500 frames and a size of 1024 the steps start at 0, 1024 and 2048. The last holds 452
  // frames: a PCM encoder gets just those, a fixed-size one gets 1024 with 572 silent.
  for (size_t at = 0; at < frames; at += size_t(frame_size)) {
    const int n = int(std::min<size_t>(size_t(frame_size), frames - at));
    // Fixed-size encoders take only whole frames: the last one is padded with silence.
    const int out_n = aenc->frame_size > 0 ? frame_size : n;
    // Drops this reference and resets the fields, so format, size and layout are set again before
    // a new buffer is allocated.
    av_frame_unref(af);
    af->format = aenc->sample_fmt;
    af->nb_samples = out_n;
    af->sample_rate = spec.sample_rate;
    check(av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout), "layout");
    check(av_frame_get_buffer(af, 0), "audio buffer");
    std::vector<float> chunk(size_t(out_n) * size_t(spec.channels), 0.0f);
    std::copy_n(interleaved.begin() + long(at * size_t(spec.channels)),
                size_t(n) * size_t(spec.channels), chunk.begin());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(chunk.data());
    check(swr_convert(swr, af->data, out_n, &in, out_n), "convert");
    af->pts = int64_t(at);
    write_packets(oc, aenc, ast, af);
  }
  write_packets(oc, aenc, ast, nullptr);
  check(av_write_trailer(oc), "trailer");
  av_frame_free(&af);
  swr_free(&swr);
  avcodec_free_context(&aenc);
  if (venc) avcodec_free_context(&venc);
  // Closed after the trailer, which still writes through it, and before the context holding the
  // pointer is freed.
  avio_closep(&oc->pb);
  avformat_free_context(oc);
}

}  // namespace vellumio::audio::testing
