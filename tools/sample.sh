#!/usr/bin/env bash
# Builds the program and fits the sample picture into the default frame:
# zoomed to fit inside, over a background colour and a background picture,
# with a drop shadow. The result is out/sample-fitted.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh
cmake -S . -B build-sample -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build build-sample -j "$(nproc)" --target quorvel
mkdir -p out
set +e
build-sample/quorvel examples/sample.jpg out/sample-fitted.jpg /Z /R40 /G40 /B48 /S12 /Pexamples/backdrop.jpg
code=$?
set -e
# The program's exit code is 1 when it wrote a picture.
[ "$code" -eq 1 ] || { echo "sample run failed (exit code $code)" >&2; exit 1; }
echo "Wrote out/sample-fitted.jpg"
