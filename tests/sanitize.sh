#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite under them. The tool never frees its memory, by
# design, so leak detection is off. The tests labelled slow stream gigabytes
# and are left to the optimised build, where they take minutes, not tens.
#
#   SANITIZE_BUILD  build folder (default build-asan)
#   CTEST_FLAGS     passed to ctest (default -LE slow; empty runs everything)
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
make test BUILD="${SANITIZE_BUILD:-build-asan}" \
  CMAKE_FLAGS="-DTALLYWORDS_WERROR=ON -DTALLYWORDS_SANITIZE=ON" \
  CTEST_FLAGS="${CTEST_FLAGS--LE slow}"
