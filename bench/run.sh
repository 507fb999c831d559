#!/usr/bin/env bash
# Builds the release program and runs the end-to-end benchmark (see run.py).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target quorvel >/dev/null
# --quality: the resize quality table (bench/quality.py, numpy and Pillow
# from Debian's python3), instead of the timings.
if [ "${1:-}" = --quality ]; then
  shift
  exec /usr/bin/python3 bench/quality.py --exe build/quorvel "$@"
fi
exec python3 bench/run.py --exe build/quorvel "$@"
