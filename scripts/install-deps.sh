#!/usr/bin/env bash
# Installs what kelvo needs to build, run and be tested on Debian 12.
set -euo pipefail
packages=(build-essential cmake pkg-config liballegro4-dev
          libgtest-dev libbenchmark-dev clang
          xvfb xdotool imagemagick x11-utils python3
          libhwy-dev libmpfr-dev libgmp-dev libpng-dev zlib1g-dev
          openmpi-bin libopenmpi-dev slurm-wlm munge
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
