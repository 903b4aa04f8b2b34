#!/usr/bin/env bash
# Builds the tool without its 512-bit edge finder, as on a processor that
# lacks it, and runs the tests other than the slow ones there, so that the
# path every other machine takes is tested on this one too.
#
#   PORTABLE_BUILD  build folder (default build-portable)
#   CTEST_FLAGS     passed to ctest (default "-LE slow")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PORTABLE_BUILD:-build-portable}
make test BUILD="$build" CMAKE_FLAGS="-DTALLYWORDS_AVX512=OFF" CTEST_FLAGS="${CTEST_FLAGS:--LE slow}"
