#!/usr/bin/env bash
# Runs every crafted file of tests/fuzz/bad through the release program, one
# at a time, and prints what each cost: the file's size, the peak resident
# memory (/usr/bin/time's %M), the processor time (user + system) and the
# bytes of standard output, with the exit status ("killed" past the time
# bound). The files claiming huge pictures (tests/fuzz/make_big_claims.py)
# are the ones that cost; the rest show that they do not.
#
#   bench/crafted.sh [--exe PATH] [--seconds N] [--only PATTERN] [-- OPTIONS...]
#
# --exe: the program (default: build/quorvel, built first); --seconds: the
# processor seconds a run may take before it is killed (default 60); --only:
# a shell pattern for the file names (default: all); OPTIONS: what follows
# the output name (default /Z). The output goes to a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=""
seconds=60
only="*"
opts=(/Z)
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$(realpath "$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --) shift; opts=("$@"); break ;;
    *) echo "usage: bench/crafted.sh [--exe PATH] [--seconds N] [--only PATTERN] [-- OPTIONS...]" >&2; exit 2 ;;
  esac
done
if [ -z "$exe" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j4 --target quorvel >/dev/null
  exe=$PWD/build/quorvel
fi
[ -x /usr/bin/time ] || { echo "bench/crafted.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-48s %10s %10s %9s %9s  %s\n' file bytes "peak KiB" "CPU s" stdout status
for path in tests/fuzz/bad/$only; do
  [ -f "$path" ] || continue
  name=$(basename "$path")
  cp "$path" "$work/$name"
  ext=${name##*.}
  # The processor-time limit holds the run; the wall clock, twice that, a
  # run that waits.
  set +e
  (cd "$work" && ulimit -t "$seconds" && exec timeout -s KILL $((2 * seconds)) /usr/bin/time -o time.txt \
     -f '%M %U %S' "$exe" "$name" "out.$ext" "${opts[@]}" >stdout.txt 2>/dev/null)
  status=$?
  set -e
  if [ "$status" -ge 128 ]; then status="killed"; fi
  read -r peak user sys < <(tail -n 1 "$work/time.txt" 2>/dev/null || echo "- 0 0")
  case "$peak" in (*[!0-9]*|'') peak="-"; user=0; sys=0 ;; esac
  printf '%-48s %10d %10s %9.2f %9d  %s\n' "$name" "$(stat -c %s "$path")" "$peak" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$(stat -c %s "$work/stdout.txt")" "$status"
  rm -f "$work/$name" "$work/out.$ext" "$work/stdout.txt" "$work/time.txt"
done
