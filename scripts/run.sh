#!/usr/bin/env bash
# Installs the dependencies, builds kelvo and kelvo-render and starts kelvo in the picture
# folder (KELVO_PICTURES, default ~/kelvo-pictures), which gets the shipped
# start-up pictures unless it has them already, in a window fitted to the
# desktop (--fit). Saved pictures go there too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target kelvo kelvo-render
pictures=${KELVO_PICTURES:-$HOME/kelvo-pictures}
mkdir -p "$pictures"
for f in "$top"/assets/startup/StartUp.pcx "$top"/assets/startup/StartUp.prx \
         "$top"/assets/startup/StartUpFit.pcx "$top"/assets/startup/StartUpFit.prx; do
  [ -f "$f" ] && [ ! -e "$pictures/$(basename "$f")" ] && cp "$f" "$pictures/"
done
cd "$pictures"
exec "$top/build/kelvo" --fit "$@"
