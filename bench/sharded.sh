#!/usr/bin/env bash
# Sharded counting against one tallywords: each input counted on all cores
# (GNU parallel cuts it at newlines into one part per core, tallywords
# counts each part, tallymerge merges the parts' lists), and the merge of
# those lists alone, on all cores, on one core, and through pipes. Writes a
# markdown table to OUT and checks that the lists are identical.
#
#   sharded.sh OUT NAME=PATH...
#
# Environment: TALLYWORDS, TALLYMERGE (default: beside TALLYWORDS),
# BENCH_WORK (scratch), SHARDED_RUNS (rounds, default 3), SHARDED_CORE
# (the core of the one-core merge, default the last).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
tool=${TALLYWORDS:-$root/build/tallywords}
merge=${TALLYMERGE:-$(dirname "$tool")/tallymerge}
work=${BENCH_WORK:-$here/work}/sharded
runs=${SHARDED_RUNS:-3}
cores=$(nproc)
core=${SHARDED_CORE:-$((cores - 1))}
out=$1
shift
say() { printf 'bench: %s\n' "$*" >&2; }

if ! command -v parallel >/dev/null; then
    say "installing GNU parallel for the sharded cases"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq parallel >&2 ||
        { say "no GNU parallel; sharded cases skipped"; exit 0; }
fi
[ -x "$merge" ] || { say "no tallymerge at $merge; sharded cases skipped"; exit 0; }
mkdir -p "$work"

# seconds COMMAND: runs it through sh, prints its wall time in seconds; a
# failure ends the script with the command's messages.
seconds() {
    local start end
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

{
    echo "| input | MB | cores | one tallywords s | sharded s | speed-up | merge alone, all cores s | merge / one tallywords | merge, one core s | merge through pipes s | its peak RSS MB | lists MB | identical |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
} > "$out"

for entry in "$@"; do
    name=${entry%%=*}
    input=${entry#*=}
    [ -s "$input" ] || { say "no input $input; skipped"; continue; }
    q=$(printf %q "$input")
    parts=$work/$name
    rm -rf "$parts"
    mkdir -p "$parts"
    one="$(printf %q "$tool") -verbosity 0 < $q > $(printf %q "$work/$name.whole")"
    # The parts' lists land in files under the parts folder, their names in
    # lists.txt; the merge reads them there.
    sharded="rm -f $(printf %q "$parts")/par*; parallel --pipepart -a $q --block -1 -j $cores \
--files --tmpdir $(printf %q "$parts") $(printf %q "$tool") -verbosity 0 > $(printf %q "$parts/lists.txt") && \
$(printf %q "$merge") -verbosity 0 \$(cat $(printf %q "$parts/lists.txt")) > $(printf %q "$work/$name.sharded")"
    merge_all="$(printf %q "$merge") -verbosity 0 \$(cat $(printf %q "$parts/lists.txt"))"
    merge_one="taskset -c $core $merge_all"
    say "sharded $name: warming up"
    seconds "$one" >/dev/null
    seconds "$sharded" >/dev/null
    t_one=() t_sharded=() t_all=() t_core=()
    for ((r = 0; r < runs; r++)); do
        t_one+=("$(seconds "$one")")
        t_sharded+=("$(seconds "$sharded")")
        t_all+=("$(seconds "$merge_all")")
        t_core+=("$(seconds "$merge_one")")
    done

    # Through pipes, one cat a list: the merge in one pass, whose memory is
    # its buffers.
    pipes="$(printf %q "$merge") -verbosity 0"
    while read -r list; do
        pipes+=" <(cat $(printf %q "$list"))"
    done < "$parts/lists.txt"
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$work/rss" bash -c "$pipes > $(printf %q "$work/$name.pipes")" 2>/dev/null
    t_pipes=$(echo "$(date +%s.%N) - $start" | bc -l)
    rss=$(cat "$work/rss")
    # Sharded, and merged through pipes, the list is the one tallywords writes.
    same=no
    cmp -s "$work/$name.whole" "$work/$name.sharded" && cmp -s "$work/$name.whole" "$work/$name.pipes" &&
        same=yes
    list_bytes=$(cat $(cat "$parts/lists.txt") | wc -c)
    m_one=$(median "${t_one[@]}")
    m_sharded=$(median "${t_sharded[@]}")
    m_all=$(median "${t_all[@]}")
    m_core=$(median "${t_core[@]}")
    printf '| %s | %.0f | %d | %.2f | %.2f | %.1fx | %.2f | %.2f | %.2f | %.2f | %.1f | %.0f | %s |\n' \
        "$name" "$(echo "$(stat -c %s "$input") / 1000000" | bc -l)" "$cores" "$m_one" "$m_sharded" \
        "$(echo "$m_one / $m_sharded" | bc -l)" "$m_all" "$(echo "$m_all / $m_one" | bc -l)" "$m_core" \
        "$t_pipes" "$(echo "$rss / 1024" | bc -l)" "$(echo "$list_bytes / 1000000" | bc -l)" "$same" >> "$out"
    say "sharded $name: one $m_one s, sharded $m_sharded s, merge $m_all s (one core $m_core s), identical: $same"
    rm -rf "$parts" "$work/$name.whole" "$work/$name.sharded" "$work/$name.pipes"
done
say "wrote $out"
