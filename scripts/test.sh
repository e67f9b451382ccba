#!/usr/bin/env bash
# Installs the dependencies, builds kelvo and runs every test: the unit and
# end-to-end tests (each end-to-end test starts its own Xvfb) and the
# cluster tests (the real mpirun; a one-node Slurm cluster when root), then the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# batch renderer's threads under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/install-deps.sh"

echo "== release build: unit, end-to-end and cluster tests"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$jobs"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_SANITIZE=address,undefined,float-cast-overflow -DKELVO_UI=OFF -DKELVO_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
# The long comparisons against the MPFR oracle at 1e-400 and over every
# formula's steps are arithmetic the release run checks; here their shorter
# siblings take the same code paths (minutes under the sanitizers on two cores).
heavy='^(DeepFormulas\.(EveryStepAgainstOracle|NovaJuliaEdgesDeep|NewtonJuliaEdgesDeep|PhoenixJuliaEdges)|TwoDoubleModes\.(EveryUnitMatchesMpfr|MatchesMpfrAtTheReachOfTheRoute))$'
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -L unit -E "$heavy")

echo "== the batch renderer's threads under ThreadSanitizer"
cmake -S "$top" -B "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_SANITIZE=thread -DKELVO_UI=OFF -DKELVO_BENCH=OFF >/dev/null
cmake --build "$top/build-tsan" -j"$jobs"
(cd "$top/build-tsan" && ctest --output-on-failure -L tsan)
