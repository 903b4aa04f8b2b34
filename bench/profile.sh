#!/usr/bin/env bash
# Where the tool's time goes on one input: a sampled profile (perf, with the
# software clock, as hardware counters may be missing in a VM) and a
# simulated cache and branch profile (cachegrind) of its first 20 MB.
# For source lines, point TALLYWORDS at a build made with -g.
#
#   profile.sh INPUT [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool=${TALLYWORDS:-$here/../build/tallywords}
input=$1
out=${2:-$here/work/profile}
mkdir -p "$out"
head -c 20000000 "$input" > "$out/head.txt"
if perf record -e cpu-clock -F 1000 -o "$out/perf.data" "$tool" -verbosity 0 < "$input" >/dev/null 2>&1; then
    perf report -i "$out/perf.data" --no-children --stdio --sort sym 2>/dev/null | grep '%' | head -20
else
    echo "perf record is not available here" >&2
fi
if command -v valgrind >/dev/null; then
    valgrind --tool=cachegrind --cache-sim=yes --branch-sim=yes \
        --cachegrind-out-file="$out/cachegrind.out" "$tool" -verbosity 0 < "$out/head.txt" >/dev/null 2>"$out/cachegrind.log"
    grep -E 'I +refs|D1 +misses|LLd misses|Mispredicts' "$out/cachegrind.log"
    cg_annotate --show=Ir,D1mr,Bcm "$out/cachegrind.out" 2>/dev/null | sed -n '/file:function/,/^$/p' | head -20
fi
/usr/bin/time -v "$tool" -verbosity 0 < "$input" 2>&1 >/dev/null |
    grep -E 'Elapsed|Maximum resident|Minor|User time|System time'
