// Video files of movie frames, through FFmpeg's libraries: H.264 (libx264)
// in .mp4 and .mkv, VP9 (libvpx) in .webm, yuv420p so that every player
// opens them, with a parameter text in the container's comment.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct VideoSettings {
  std::string format;  // "mp4", "mkv" or "webm"
  int width = 0, height = 0;
  int fps = 30;
  int crf = 18;
  std::string comment;
};

// Empty when the encoder library has the format's container and codec;
// else a one-line reason.
std::string video_support_missing(const std::string& format);

// Empty when the size can be encoded (yuv420p halves both sides, so they
// must be even); else a one-line reason.
std::string video_size_problem(int width, int height);

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates `path` (its format from settings.format, not from the name).
  bool open(const std::string& path, const VideoSettings& settings, std::string* why);
  // One frame of width x height RGB pixels, rows 3 * width bytes apart.
  bool add_rgb(const unsigned char* rgb, std::string* why);
  // Flushes the encoder and writes the container's end.
  bool finish(std::string* why);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_;
};

// The picture of a frame PNG (indexed or RGB, 8 bits) as RGB pixels, with
// its size and parameter text; false with the reason.
bool read_frame_rgb(const std::string& path, std::string& rgb, int& width, int& height, std::string& params,
                    std::string* why);

// Encodes DIR/frame00000.png ... the file count - 1 (each as read_frame_rgb
// gives it, all of one size) into `output`: written as OUTPUT.partial and
// renamed into place when complete. ready(j)
// waits until file j is complete (false: stop, the video abandoned);
// on_frame(j), if set, follows each frame. take(j, rgb, w, h), if set,
// gives file j's pixels and size from memory when it has them (true), so
// that the file is not read back. The comment is `comment`, or the first
// frame's parameters when that is empty. Empty on success, else the
// one-line reason (the partial file removed).
using TakeFramePixels = std::function<bool(int file, std::string& rgb, int& width, int& height)>;
std::string encode_frame_files(const std::string& dir, int count, const std::string& output, int fps, int crf,
                               const std::string& comment, const std::function<bool(int)>& ready,
                               const std::function<void(int)>& on_frame, const TakeFramePixels& take = nullptr);
