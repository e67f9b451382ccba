/*
 * Turns a folder of finished PNG frames into one video file, with the encoder kept in a shared
 * library that is loaded on first use and called through a table of C functions. VideoWriter wraps
 * that table: open, then add_rgb once per frame, then finish, with the handle closed by its
 * destructor. encode_frame_files drives it, reading frames a few ahead on other threads but
 * feeding them to the encoder in order on the calling thread. The first frame fixes the size that
 * the rest must match.
 */
#include "batch/video.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <system_error>
#include <algorithm>
#include <mutex>
#include <vector>

#include "batch/batch_options.h"
#include "batch/movie.h"
#include "batch/video_module.h"
#include "panel/core/file_pair.h"
#include "panel/picture/png_codec.h"

namespace {

// After loading, either api is set or why holds the reason, so callers test api alone.
struct Loaded {
  const KelvoVideoModule* api = nullptr;
  std::string why;
};

// The module beside the running program, loaded once.
const Loaded& module() {
  static Loaded loaded;
  static std::once_flag once;
  // A failed load is remembered as well: later calls return the same reason without trying again.
  // The library is not closed after a successful load, so the table stays valid.
  std::call_once(once, [] {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = kKelvoVideoModuleName;
    // readlink adds no terminating zero, so the string is built from its length. When it fails,
    // the bare module name is left to dlopen's own search.
    if (n > 0) {
      std::string self(exe, static_cast<std::size_t>(n));
      path = self.substr(0, self.find_last_of('/') + 1) + kKelvoVideoModuleName;
    }
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      loaded.why = "the video encoder cannot be loaded: " + std::string(e ? e : path);
      return;
    }
    using Entry = const KelvoVideoModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(lib, "kelvo_video_module"));
    const KelvoVideoModule* api = entry ? entry() : nullptr;
    if (!api || api->version != kKelvoVideoVersion) {
      loaded.why = "the video encoder '" + path + "' is of another version";
      return;
    }
    loaded.api = api;
  });
  return loaded;
}

}  // namespace

std::string video_support_missing(const std::string& format) {
  const Loaded& m = module();
  if (!m.api) return m.why;
  char why[512] = "";
  return m.api->support(format.c_str(), why, sizeof why) == 0 ? std::string() : std::string(why);
}

std::string video_size_problem(int width, int height) {
  // 641x480 fails the parity test; 0x0 passes it and is caught by the lower bound of 2.
  if (width % 2 != 0 || height % 2 != 0 || width < 2 || height < 2)
    return "a video needs an even width and height (yuv420p), not " + std::to_string(width) + "x" +
           std::to_string(height);
  return "";
}

// Owns the module's handle. finish leaves it set, so the destructor closes a finished video and an
// abandoned one alike.
struct VideoWriter::Impl {
  const KelvoVideoModule* api = nullptr;
  void* video = nullptr;
  ~Impl() {
    if (video) api->close(video);
  }
};

VideoWriter::VideoWriter() : m_(std::make_unique<Impl>()) {}
VideoWriter::~VideoWriter() = default;

bool VideoWriter::open(const std::string& path, const VideoSettings& vs, std::string* why) {
  const Loaded& m = module();
  if (!m.api) {
    if (why) *why = m.why;
    return false;
  }
  if (const std::string bad = video_size_problem(vs.width, vs.height); !bad.empty()) {
    if (why) *why = bad;
    return false;
  }
  m_->api = m.api;
  const KelvoVideoSettings s{vs.format.c_str(), vs.width, vs.height, vs.fps, vs.crf, vs.comment.c_str()};
  char text[512] = "";
  m_->video = m.api->open(path.c_str(), &s, text, sizeof text);
  if (!m_->video && why) *why = text;
  return m_->video != nullptr;
}

bool VideoWriter::add_rgb(const unsigned char* rgb, std::string* why) {
  // With no handle the && stops before the module is called, and this preset text becomes the
  // reason.
  char text[512] = "the video is not open";
  if (m_->video && m_->api->add_rgb(m_->video, rgb, text, sizeof text) == 0) return true;
  if (why) *why = text;
  return false;
}

bool VideoWriter::finish(std::string* why) {
  char text[512] = "the video is not open";
  if (m_->video && m_->api->finish(m_->video, text, sizeof text) == 0) return true;
  if (why) *why = text;
  return false;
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
  // The row pointers lead straight into rgb, which must not be resized until the rows are read.
  // Indexed pictures need a buffer of their own first: 640x480 takes 307200 index bytes, then
  // 921600 RGB bytes.
  if (r.rgb() && r.bit_depth() == 8) {
    for (std::size_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<unsigned char*>(&rgb[y * w * 3]);
    if (!r.read_rgb_rows(rows.data(), why)) return false;
  } else if (r.indexed()) {
    std::vector<unsigned char> idx(w * h);
    for (std::size_t y = 0; y < h; ++y) rows[y] = idx.data() + y * w;
    if (!r.read_indexed_rows(rows.data(), why)) return false;
    indices_to_rgb(idx.data(), w * h, r.palette(), reinterpret_cast<unsigned char*>(rgb.data()));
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
                               const std::function<void(int)>& on_frame, const TakeFramePixels& take) {
  const std::string format = movie_format(output);
  // Beside the video, in its folder (its format is named, not guessed).
  const std::string part = output + ".partial";
  // A signal or a failure takes the partial video away.
  struct Registered {
    int slot;
    ~Registered() { release_temporary(slot); }
  } registered{register_temporary(part)};
  // May run while the encoder still has the file open: unlink removes only the name, and the data
  // goes when the file is closed.
  auto failed = [&](const std::string& why) {
    unlink(part.c_str());
    return why;
  };
  // Frames are read (inflated, their colours looked up) a few ahead on
  // threads of their own: the last frames of a render come ready nearly
  // at once, and then only the encoder's own work is left.
  struct Read {
    bool ready = false, ok = false;
    std::string rgb, params, why;
    int w = 0, h = 0;
  };
  // Runs on several threads at once, so ready and take must allow concurrent calls. Pixels from
  // take bring no parameter text: r.params then stays empty, and the video's comment can come only
  // from the argument.
  const auto read_one = [&dir, &ready, &take](int j) {
    Read r;
    r.ready = ready(j);
    if (r.ready && take && take(j, r.rgb, r.w, r.h)) r.ok = true;
    else if (r.ready) r.ok = read_frame_rgb(dir + frame_file_name(j), r.rgb, r.w, r.h, r.params, &r.why);
    return r;
  };
  // Destroying a future from std::async waits for its thread. An early return therefore waits for
  // the reads under way, which use dir, ready and take by reference, and ready has to return for
  // those frames too.
  std::deque<std::future<Read>> ahead;
  int queued = 0;
  const auto queue_up_to = [&](int n) {
    for (; queued < std::min(n, count); ++queued) {
      try {
        ahead.push_back(std::async(std::launch::async, read_one, queued));
      } catch (const std::system_error&) {
        // When no thread can be started, the read runs inside get() on the calling thread.
        ahead.push_back(std::async(std::launch::deferred, read_one, queued));
      }
    }
  };
  std::string why;
  // depth counts the frames queued beyond the one in hand. At 1920x1080 a frame is 6220800 bytes
  // and 64 MiB holds 10, clamped to 4; at 3840x2160 it holds 2.
  int w = 0, h = 0, depth = 1;
  VideoWriter video;
  // Only the first frame is queued until its size gives the depth. With a count of 0 nothing is
  // queued or opened, and finish reports the failure.
  queue_up_to(1);
  for (int j = 0; j < count; ++j) {
    Read r = ahead.front().get();
    ahead.pop_front();
    if (!r.ready) return failed("the video was not finished");
    const std::string name = dir + frame_file_name(j);
    if (!r.ok) return failed("cannot read frame '" + name + "': " + r.why);
    if (j == 0) {
      w = r.w;
      h = r.h;
      // Up to four frames held at once, at most 64 MiB of them.
      depth = static_cast<int>(std::clamp<long long>((64LL << 20) / std::max(1LL, 3LL * w * h), 1, 4));
      VideoSettings vs;
      vs.format = format;
      vs.width = w;
      vs.height = h;
      vs.fps = fps;
      vs.crf = crf;
      vs.comment = comment.empty() ? r.params : comment;
      if (!video.open(part, vs, &why)) return failed("cannot write '" + output + "': " + why);
    } else if (r.w != w || r.h != h) {
      return failed("frame '" + name + "' is " + std::to_string(r.w) + "x" + std::to_string(r.h) + ", the first " +
                    std::to_string(w) + "x" + std::to_string(h));
    }
    queue_up_to(j + 1 + depth);
    if (!video.add_rgb(reinterpret_cast<const unsigned char*>(r.rgb.data()), &why))
      return failed("cannot write '" + output + "': " + why);
    if (on_frame) on_frame(j);
  }
  if (!video.finish(&why)) return failed("cannot write '" + output + "': " + why);
  // The file is complete and closed by now, and lies in the output's folder, so the rename
  // replaces an older video in one step.
  if (std::rename(part.c_str(), output.c_str()) != 0) return failed("cannot write '" + output + "': " + std::strerror(errno));
  return "";
}
