// One kelvo-render job over several processes. Started by a launcher
// (mpirun, or srun in a Slurm allocation) as R ranks of one MPI job, every
// rank reads the same command, the ranks share a PNG poster in shares of
// its deflated bands (dealt to them as they ask for work) and rank 0 alone
// writes the files, byte for byte the ones one process writes. A movie's
// frames are shared the same way, whole frames dealt as the ranks ask.
// Started without a launcher, as one rank, or built without MPI
// (cluster_solo.cpp), a job has one rank and nothing changes.
#pragma once

#include <functional>
#include <string>

#include "batch/movie.h"
#include "batch/poster.h"

struct ClusterJob {
  int rank = 0, ranks = 1;
  // Known once cluster_ready has returned (till then: this process's own
  // cores, and what the launcher says, 0 when it says nothing).
  int rank0_cores = 1;  // the threads one process started on rank 0's machine renders with by default
  int local_ranks = 1;  // ranks on this rank's machine, this one included
  bool shared() const { return ranks > 1; }
};

// Joins the job's other ranks when a launcher started this process as one
// of several (its rank and their number as the launcher says). False with
// the reason when it cannot (srun tasks started without MPI would each
// write the whole picture). MPI starts on a thread of its own meanwhile:
// the process reads its command and renders its first share.
bool cluster_join(int& argc, char**& argv, ClusterJob& job, std::string& why);

// Waits until MPI has started and fills in what only it tells (rank 0's
// cores, the ranks on this machine). Every call below that talks to the
// other ranks waits so too. A rank whose MPI cannot start exits with 2.
void cluster_ready(ClusterJob& job);
// Leaves the job; every way out of a shared job passes here once.
void cluster_leave();

// The threads a rank renders with when --threads is not given: its share
// of its machine's cores (the Slurm task's CPUs when Slurm says).
int cluster_default_threads(ClusterJob& job);

// Every rank calls this once, when its set-up is done (ok) or has failed
// (ok false, `why` its message), with the fingerprint of the picture it
// would render. True when every rank set up the same picture; otherwise
// false, and `why` holds the message for rank 0 to print (the other ranks
// get an empty one and stay silent).
bool cluster_agree(const ClusterJob& job, bool ok, const std::string& fingerprint, std::string& why);

// The poster shared by the ranks: every rank calls it with the same state
// and configuration (cfg.threads: its own threads; cut_threads: the threads
// the PNG's bands are cut for, the same on every rank); rank 0 passes the
// sink the PNG goes to, the others nullptr. On rank 0 the report is the
// poster's and `s` is left as one process leaves it; on the others ok says
// whether the whole job succeeded.
// The share that cluster_poster_early started is used when its cut is the
// poster's.
PosterReport cluster_poster(const ClusterJob& job, FractalState& s, const Palette& pal, const PngByteSink* sink,
                            const PosterConfig& cfg, int cut_threads,
                            const std::function<std::string(const FractalState&)>& params_text);

// Starts rendering, without waiting for MPI, the share of the poster that
// is this rank's before any is dealt (the rank-th), on cfg.threads threads
// of its own; called with cluster_poster's arguments, cut_threads as rank
// 0 will most likely say (this process's cores when not given).
void cluster_poster_early(const ClusterJob& job, const FractalState& s, const Palette& pal, const PosterConfig& cfg,
                          int cut_threads, const std::function<std::string(const FractalState&)>& params_text);

// The movie shared by the ranks: every rank calls it with the same movie and
// configuration (cfg.threads: its own threads; cfg.cut_threads the same on
// every rank). Rank 0 passes the folder and the files to make; it finds the
// files already complete, deals the others to the ranks (itself included)
// as they ask, the deepest first, and writes each frame as it comes, so the
// folder is the one one process makes. Each rank renders a frame on all its
// threads, or small frames side by side, one thread each, as one process
// does. cfg's callbacks are rank 0's (before_first_file before the first
// file it writes). On the other ranks the report's ok says whether the
// whole job succeeded.
FrameLoopReport cluster_movie(const ClusterJob& job, const Movie& movie, const std::string& dir,
                              const std::vector<int>& files, const FrameLoopConfig& cfg);

// Replaces the handlers of the signals a launcher stops a job with (TERM,
// INT, HUP): the temporary files go, rank 0 says that the job was stopped
// before the picture was complete, and the rank exits with 2.
void cluster_stop_signals(const ClusterJob& job);
