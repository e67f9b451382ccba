/*
 * Reads a process's place in its job from launcher environment variables alone; each count or rank
 * lookup takes the first usable value, else 0.
 */
#include "batch/cluster_launch.h"

#include <cstdlib>
#include <initializer_list>

int launch_env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // The whole text must be digits: "8" gives 8, "4(x2)" the fallback. The upper limit also rejects
  // strtol's overflow result before the cast.
  return end && *end == '\0' && n >= 0 && n < 1 << 20 ? static_cast<int>(n) : fallback;
}

bool launched_by_mpi() {
  // Slurm's own variables don't count here, so cluster_join can refuse multi-task srun steps
  // without MPI.
  return std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMIX_RANK") || std::getenv("PMI_RANK") ||
         std::getenv("PMI_SIZE");
}

int launched_processes() {
  // (SLURM_NTASKS is the allocation's, in a batch script too.)
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_STEP_NUM_TASKS"})
    if (const int n = launch_env_int(name, 0); n > 0) return n;
  return 0;
}

int launched_local_processes() {
  if (const int n = launch_env_int("OMPI_COMM_WORLD_LOCAL_SIZE", 0); n > 0) return n;
  // An srun step on one node has all its tasks there.
  if (launch_env_int("SLURM_STEP_NUM_NODES", 0) == 1) return launch_env_int("SLURM_STEP_NUM_TASKS", 0);
  return 0;
}

int launched_rank() {
  // Rank 0 is a real answer, so unset must read as -1 for the search to go on.
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"})
    if (const int n = launch_env_int(name, -1); n >= 0) return n;
  return 0;
}
