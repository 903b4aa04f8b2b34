#!/usr/bin/env bash
# Times tallywords against the usual ways of counting words and writes
# bench/RESULTS.md and bench/scaling.png.
#
# Environment:
#   TALLYWORDS    the tool (default: build/tallywords under the repo root)
#   BENCH_CORPUS  folder with brown.txt, nlp.txt, mix1g.txt as made by
#                 bench/fetch-corpus.sh (default: its cache folder, if there)
#   BENCH_WORK    scratch folder for inputs and outputs (default: bench/work)
#   BENCH_QUICK=1 small inputs and fewer runs; results go to the scratch
#                 folder, not next to this script
#   BENCH_VERIFY=0  skip the check of the tool's lists against the reference
#   BENCH_COMMIT  the commit the tool was built from, when it is not the
#                 work tree's
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
tool=${TALLYWORDS:-$root/build/tallywords}
case $tool in /*) ;; *) tool=$root/$tool ;; esac
work=${BENCH_WORK:-$here/work}
quick=${BENCH_QUICK:-0}
verify=${BENCH_VERIFY:-1}
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ ! -x "$tool" ]; then
    echo "bench: no tool at $tool; build it first (make bench)" >&2
    exit 1
fi

say() { printf 'bench: %s\n' "$*" >&2; }

# --- tools ------------------------------------------------------------------
# The timing tools and the peers come from the distribution; fetch the
# missing ones once.
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v gawk >/dev/null || need+=(gawk)
command -v mawk >/dev/null || need+=(mawk)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq >&2 || true
    # Said before it is done: the packages with all they pull in.
    pulled=$(apt-get install -s "${need[@]}" 2>/dev/null | sed -n 's/^Inst \([^ ]*\).*/\1/p' | tr '\n' ' ')
    say "installing from Debian: ${need[*]}, $(wc -w <<<"$pulled") packages with what they pull in: $pulled"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2 ||
        say "could not install ${need[*]}; going on without them"
fi
command -v hyperfine >/dev/null || { say "hyperfine is required"; exit 1; }
[ -x /usr/bin/time ] || { say "/usr/bin/time is required"; exit 1; }

cc=$(command -v cc || command -v gcc || command -v clang)
"$cc" -O2 -o "$work/mintok" "$here/mintok.c"
"$cc" -O2 -o "$work/gen" "$here/gen.c"

# --- inputs -----------------------------------------------------------------
if [ "$quick" = 1 ]; then
    out_dir=$work/quick
    hicard_bytes=25000000
    chain_bytes=20000000
    odd_bytes=5000000
    nine_bytes=48000000
    mixed_bytes=4900000
    text_steps=(16 32 64 128)         # MiB of the mix, 1x to 8x
    hicard_steps=(3125000 6250000 12500000 25000000)
else
    out_dir=$here
    hicard_bytes=200000000
    chain_bytes=20000000              # about 1 million distinct words
    odd_bytes=50000000
    nine_bytes=48000000               # the medium index just grown, a third empty
    mixed_bytes=4900000               # about 350 thousand distinct words
    text_steps=(128 256 512 1024)
    hicard_steps=(25000000 50000000 100000000 200000000)
fi
# Measurements of a quick run stay apart from those of a full one.
data=$work
[ "$quick" = 1 ] && data=$work/quick
mkdir -p "$out_dir" "$data" "$work/in" "$work/out"
in=$work/in

. "$here/inputs.sh"

corpus=${BENCH_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/tallywords-corpora}
have_corpus=0
if [ -s "$corpus/brown.txt" ] && [ -s "$corpus/nlp.txt" ] && [ -s "$corpus/mix1g.txt" ]; then
    have_corpus=1
    corpus=$(cd "$corpus" && pwd)
else
    say "no corpus at $corpus (bench/fetch-corpus.sh DIR makes one; then set BENCH_CORPUS=DIR); natural text is skipped"
fi

# The state of the tool's sources when the measuring starts, for the report.
git -C "$root" rev-parse --short HEAD > "$data/commit.txt" 2>/dev/null || echo unknown > "$data/commit.txt"
if [ -n "$(git -C "$root" status --porcelain -- tallywords shared CMakeLists.txt 2>/dev/null)" ]; then
    sed -i 's/$/ (with local changes)/' "$data/commit.txt"
fi
# A tool built elsewhere, from a known commit, says so here.
[ -n "${BENCH_COMMIT:-}" ] && echo "$BENCH_COMMIT" > "$data/commit.txt"

# --- measuring --------------------------------------------------------------
results=$data/results.jsonl
: > "$results"

# The peers, as a user would run them on a file; {} stands for the input.
declare -A peer_cmd=(
    [tallywords]="$(printf %q "$tool") -verbosity 0 < {}"
    [mintok]="$(printf %q "$work/mintok") < {}"
    [cat]="cat < {}"
    [wc-w]="LC_ALL=C wc -w < {}"
    [mawk]="LC_ALL=C mawk '{for(i=1;i<=NF;i++)c[\$i]++} END{for(w in c)print w, c[w]}' < {}"
    [gawk]="LC_ALL=C gawk '{for(i=1;i<=NF;i++)c[\$i]++} END{for(w in c)print w, c[w]}' < {}"
    [sort-uniq]="LC_ALL=C tr -s ' \\t\\n\\v\\f\\r' '\\n' < {} | LC_ALL=C sort | uniq -c"
    [python]="python3 $(printf %q "$here/peer_counter.py") < {}"
)
present() {
    case $1 in
        mawk | gawk) command -v "$1" >/dev/null ;;
        python) command -v python3 >/dev/null ;;
        *) true ;;
    esac
}

# measure CASE LABEL RUNS COMMAND INPUT: the median wall time over RUNS runs
# and the peak RSS. A first run under /usr/bin/time gives the peak RSS (for
# a pipeline, its largest process) and warms the page cache; hyperfine then
# times RUNS more. With RUNS 1 that first run is the timing too.
measure() {
    local case=$1 label=$2 runs=$3 cmd=$4 input=$5
    local bytes
    bytes=$(stat -c %s "$input")
    local t=$data/m
    /usr/bin/time -f '%e %M' -o "$t.time" sh -c "$cmd" >/dev/null 2>&1
    if [ "$runs" -gt 1 ]; then
        hyperfine --style none --runs "$runs" --export-json "$t.json" "$cmd" >/dev/null 2>&1
    else
        printf '{"results":[{"median":%s,"times":[%s]}]}\n' \
            "$(cut -d' ' -f1 "$t.time")" "$(cut -d' ' -f1 "$t.time")" > "$t.json"
    fi
    python3 - "$t.json" "$t.time" "$case" "$label" "$runs" "$bytes" >> "$results" <<'PY'
import json, sys
h = json.load(open(sys.argv[1]))["results"][0]
rss = int(open(sys.argv[2]).read().split()[1])
print(json.dumps({"case": sys.argv[3], "prog": sys.argv[4], "runs": int(sys.argv[5]),
                  "bytes": int(sys.argv[6]), "median": h["median"], "times": h["times"],
                  "rss_kb": rss}))
PY
    say "$(printf '%-14s %-12s %8.3f s' "$case" "$label" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$t.json")")"
}

# time_runs RUNS COMMAND TIMES: COMMAND timed RUNS times by hyperfine, each
# run's seconds appended to the file TIMES, one a line.
time_runs() {
    hyperfine --style none --runs "$1" --export-json "$data/m.json" "$2" >/dev/null 2>&1
    python3 -c 'import json, sys
print("\n".join(str(t) for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' \
        "$data/m.json" >> "$3"
}

# record_times TIMES CASE PROG BYTES RSS_KB: the runs in the file TIMES,
# with their median, as a line of the results.
record_times() {
    python3 - "$@" >> "$results" <<'PY'
import json, statistics, sys
times = [float(t) for t in open(sys.argv[1]).read().split()]
print(json.dumps({"case": sys.argv[2], "prog": sys.argv[3], "runs": len(times),
                  "bytes": int(sys.argv[4]), "median": statistics.median(times), "times": times,
                  "rss_kb": int(sys.argv[5])}))
PY
}

# measure_rounds CASE INPUT ENTRY...: the programs timed several times each
# (ENTRY is name:runs), in rounds that take each program in turn, so that a
# machine whose speed drifts during the case slows all of them alike. Each
# first runs once under /usr/bin/time for its peak RSS and as a warm-up; its
# median is over the runs of all rounds.
measure_rounds() {
    local case=$1 input=$2
    shift 2
    local bytes q name entry round
    bytes=$(stat -c %s "$input")
    q=$(printf %q "$input")
    local names=()
    local -A runs_of=()
    for entry in "$@"; do
        names+=("${entry%%:*}")
        runs_of[${entry%%:*}]=${entry##*:}
    done
    for name in "${names[@]}"; do
        /usr/bin/time -f '%e %M' -o "$data/m-$name.time" sh -c "${peer_cmd[$name]//\{\}/$q}" >/dev/null 2>&1
        : > "$data/m-$name.times"
    done
    for ((round = 0; round < rounds; round++)); do
        for name in "${names[@]}"; do
            local per=$(( (runs_of[$name] + rounds - 1) / rounds ))
            time_runs "$per" "${peer_cmd[$name]//\{\}/$q}" "$data/m-$name.times"
        done
    done
    for name in "${names[@]}"; do
        local rss
        read -r _ rss < "$data/m-$name.time"
        record_times "$data/m-$name.times" "$case" "$name" "$bytes" "$rss"
        say "$(printf '%-14s %-12s %8.3f s' "$case" "$name" "$(python3 -c 'import statistics, sys; print(statistics.median(float(t) for t in open(sys.argv[1]).read().split()))' "$data/m-$name.times")")"
    done
}

# measure_steps SERIES RUNS INPUT...: the tool alone over the steps of a
# scaling series, RUNS runs of each step in all, in rounds that take the
# steps in turn (the other way round every second round). Timed one case
# after another, the steps differ by as much as a third from the machine's
# drift alone, the tokeniser's too; taken in turn, they share it. Each step
# is recorded as case scale-SERIES-K, K counting from 0.
measure_steps() {
    local series=$1 runs=$2
    shift 2
    local inputs=("$@") order k round
    local n=${#inputs[@]}
    local per=$(( (runs + step_rounds - 1) / step_rounds ))
    for ((k = 0; k < n; k++)); do
        : > "$data/s-$k.times"
    done
    for ((round = 0; round < step_rounds; round++)); do
        for ((order = 0; order < n; order++)); do
            k=$order
            [ $((round % 2)) = 1 ] && k=$((n - 1 - order))
            time_runs "$per" "${peer_cmd[tallywords]//\{\}/$(printf %q "${inputs[$k]}")}" \
                "$data/s-$k.times"
        done
    done
    # Their peak RSS is not measured: 0.
    for ((k = 0; k < n; k++)); do
        record_times "$data/s-$k.times" "scale-$series-$k" tallywords \
            "$(stat -c %s "${inputs[$k]}")" 0
    done
    say "steps of $series timed in $step_rounds rounds"
}

# run_peers CASE INPUT ENTRY...: each ENTRY is name:runs. The programs run
# more than once are timed side by side in rounds; the others once each.
run_peers() {
    local case=$1 input=$2
    shift 2
    local q entry
    q=$(printf %q "$input")
    local repeated=()
    for entry in "$@"; do
        local name=${entry%%:*} runs=${entry##*:}
        present "$name" || continue
        if [ "$runs" -gt 1 ]; then
            repeated+=("$entry")
        fi
    done
    [ ${#repeated[@]} -gt 0 ] && measure_rounds "$case" "$input" "${repeated[@]}"
    for entry in "$@"; do
        local name=${entry%%:*} runs=${entry##*:}
        present "$name" || continue
        [ "$runs" -gt 1 ] && continue
        measure "$case" "$name" "$runs" "${peer_cmd[$name]//\{\}/$q}" "$input"
    done
}

if [ "$quick" = 1 ]; then
    fast=3 slow=1 big=1 rounds=1 small=3 small_rounds=1 steps=2 step_rounds=1
else
    fast=6 slow=3 big=1 rounds=3 small=30 small_rounds=10 steps=30 step_rounds=15
fi

# Natural text. A small corpus takes tens of milliseconds, where the
# machine's noise weighs most: many runs in many rounds, so that its median
# holds still from one benchmark to the next.
if [ "$have_corpus" = 1 ]; then
    big_rounds=$rounds
    rounds=$small_rounds
    for n in brown nlp; do
        run_peers "$n" "$corpus/$n.txt" tallywords:$small mintok:$small cat:$small wc-w:$small \
            mawk:$small_rounds gawk:$small_rounds sort-uniq:$small_rounds python:$small_rounds
    done
    rounds=$big_rounds
    # The text scaling series: prefixes of the mix, 1x to 8x; the largest
    # full-mode step is the whole mix, the "mix" case.
    text_inputs=()
    for mib in "${text_steps[@]}"; do
        f=$in/mix-$mib.txt
        if [ "$mib" = 1024 ]; then
            f=$corpus/mix1g.txt
        elif [ ! -s "$f" ]; then
            head -c $((mib << 20)) "$corpus/mix1g.txt" > "$f"
        fi
        if [ "$mib" = "${text_steps[3]}" ]; then
            mix_input=$f
            run_peers mix "$f" tallywords:$fast mintok:$fast cat:$fast wc-w:$big \
                mawk:$big gawk:$big sort-uniq:$big python:$big
        else
            run_peers "text-$mib" "$f" tallywords:$fast mintok:$fast cat:$fast \
                mawk:$big sort-uniq:$big
        fi
        text_inputs+=("$f")
    done
    measure_steps text $steps "${text_inputs[@]}"
fi

# High cardinality, and the distinct-words scaling series that ends in it.
distinct_inputs=()
for b in "${hicard_steps[@]}"; do
    f=$(gen_input hicard "$b" 1)
    distinct_inputs+=("$f")
    c=distinct-$b
    if [ "$b" = "$hicard_bytes" ]; then
        c=hicard
        hicard_input=$f
        run_peers "$c" "$f" tallywords:$fast mintok:$fast cat:$fast wc-w:$slow \
            mawk:$big gawk:$big sort-uniq:$slow python:$big
    else
        run_peers "$c" "$f" tallywords:$fast mintok:$fast mawk:$big gawk:$big sort-uniq:$big python:$big
    fi
done
measure_steps distinct $steps "${distinct_inputs[@]}"
# Distinct words of each step, for the plot's axis.
: > "$data/distinct.txt"
for b in "${hicard_steps[@]}"; do
    f=$(gen_input hicard "$b" 1)
    c=distinct-$b
    [ "$b" = "$hicard_bytes" ] && c=hicard
    echo "$c $("$tool" -verbosity 0 < "$f" 2>/dev/null | wc -l)" >> "$data/distinct.txt"
done

# Long words and bytes of 128 and above.
long_input=$(gen_input long "$odd_bytes" 2)
high_input=$(gen_input high "$odd_bytes" 3)
run_peers long "$long_input" tallywords:$fast mintok:$fast mawk:$big sort-uniq:$big python:$big
run_peers high "$high_input" tallywords:$fast mintok:$fast mawk:$big sort-uniq:$big python:$big

# Words of 9 bytes, every one new: the most memory a word takes, once the
# index of words of 9 to 16 bytes has just grown.
nine_input=$(gen_input nine "$nine_bytes" 5)
run_peers nine "$nine_input" tallywords:$fast mintok:$fast mawk:$big sort-uniq:$big

# Words of 9 and of 17 bytes, every one new, a few hundred thousand: the
# medium and long indexes grow apart, and their arrays once left the list
# over its memory bound.
mixed_input=$(gen_input mixed "$mixed_bytes" 6)
run_peers mixed "$mixed_input" tallywords:$fast mintok:$fast mawk:$big sort-uniq:$big

# One chain against the default table, on about a million distinct words.
chain_input=$(gen_input hicard "$chain_bytes" 4)
qc=$(printf %q "$chain_input")
qt=$(printf %q "$tool")
measure onechain default $fast "$qt -verbosity 0 < $qc" "$chain_input"
measure onechain hash-1 $fast "$qt -verbosity 0 -hash 1 < $qc" "$chain_input"

# Empty input, default table: many runs, the start-up cost is all there is.
: > "$in/empty.txt"
measure empty tallywords 50 "$qt -verbosity 0 < /dev/null" "$in/empty.txt"
measure empty cat 50 "cat < /dev/null" "$in/empty.txt"

# --- checking ---------------------------------------------------------------
# Every list the tool writes for a bench input must agree with the
# reference count of the same input; the numbers of distinct words and
# their bytes give the memory bound.
checks=$data/verify.jsonl
: > "$checks"
check() { # name input [tool options...]
    local name=$1 input=$2
    shift 2
    local sorted=""
    [ "$*" = "-hash 1" ] && sorted=--sorted
    "$tool" -verbosity 0 "$@" < "$input" > "$work/out/$name.out" 2>/dev/null
    local r
    r=$(python3 "$here/ref_count.py" "$input" "$work/out/$name.out" $sorted || true)
    printf '{"case":"%s","check":%s}\n' "$name" "$r" >> "$checks"
    case $r in *'"ok": true'*) say "check $name: ok" ;; *) say "check $name: MISMATCH $r" ;; esac
}
if [ "$verify" = 1 ]; then
    if [ "$have_corpus" = 1 ]; then
        check brown "$corpus/brown.txt"
        check nlp "$corpus/nlp.txt"
        check mix "$mix_input"
    fi
    check hicard "$hicard_input"
    check long "$long_input"
    check high "$high_input"
    check nine "$nine_input"
    check mixed "$mixed_input"
    check onechain "$chain_input"
    check onechain-hash-1 "$chain_input" -hash 1
    check empty "$in/empty.txt"
fi

TALLYWORDS=$tool BENCH_WORK=$work bash "$here/crafted.sh" > "$data/crafted.md" ||
    say "a crafted text took more than twice its twin's time"
bash "$here/sharded.sh" "$data/sharded.md" "hicard=$hicard_input" $([ "$have_corpus" = 1 ] && echo "mix1g=$corpus/mix1g.txt")

# --- report -----------------------------------------------------------------
meta=$data/meta.json
python3 - "$meta" "$tool" "$quick" "$root" <<'PY'
import json, os, platform, subprocess, sys, time
def first(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, shell=True).stdout.strip()
    except OSError:
        return ""
cpu = first("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-")
mem = first("awk '/MemTotal/ {printf \"%.1f GiB\", $2/1048576}' /proc/meminfo")
commit = open(os.path.join(os.path.dirname(sys.argv[1]), "commit.txt")).read().strip()
json.dump({"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
           "cores": os.cpu_count(), "cpu": cpu, "mem": mem,
           "kernel": platform.release(), "commit": commit,
           "quick": sys.argv[3] == "1",
           "versions": {"mawk": first("mawk -W version 2>&1 | head -1"),
                        "gawk": first("gawk --version | head -1"),
                        "sort": first("sort --version | head -1"),
                        "python": first("python3 --version"),
                        "hyperfine": first("hyperfine --version"),
                        "cc": first("cc --version | head -1")}},
          open(sys.argv[1], "w"))
PY
python3 "$here/report.py" "$data" "$out_dir"
if command -v gnuplot >/dev/null; then
    (cd "$out_dir" && gnuplot -e "datadir='$data'; have_text=$have_corpus" "$here/scaling.gp")
fi
say "wrote $out_dir/RESULTS.md"
