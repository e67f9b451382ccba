// The ranks of one job through MPI. MPI starts on a thread of its own
// while the rank renders its first share; from then on only the main
// thread calls MPI (MPI_THREAD_SERIALIZED). Rank 0 renders its own shares
// on a thread of their own while its main thread deals shares, receives
// the others' and writes them in order.
//
// The work is dealt in shares: whole deflated bands of one poster band,
// cut as the writer of one process cuts that band (for the same threads),
// so that a poster of one band is shared too. Each rank renders and packs
// its shares itself (an indexed share also renders the row above it,
// which the "Up" filter of its first row reads); rank 0 only joins the
// bytes, each poster band as one call of the writer. Rank 0 takes the
// shares in order and every rank keeps at most two packed shares waiting,
// so memory stays that of one process on every rank.
#include <dirent.h>
#include <mpi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/cluster.h"
#include "batch/cluster_launch.h"
#include "panel/core/file_pair.h"

namespace {

constexpr int kTagAsk = 1;   // a rank wants a share: empty
constexpr int kTagDeal = 2;  // rank 0's answer: a Share, row0 = -1 for none
constexpr int kTagShare = 3;  // a packed share: ShareHead, last row, deflated bytes
constexpr int kTagFrameAsk = 4;   // a rank wants a frame: empty
constexpr int kTagFrameDeal = 5;  // rank 0's answer: an int32 file number, -1 for none
constexpr int kTagFrame = 6;      // a rendered frame: FrameHead, then its PNG
constexpr int kMessage = 240;

bool g_joined = false;

// MPI's start, on a thread of its own (cluster_join): MPI_THREAD_SERIALIZED
// lets the main thread make every call once the start is over.
struct MpiStart {
  bool begun = false;  // a shared job: MPI is starting or has started
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = MPI_SUCCESS, provided = 0;
  bool up = false;  // mpi_up has run
  int rank0_cores = 1, local_ranks = 1;
};
// Never destroyed: the starting thread is detached, and may still be
// leaving notify_all when the process ends.
MpiStart& g_start = *new MpiStart;

// Waits for MPI's start and, the first time, learns what only MPI tells.
// A rank whose MPI did not start exits with 2.
bool mpi_up() {
  if (!g_start.begun) return false;
  if (g_start.up) return true;
  {
    std::unique_lock<std::mutex> lock(g_start.mu);
    g_start.cv.wait(lock, [] { return g_start.done; });
  }
  g_start.up = true;
  const char* failed = g_start.rc != MPI_SUCCESS ? "MPI could not start"
                       : g_start.provided < MPI_THREAD_SERIALIZED
                           ? "MPI cannot start on a thread of its own (it offers less than MPI_THREAD_SERIALIZED)"
                           : nullptr;
  if (!failed) {
    g_joined = true;
    // Failures come back as codes: a rank reports them instead of MPI
    // ending every process without a word.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    int rank = -1, ranks = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // The files were opened and the first share chosen by the launcher's word.
    if (rank != launched_rank() || ranks != launched_processes())
      failed = "the launcher's rank numbers are not MPI's: start kelvo-render with mpirun or srun --mpi=pmix";
  }
  if (failed) {
    clean_up_temporaries();
    if (launched_rank() == 0) std::fprintf(stderr, "kelvo-render: %s\n", failed);
    std::exit(2);
  }
  g_start.rank0_cores = default_thread_count();
  MPI_Bcast(&g_start.rank0_cores, 1, MPI_INT, 0, MPI_COMM_WORLD);
  g_start.local_ranks = 1;
  MPI_Comm node;
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node) == MPI_SUCCESS) {
    MPI_Comm_size(node, &g_start.local_ranks);
    MPI_Comm_free(&node);
  }
  return true;
}

void copy_message(char (&to)[kMessage], const std::string& text) {
  const std::size_t n = std::min(text.size(), sizeof to - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// A share of the work: rows [row0, row1) of poster band `band`, whole
// deflated bands of `cut` rows of it (the writer's cut of that band).
struct Share {
  std::int64_t row0 = -1, row1 = -1, cut = 0, band = 0, ends_band = 0;
};

// The shares in order: each poster band cut as the writer cuts it, its
// deflated bands grouped so that the band makes some sixteen shares per
// rank: the last shares dealt are what the other ranks wait for.
class Shares {
 public:
  Shares(const PosterPlan& plan, const PngLayout& layout, int ranks) : plan_(plan), layout_(layout), ranks_(ranks) {}
  bool next(Share& s) {
    if (band_ >= plan_.bands) return false;
    const int r0 = band_ * plan_.band, r1 = std::min(plan_.height, r0 + plan_.band);
    if (j_ == 0) {
      cut_ = png_cut_rows(layout_, r1 - r0);
      count_ = (r1 - r0 + cut_ - 1) / cut_;
      group_ = std::max(1, count_ / (16 * ranks_));
    }
    s.band = band_;
    s.cut = cut_;
    s.row0 = r0 + static_cast<std::int64_t>(j_) * cut_;
    j_ += group_;
    s.row1 = std::min<std::int64_t>(r1, r0 + static_cast<std::int64_t>(j_) * cut_);
    s.ends_band = j_ >= count_;
    if (s.ends_band) {
      ++band_;
      j_ = 0;
    }
    return true;
  }

 private:
  const PosterPlan& plan_;
  const PngLayout& layout_;
  int ranks_;
  int band_ = 0, j_ = 0, cut_ = 1, count_ = 1, group_ = 1;
};

// The k-th share of a plan: before any is dealt, rank k's.
bool nth_share(const PosterPlan& plan, const PngLayout& layout, int ranks, int k, Share& out) {
  Shares shares(plan, layout, ranks);
  for (int i = 0; i <= k; ++i)
    if (!shares.next(out)) return false;
  return true;
}

struct ShareHead {
  std::int64_t row0 = -1;
  std::int32_t ok = 0;
  std::int32_t rows = 0;
  std::uint64_t adler = 1;
  std::uint64_t filtered = 0;
  std::uint64_t data = 0;      // deflated bytes
  std::uint64_t last_row = 0;  // bytes of the last row
  char why[kMessage] = "";
};

void encode(std::int64_t row0, const PackedRows* p, const std::string& why, std::vector<unsigned char>& msg) {
  ShareHead h;
  h.row0 = row0;
  h.ok = p != nullptr;
  if (p) {
    h.rows = p->rows;
    h.adler = p->adler;
    h.filtered = p->filtered;
    h.data = p->data.size();
    h.last_row = p->last_row.size();
  } else {
    copy_message(h.why, why);
  }
  msg.resize(sizeof h + h.last_row + h.data);
  std::memcpy(msg.data(), &h, sizeof h);
  if (p) {
    if (h.last_row) std::memcpy(msg.data() + sizeof h, p->last_row.data(), h.last_row);
    if (h.data) std::memcpy(msg.data() + sizeof h + h.last_row, p->data.data(), h.data);
  }
}

// False when the message is no share's.
bool decode(const std::vector<unsigned char>& msg, int height, ShareHead& h, PackedRows& p) {
  if (msg.size() < sizeof h) return false;
  std::memcpy(&h, msg.data(), sizeof h);
  h.why[kMessage - 1] = '\0';
  if (h.row0 < 0 || h.row0 >= height || msg.size() != sizeof h + h.last_row + h.data) return false;
  if (!h.ok) return true;
  p.rows = h.rows;
  p.last = h.row0 + h.rows == height;
  p.adler = static_cast<unsigned long>(h.adler);
  p.filtered = h.filtered;
  p.last_row.assign(msg.begin() + sizeof h, msg.begin() + static_cast<long>(sizeof h + h.last_row));
  p.data.assign(msg.begin() + static_cast<long>(sizeof h + h.last_row), msg.end());
  return true;
}

PngLayout cut_layout(const PosterPlan& plan, int threads, int cut_threads) {
  PngLayout l = plan.layout;
  l.threads = std::max(1, threads);
  l.cut_threads = cut_threads;
  return l;
}

// Renders and packs shares of a plan. pack() does both at once; render()
// and deflate() let a share deflate on a thread of its own while the next
// one renders on the pool (two buffers, one share deflating at a time).
class SharePacker {
 public:
  using Deflated = std::function<void(const Share&, bool ok, PackedRows& p, std::string& why)>;

  SharePacker(const PosterPlan& plan, const PosterConfig& cfg, int cut_threads)
      : plan_(plan),
        pool_(std::max(1, cfg.threads), cfg.refuse_threads_from),
        rows_(plan, pool_, cfg.vector, plan.band + 1),
        packer_(cut_layout(plan, cfg.threads, cut_threads)) {
    for (Buffer& b : buf_) {
      b.out.resize(static_cast<std::size_t>(plan.band + 1) * plan.rowbytes);
      b.ptrs.resize(static_cast<std::size_t>(plan.band + 1));
    }
    try {
      deflater_ = std::thread([this] { deflate_loop(); });
    } catch (const std::system_error&) {
      // Each share deflates where it was drawn.
    }
  }
  ~SharePacker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (deflater_.joinable()) deflater_.join();
  }

  bool pack(const Share& sh, PackedRows& p, const std::function<void(long long)>& progress, std::string& why) {
    wait_deflated();
    return render(sh, progress, why) && deflate_buffer(buf_[next_], p, why);
  }

  // Draws the share into the buffer that is not deflating.
  bool render(const Share& sh, const std::function<void(long long)>& progress, std::string& why) {
    Buffer& b = buf_[next_];
    const int row0 = static_cast<int>(sh.row0), row1 = static_cast<int>(sh.row1);
    // An indexed share renders the row above it too: its first row's
    // filter reads it.
    b.above = !plan_.truecolour && row0 > 0 ? 1 : 0;
    b.share = sh;
    if (!rows_.render(row0 - b.above, row1, b.out.data(), progress, why)) return false;
    for (int r = 0; r < row1 - row0 + b.above; ++r) b.ptrs[r] = b.out.data() + static_cast<std::size_t>(r) * plan_.rowbytes;
    return true;
  }

  // Deflates the share render() drew last, once the one before it is done;
  // `done` hears the outcome (on the deflating thread when there is one).
  void deflate(Deflated done) {
    Buffer& b = buf_[next_];
    if (!deflater_.joinable()) {
      finish_one(b, done);
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return job_ == nullptr; });
      job_ = &b;
      done_ = std::move(done);
    }
    cv_.notify_all();
    next_ ^= 1;
  }

  // Waits until no share is deflating.
  void wait_deflated() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return job_ == nullptr; });
  }

  bool lanes() const { return rows_.lanes(); }
  int threads() const { return pool_.threads(); }
  int wanted() const { return pool_.wanted(); }

 private:
  struct Buffer {
    std::vector<unsigned char> out;
    std::vector<const unsigned char*> ptrs;
    Share share;
    int above = 0;
  };

  bool deflate_buffer(Buffer& b, PackedRows& p, std::string& why) {
    const int rows = static_cast<int>(b.share.row1 - b.share.row0);
    try {
      return packer_.pack(b.ptrs.data() + b.above, rows, b.above ? b.ptrs[0] : nullptr, b.share.row1 == plan_.height,
                          p, &why, static_cast<int>(b.share.cut));
    } catch (const std::bad_alloc&) {
      why = "not enough memory";
      return false;
    }
  }
  void finish_one(Buffer& b, const Deflated& done) {
    PackedRows p;
    std::string why;
    const bool ok = deflate_buffer(b, p, why);
    done(b.share, ok, p, why);
  }
  void deflate_loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || job_ != nullptr; });
      if (job_ == nullptr) return;
      Buffer* b = job_;
      Deflated done = std::move(done_);
      lock.unlock();
      finish_one(*b, done);
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  const PosterPlan& plan_;
  WorkerPool pool_;
  PosterRows rows_;
  PngRowPacker packer_;
  Buffer buf_[2];
  int next_ = 0;  // the buffer render() draws into
  std::mutex mu_;
  std::condition_variable cv_;
  Buffer* job_ = nullptr;  // deflating
  Deflated done_;
  bool quit_ = false;
  std::thread deflater_;
};

}  // namespace

// The share a rank renders while MPI starts (cluster_poster_early): the
// rank-th of the plan as the launcher numbers the ranks, on threads of
// its own, with no word to the others.
class EarlyShare {
 public:
  EarlyShare(const ClusterJob& job, int cut_threads) : rank_(job.rank), ranks_(job.ranks), cut_threads_(cut_threads) {}
  ~EarlyShare() { finish(); }

  // False when there is no such share, or it cannot start.
  bool start(const FractalState& s, const Palette& pal, const PosterConfig& cfg,
             const std::function<std::string(const FractalState&)>& params_text) {
    planned_ = plan_poster(s, pal, cfg, params_text, plan_, plan_why_);
    if (!planned_ || !nth_share(plan_, cut_layout(plan_, cfg.threads, cut_threads_), ranks_, rank_, share_))
      return false;
    try {
      packer_ = std::make_unique<SharePacker>(plan_, cfg, cut_threads_);
      thread_ = std::thread([this] {
        try {
          ok_ = packer_->pack(share_, p_, nullptr, why_);
        } catch (const std::bad_alloc&) {
          why_ = "not enough memory";
        }
      });
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  // Whether it is this rank's first share of the poster cut for `cut_threads`.
  bool fits(const ClusterJob& job, int cut_threads) const {
    return packer_ && job.rank == rank_ && job.ranks == ranks_ && cut_threads == cut_threads_;
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  // Its packed rows, once rendered; false with the reason if they failed.
  bool take(PackedRows& p, std::string& why) {
    finish();
    if (!ok_) {
      why = why_;
      return false;
    }
    p = std::move(p_);
    return true;
  }
  const PosterPlan& plan() const { return plan_; }
  SharePacker& packer() { return *packer_; }

 private:
  int rank_, ranks_, cut_threads_;
  PosterPlan plan_;
  bool planned_ = false;
  std::string plan_why_;
  Share share_;
  std::unique_ptr<SharePacker> packer_;
  std::thread thread_;
  bool ok_ = false;
  PackedRows p_;
  std::string why_;
};

namespace {

std::unique_ptr<EarlyShare> g_early;  // cluster_poster_early's, until the rank leaves

// Open MPI's blocking calls poll without rest, each taking a core from the
// threads still rendering on its machine: a rank waits by testing and
// sleeping instead.
constexpr auto kNap = std::chrono::microseconds(100);

int wait_resting(MPI_Request& req) {
  for (;;) {
    int done = 0;
    if (const int rc = MPI_Test(&req, &done, MPI_STATUS_IGNORE); rc != MPI_SUCCESS) return rc;
    if (done) return MPI_SUCCESS;
    std::this_thread::sleep_for(kNap);
  }
}

// A free one of two send slots, once one of them has gone out.
int free_slot_resting(MPI_Request (&req)[2]) {
  for (;;) {
    for (int i = 0; i < 2; ++i) {
      int done = 0;
      if (req[i] == MPI_REQUEST_NULL) return i;
      if (MPI_Test(&req[i], &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return -1;
      if (done) return i;
    }
    std::this_thread::sleep_for(kNap);
  }
}

// Rank 0's word to every rank, heard without polling a core away.
void broadcast_resting(std::int32_t& word) {
  MPI_Request req = MPI_REQUEST_NULL;
  if (MPI_Ibcast(&word, 1, MPI_INT32_T, 0, MPI_COMM_WORLD, &req) != MPI_SUCCESS)
    MPI_Bcast(&word, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  else
    wait_resting(req);
}

// Receives and drops one packed share if one came; true when one did.
bool drop_share(std::vector<unsigned char>& msg) {
  int ready = 0;
  MPI_Status st;
  if (MPI_Iprobe(MPI_ANY_SOURCE, kTagShare, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS || !ready) return false;
  int size = 0;
  MPI_Get_count(&st, MPI_BYTE, &size);
  msg.resize(static_cast<std::size_t>(size));
  MPI_Recv(msg.data(), size, MPI_BYTE, st.MPI_SOURCE, kTagShare, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return true;
}

// A rank other than 0: asks for shares until there are none and sends
// each packed; at most two sends wait for rank 0 at a time. Without a
// packer (its set-up failed) every share dealt comes back as that failure.
// `first`: the share that is this rank's before any is dealt, sent
// unasked (`early`: rendered while MPI started, or null).
void serve_shares(SharePacker* packer, const std::string& failure, int height, const Share* first,
                  EarlyShare* early) {
  std::vector<unsigned char> msg[2];
  MPI_Request req[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
  PackedRows p;
  // Sends progress only inside MPI calls: test them while rendering.
  const auto progress = [&](long long) {
    int done = 0;
    MPI_Testall(2, req, &done, MPI_STATUSES_IGNORE);
  };
  // Sends one packed share (or its failure) once a slot is free.
  const auto send = [&](std::int64_t row0, bool ok, PackedRows& rows, const std::string& why) {
    const int slot = free_slot_resting(req);
    if (slot < 0) return false;
    encode(row0, ok ? &rows : nullptr, why, msg[slot]);
    return MPI_Isend(msg[slot].data(), static_cast<int>(msg[slot].size()), MPI_BYTE, 0, kTagShare, MPI_COMM_WORLD,
                     &req[slot]) == MPI_SUCCESS;
  };
  if (first) {
    std::string why = failure;
    bool ok = false;
    if (early) {
      ok = early->take(p, why);
    } else {
      try {
        ok = packer && packer->pack(*first, p, progress, why);
      } catch (const std::bad_alloc&) {
        why = "not enough memory";
      }
    }
    send(first->row0, ok, p, why);
  }
  // A share deflates while the next one renders; deflated shares wait
  // here, in order, for this thread to send them.
  struct Deflated {
    std::int64_t row0;
    bool ok;
    PackedRows rows;
    std::string why;
  };
  std::mutex mu;
  std::deque<Deflated> deflated;
  const auto send_deflated = [&] {
    for (;;) {
      Deflated d;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (deflated.empty()) return;
        d = std::move(deflated.front());
        deflated.pop_front();
      }
      send(d.row0, d.ok, d.rows, d.why);
    }
  };
  for (;;) {
    MPI_Send(nullptr, 0, MPI_BYTE, 0, kTagAsk, MPI_COMM_WORLD);
    Share sh;
    MPI_Request deal = MPI_REQUEST_NULL;
    if (MPI_Irecv(&sh, sizeof sh, MPI_BYTE, 0, kTagDeal, MPI_COMM_WORLD, &deal) != MPI_SUCCESS ||
        wait_resting(deal) != MPI_SUCCESS)
      break;
    if (sh.row0 < 0 || sh.row0 >= sh.row1 || sh.row1 > height || sh.cut < 1) break;
    std::string why = failure;
    bool drawn = false;
    try {
      drawn = packer && packer->render(sh, progress, why);
    } catch (const std::bad_alloc&) {
      why = "not enough memory";
    }
    if (drawn)
      packer->deflate([&](const Share& done, bool ok, PackedRows& rows, std::string& failed) {
        std::lock_guard<std::mutex> lock(mu);
        deflated.push_back({done.row0, ok, std::move(rows), failed});
      });
    else if (packer)
      packer->wait_deflated();
    // The share before this one has deflated by now.
    send_deflated();
    if (!drawn) {
      PackedRows none;
      send(sh.row0, false, none, why);
    }
  }
  if (packer) packer->wait_deflated();
  send_deflated();
  for (MPI_Request& r : req) wait_resting(r);
}

// Rank 0: answers every other rank's next question with "no share" and
// drops the shares they still send, until each has heard it.
void release_ranks(int asking_ranks, std::vector<unsigned char>& msg) {
  while (asking_ranks > 0) {
    int ready = 0;
    MPI_Status st;
    if (MPI_Iprobe(MPI_ANY_SOURCE, kTagAsk, MPI_COMM_WORLD, &ready, &st) == MPI_SUCCESS && ready) {
      MPI_Recv(nullptr, 0, MPI_BYTE, st.MPI_SOURCE, kTagAsk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      const Share none;
      MPI_Send(&none, sizeof none, MPI_BYTE, st.MPI_SOURCE, kTagDeal, MPI_COMM_WORLD);
      --asking_ranks;
    } else if (!drop_share(msg)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

// Rank 0's side: deals the shares, renders some on its own thread, writes
// every poster band in order as one call of the writer.
class Dealer {
 public:
  // The first share of each rank is its own before any is dealt (the
  // k-th share rank k's): each starts on it without asking.
  Dealer(const ClusterJob& job, const PosterPlan& plan, const PngLayout& layout)
      : job_(job), plan_(plan), shares_(plan, layout, job.ranks) {
    for (int k = 0; k < job.ranks; ++k) {
      Share sh;
      if (!shares_.next(sh)) break;
      dealt_.push_back({sh, k});
      if (k == 0) {
        own_first_ = sh;
        has_own_first_ = true;
      }
    }
  }

  // The next share for `rank`; false when there is none.
  bool deal(int rank, Share& sh) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_ || !shares_.next(sh)) return false;
    dealt_.push_back({sh, rank});
    return true;
  }

  // Rank 0's own shares, on a thread of their own (`early`: its first,
  // rendered while MPI started, or null).
  void render_own(SharePacker& packer, EarlyShare* early) {
    render_first(packer, early);
    render_more(packer);
  }
  void render_first(SharePacker& packer, EarlyShare* early) {
    if (has_own_first_) {
      Own r;
      if (early) {
        r.ok = early->take(r.p, r.why);
      } else {
        try {
          r.ok = packer.pack(own_first_, r.p, nullptr, r.why);
        } catch (const std::bad_alloc&) {
          r.why = "not enough memory";
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        own_.emplace(own_first_.row0, std::move(r));
      }
      cv_.notify_all();
    }
  }
  void render_more(SharePacker& packer) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || own_.size() < 2; });
      }
      Share sh;
      if (!deal(0, sh)) break;
      // Drawn here, deflated on the packer's thread while the next renders.
      Own r;
      bool drawn = false;
      try {
        drawn = packer.render(sh, nullptr, r.why);
      } catch (const std::bad_alloc&) {
        r.why = "not enough memory";
      }
      if (drawn) {
        packer.deflate([this](const Share& done, bool ok, PackedRows& rows, std::string& why) {
          Own d;
          d.ok = ok;
          d.p = std::move(rows);
          d.why = why;
          put_own(done.row0, std::move(d));
        });
      } else {
        packer.wait_deflated();
        put_own(sh.row0, std::move(r));
      }
    }
    packer.wait_deflated();
  }

  // The main thread: answers the other ranks and writes every band in
  // order. False with the reason on the first failure, once every other
  // rank has been told to stop.
  bool run(PngWriter& png, const PosterConfig& cfg, std::string& why) {
    int asking_ranks = job_.ranks - 1;
    int written = 0;  // rows
    long long done = 0;
    std::vector<unsigned char> msg;
    std::vector<PackedRows> pieces;  // of the band being gathered
    pieces.reserve(8);
    while (written < plan_.height && why.empty()) {
      bool busy = answer(asking_ranks);
      Dealt next{};
      bool have = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!dealt_.empty()) {
          next = dealt_.front();
          have = true;
        }
      }
      bool got = false;
      PackedRows p;
      if (have && next.rank == 0) {
        std::unique_lock<std::mutex> lock(mu_);
        auto it = own_.find(next.share.row0);
        if (it != own_.end()) {
          Own mine = std::move(it->second);
          own_.erase(it);
          lock.unlock();
          cv_.notify_all();
          if (!mine.ok) why = "rank 0: " + mine.why;
          p = std::move(mine.p);
          got = true;
        }
      } else if (have) {
        int ready = 0;
        MPI_Status st;
        if (MPI_Iprobe(next.rank, kTagShare, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS) {
          why = "the connection to rank " + std::to_string(next.rank) + " failed";
        } else if (ready) {
          int size = 0;
          MPI_Get_count(&st, MPI_BYTE, &size);
          msg.resize(static_cast<std::size_t>(size));
          ShareHead h;
          if (MPI_Recv(msg.data(), size, MPI_BYTE, next.rank, kTagShare, MPI_COMM_WORLD, MPI_STATUS_IGNORE) !=
                  MPI_SUCCESS ||
              !decode(msg, plan_.height, h, p) || h.row0 != next.share.row0)
            why = "rank " + std::to_string(next.rank) + " sent rows out of order";
          else if (!h.ok)
            why = "rank " + std::to_string(next.rank) + ": " + h.why;
          got = true;
        }
      }
      if (got && why.empty()) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          dealt_.pop_front();
        }
        const int rows = static_cast<int>(next.share.row1 - next.share.row0);
        pieces.push_back(std::move(p));
        if (next.share.ends_band) {
          if (!png.write_packed(pieces.data(), static_cast<int>(pieces.size()), &why)) break;
          pieces.clear();
        }
        written += rows;
        done += static_cast<long long>(rows) * plan_.n * plan_.cols;
        if (cfg.on_progress) cfg.on_progress(done, plan_.total);
        busy = true;
      }
      if (!busy) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::microseconds(200));
      }
    }
    stop();
    // Every other rank hears "no more shares" before the job ends.
    release_ranks(asking_ranks, msg);
    return why.empty();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

 private:
  struct Own {
    bool ok = false;
    PackedRows p;
    std::string why;
  };
  struct Dealt {
    Share share;
    int rank;
  };

  void put_own(std::int64_t row0, Own r) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      own_.emplace(row0, std::move(r));
    }
    cv_.notify_all();
  }

  // Answers the ranks asking for a share; true when any asked.
  bool answer(int& asking_ranks) {
    bool any = false;
    for (;;) {
      int ready = 0;
      MPI_Status st;
      if (MPI_Iprobe(MPI_ANY_SOURCE, kTagAsk, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS || !ready) return any;
      MPI_Recv(nullptr, 0, MPI_BYTE, st.MPI_SOURCE, kTagAsk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      Share sh;
      if (!deal(st.MPI_SOURCE, sh)) {
        sh = Share{};
        --asking_ranks;
      }
      MPI_Send(&sh, sizeof sh, MPI_BYTE, st.MPI_SOURCE, kTagDeal, MPI_COMM_WORLD);
      any = true;
    }
  }

  const ClusterJob& job_;
  const PosterPlan& plan_;
  std::mutex mu_;
  std::condition_variable cv_;
  Shares shares_;
  std::deque<Dealt> dealt_;  // dealt, not yet written, in order
  bool stop_ = false;
  std::map<std::int64_t, Own> own_;  // rank 0's packed shares not yet written, by first row
  Share own_first_;
  bool has_own_first_ = false;
};

volatile sig_atomic_t g_stop_rank = 0;
volatile sig_atomic_t g_stop_movie = 0;  // the job shares a movie's frames

extern "C" void on_stop_signal(int) {
  clean_up_temporaries();
  if (g_stop_rank == 0) {
    static const char picture[] =
        "\nkelvo-render: the job was stopped before the picture was complete (a rank ended, or the job was "
        "cancelled); no picture was written\n";
    static const char movie[] =
        "\nkelvo-render: the job was stopped before the movie was complete (a rank ended, or the job was "
        "cancelled); the finished frames are kept, and the same command renders the others\n";
    if (g_stop_movie)
      (void)!write(STDERR_FILENO, movie, sizeof movie - 1);
    else
      (void)!write(STDERR_FILENO, picture, sizeof picture - 1);
  }
  _exit(2);
}

// A rank's frames: rendered one at a time on all its threads, or, small,
// side by side on one thread each, as one process renders them; the first
// always alone on every thread (it makes the rank's reference orbit).
class FrameWorkers {
 public:
  struct Done {
    int file = -1;
    bool ok = false;
    std::string png, why;
  };

  FrameWorkers(const Movie& movie, const FrameLoopConfig& cfg) : movie_(movie), base_(frame_poster_config(cfg)) {
    threads_ = std::max(1, cfg.threads);
    const int n = std::max(1, cfg.supersample);
    const long long samples = static_cast<long long>(movie.width) * movie.height * n * n;
    slots_ = threads_ > 1 && samples <= cfg.small_frame_samples ? threads_ : 1;
    int started = 0;
    for (int i = 0; i < slots_; ++i, ++started) {
      try {
        pool_.emplace_back([this, i] { work(i); });
      } catch (const std::system_error&) {
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    started_ = started;
  }
  ~FrameWorkers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : pool_) t.join();
  }
  bool started() {
    std::lock_guard<std::mutex> lock(mu_);
    return started_ > 0;
  }
  // Frames it may take now: one per slot, none waiting (a frame held
  // back here at the end would leave another rank idle for its time).
  int room() {
    std::lock_guard<std::mutex> lock(mu_);
    const int cap = first_done_ ? started_ : std::min(started_, 1);
    return cap - held_;
  }
  void add(int file) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(file);
      ++held_;
    }
    cv_.notify_all();
  }
  bool take(Done& d) {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.empty()) return false;
    d = std::move(done_.front());
    done_.pop_front();
    --held_;
    return true;
  }
  int held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  // Waits for a frame to finish, at most `us` microseconds.
  void wait(int us) {
    std::unique_lock<std::mutex> lock(mu_);
    if (done_.empty()) done_cv_.wait_for(lock, std::chrono::microseconds(us));
  }

 private:
  void work(int slot) {
    for (;;) {
      int file = -1;
      bool alone = false;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || (!queue_.empty() && (slot == 0 || first_done_)); });
        if (stop_) return;
        file = queue_.front();
        queue_.pop_front();
        alone = !first_done_;
      }
      PosterConfig pc = base_;
      pc.threads = alone || slots_ == 1 ? threads_ : 1;
      Done d;
      d.file = file;
      try {
        d.ok = render_frame_png(movie_, file, pc, d.png, d.why);
      } catch (const std::bad_alloc&) {
        d.why = "not enough memory";
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        done_.push_back(std::move(d));
        first_done_ = true;
      }
      cv_.notify_all();
      done_cv_.notify_all();
    }
  }

  const Movie& movie_;
  const PosterConfig base_;
  int threads_ = 1, slots_ = 1, started_ = 0;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::deque<int> queue_;
  std::deque<Done> done_;
  int held_ = 0;
  bool first_done_ = false, stop_ = false;
  std::vector<std::thread> pool_;
};

struct FrameHead {
  std::int32_t file = -1;
  std::int32_t ok = 0;
  std::uint64_t bytes = 0;
  char why[kMessage] = "";
};

// A rank other than 0: asks for frames while it has room, renders them and
// sends each to rank 0; at most two sends wait at a time.
bool serve_frames(const Movie& movie, const FrameLoopConfig& cfg) {
  FrameWorkers workers(movie, cfg);
  struct Sending {
    std::vector<unsigned char> msg;
    MPI_Request req = MPI_REQUEST_NULL;
  };
  std::deque<Sending> sending;
  bool asked = false, no_more = false;
  std::int32_t dealt = -1;
  MPI_Request deal = MPI_REQUEST_NULL;
  for (;;) {
    if (!no_more && !asked && workers.room() > 0 && sending.size() < 2) {
      if (MPI_Send(nullptr, 0, MPI_BYTE, 0, kTagFrameAsk, MPI_COMM_WORLD) != MPI_SUCCESS ||
          MPI_Irecv(&dealt, 1, MPI_INT32_T, 0, kTagFrameDeal, MPI_COMM_WORLD, &deal) != MPI_SUCCESS)
        return false;
      asked = true;
    }
    if (asked) {
      int got = 0;
      if (MPI_Test(&deal, &got, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
      if (got) {
        asked = false;
        if (dealt < 0 || dealt >= movie.settings.frames) no_more = true;
        else if (workers.started()) workers.add(dealt);
        else {
          // No thread to render on: the frame comes back as that failure.
          FrameWorkers::Done d;
          d.file = dealt;
          d.why = "cannot start a thread";
          FrameHead h;
          h.file = d.file;
          copy_message(h.why, d.why);
          Sending s;
          s.msg.resize(sizeof h);
          std::memcpy(s.msg.data(), &h, sizeof h);
          sending.push_back(std::move(s));
          MPI_Isend(sending.back().msg.data(), static_cast<int>(sending.back().msg.size()), MPI_BYTE, 0, kTagFrame,
                    MPI_COMM_WORLD, &sending.back().req);
        }
      }
    }
    FrameWorkers::Done d;
    while (workers.take(d)) {
      FrameHead h;
      h.file = d.file;
      h.ok = d.ok;
      h.bytes = d.ok ? d.png.size() : 0;
      if (!d.ok) copy_message(h.why, d.why);
      Sending s;
      s.msg.resize(sizeof h + h.bytes);
      std::memcpy(s.msg.data(), &h, sizeof h);
      if (h.bytes) std::memcpy(s.msg.data() + sizeof h, d.png.data(), h.bytes);
      sending.push_back(std::move(s));
      if (MPI_Isend(sending.back().msg.data(), static_cast<int>(sending.back().msg.size()), MPI_BYTE, 0, kTagFrame,
                    MPI_COMM_WORLD, &sending.back().req) != MPI_SUCCESS)
        return false;
    }
    while (!sending.empty()) {
      int sent = 0;
      if (MPI_Test(&sending.front().req, &sent, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
      if (!sent) break;
      sending.pop_front();
    }
    if (no_more && workers.held() == 0 && sending.empty()) return true;
    workers.wait(sending.empty() && !asked ? 2000 : 200);
  }
}

// Rank 0: deals the frames, renders some itself, writes every frame that
// comes, until each rank has heard "no more" and sent what it was dealt.
FrameLoopReport deal_frames(const ClusterJob& job, const Movie& movie, const std::string& dir,
                            const std::vector<int>& files, const FrameLoopConfig& cfg) {
  FrameLoopReport rep;
  FramePlan plan = plan_frame_files(movie, dir, files, cfg.supersample >= 1, job.ranks);
  rep.kept = static_cast<int>(plan.kept.size());
  const int total = static_cast<int>(files.size());
  int done = rep.kept;
  if (cfg.on_progress) cfg.on_progress(done, total, 0.0);
  if (cfg.on_file_ready)
    for (int j : plan.kept) cfg.on_file_ready(j);
  FrameWorkers own(movie, cfg);
  std::size_t next = 0;
  int asking = job.ranks - 1;  // ranks not yet told "no more"
  int away = 0;                // frames dealt to other ranks, not yet back
  bool first = true;
  std::string why;
  auto deal = [&](int& file) {
    if (!why.empty() || next >= plan.todo.size()) return false;
    file = plan.todo[next++].second;
    return true;
  };
  auto put = [&](int file, bool ok, const std::string& png, const std::string& failure, int rank) {
    if (!why.empty()) return;  // after a failure frames are dropped
    if (!ok) {
      why = "rank " + std::to_string(rank) + ": cannot render '" + dir + frame_file_name(file) + "': " + failure;
      return;
    }
    if (first && cfg.before_first_file) {
      const std::string refused = cfg.before_first_file();
      first = false;
      if (!refused.empty()) {
        why = refused;
        return;
      }
    }
    first = false;
    const PairResult r = write_file_pair(dir + frame_file_name(file),
                                         [&png](PairSink& sink) { sink.write(png.data(), png.size()); }, "", "");
    if (!r.ok) {
      why = r.message();
      return;
    }
    ++done;
    ++rep.rendered;
    if (cfg.on_file_ready) cfg.on_file_ready(file);
    if (cfg.on_progress) cfg.on_progress(done, total, 0.0);
  };
  std::vector<unsigned char> msg;
  for (;;) {
    bool busy = false;
    // The other ranks' questions.
    for (;;) {
      int ready = 0;
      MPI_Status st;
      if (MPI_Iprobe(MPI_ANY_SOURCE, kTagFrameAsk, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS || !ready) break;
      MPI_Recv(nullptr, 0, MPI_BYTE, st.MPI_SOURCE, kTagFrameAsk, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      std::int32_t file = -1;
      int f = -1;
      if (deal(f)) {
        file = f;
        ++away;
      } else {
        --asking;
      }
      MPI_Send(&file, 1, MPI_INT32_T, st.MPI_SOURCE, kTagFrameDeal, MPI_COMM_WORLD);
      busy = true;
    }
    // Their frames.
    for (;;) {
      int ready = 0;
      MPI_Status st;
      if (MPI_Iprobe(MPI_ANY_SOURCE, kTagFrame, MPI_COMM_WORLD, &ready, &st) != MPI_SUCCESS || !ready) break;
      int size = 0;
      MPI_Get_count(&st, MPI_BYTE, &size);
      msg.resize(static_cast<std::size_t>(size));
      MPI_Recv(msg.data(), size, MPI_BYTE, st.MPI_SOURCE, kTagFrame, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      --away;
      FrameHead h;
      if (msg.size() < sizeof h) {
        if (why.empty()) why = "rank " + std::to_string(st.MPI_SOURCE) + " sent a broken frame";
        continue;
      }
      std::memcpy(&h, msg.data(), sizeof h);
      h.why[kMessage - 1] = '\0';
      if (h.file < 0 || h.file >= movie.settings.frames || msg.size() != sizeof h + h.bytes) {
        if (why.empty()) why = "rank " + std::to_string(st.MPI_SOURCE) + " sent a broken frame";
        continue;
      }
      const std::string png(reinterpret_cast<const char*>(msg.data()) + sizeof h, h.bytes);
      put(h.file, h.ok != 0, png, h.why, st.MPI_SOURCE);
      busy = true;
    }
    // Its own.
    FrameWorkers::Done d;
    while (own.take(d)) {
      put(d.file, d.ok, d.png, d.why, 0);
      busy = true;
    }
    int file = -1;
    while (own.started() && own.room() > 0 && deal(file)) own.add(file);
    if (asking == 0 && away == 0 && own.held() == 0 && (next >= plan.todo.size() || !why.empty())) break;
    if (!own.started() && job.ranks == 1 && next < plan.todo.size() && why.empty()) why = "cannot start a thread";
    if (!busy) own.wait(200);
  }
  if (!why.empty()) {
    rep.why = why;
    return rep;
  }
  rep.ok = true;
  return rep;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

bool cluster_join(int&, char**&, ClusterJob& job, std::string& why) {
  job = ClusterJob{};
  job.rank0_cores = default_thread_count();
  if (!launched_by_mpi()) {
    // srun without an MPI plugin starts every task as a job of its own.
    const int tasks = launch_env_int("SLURM_STEP_NUM_TASKS", 1);
    if (tasks > 1) {
      why = "started by srun as one of " + std::to_string(tasks) +
            " tasks without MPI: start it with srun --mpi=pmix (or mpirun) to share the picture, or as one task";
      return false;
    }
    return true;
  }
  // A job of one rank is a process alone: MPI's start (a good part of a
  // second) would buy nothing.
  if (launched_processes() == 1) return true;
  job.rank = launched_rank();
  job.ranks = launched_processes();
  job.local_ranks = launched_local_processes();
  // The topology library behind MPI asks an X server for GPUs when
  // DISPLAY is set; a rank needs none, and a display that goes away
  // would end it.
  setenv("HWLOC_COMPONENTS", "-gl", 0);
  // Ranks exchange a few large messages (packed bands, frames): Open MPI's
  // ob1 layer carries them as well as UCX does, and starts in a fraction
  // of the 0.2 s UCX takes to probe the machine's devices. A layer the
  // user names (mpirun --mca pml ..., OMPI_MCA_pml) is kept.
  setenv("OMPI_MCA_pml", "ob1", 0);
  // (No setenv from here on: MPI reads the environment on its thread.)
  g_start.begun = true;
  try {
    std::thread([] {
      int provided = 0;
      const int rc = MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided);
      std::lock_guard<std::mutex> lock(g_start.mu);
      g_start.rc = rc;
      g_start.provided = provided;
      g_start.done = true;
      g_start.cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    int provided = 0;
    g_start.rc = MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided);
    g_start.provided = MPI_THREAD_SERIALIZED;  // started on the thread that makes every call
    g_start.done = true;
  }
  return true;
}

void cluster_ready(ClusterJob& job) {
  if (!job.shared() || !mpi_up()) return;
  job.rank0_cores = g_start.rank0_cores;
  job.local_ranks = g_start.local_ranks;
}

namespace {

// MPI_Finalize ends with small messages to the launcher's PMIx server over
// a TCP socket of this host, some without an answer: under Nagle's rule
// the next one waits for the server's delayed acknowledgement (40 ms on
// Linux). Every TCP socket of the process is MPI's; sending without delay
// changes nothing of what is sent.
void send_mpi_sockets_without_delay() {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  const int own = dirfd(fds);
  while (const dirent* e = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    int type = 0, protocol = 0;
    socklen_t n = sizeof type, m = sizeof protocol;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM ||
        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PROTOCOL, &protocol, &m) != 0 || protocol != IPPROTO_TCP)
      continue;
    const int one = 1;
    setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  closedir(fds);
}

}  // namespace

void cluster_leave() {
  // Its threads end before the process does.
  g_early.reset();
  // The outcome is told: a launcher that now stops the other ranks (one
  // of them failed) stops this one without another word.
  g_stop_rank = -1;
  if (!g_start.begun || !mpi_up() || !g_joined) return;
  g_joined = false;
  send_mpi_sockets_without_delay();
  MPI_Finalize();
}

int cluster_default_threads(ClusterJob& job) {
  if (const int cpus = launch_env_int("SLURM_CPUS_PER_TASK", 0); cpus > 0) return std::min(cpus, kMaxThreads);
  // A rank the launcher bound to some cores renders on those; a rank free
  // to run anywhere shares the machine with the others on its node.
  const int mine = default_thread_count();
  if (static_cast<unsigned>(mine) < std::thread::hardware_concurrency()) return mine;
  if (job.local_ranks < 1) cluster_ready(job);
  return std::max(1, mine / std::max(1, job.local_ranks));
}

bool cluster_agree(const ClusterJob& job, bool ok, const std::string& fingerprint, std::string& why) {
  if (!job.shared()) return ok;
  mpi_up();
  struct Word {
    std::uint64_t print = 0;
    std::int32_t ok = 0;
    char why[kMessage] = "";
  } mine;
  mine.print = fnv1a(fingerprint);
  mine.ok = ok;
  if (!ok) copy_message(mine.why, why);
  std::vector<Word> all(job.rank == 0 ? static_cast<std::size_t>(job.ranks) : 1);
  MPI_Gather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, 0, MPI_COMM_WORLD);
  std::int32_t go = 1;
  std::string verdict;
  if (job.rank == 0) {
    if (!ok) {
      verdict = why;
    } else {
      for (int r = 1; r < job.ranks && verdict.empty(); ++r) {
        all[r].why[kMessage - 1] = '\0';
        if (!all[r].ok)
          verdict = "rank " + std::to_string(r) + ": " + all[r].why;
        else if (all[r].print != mine.print)
          verdict = "rank " + std::to_string(r) +
                    " would render another picture than rank 0: give every rank the same command and the same "
                    "parameter file";
      }
    }
    go = verdict.empty();
  }
  MPI_Bcast(&go, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  why = verdict;
  return go != 0;
}

void cluster_poster_early(const ClusterJob& job, const FractalState& s, const Palette& pal, const PosterConfig& cfg,
                          int cut_threads, const std::function<std::string(const FractalState&)>& params_text) {
  if (!job.shared() || g_early) return;
  try {
    g_early = std::make_unique<EarlyShare>(job, cut_threads);
    if (!g_early->start(s, pal, cfg, params_text)) g_early.reset();
  } catch (const std::bad_alloc&) {
    g_early.reset();
  }
}

PosterReport cluster_poster(const ClusterJob& job, FractalState& s, const Palette& pal, const PngByteSink* sink,
                            const PosterConfig& cfg, int cut_threads,
                            const std::function<std::string(const FractalState&)>& params_text) {
  mpi_up();
  EarlyShare* early = g_early.get();
  PosterReport rep;
  // A share rendered for another cut is of no use here.
  if (early && !early->fits(job, cut_threads)) {
    early->finish();
    early = nullptr;
  }
  PosterPlan own_plan;
  // Every rank plans alike (cluster_agree checked that they start alike).
  const bool planned = early || plan_poster(s, pal, cfg, params_text, own_plan, rep.why);
  const PosterPlan& plan = early ? early->plan() : own_plan;
  const PngLayout layout = cut_layout(plan, cfg.threads, cut_threads);
  std::int32_t ok = 0;
  if (job.rank != 0) {
    std::unique_ptr<SharePacker> own;
    SharePacker* packer = early ? &early->packer() : nullptr;
    try {
      if (planned && !packer) packer = (own = std::make_unique<SharePacker>(plan, cfg, cut_threads)).get();
    } catch (const std::bad_alloc&) {
      rep.why = "not enough memory";
    }
    Share first;
    const bool has_first = planned && nth_share(plan, layout, job.ranks, job.rank, first);
    serve_shares(packer, rep.why, packer ? plan.height : 1 << 30, has_first ? &first : nullptr, early);
  } else {
    PngWriter png;
    if (planned && png.open(*sink, layout, &rep.why)) {
      Dealer dealer(job, plan, layout);
      std::unique_ptr<SharePacker> made;
      SharePacker& own = early ? early->packer() : *(made = std::make_unique<SharePacker>(plan, cfg, cut_threads));
      std::thread mine;
      try {
        mine = std::thread([&] { dealer.render_own(own, early); });
      } catch (const std::system_error&) {
        // Its first share here; the other ranks render every other one.
        dealer.render_first(own, early);
      }
      const bool written = dealer.run(png, cfg, rep.why);
      dealer.stop();
      if (mine.joinable()) mine.join();
      if (written && png.finish(&rep.why)) {
        ok = 1;
        rep.ok = true;
        rep.samples = plan.total;
        rep.band_rows = plan.band;
        rep.lanes = own.lanes();
        rep.workers = own.threads();
        rep.workers_wanted = own.wanted();
        s = plan.after;
      }
    } else {
      std::vector<unsigned char> msg;
      release_ranks(job.ranks - 1, msg);
    }
  }
  broadcast_resting(ok);
  if (job.rank != 0) rep.ok = ok != 0;
  return rep;
}

FrameLoopReport cluster_movie(const ClusterJob& job, const Movie& movie, const std::string& dir,
                              const std::vector<int>& files, const FrameLoopConfig& cfg) {
  mpi_up();
  g_stop_movie = 1;
  FrameLoopReport rep;
  std::int32_t ok = 0;
  if (job.rank != 0) {
    if (!serve_frames(movie, cfg)) rep.why = "the connection to rank 0 failed";
  } else {
    rep = deal_frames(job, movie, dir, files, cfg);
    ok = rep.ok;
  }
  broadcast_resting(ok);
  if (job.rank != 0) rep.ok = ok != 0;
  return rep;
}

void cluster_stop_signals(const ClusterJob& job) {
  g_stop_rank = job.rank;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}
