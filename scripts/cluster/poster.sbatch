#!/bin/bash
# A PNG poster rendered by the ranks of one MPI job across nodes: one rank
# per node, each on all its node's cores; rank 0 writes the PNG and its
# parameter file in the submit folder (a folder every node can read, as
# it holds any parameter file given). The picture is byte for byte the
# one a single kelvo-render on the first node writes for the same options.
#
#   sbatch --nodes=8 scripts/cluster/poster.sbatch --size 64000x48000 --supersample 3 -o poster.png
#   sbatch --nodes=4 scripts/cluster/poster.sbatch deep.prx --size 40000x30000 -o deep.png
#
# Everything after the script's name goes to kelvo-render. KELVO_RENDER
# names the program (default: kelvo-render on the PATH); KELVO_LAUNCH=mpirun
# starts the ranks with Open MPI's mpirun in the allocation instead of
# srun --mpi=pmix (for a Slurm whose `srun --mpi=list` has no pmix).
#SBATCH --job-name=kelvo-poster
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --output=kelvo-poster-%j.log
set -euo pipefail

render=${KELVO_RENDER:-kelvo-render}

# A launcher's code for a rank it saw killed (128 + the signal; a KILL or a
# node lost, which no rank can catch): said in words, and the job exits
# with 2 as for any other failure.
run() {
  local rc=0
  "$@" || rc=$?
  if [ "$rc" -gt 128 ]; then
    echo "kelvo-render: a rank ended by signal $((rc - 128)); no picture was written" >&2
    rc=2
  fi
  return "$rc"
}

# Each rank renders on the CPUs Slurm gives its task (--cpus-per-task),
# or, without that, on every core of its node shared by its node's ranks.
if [ "${KELVO_LAUNCH:-srun}" = mpirun ]; then
  run mpirun --bind-to none "$render" "$@"
  exit
fi
# A rank that fails ends the step at once, so rank 0 reports and exits.
run srun --mpi=pmix --kill-on-bad-exit=1 ${SLURM_CPUS_PER_TASK:+--cpus-per-task="$SLURM_CPUS_PER_TASK"} \
  "$render" "$@"
