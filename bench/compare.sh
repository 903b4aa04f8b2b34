#!/usr/bin/env bash
# Times two builds of tallywords side by side over the bench's inputs and
# prints a markdown table: per case the median wall time of each build, the
# ratio new over old, the spread of that ratio over the rounds, each build's
# peak RSS and the memory bound, and whether the two lists are identical.
#
#   bench/compare.sh [-c CORES] [-q] [-t SECONDS] [-k CASE,...] OLD NEW
#
#   -c CORES    pin every run with taskset -c CORES (for example 12-14)
#   -q          quick: few rounds, to try the script out
#   -t SECONDS  time to spend per build and case (default 15, 1 with -q);
#               a case runs that long in rounds of one run of each build,
#               at least 25 and at most 301 rounds (3 and 15 with -q)
#   -k CASES    only these cases, comma-separated (names as in the table)
#
# The cases are the bench's (run.sh): Brown, nlp, the mix's prefixes and
# the mix when the corpus is there, and gen.c's generated texts, all read
# from files; then nlp and hicard once more through pipes (nlp-pipe,
# hicard-pipe: cat into the tool, the list into cat), where the reader
# makes no forecast and both ends ask for larger pipes.
#
# The builds run in turn, old then new, then new then old in the next
# round, so that a drift in the machine's speed weighs on both alike. Each
# case starts with one run of each build whose list is kept and compared
# byte for byte (with the text on a file and, once more, through pipes),
# and two more of each for the peak RSS; these runs warm the page cache
# and are not timed. A full run takes about 11 minutes on the bench's
# 15-core machine.
#
# Environment, as for run.sh:
#   BENCH_CORPUS  folder with brown.txt, nlp.txt, mix1g.txt (default: the
#                 corpus fetch script's cache folder); natural text is
#                 skipped without it
#   BENCH_WORK    scratch folder for inputs and lists (default: bench/work);
#                 generated inputs are shared with run.sh
#
# Exit status 0 when every list is identical, 1 when one differs or a run
# fails, 2 on wrong usage.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() {
    sed -n '7,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

cores="" quick=0 target="" only=""
while getopts c:qt:k:h opt; do
    case $opt in
        c) cores=$OPTARG ;;
        q) quick=1 ;;
        t) target=$OPTARG ;;
        k) only=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
[ -n "$target" ] || { [ "$quick" = 1 ] && target=1 || target=15; }
[ -x /usr/bin/time ] || { echo "compare: /usr/bin/time is required (apt-get install time)" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
for b in "$old" "$new"; do
    [ -x "$b" ] || { echo "compare: $b is not an executable" >&2; exit 2; }
done

say() { printf 'compare: %s\n' "$*" >&2; }

work=${BENCH_WORK:-$here/work}
mkdir -p "$work/in" "$work/out"
work=$(cd "$work" && pwd)
in=$work/in

# --- inputs, named and made as run.sh makes them ---------------------------
cc=$(command -v cc || command -v gcc || command -v clang)
"$cc" -O2 -o "$work/gen" "$here/gen.c"
. "$here/inputs.sh"

# Lines of the case list: name, input, tool options, and "pipe" for a
# case whose text comes through a pipe and whose list leaves through one.
cases=$work/compare-cases.txt
: > "$cases"
add() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "${3:-}" "${4:-}" >> "$cases"; }

corpus=${BENCH_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/tallywords-corpora}
if [ -s "$corpus/brown.txt" ] && [ -s "$corpus/nlp.txt" ]; then
    add brown "$corpus/brown.txt"
    add nlp "$corpus/nlp.txt"
    if [ -s "$corpus/mix1g.txt" ]; then
        for mib in 128 256 512; do
            f=$in/mix-$mib.txt
            [ -s "$f" ] || head -c $((mib << 20)) "$corpus/mix1g.txt" > "$f"
            add "text-$mib" "$f"
        done
        add mix "$corpus/mix1g.txt"
    fi
else
    say "no corpus at $corpus; natural text is skipped"
fi
for b in 25000000 50000000 100000000; do
    add "distinct-$b" "$(gen_input hicard $b 1)"
done
add hicard "$(gen_input hicard 200000000 1)"
add long "$(gen_input long 50000000 2)"
add high "$(gen_input high 50000000 3)"
add nine "$(gen_input nine 48000000 5)"
add mixed "$(gen_input mixed 4900000 6)"
chain_input=$(gen_input hicard 20000000 4)
add onechain "$chain_input"
add onechain-hash-1 "$chain_input" "-hash 1"
: > "$in/empty.txt"
add empty "$in/empty.txt"
# The bench reads files; through pipes the reader makes no forecast and
# both ends ask for 1 MiB pipes.
[ -s "$corpus/nlp.txt" ] && add nlp-pipe "$corpus/nlp.txt" "" pipe
add hicard-pipe "$(gen_input hicard 200000000 1)" "" pipe

if [ -n "$only" ]; then
    grep -E "^($(echo "$only" | tr ',' '|'))	" "$cases" > "$cases.only" || true
    mv "$cases.only" "$cases"
    [ -s "$cases" ] || { echo "compare: no such case in: $only" >&2; exit 2; }
fi

# --- timing ----------------------------------------------------------------
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
"${pin[@]}" python3 - "$old" "$new" "$cases" "$work/out" "$quick" "$target" "$cores" <<'PY'
import os, statistics, subprocess, sys, time

old, new, case_file, out_dir, quick, target, cores = sys.argv[1:8]
quick = quick == "1"
target = float(target)
min_rounds, max_rounds = (3, 15) if quick else (25, 301)
builds = {"old": old, "new": new}
devnull = os.open(os.devnull, os.O_RDWR)


rss_file = os.path.join(out_dir, "compare-rss.txt")


cat = subprocess.run(["sh", "-c", "command -v cat"], capture_output=True, text=True).stdout.strip()


def spawn(argv, stdin, stdout, closed=()):
    acts = [(os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, stdout, 1),
            (os.POSIX_SPAWN_DUP2, devnull, 2)] + [(os.POSIX_SPAWN_CLOSE, fd) for fd in closed]
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=acts)


def run(build, args, input_path, out_fd, rss=False, pipe=False):
    """One run with the text on standard input (from the file, or through
    cat and a pipe, the list then through a pipe to cat): wall seconds, the
    tool's exit status and, with rss, its peak RSS in KiB. A child of this
    script would report this script's own RSS when it is larger than the
    tool's (the kernel keeps the largest across exec), so the peak RSS
    comes from /usr/bin/time, in runs that are not timed."""
    argv = [builds[build], "-verbosity", "0"] + args
    if rss:
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv
    fd = os.open(input_path, os.O_RDONLY)
    t0 = time.perf_counter()
    if pipe:
        text_r, text_w = os.pipe()
        list_r, list_w = os.pipe()
        ends = (text_r, text_w, list_r, list_w)
        feeder = spawn([cat], fd, text_w, ends)
        pid = spawn(argv, text_r, list_w, ends)
        drain = spawn([cat], list_r, out_fd, ends)
        for e in ends:
            os.close(e)
        _, status = os.waitpid(pid, 0)
        os.waitpid(feeder, 0)
        os.waitpid(drain, 0)
    else:
        pid = spawn(argv, fd, out_fd)
        _, status = os.waitpid(pid, 0)
    t = time.perf_counter() - t0
    os.close(fd)
    kib = int(open(rss_file).read().split()[-1]) if rss else 0
    return t, os.waitstatus_to_exitcode(status), kib


def same_files(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def list_size(path):
    """Distinct words and their bytes, from a list of "word count" lines."""
    lines = word_bytes = 0
    with open(path, "rb") as f:
        for line in f:
            lines += 1
            word_bytes += len(line) - 2 - len(line.rsplit(b" ", 1)[1].rstrip(b"\n"))
    return lines, word_bytes


def quartiles(xs):
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


rows = []
failed = False
started = time.time()
for line in open(case_file):
    name, path, opts, via = line.rstrip("\n").split("\t")
    args = opts.split()
    pipe = via == "pipe"
    outs = {}
    warm = {}
    peak = {}
    ok = True
    for b in ("old", "new"):
        outs[b] = os.path.join(out_dir, "compare-%s-%s.out" % (name, b))
        with open(outs[b], "wb") as o:
            t, code, peak[b] = run(b, args, path, o.fileno(), rss=True, pipe=pipe)
        warm[b] = t
        if code != 0:
            print("compare: %s: %s build exited with %d" % (name, b, code), file=sys.stderr)
            ok = False
    # Two more runs of each for the peak RSS, which moves a little with
    # the pages the kernel hands out.
    for b in ("old", "new", "new", "old"):
        _, code, kib = run(b, args, path, devnull, rss=True, pipe=pipe)
        ok = ok and code == 0
        peak[b] = max(peak[b], kib)
    same = ok and same_files(outs["old"], outs["new"])
    # The same list through pipes, where the reader and the writer take
    # other paths than on a file.
    if same:
        for b in ("old", "new"):
            pipe_out = outs[b] + ".pipe"
            cmd = "cat \"$1\" | \"$2\" -verbosity 0 %s 2>/dev/null | cat > \"$3\"" % opts
            r = subprocess.run(["bash", "-o", "pipefail", "-c", cmd, "-", path, builds[b], pipe_out])
            same = same and r.returncode == 0 and same_files(outs[b], pipe_out)
            os.unlink(pipe_out)
    failed = failed or not same
    rounds = int(min(max_rounds, max(min_rounds, target / max(max(warm.values()), 1e-4))))
    times = {"old": [], "new": []}
    for r in range(rounds):
        for b in (("old", "new") if r % 2 == 0 else ("new", "old")):
            t, code, _ = run(b, args, path, devnull, pipe=pipe)
            if code != 0:
                failed = True
            times[b].append(t)
    # The ratio of each round's pair: both runs met the same moment of the
    # machine, so its spread is the noise that the comparison sees.
    pairs = sorted(n / o for o, n in zip(times["old"], times["new"]))
    lo, hi = quartiles(pairs)
    med = {b: statistics.median(times[b]) for b in times}
    ratio = med["new"] / med["old"]
    if name == "empty":
        bound = 12e6
    else:
        distinct, word_bytes = list_size(outs["new"])
        bound = 16e6 + 1.5 * (word_bytes + 16 * distinct)
    rows.append((name, rounds, med["old"], med["new"], ratio, lo, hi, peak["old"], peak["new"],
                 bound, same))
    print("compare: %-16s %3d rounds  old %.4f s  new %.4f s  %.3f  %s" %
          (name, rounds, med["old"], med["new"], ratio, "identical" if same else "DIFFERENT"),
          file=sys.stderr)
    for b in outs:
        os.unlink(outs[b])

mb = lambda kib: kib * 1024 / 1e6
print("Old: `%s`; new: `%s`%s. %s; %.0f s in all." %
      (os.path.basename(old), os.path.basename(new), ", pinned to cores %s" % cores if cores else "",
       "Quick run (few rounds)" if quick else "Full rounds", time.time() - started))
print()
print("Median wall seconds over the rounds (one run of each build per round, their order")
print("alternating); *new/old* above 1 means the new build is slower, in bold past 1.03. *Pairs*")
print("gives the first and third quartiles of the rounds' own new/old ratios: the noise of the")
print("comparison. Peak RSS is the largest of three untimed runs under `/usr/bin/time`; the bound is")
print("16 MB + 1.5 × (bytes of the distinct words + 16 bytes each), 12 MB for empty input; an RSS")
print("over it is in bold. MB is 10^6 bytes.")
print()
print("| case | rounds | old s | new s | new/old | pairs | old RSS MB | new RSS MB | bound MB | lists |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
for (name, rounds, mo, mn, ratio, lo, hi, ro, rn, bound, same) in rows:
    ratio_s = "%.3f" % ratio
    if ratio > 1.03:
        ratio_s = "**%s**" % ratio_s
    rss_s = "%.1f" % mb(rn)
    if rn * 1024 > bound:
        rss_s = "**%s**" % rss_s
    print("| %s | %d | %.4f | %.4f | %s | %.3f–%.3f | %.1f | %s | %.1f | %s |" %
          (name, rounds, mo, mn, ratio_s, lo, hi, mb(ro), rss_s, bound / 1e6,
           "identical" if same else "**DIFFERENT**"))
sys.exit(1 if failed else 0)
PY
