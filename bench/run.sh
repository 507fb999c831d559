#!/usr/bin/env bash
# Builds the release program and runs the end-to-end benchmark (see run.py).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target quorvel >/dev/null
exec python3 bench/run.py --exe build/quorvel "$@"
