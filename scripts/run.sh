#!/usr/bin/env bash
# Installs the dependencies, builds kelvo and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target kelvo
cd "$top/assets/startup" 2>/dev/null || cd "$top"
exec "$top/build/kelvo"
