#!/usr/bin/env bash
# A bounded fuzz campaign: builds the libFuzzer targets with clang (small
# pixel limit, ASan + UBSan) and runs the given targets (default: every
# target) for the given number of seconds (default 60), all at once:
#   tools/fuzz.sh [SECONDS] [TARGET...]
# Working corpora start from the committed seeds (and the public suites beside
# the project, where present) and grow in build-fuzz/work/; findings land in
# build-fuzz/findings/<target>/. Every campaign is added to
# build-fuzz/history.tsv, from which the total time per target is shown.
# Prints executions, speed and new findings per target; exits non-zero on
# any new finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(raw bmp pcx tga tiff jpeg png webp heif jxl gif pnm exif fit stream_bmp stream_jpeg stream_tiff stream_tga stream_pcx stream_webp stream_heif stream_jxl stream_gif stream_pnm)

tools/deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_MAX_PIXELS=4194304 >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null

# The public test suites: QUORVEL_TESTSUITES, as for the tests.
suites=${QUORVEL_TESTSUITES:-../shared/testsuites}
declare -A extra=([bmp]="$suites/bmpsuite" [tiff]="$suites/tiff" [jpeg]="$suites/jpeg")
extra[png]="$suites/pngsuite"
extra[stream_bmp]="$suites/bmpsuite"
extra[stream_jpeg]="$suites/jpeg"
extra[stream_tiff]="$suites/tiff"

# The targets write their scratch files here; memory is quicker than disk.
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
rm -f build-fuzz/elapsed-*
stamp=build-fuzz/campaign-start
touch "$stamp"

# Seconds one input may take. The whole-run targets decode, resample, shadow
# and write pictures of up to the fuzzing pixel limit, which under the
# sanitizers and coverage takes up to about 3 s on a busy machine (the same
# inputs take 0.04 s in a release build); the readers alone stay far below 2 s.
timeout_for() {
  case $1 in
    fit | stream_*) echo 10 ;;
    *) echo 2 ;;
  esac
}

for t in "${targets[@]}"; do
  work=build-fuzz/work/$t findings=build-fuzz/findings/$t
  mkdir -p "$work" "$findings"
  seeds=(tests/fuzz/corpus/${t#stream_}) # the streaming targets read their format's seeds
  if [ -n "${extra[$t]:-}" ] && [ -d "${extra[$t]}" ]; then
    # The suites hold sub-folders; libFuzzer reads one level, so copy them flat.
    find "${extra[$t]}" -type f ! -name '*.md' ! -name '*.txt' ! -name 'README*' \
      -exec cp -n {} "$work/" \; 2>/dev/null || true
  fi
  # -close_fd_mask=3 silences the program's own output (banner, progress,
  # messages); libFuzzer and the sanitizers still report on a copy of stderr.
  # No single allocation may pass 64 MiB, no input may take longer than its
  # timeout (above) or make the process pass 1 GiB: with the fuzzing pixel
  # limit nothing that a file justifies comes near them. The same limit shrinks what a crafted
  # header can claim: the worst cases known (a strip walk of 2^22 rows, 500
  # empty progressive scans over 2048 x 2048) take under a second here and
  # are not findings; the bad-file catalogue bounds them at full size.
  # A target stops at its first finding, so the time it really ran is kept.
  (cd build-fuzz && start=$(date +%s) &&
   { TMPDIR=$scratch ./fuzz_$t -max_total_time="$seconds" -timeout="$(timeout_for "$t")" \
       -rss_limit_mb=1024 -malloc_limit_mb=64 -max_len=262144 -close_fd_mask=3 \
       -print_final_stats=1 -artifact_prefix="findings/$t/" \
       "work/$t" "../${seeds[0]}" >"fuzz-$t.log" 2>&1 || true; } &&
   echo $(( $(date +%s) - start )) >"elapsed-$t") &
done
wait || true

status=0
history=build-fuzz/history.tsv
printf '%-6s %12s %8s %6s %9s %10s\n' target executions exec/s secs findings total-min
for t in "${targets[@]}"; do
  log=build-fuzz/fuzz-$t.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  found=$(find "build-fuzz/findings/$t" -type f -newer "$stamp" | wc -l)
  ran=$(cat "build-fuzz/elapsed-$t" 2>/dev/null || echo 0)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$ran" "${runs:-0}" "${rate:-0}" \
    "$found" >>"$history"
  total=$(awk -F'\t' -v t="$t" '$2 == t { s += $3 } END { printf "%.1f", s / 60 }' "$history")
  printf '%-6s %12s %8s %6s %9s %10s\n' "$t" "${runs:-0}" "${rate:-0}" "$ran" "$found" "$total"
  [ "$found" -eq 0 ] || status=1
done
exit $status
