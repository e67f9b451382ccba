// The video encoder as a module that kelvo-render loads only when it makes
// a video (libkelvo_video.so beside the program): FFmpeg's libraries and
// the many they pull in stay out of every still picture's start-up. A C
// interface, so that the module and the program need share no C++ types.
#pragma once

extern "C" {

struct KelvoVideoSettings {
  const char* format;  // "mp4", "mkv" or "webm"
  int width, height, fps, crf;
  const char* comment;
};

struct KelvoVideoModule {
  int version;  // kKelvoVideoVersion
  // 0 when the libraries have the format's container and codec; else 1
  // with the reason in why.
  int (*support)(const char* format, char* why, int why_size);
  // A new video at path, or null with the reason.
  void* (*open)(const char* path, const KelvoVideoSettings* settings, char* why, int why_size);
  // 0 on success, else 1 with the reason.
  int (*add_rgb)(void* video, const unsigned char* rgb, char* why, int why_size);
  int (*finish)(void* video, char* why, int why_size);
  void (*close)(void* video);
};

// The module's one entry point.
const KelvoVideoModule* kelvo_video_module(void);
}

constexpr int kKelvoVideoVersion = 1;
constexpr const char* kKelvoVideoModuleName = "libkelvo_video.so";
