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
build=${SANITIZE_BUILD:-build-asan}
flags="-DTALLYWORDS_WERROR=ON -DTALLYWORDS_SANITIZE=ON"
# make configures only a new folder; an old one is brought to these flags
# (and to test folders added since) here.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake "$build" $flags >/dev/null
fi
# Options given by the caller come later and win.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
make test BUILD="$build" CMAKE_FLAGS="$flags" CTEST_FLAGS="${CTEST_FLAGS:-}"
