/*
 * Encodes RGB frames with FFmpeg and exposes this as a small table of C functions. Each handle is
 * a Video holding the container, encoder, colour converter and one reused frame and packet.
 * open_video builds these in the order FFmpeg needs, add_rgb converts a picture to YUV and sends
 * it, and finish drains the encoder before closing the file. The first error marks the video as
 * failed, after which it takes no more frames. The api_ functions turn results into status codes
 * and copy messages into the caller's buffer.
 */
#include "batch/video_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <string>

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

std::string support_missing(const std::string& format) {
  // The container is checked first because encoder_of answers libx264 for any name but webm, even
  // an unknown one.
  const char* mux = muxer_of(format);
  if (!mux) return "no video format for '." + format + "'";
  if (!av_guess_format(mux, nullptr, nullptr))
    return std::string("the encoder library has no ") + mux + " container";
  if (!avcodec_find_encoder_by_name(encoder_of(format)))
    return std::string("the encoder library has no ") + encoder_of(format) + " codec for ." + format;
  return "";
}

// Members are filled step by step, and the destructor accepts a Video at any stage, so a failed
// open needs no cleanup of its own. The stream st belongs to oc and is not freed separately.
struct Video {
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

  ~Video() {
    // header means that a trailer is still owed. It has to be written before the file is closed
    // and the context freed.
    if (header && !failed) av_write_trailer(oc);
    if (oc && !(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    avcodec_free_context(&enc);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }

  bool fail(std::string* why, const std::string& what, int err = 0) {
    // Returns false so that callers can return its result directly. An err of 0 leaves out the
    // library's text.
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
      // EAGAIN means the encoder wants another frame first; EOF comes once the null frame has
      // drained it. Reading on until one of them appears leaves room for the next
      // avcodec_send_frame.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail(why, "the video encoder failed", r);
      // The encoder counts in frames, but the muxer may have chosen another unit when the header
      // was written. In Matroska's milliseconds, frame 3 at 30 fps becomes 100.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      // This call takes over the packet's data and leaves pkt blank, ready for the next round.
      r = av_interleaved_write_frame(oc, pkt);
      if (r < 0) return fail(why, "cannot write the video", r);
    }
  }
};

bool open_video(Video& m, const std::string& path, const KelvoVideoSettings& vs, std::string* why) {
  const std::string format = vs.format;
  // The libraries' own lines would break the one-line messages.
  av_log_set_level(AV_LOG_QUIET);
  if (const std::string missing = support_missing(format); !missing.empty()) return m.fail(why, missing);
  m.width = vs.width;
  m.height = vs.height;
  int r = avformat_alloc_output_context2(&m.oc, nullptr, muxer_of(format), path.c_str());
  if (r < 0 || !m.oc) return m.fail(why, "cannot start the video container", r);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_of(format));
  m.st = avformat_new_stream(m.oc, nullptr);
  m.enc = avcodec_alloc_context3(codec);
  m.frame = av_frame_alloc();
  m.pkt = av_packet_alloc();
  if (!m.st || !m.enc || !m.frame || !m.pkt) return m.fail(why, "not enough memory for the video encoder");
  m.enc->width = vs.width;
  m.enc->height = vs.height;
  m.enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one frame, so add_rgb can use a plain frame counter as the timestamp.
  m.enc->time_base = AVRational{1, vs.fps};
  m.enc->framerate = AVRational{vs.fps, 1};
  // At most two seconds between key frames, 60 frames at 30 fps, which bounds how far a player
  // must decode after a seek.
  m.enc->gop_size = vs.fps * 2;
  // The frames render on every core meanwhile; a few encoder threads keep
  // up and hold back fewer frames at the end than one per core would.
  m.enc->thread_count = 4;
  // What swscale's RGB to YUV conversion makes: BT.601, limited range.
  m.enc->colorspace = AVCOL_SPC_SMPTE170M;
  m.enc->color_range = AVCOL_RANGE_MPEG;
  // The frames are taken as sRGB, which shares its primaries with BT.709 but has its own transfer
  // curve.
  m.enc->color_primaries = AVCOL_PRI_BT709;
  m.enc->color_trc = AVCOL_TRC_IEC61966_2_1;
  // Such containers keep the codec's headers in their own header. The flag must be set before
  // avcodec_open2, which then produces them for avcodec_parameters_from_context to copy.
  if (m.oc->oformat->flags & AVFMT_GLOBALHEADER) m.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "crf", vs.crf, 0);
  if (format == "webm") {
    // Constant quality (no bit rate), the speed of a good encode.
    m.enc->bit_rate = 0;
    av_dict_set(&opts, "deadline", "good", 0);
    av_dict_set(&opts, "cpu-used", "4", 0);
    av_dict_set(&opts, "row-mt", "1", 0);
  } else {
    av_dict_set(&opts, "preset", "veryfast", 0);
    // Fewer frames held back (no B-frames, a look-ahead of two): the
    // frames left to encode once the last one renders are fewer, and each
    // costs less, for a file a few per cent larger. A zoom's frames change
    // smoothly: a look-ahead of two gave the PSNR and size of eight
    // within 0.01 dB and 0.2 %.
    av_dict_set(&opts, "x264-params", "bframes=0:rc-lookahead=2:sync-lookahead=0", 0);
  }
  r = avcodec_open2(m.enc, codec, &opts);
  // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed on
  // success and failure alike.
  av_dict_free(&opts);
  if (r < 0) return m.fail(why, std::string("cannot open the ") + encoder_of(format) + " encoder", r);
  r = avcodec_parameters_from_context(m.st->codecpar, m.enc);
  if (r < 0) return m.fail(why, "cannot set up the video stream", r);
  m.st->time_base = m.enc->time_base;
  m.st->avg_frame_rate = m.enc->framerate;
  // Metadata has to be in place before avformat_write_header.
  if (vs.comment && *vs.comment) av_dict_set(&m.oc->metadata, "comment", vs.comment, 0);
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

bool add_rgb(Video& m, const unsigned char* rgb, std::string* why) {
  if (m.failed || !m.header) return m.fail(why, "the video is not open");
  // The encoder may still hold a reference to the previous picture's buffer. This gives the frame
  // a fresh one in that case, so the conversion below cannot alter a queued picture.
  const int r = av_frame_make_writable(m.frame);
  if (r < 0) return m.fail(why, "not enough memory for a video frame", r);
  const uint8_t* src[1] = {rgb};
  const int stride[1] = {3 * m.width};
  sws_scale(m.sws, src, stride, 0, m.height, m.frame->data, m.frame->linesize);
  m.frame->pts = m.next_pts++;
  return m.send(m.frame, why);
}

bool finish(Video& m, std::string* why) {
  if (m.failed || !m.header) return m.fail(why, "the video is not open");
  // The null frame brings out the packets still held back, which must precede the trailer.
  if (!m.send(nullptr, why)) return false;
  int r = av_write_trailer(m.oc);
  // Cleared before the result is checked, so the destructor does not write a second trailer.
  m.header = false;
  if (r < 0) return m.fail(why, "cannot finish the video", r);
  if (!(m.oc->oformat->flags & AVFMT_NOFILE)) {
    // Closed here and not left to the destructor, because buffered data may fail to reach the disk
    // only now.
    r = avio_closep(&m.oc->pb);
    if (r < 0) return m.fail(why, "cannot write the video", r);
  }
  return true;
}

int reason(const std::string& text, char* why, int size) {
  // Long text is cut to fit and still ends in a zero. The "%s" keeps percent signs in a path from
  // being read as formats.
  if (why && size > 0) std::snprintf(why, static_cast<std::size_t>(size), "%s", text.c_str());
  return 1;
}

int api_support(const char* format, char* why, int size) {
  const std::string missing = support_missing(format);
  return missing.empty() ? 0 : reason(missing, why, size);
}

void* api_open(const char* path, const KelvoVideoSettings* vs, char* why, int size) {
  auto v = std::make_unique<Video>();
  std::string text;
  if (!open_video(*v, path, *vs, &text)) {
    reason(text, why, size);
    return nullptr;
  }
  // From here the caller owns the handle until api_close.
  return v.release();
}

int api_add_rgb(void* video, const unsigned char* rgb, char* why, int size) {
  std::string text;
  return add_rgb(*static_cast<Video*>(video), rgb, &text) ? 0 : reason(text, why, size);
}

int api_finish(void* video, char* why, int size) {
  std::string text;
  return finish(*static_cast<Video*>(video), &text) ? 0 : reason(text, why, size);
}

void api_close(void* video) { delete static_cast<Video*>(video); }

// The entries are positional and must follow the struct's order. The loader compares the version
// before using the rest.
const KelvoVideoModule kModule = {kKelvoVideoVersion, api_support, api_open, api_add_rgb, api_finish, api_close};

}  // namespace

// C linkage keeps the symbol's name exactly as the loader passes it to dlsym.
extern "C" const KelvoVideoModule* kelvo_video_module(void) { return &kModule; }
