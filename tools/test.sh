#!/usr/bin/env bash
# Builds the program and every test, and runs them all. With CI=true (or
# --sanitize) it also runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the row pipeline's tests under ThreadSanitizer (or --tsan).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${CI:-}" = true ] || [ "${1:-}" = --sanitize ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "${CI:-}" = true ] || [ "${1:-}" = --tsan ]; then
  # The row pipeline's threads under ThreadSanitizer: its in-process tests, the
  # batch's pictures side by side, and the damaged-file stream tests (all
  # stream tests take minutes here; run them with
  # `ctest --test-dir build-tsan -R StreamTest` after a --tsan run).
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target quorvel test_driver test_resample test_cli
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'StreamedFit|RowScaler|StreamTest.Damaged|^Batch\.'
fi
