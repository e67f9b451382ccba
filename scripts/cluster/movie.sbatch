#!/bin/bash
# A zoom movie rendered by a Slurm job array, without MPI: array task I of N
# renders one frame of every N (kelvo-render --part I/N: the I-th of each
# run of N files, from the back in odd runs) into the frame folder, and a job that waits for the whole
# array (afterok) then encodes the video. The video is byte for byte the one
# a single `kelvo-render ARGS` writes.
#
#   sbatch --array=0-15 scripts/cluster/movie.sbatch view.prx --movie 3600 --size 1920x1080 -o zoom.mp4
#   sbatch --array=0-15 --exclusive scripts/cluster/movie.sbatch view.prx --movie 3600 -o frames/
#
# Everything after the script's name goes to kelvo-render; the submit folder
# must be one every node can read and write (it holds the frames). With
# -o NAME.mp4 (.mkv, .webm) the frames go to NAME.mp4.frames/ and stay there
# once the video is made; with -o DIR/ they go to DIR/ and no video is made.
#
# A task lost (its node failed, it was cancelled): the encode job is then
# dropped by Slurm. Run the task again alone, naming the array's size; it
# renders only its missing frames and submits the encode again:
#
#   sbatch --array=5 --export=ALL,KELVO_PARTS=16 scripts/cluster/movie.sbatch view.prx --movie 3600 ... -o zoom.mp4
#
# Each task renders on the CPUs Slurm gives it (--cpus-per-task), or on its
# whole node with --exclusive. KELVO_RENDER names the program (default:
# kelvo-render on the PATH).
#SBATCH --job-name=kelvo-movie
#SBATCH --nodes=1
#SBATCH --ntasks=1
#SBATCH --output=kelvo-movie-%A_%a.log
set -euo pipefail

render=${KELVO_RENDER:-kelvo-render}

# The output kelvo-render is given (-o X, --output X or --output=X).
out=
prev=
for a in "$@"; do
  case $prev in -o | --output) out=$a ;; esac
  case $a in --output=*) out=${a#--output=} ;; esac
  prev=$a
done
case $out in
  */) video= ;;
  *.mp4 | *.mkv | *.webm | *.MP4 | *.MKV | *.WEBM) video=$out ;;
  *) echo "movie.sbatch: give kelvo-render -o DIR/ or -o NAME.mp4 (.mkv, .webm)" >&2; exit 2 ;;
esac

# A launcher's code for a rank it saw killed (128 + the signal) says
# nothing of the movie: this says what is left, and exits with 2.
run() {
  local rc=0
  "$@" || rc=$?
  if [ "$rc" -gt 128 ]; then
    echo "kelvo-render: ended by signal $((rc - 128)); the finished frames are kept, and the same command renders the others" >&2
    rc=2
  fi
  return "$rc"
}

if [ "${KELVO_MOVIE_STEP:-}" = encode ]; then
  run "$render" "$@" --encode "$video.frames/"
  exit
fi

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  # Not an array: the whole movie in this one job.
  run "$render" "$@"
  exit
fi

parts=${KELVO_PARTS:-}
if [ -z "$parts" ]; then
  parts=$SLURM_ARRAY_TASK_COUNT
  if [ "$SLURM_ARRAY_TASK_MIN" != 0 ] || [ "$SLURM_ARRAY_TASK_MAX" != $((parts - 1)) ]; then
    echo "movie.sbatch: array $SLURM_ARRAY_TASK_MIN-$SLURM_ARRAY_TASK_MAX is not 0-(N-1): give the movie's share count as KELVO_PARTS=N" >&2
    exit 2
  fi
fi

# The first task of the array submits the encode, to run once every task
# has succeeded; Slurm drops it if one does not.
if [ -n "$video" ] && [ "$SLURM_ARRAY_TASK_ID" = "$SLURM_ARRAY_TASK_MIN" ]; then
  if encode=$(sbatch --parsable --job-name=kelvo-encode --dependency="afterok:$SLURM_ARRAY_JOB_ID" \
    --kill-on-invalid-dep=yes --nodes=1 --ntasks=1 \
    ${SLURM_JOB_PARTITION:+--partition="$SLURM_JOB_PARTITION"} \
    ${SLURM_JOB_ACCOUNT:+--account="$SLURM_JOB_ACCOUNT"} \
    --chdir="$PWD" --output="kelvo-encode-%j.log" --export=ALL,KELVO_MOVIE_STEP=encode "$0" "$@"); then
    echo "movie.sbatch: encode job ${encode%%;*} waits for array $SLURM_ARRAY_JOB_ID"
  else
    # Its frames are still worth rendering; the video can follow by hand.
    echo "movie.sbatch: the encode job could not be submitted; once every task is done, run" \
      "$render $* --encode $video.frames/" >&2
  fi
fi

threads=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi
run "$render" "${threads[@]}" "$@" --part "$SLURM_ARRAY_TASK_ID/$parts"
