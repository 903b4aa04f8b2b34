#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite under them, the slow tests included (about
# three minutes more on two cores). The tool never frees its memory, by
# design, so leak detection is off.
#
#   SANITIZE_BUILD  build folder (default build-asan)
#   CTEST_FLAGS     passed to ctest, e.g. "-LE slow" to leave the slow tests out
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
make test BUILD="${SANITIZE_BUILD:-build-asan}" \
  CMAKE_FLAGS="-DTALLYWORDS_WERROR=ON -DTALLYWORDS_SANITIZE=ON" \
  CTEST_FLAGS="${CTEST_FLAGS:-}"
