#include "batch/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/movie.h"

#include "panel/picture/png_codec.h"

namespace {

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

const char* muxer_of(const std::string& format) {
  if (format == "mp4") return "mp4";
  if (format == "mkv") return "matroska";
  if (format == "webm") return "webm";
  return nullptr;
}

const char* encoder_of(const std::string& format) { return format == "webm" ? "libvpx-vp9" : "libx264"; }

}  // namespace

std::string video_support_missing(const std::string& format) {
  const char* mux = muxer_of(format);
  if (!mux) return "no video format for '." + format + "'";
  if (!av_guess_format(mux, nullptr, nullptr))
    return std::string("the encoder library has no ") + mux + " container";
  if (!avcodec_find_encoder_by_name(encoder_of(format)))
    return std::string("the encoder library has no ") + encoder_of(format) + " codec for ." + format;
  return "";
}

std::string video_size_problem(int width, int height) {
  if (width % 2 != 0 || height % 2 != 0 || width < 2 || height < 2)
    return "a video needs an even width and height (yuv420p), not " + std::to_string(width) + "x" +
           std::to_string(height);
  return "";
}

struct VideoWriter::Impl {
  AVFormatContext* oc = nullptr;
  AVCodecContext* enc = nullptr;
  AVStream* st = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  bool header = false;
  bool failed = false;
  int64_t next_pts = 0;
  int width = 0, height = 0;

  ~Impl() {
    if (header && !failed) av_write_trailer(oc);
    if (oc && !(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    avcodec_free_context(&enc);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }

  bool fail(std::string* why, const std::string& what, int err = 0) {
    failed = true;
    if (why) *why = err ? what + ": " + av_text(err) : what;
    return false;
  }

  // Sends a frame (null: the end) and writes every packet that comes out.
  bool send(AVFrame* f, std::string* why) {
    int r = avcodec_send_frame(enc, f);
    if (r < 0) return fail(why, "the video encoder refused a frame", r);
    for (;;) {
      r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail(why, "the video encoder failed", r);
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      r = av_interleaved_write_frame(oc, pkt);
      if (r < 0) return fail(why, "cannot write the video", r);
    }
  }
};

VideoWriter::VideoWriter() : m_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::string& path, const VideoSettings& vs, std::string* why) {
  Impl& m = *m_;
  // The libraries' own lines would break the one-line messages.
  av_log_set_level(AV_LOG_QUIET);
  if (const std::string missing = video_support_missing(vs.format); !missing.empty()) return m.fail(why, missing);
  if (const std::string bad = video_size_problem(vs.width, vs.height); !bad.empty()) return m.fail(why, bad);
  m.width = vs.width;
  m.height = vs.height;
  int r = avformat_alloc_output_context2(&m.oc, nullptr, muxer_of(vs.format), path.c_str());
  if (r < 0 || !m.oc) return m.fail(why, "cannot start the video container", r);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_of(vs.format));
  m.st = avformat_new_stream(m.oc, nullptr);
  m.enc = avcodec_alloc_context3(codec);
  m.frame = av_frame_alloc();
  m.pkt = av_packet_alloc();
  if (!m.st || !m.enc || !m.frame || !m.pkt) return m.fail(why, "not enough memory for the video encoder");
  m.enc->width = vs.width;
  m.enc->height = vs.height;
  m.enc->pix_fmt = AV_PIX_FMT_YUV420P;
  m.enc->time_base = AVRational{1, vs.fps};
  m.enc->framerate = AVRational{vs.fps, 1};
  m.enc->gop_size = vs.fps * 2;
  m.enc->thread_count = 0;
  // What swscale's RGB to YUV conversion makes: BT.601, limited range.
  m.enc->colorspace = AVCOL_SPC_SMPTE170M;
  m.enc->color_range = AVCOL_RANGE_MPEG;
  m.enc->color_primaries = AVCOL_PRI_BT709;
  m.enc->color_trc = AVCOL_TRC_IEC61966_2_1;
  if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) m.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "crf", vs.crf, 0);
  if (vs.format == "webm") {
    // Constant quality (no bit rate), the speed of a good encode.
    m.enc->bit_rate = 0;
    av_dict_set(&opts, "deadline", "good", 0);
    av_dict_set(&opts, "cpu-used", "4", 0);
    av_dict_set(&opts, "row-mt", "1", 0);
  } else {
    av_dict_set(&opts, "preset", "veryfast", 0);
  }
  r = avcodec_open2(m.enc, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) return m.fail(why, std::string("cannot open the ") + encoder_of(vs.format) + " encoder", r);
  r = avcodec_parameters_from_context(m.st->codecpar, m.enc);
  if (r < 0) return m.fail(why, "cannot set up the video stream", r);
  m.st->time_base = m.enc->time_base;
  m.st->avg_frame_rate = m.enc->framerate;
  if (!vs.comment.empty()) av_dict_set(&m.oc->metadata, "comment", vs.comment.c_str(), 0);
  if (!(m.oc->oformat->flags & AVFMT_NOFILE)) {
    r = avio_open(&m.oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return m.fail(why, "cannot write '" + path + "'", r);
  }
  r = avformat_write_header(m.oc, nullptr);
  if (r < 0) return m.fail(why, "cannot write the video header", r);
  m.header = true;
  m.sws = sws_getContext(vs.width, vs.height, AV_PIX_FMT_RGB24, vs.width, vs.height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!m.sws) return m.fail(why, "cannot set up the colour conversion");
  m.frame->format = AV_PIX_FMT_YUV420P;
  m.frame->width = vs.width;
  m.frame->height = vs.height;
  r = av_frame_get_buffer(m.frame, 0);
  if (r < 0) return m.fail(why, "not enough memory for a video frame", r);
  return true;
}

bool VideoWriter::add_rgb(const unsigned char* rgb, std::string* why) {
  Impl& m = *m_;
  if (m.failed || !m.header) return m.fail(why, "the video is not open");
  const int r = av_frame_make_writable(m.frame);
  if (r < 0) return m.fail(why, "not enough memory for a video frame", r);
  const uint8_t* src[1] = {rgb};
  const int stride[1] = {3 * m.width};
  sws_scale(m.sws, src, stride, 0, m.height, m.frame->data, m.frame->linesize);
  m.frame->pts = m.next_pts++;
  return m.send(m.frame, why);
}

bool VideoWriter::finish(std::string* why) {
  Impl& m = *m_;
  if (m.failed || !m.header) return m.fail(why, "the video is not open");
  if (!m.send(nullptr, why)) return false;
  int r = av_write_trailer(m.oc);
  m.header = false;
  if (r < 0) return m.fail(why, "cannot finish the video", r);
  if (!(m.oc->oformat->flags & AVFMT_NOFILE)) {
    r = avio_closep(&m.oc->pb);
    if (r < 0) return m.fail(why, "cannot write the video", r);
  }
  return true;
}

bool read_frame_rgb(const std::string& path, std::string& rgb, int& width, int& height, std::string& params,
                    std::string* why) {
  PngReader r;
  PngLimits limits;
  if (!r.open_file(path.c_str(), limits, why) || !r.read_header(why)) return false;
  width = r.width();
  height = r.height();
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  rgb.assign(w * h * 3, '\0');
  std::vector<unsigned char*> rows(h);
  if (r.rgb() && r.bit_depth() == 8) {
    for (std::size_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<unsigned char*>(&rgb[y * w * 3]);
    if (!r.read_rgb_rows(rows.data(), why)) return false;
  } else if (r.indexed()) {
    std::vector<unsigned char> idx(w * h);
    for (std::size_t y = 0; y < h; ++y) rows[y] = idx.data() + y * w;
    if (!r.read_indexed_rows(rows.data(), why)) return false;
    const PngRgb* pal = r.palette();
    for (std::size_t i = 0; i < w * h; ++i) {
      const PngRgb& c = pal[idx[i]];
      rgb[3 * i] = static_cast<char>(c.r);
      rgb[3 * i + 1] = static_cast<char>(c.g);
      rgb[3 * i + 2] = static_cast<char>(c.b);
    }
  } else {
    if (why) *why = "not an 8-bit indexed or RGB picture";
    return false;
  }
  if (!r.read_end(why)) return false;
  params = r.has_params() ? r.params() : std::string();
  return true;
}

std::string encode_frame_files(const std::string& dir, int count, const std::string& output, int fps, int crf,
                               const std::string& comment, const std::function<bool(int)>& ready,
                               const std::function<void(int)>& on_frame) {
  const std::string format = movie_format(output);
  const std::string part = dir + "video.partial." + format;
  auto failed = [&](const std::string& why) {
    unlink(part.c_str());
    return why;
  };
  std::string rgb, params, why;
  int w = 0, h = 0;
  VideoWriter video;
  for (int j = 0; j < count; ++j) {
    if (!ready(j)) return failed("the video was not finished");
    const std::string name = dir + frame_file_name(j);
    int fw = 0, fh = 0;
    if (!read_frame_rgb(name, rgb, fw, fh, params, &why)) return failed("cannot read frame '" + name + "': " + why);
    if (j == 0) {
      w = fw;
      h = fh;
      VideoSettings vs;
      vs.format = format;
      vs.width = w;
      vs.height = h;
      vs.fps = fps;
      vs.crf = crf;
      vs.comment = comment.empty() ? params : comment;
      if (!video.open(part, vs, &why)) return failed("cannot write '" + output + "': " + why);
    } else if (fw != w || fh != h) {
      return failed("frame '" + name + "' is " + std::to_string(fw) + "x" + std::to_string(fh) + ", the first " +
                    std::to_string(w) + "x" + std::to_string(h));
    }
    if (!video.add_rgb(reinterpret_cast<const unsigned char*>(rgb.data()), &why))
      return failed("cannot write '" + output + "': " + why);
    if (on_frame) on_frame(j);
  }
  if (!video.finish(&why)) return failed("cannot write '" + output + "': " + why);
  if (std::rename(part.c_str(), output.c_str()) != 0) return failed("cannot write '" + output + "': " + std::strerror(errno));
  return "";
}
