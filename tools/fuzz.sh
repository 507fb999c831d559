#!/usr/bin/env bash
# A bounded fuzz campaign: builds the libFuzzer targets with clang (small
# pixel limit, ASan + UBSan) and runs every target for the given number of
# seconds (default 60), all at once. Working corpora start from the committed
# seeds (and the public suites beside the project, where present) and grow in
# build-fuzz/work/; findings land in build-fuzz/findings/<target>/.
# Prints executions and findings per target; exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(raw bmp pcx tga tiff jpeg fit)

tools/deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_MAX_PIXELS=4194304 >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null

suites=../shared/testsuites
declare -A extra=([bmp]="$suites/bmpsuite" [tiff]="$suites/tiff" [jpeg]="$suites/jpeg")

for t in "${targets[@]}"; do
  work=build-fuzz/work/$t findings=build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  seeds=(tests/fuzz/corpus/$t)
  if [ -n "${extra[$t]:-}" ] && [ -d "${extra[$t]}" ]; then
    # The suites hold sub-folders; libFuzzer reads one level, so copy them flat.
    find "${extra[$t]}" -type f ! -name '*.md' ! -name '*.txt' ! -name 'README*' \
      -exec cp -n {} "$work/" \; 2>/dev/null || true
  fi
  (cd build-fuzz && ./fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -max_len=262144 -print_final_stats=1 -artifact_prefix="findings/$t/" \
     "work/$t" "../${seeds[0]}" >"fuzz-$t.log" 2>&1) &
done
wait || true

status=0
printf '%-6s %14s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  log=build-fuzz/fuzz-$t.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  found=$(find "build-fuzz/findings/$t" -type f | wc -l)
  printf '%-6s %14s %10s %9s\n' "$t" "${runs:-0}" "${rate:-0}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
