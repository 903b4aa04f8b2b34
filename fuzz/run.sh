#!/usr/bin/env bash
# Builds the libFuzzer harnesses straight from the sources with clang, replays
# the seed corpora, then fuzzes the harnesses side by side. Any finding
# fails the script and leaves the input that caused it in the build folder.
#
#   FUZZ_SECONDS  seconds each harness runs (default 60)
#   FUZZ_BUILD    build folder (default build-fuzz at the top of the repo)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
out=${FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out"

# clang with the libFuzzer runtime, installed when missing.
can_link_fuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
      clang++ -x c++ -fsanitize=fuzzer -o "$out/probe" - >/dev/null 2>&1
}
if ! can_link_fuzzer; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang >/dev/null
  if ! can_link_fuzzer; then
    major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
    apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null
  fi
  can_link_fuzzer || { echo "fuzz: clang cannot link libFuzzer" >&2; exit 1; }
fi
rm -f "$out/probe"

# The tool's parts without main, and the toolkit's routines.
sources=(shared/*.cpp)
for f in tallywords/*.cpp; do
  case "$f" in
    tallywords/main.cpp | tallywords/*_avx512.cpp) ;;
    *) sources+=("$f") ;;
  esac
done
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Werror -Ishared -Itallywords -Itests)

# The 512-bit edge finder and chain lanes are built alone with their
# instructions, as the CMake build does; the harnesses take them where the
# processor has them.
if [ "$(uname -m)" = x86_64 ]; then
  clang++ "${flags[@]}" -mavx512f -mavx512bw -mavx512vbmi2 -mpopcnt \
    -c tallywords/edges_avx512.cpp -o "$out/edges_avx512.o"
  clang++ "${flags[@]}" -mavx512f -mavx512dq \
    -c tallywords/chains_avx512.cpp -o "$out/chains_avx512.o"
  sources+=("$out/edges_avx512.o" "$out/chains_avx512.o")
  flags+=(-DTALLYWORDS_AVX512)
fi

# The merge harness brings its own quit, which returns to it.
merge_sources=(tallymerge/list.cpp tallymerge/merge.cpp)
for f in "${sources[@]}"; do
  [ "$f" = shared/quit.cpp ] || merge_sources+=("$f")
done

echo "fuzz: building harnesses"
clang++ "${flags[@]}" fuzz/fuzz_count.cpp "${sources[@]}" -o "$out/fuzz_count" &
count_build=$!
clang++ "${flags[@]}" -Itallymerge fuzz/fuzz_merge.cpp "${merge_sources[@]}" -o "$out/fuzz_merge" &
merge_build=$!
clang++ "${flags[@]}" fuzz/fuzz_options.cpp "${sources[@]}" -o "$out/fuzz_options"
wait "$count_build"
wait "$merge_build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

echo "fuzz: replaying the seeds"
"$out/fuzz_count" fuzz/corpus/count/* 2>"$out/replay_count.log" ||
  { cat "$out/replay_count.log" >&2; exit 1; }
"$out/fuzz_options" fuzz/corpus/options/* 2>"$out/replay_options.log" ||
  { cat "$out/replay_options.log" >&2; exit 1; }
"$out/fuzz_merge" fuzz/corpus/merge/* 2>"$out/replay_merge.log" ||
  { cat "$out/replay_merge.log" >&2; exit 1; }

# Each harness grows its own working corpus from the seeds; findings land
# in artifacts/.
run_fuzzer() {
  local name=$1 dict=$2 max_len=$3
  mkdir -p "$out/corpus/$name" "$out/artifacts"
  "$out/fuzz_$name" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
    "$out/corpus/$name" "fuzz/corpus/$name" >"$out/$name.log" 2>&1
}

echo "fuzz: running each harness for ${seconds}s"
status=0
run_fuzzer count fuzz/count.dict 8192 &
count_run=$!
run_fuzzer merge fuzz/merge.dict 4096 &
merge_run=$!
run_fuzzer options fuzz/options.dict 2048 || status=1
wait "$count_run" || status=1
wait "$merge_run" || status=1
for name in count merge options; do
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/$name.log" |
    sed "s/^/fuzz: $name /" || true
done
if [ "$status" -ne 0 ]; then
  for name in count merge options; do
    if grep -qE 'ERROR|deadly signal|fuzz_(count|merge|options):' "$out/$name.log"; then
      echo "fuzz: finding in fuzz_$name; log $out/$name.log:" >&2
      tail -n 60 "$out/$name.log" >&2
    fi
  done
  ls "$out/artifacts" >&2
  echo "fuzz: replay with $out/fuzz_NAME $out/artifacts/FILE" >&2
  exit 1
fi
echo "fuzz: no findings"
