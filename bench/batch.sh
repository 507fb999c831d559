#!/usr/bin/env bash
# Builds the release program and runs the batch benchmark (see batch.py):
# 200 photos of 3-12 MP through --out-dir, the xargs recipe and vipsthumbnail.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target quorvel >/dev/null
exec /usr/bin/python3 bench/batch.py --exe build/quorvel "$@"
