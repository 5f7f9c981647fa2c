/*
 * Opens a media file, counts its streams, then reads every packet to the end to count them and
 * collect video timestamps. Codec and size come from the first video stream, and only that
 * stream's packets count as video.
 */
#include "audio/video_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <stdexcept>

namespace vellumio::audio::testing {

VideoProbe probe_video(const std::filesystem::path& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    throw std::runtime_error("cannot open " + path.string());
  }
  // Declared once the open has succeeded, it closes the input on the normal return and on the
  // throw below.
  struct Closer {
    AVFormatContext*& f;
    ~Closer() { avformat_close_input(&f); }
  } closer{fmt};
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    throw std::runtime_error("no stream info in " + path.string());
  }
  VideoProbe p;
  int video = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++p.video_streams;
      if (video < 0) {
        video = int(i);
        p.codec = avcodec_get_name(par->codec_id);
        p.width = par->width;
        p.height = par->height;
      }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++p.audio_streams;
    }
  }
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    const AVStream* st = fmt->streams[pkt->stream_index];
    if (pkt->stream_index == video) {
      ++p.video_packets;
      p.frame_times.push_back(double(pkt->pts) * av_q2d(st->time_base));
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++p.audio_packets;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  // Packets arrive in decode order, which can differ from presentation order when frames are
  // reordered, so the times are sorted before tests compare them.
  std::sort(p.frame_times.begin(), p.frame_times.end());
  return p;
}

}  // namespace vellumio::audio::testing
