// A build without MPI: every job has one rank, as a process started
// without a launcher.
#include "batch/cluster.h"
#include "batch/cluster_launch.h"

// Answers the cluster calls for a process working alone: joining resets the job and refuses a
// start as several processes, after which agreeing, leaving and stopping exchange nothing, and the
// shared poster and movie renders only return a reason.
bool cluster_join(int&, char**&, ClusterJob& job, std::string& why) {
  job = ClusterJob{};
  // Needed even for one rank: without a thread option, the movie and poster code cuts its PNGs for
  // this count.
  job.rank0_cores = default_thread_count();
  // Each of several processes would write the whole picture.
  if (const int n = launched_processes(); n > 1) {
    why = "this kelvo-render was built without MPI, so its " + std::to_string(n) +
          " processes cannot share a picture: start it as one process";
    return false;
  }
  return true;
}

void cluster_leave() {}

void cluster_ready(ClusterJob&) {}

int cluster_default_threads(ClusterJob&) { return default_thread_count(); }

// The answer is the caller's own ok. The last string stays untouched, so a message put there
// beforehand, as fail() does, survives.
bool cluster_agree(const ClusterJob&, bool ok, const std::string&, std::string&) { return ok; }

void cluster_poster_early(const ClusterJob&, const FractalState&, const Palette&, const PosterConfig&, int,
                          const std::function<std::string(const FractalState&)>&) {}

PosterReport cluster_poster(const ClusterJob&, FractalState&, const Palette&, const PngByteSink*,
                            const PosterConfig&, int, const std::function<std::string(const FractalState&)>&) {
  PosterReport rep;
  // Nothing is rendered or sent to the sink; the other fields keep their defaults.
  rep.why = "this kelvo-render was built without MPI";
  return rep;
}

FrameLoopReport cluster_movie(const ClusterJob&, const Movie&, const std::string&, const std::vector<int>&,
                              const FrameLoopConfig&) {
  FrameLoopReport rep;
  rep.why = "this kelvo-render was built without MPI";
  return rep;
}

void cluster_stop_signals(const ClusterJob&) {}
