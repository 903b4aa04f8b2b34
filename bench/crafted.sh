#!/usr/bin/env bash
# Times tallywords on texts crafted against its index (bench/crafted.cpp)
# against random twins of the same lengths, and reports each crafted text's
# time over its twin's. The seed each run draws should keep every crafted
# text within twice its twin's time; a ratio above that is reported and
# the script exits with status 1.
#
# Environment:
#   TALLYWORDS     the tool (default: build/tallywords under the repo root)
#   BENCH_WORK     scratch folder (default: bench/work)
#   CRAFTED_WORDS  distinct words of each text (default 250000)
#   CRAFTED_ROUNDS runs of each text, crafted and twin in turn (default 9)
#   CRAFTED_CPUS   cores to pin the runs to with taskset (default: none)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
tool=${TALLYWORDS:-$root/build/tallywords}
work=${BENCH_WORK:-$here/work}
words=${CRAFTED_WORDS:-250000}
rounds=${CRAFTED_ROUNDS:-9}
pin=()
[ -n "${CRAFTED_CPUS:-}" ] && pin=(taskset -c "$CRAFTED_CPUS")
mkdir -p "$work/in"

cxx=$(command -v c++ || command -v g++ || command -v clang++)
"$cxx" -std=c++20 -O2 -I"$root/tallywords" -I"$root/shared" -o "$work/crafted" "$here/crafted.cpp"

# Seconds of one run, the text from a file and the list thrown away.
run_once() {
    local start=$EPOCHREALTIME
    "${pin[@]}" "$tool" -verbosity 0 < "$1" > /dev/null 2>&1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

over=0
printf '| kind | crafted ms | random twin ms | crafted over twin |\n|---|---:|---:|---:|\n'
for kind in short medium long halves flips; do
    for form in crafted twin; do
        f=$work/in/$form-$kind-$words.txt
        [ -s "$f" ] || "$work/crafted" "$form" "$kind" "$words" > "$f"
    done
    : > "$work/crafted.times"
    : > "$work/twin.times"
    for ((r = 0; r < rounds; r++)); do
        run_once "$work/in/crafted-$kind-$words.txt" >> "$work/crafted.times"
        run_once "$work/in/twin-$kind-$words.txt" >> "$work/twin.times"
    done
    c=$(median < "$work/crafted.times")
    t=$(median < "$work/twin.times")
    awk -v k="$kind" -v c="$c" -v t="$t" \
        'BEGIN { printf "| %s | %.1f | %.1f | %.2f× |\n", k, c * 1000, t * 1000, c / t }'
    if awk -v c="$c" -v t="$t" 'BEGIN { exit !(c > 2 * t) }'; then
        echo "crafted: $kind takes more than twice its twin's time" >&2
        over=1
    fi
done
exit $over
