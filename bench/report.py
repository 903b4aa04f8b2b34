# Turns the measurements of run.sh into RESULTS.md and the plot's data.
#
#   report.py WORK OUT
#
# WORK holds results.jsonl, verify.jsonl, distinct.txt and meta.json;
# RESULTS.md goes to OUT, text.dat and distinct.dat to WORK. RESULTS.md holds
# this run's tables and, for each target it misses, why. A section headed
# "## Side by side" in the RESULTS.md already at OUT (a bench/compare.sh
# table, pasted in by hand) is kept as it is. What was tried, and what it
# measured, is bench/tried.md's, not this run's.
import json
import os
import sys

work, out = sys.argv[1], sys.argv[2]


def read_jsonl(name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


rows = read_jsonl("results.jsonl")
checks = {c["case"]: c["check"] for c in read_jsonl("verify.jsonl")}
meta = json.load(open(os.path.join(work, "meta.json")))
distinct_of = {}
if os.path.exists(os.path.join(work, "distinct.txt")):
    for line in open(os.path.join(work, "distinct.txt")):
        case, n = line.split()
        distinct_of[case] = int(n)

by_case = {}
for r in rows:
    by_case.setdefault(r["case"], {})[r["prog"]] = r


def get(case, prog):
    return by_case.get(case, {}).get(prog)


def mb(b):
    return b / 1e6


PEER_ORDER = ["tallywords", "default", "hash-1", "mintok", "cat", "wc-w", "mawk", "gawk",
              "sort-uniq", "python"]
CASE_TEXT = {
    "brown": "Brown corpus (brown.txt)",
    "nlp": "English sentences with Unicode (nlp.txt)",
    "mix": "natural-text mix (mix1g.txt, or its prefix in quick mode)",
    "hicard": "high cardinality (generated, seed 1)",
    "long": "long words, 1 to 2000 bytes (generated, seed 2)",
    "high": "bytes of 128 and above (generated, seed 3)",
    "nine": "words of 9 bytes, every one new (generated, seed 5)",
    "mixed": "words of 9 and 17 bytes, every one new (generated, seed 6)",
    "onechain": "about 1 M distinct words, default table against -hash 1 (generated, seed 4)",
    "empty": "empty input, default table",
}
main_cases = ["brown", "nlp", "mix", "hicard", "long", "high", "nine", "mixed", "onechain", "empty"]
text_cases = sorted([c for c in by_case if c.startswith("text-")] + (["mix"] if "mix" in by_case else []),
                    key=lambda c: by_case[c]["tallywords"]["bytes"])
distinct_cases = sorted([c for c in by_case if c.startswith("distinct-")] +
                        (["hicard"] if "hicard" in by_case else []),
                        key=lambda c: by_case[c]["tallywords"]["bytes"])

lines = []
w = lines.append
w("# Benchmark results")
w("")
w("Made by `make bench` (`bench/run.sh`)%s on %s." %
  (" in quick mode (small inputs, fewer runs)" if meta["quick"] else "", meta["date"]))
w("")
w("Machine: %s cores, %s, %s RAM, Linux %s. Tool sources at commit %s when the run began." %
  (meta["cores"], meta["cpu"] or "unknown CPU", meta["mem"], meta["kernel"], meta["commit"]))
w("Peers: %s." % "; ".join("%s" % v for v in meta["versions"].values() if v))
w("")
w("Times are the median wall-clock seconds of the given number of runs (hyperfine, after one")
w("warm-up run; a single run is timed by `/usr/bin/time`). The programs of a case that run more")
w("than once are timed in rounds that take each in turn, so that a drift in the machine's speed")
w("during the case weighs on all of them alike.")
w("Peak RSS comes from the first run, under `/usr/bin/time`; for the `sort \\| uniq -c` pipeline")
w("it is its largest process. MB is 10^6 bytes. *× tool* is the peer's time over the tool's: above 1")
w("means the tool is faster. The tool runs with `-verbosity 0` and one thread; `sort` uses its")
w("default of several threads and, reading a pipe, spills to temporary files, so its RSS is small.")
w("")


def case_table(case):
    progs = by_case[case]
    w("| program | runs | median s | MB/s | peak RSS MB | × tool |")
    w("|---|---:|---:|---:|---:|---:|")
    base = progs.get("tallywords") or progs.get("default")
    for p in sorted(progs, key=lambda p: PEER_ORDER.index(p) if p in PEER_ORDER else 99):
        r = progs[p]
        rate = "%.0f" % (mb(r["bytes"]) / r["median"]) if r["bytes"] and r["median"] > 0 else "–"
        ratio = "%.2f" % (r["median"] / base["median"]) if base and base["median"] > 0 else "–"
        w("| %s | %d | %.4f | %s | %.1f | %s |" % (p, r["runs"], r["median"], rate,
                                                 r["rss_kb"] * 1024 / 1e6, ratio))
    w("")


# --- targets ----------------------------------------------------------------
targets = []
# Targets by the kind of reason WHY gives when they are missed, and the
# figures of this run each reason cites.
target_kind = {}
kind_figures = {}


def target(name, measured, bound, met, kind, figure=None):
    targets.append((name, measured, bound, "met" if met else "**missed**"))
    target_kind[name] = kind
    if figure and not met:
        kind_figures.setdefault(kind, []).append(figure)


natural = [c for c in ("brown", "nlp", "mix") if c in by_case]
for c in natural:
    t, m, k = get(c, "tallywords"), get(c, "mawk"), get(c, "mintok")
    if t and m:
        ratio = m["median"] / t["median"]
        figure = None
        if k:
            figure = "on %s, 15× mawk asked for %.2f× the tokeniser's time, where the tool took %.2f×" % (
                c, m["median"] / 15 / k["median"], t["median"] / k["median"])
        target("%s: faster than mawk" % c, "%.1f×" % ratio, "≥ 15×", ratio >= 15, "mawk-text", figure)
    if t and k:
        ratio = t["median"] / k["median"]
        target("%s: time over the minimal tokeniser's" % c, "%.2f×" % ratio, "≤ 2×", ratio <= 2,
               "tokeniser")
t, s, m = get("hicard", "tallywords"), get("hicard", "sort-uniq"), get("hicard", "mawk")
if t and s:
    ratio = s["median"] / t["median"]
    target("hicard: faster than `sort \\| uniq -c`", "%.1f×" % ratio, "≥ 7×", ratio >= 7, "hicard",
           "7× `sort \\| uniq -c` asked for the tool at %.2f s, where it took %.2f s" %
           (s["median"] / 7, t["median"]))
if t and m:
    ratio = m["median"] / t["median"]
    target("hicard: faster than mawk", "%.1f×" % ratio, "≥ 30×", ratio >= 30, "hicard",
           "30× mawk asked for the tool at %.2f s, where it took %.2f s" % (m["median"] / 30, t["median"]))
# Memory: 16 MB + 1.5 × (bytes of the distinct words + 16 bytes each).
for c in main_cases:
    if c == "empty":
        continue
    chk = checks.get(c)
    r = get(c, "tallywords") or get(c, "default")
    if not chk or not r or "distinct" not in chk:
        continue
    bound = 16e6 + 1.5 * (chk["word_bytes"] + 16 * chk["distinct"])
    rss = r["rss_kb"] * 1024
    target("%s: peak RSS (%d distinct, %.1f MB of words)" % (c, chk["distinct"], mb(chk["word_bytes"])),
           "%.1f MB" % mb(rss), "≤ %.1f MB" % mb(bound), rss <= bound, "memory")
h1 = get("onechain", "hash-1")
if h1 and checks.get("onechain-hash-1"):
    chk = checks["onechain-hash-1"]
    bound = 16e6 + 1.5 * (chk["word_bytes"] + 16 * chk["distinct"])
    rss = h1["rss_kb"] * 1024
    target("onechain -hash 1: peak RSS", "%.1f MB" % mb(rss), "≤ %.1f MB" % mb(bound), rss <= bound,
           "memory")
if t and m:
    ratio = t["rss_kb"] / m["rss_kb"]
    target("hicard: peak RSS over mawk's", "%.2f×" % ratio, "< 0.4×", ratio < 0.4, "memory")
e = get("empty", "tallywords")
if e:
    target("empty input: wall time", "%.2f ms" % (e["median"] * 1e3), "≤ 3 ms", e["median"] <= 0.003,
           "empty")
    target("empty input: peak RSS", "%.1f MB" % (e["rss_kb"] * 1024 / 1e6), "≤ 12 MB",
           e["rss_kb"] * 1024 <= 12e6, "empty")
d = get("onechain", "default")
if d and h1:
    ratio = h1["median"] / d["median"]
    target("-hash 1 with %s distinct words, over the default table" %
           (checks.get("onechain", {}).get("distinct", "about 1 M")),
           "%.2f×" % ratio, "≤ 3×", ratio <= 3, "one-chain")


# The tool's times over the steps of a scaling series taken in turn
# (scale-SERIES-K, run.sh's measure_steps), None for a step not measured.
def scale_steps(series, cases):
    return [get("scale-%s-%d" % (series, k), "tallywords") for k in range(len(cases))]


def text_unit(case):
    return get(case, "tallywords")["bytes"]


# Linear: the cost per unit (per byte, per distinct word) stays within 30%
# over an eightfold range. The times are those of the steps taken in turn,
# where the machine's drift weighs on all steps alike; without them, those
# of the steps' own cases.
def linearity(cases, series, unit_of, what):
    steps = scale_steps(series, cases)
    if len(steps) >= 2 and all(steps):
        how = "steps taken in turn, %d runs each" % min(s["runs"] for s in steps)
    else:
        steps = [get(c, "tallywords") for c in cases]
        how = "each step's own case"
    pts = [(unit_of(c), s["median"]) for c, s in zip(cases, steps) if s]
    pts = [(u, s) for u, s in pts if u]
    if len(pts) < 2:
        return
    per = [s / u for u, s in pts]
    spread = max(per) / min(per)
    span = pts[-1][0] / pts[0][0]
    target("scaling in %s over %.0f× (cost per unit, max over min; %s)" % (what, span, how),
           "%.2f (%s s at the steps)" % (spread, ", ".join("%.3f" % s for _, s in pts)),
           "≤ 1.3", spread <= 1.3, "scaling")


linearity(text_cases, "text", text_unit, "input size")
linearity(distinct_cases, "distinct", distinct_of.get, "distinct words")

w("## Targets")
w("")
w("| target | measured | bound | |")
w("|---|---:|---:|---|")
for t_ in targets:
    w("| %s | %s | %s | %s |" % t_)
w("")
w("The memory bound is 16 MB + 1.5 × (bytes of the distinct words + 16 bytes per distinct word),")
w("with the distinct words counted by the reference below. Scaling counts as linear when the")
w("tool's time per byte (or per distinct word) varies by at most 30% over the steps; the steps")
w("of a series are timed in rounds that take each in turn (below, under Scaling), since timed")
w("one case after another they move with the machine's drift, the minimal tokeniser's by a third.")
w("")
# Why a target is missed: one paragraph for each kind of target, from
# profiles and timers inside the tool (bench/tried.md holds what was tried
# against each), followed by this run's figures for the missed ones.
WHY = {
    "tokeniser":
        "The minimal tokeniser looks up one table entry per byte and touches no memory at random. "
        "The tool finds each word in an index of its vocabulary (Brown 67 thousand words, nlp 133 "
        "thousand) that lies past the second-level cache, and then writes the whole list in chain "
        "order. Timed inside the tool, once the vocabulary is known, its count alone of a copy of "
        "nlp takes 1.9× the tokeniser's whole run (13.6 against 7.3 ms), of Brown 1.2 to 1.6×; a "
        "small text then pays once for its vocabulary (each new word's insertion, the index's "
        "growth, fresh pages: about 3 ms on nlp) and for its list (records, their order and the "
        "lines: 4 to 6 ms of a run of 20 to 25). On the 1 GiB mix those costs are spread and the "
        "bound is met. What is left to take lies in the memory's latency and in fresh pages, not "
        "in the instructions: every idea tried on it was slower, no faster or over the memory "
        "bound.",
    "mawk-text":
        "This ratio moves with mawk's own time, which has varied from 0.16 to 0.83 s on these "
        "texts between runs of the bench, far more than the tool's or the tokeniser's. It falls "
        "with the target against the tokeniser, which bounds what the tool can reach.",
    "hicard":
        "High cardinality is bound by memory: 10 million of its 21 million words are distinct, so "
        "half its words are new, each a cache miss for its slot. The vocabulary forecast grows "
        "the index once, to its final size, but the kernel still clears every fresh page of it "
        "(255 MB, 15 to 28% of a run's samples), and the list reads all 10 million words again in "
        "chain order (0.5 to 0.7 s of a run of 1.2 to 1.7 s). What a fresh page costs depends on "
        "the host: after a pause, or right after a large peer, the same build takes up to a third "
        "longer, and the peers' own times move by half from run to run.",
    "memory":
        "Memory per word is at its most when an index part has just grown and a third of it is "
        "empty; `doc/design.md` gives the rules that keep each index within its words' share.",
    "empty":
        "An empty run is a process's start: the tool takes about as long as `cat`, and timed "
        "through a shell on a slow spell its runs spread past 4 ms.",
    "scaling":
        "The first step of the input-size series carries the fixed cost of the vocabulary (its "
        "first words, the list, the fresh memory: 20 to 60 ms); in distinct words the cost per "
        "word rises as the index leaves the last-level cache. Steps timed far apart move with the "
        "machine's drift, which is why they are timed in turn.",
    "one-chain":
        "A table of one chain orders the whole list by comparison, not by radix.",
}

missed = [t_ for t_ in targets if t_[3] != "met"]
if missed:
    w("## Targets missed")
    w("")
    for kind in WHY:
        names = [t_[0] for t_ in missed if target_kind[t_[0]] == kind]
        if not names:
            continue
        figures = kind_figures.get(kind, [])
        more = " In this run: %s." % "; ".join(figures) if figures else ""
        w("**%s.** %s%s" % ("; ".join(names), WHY[kind], more))
        w("")
    w("What was tried against them, and measured: [`tried.md`](tried.md).")
    w("")

# A comparison of two builds, pasted in by hand from compare.sh, is kept
# until it is replaced.
previous = os.path.join(out, "RESULTS.md")
kept = []
if os.path.exists(previous):
    keep = False
    for line in open(previous).read().split("\n"):
        if line.startswith("## "):
            keep = line.startswith("## Side by side")
        if keep:
            kept.append(line)
while kept and kept[-1] == "":
    kept.pop()
if kept:
    lines.extend(kept)
    w("")

w("## Correctness")
w("")
if checks:
    w("Each list the tool wrote for a bench input was compared, as a multiset of `word count`")
    w("lines, with an independent count (`bench/ref_count.py`: split at the six white-space bytes,")
    w("500-byte pieces, a NUL ends its piece); the `-hash 1` list must also be in ascending byte order.")
    w("")
    w("| input | lines | distinct words | result |")
    w("|---|---:|---:|---|")
    for c, chk in checks.items():
        res = "identical" if chk.get("ok") else "**MISMATCH**: " + "; ".join(chk.get("problems", []))
        w("| %s | %d | %d | %s |" % (c, chk.get("lines", 0), chk.get("distinct", 0), res))
else:
    w("Not checked in this run (BENCH_VERIFY=0).")
w("")

w("## Cases")
w("")
for c in main_cases:
    if c in by_case:
        r0 = next(iter(by_case[c].values()))
        w("### %s — %s, %.1f MB" % (c, CASE_TEXT[c], mb(r0["bytes"])))
        w("")
        case_table(c)
w("## Scaling")
w("")
w("Plot: `scaling.png` (time against input size for prefixes of the mix, and against the number")
w("of distinct words for the high-cardinality generator at several sizes).")
w("")
for series, cases, unit, what in (("text", text_cases, text_unit, "input-size"),
                                  ("distinct", distinct_cases, distinct_of.get, "distinct-words")):
    steps = scale_steps(series, cases)
    if not cases or not all(steps):
        continue
    w("The tool alone over the %s steps, taken in turn:" % what)
    w("")
    w("| step | MB | runs | median s | seconds per unit of the first step's |")
    w("|---|---:|---:|---:|---:|")
    first = steps[0]["median"] / unit(cases[0]) if unit(cases[0]) else None
    for c, s_ in zip(cases, steps):
        u = unit(c)
        rel = "%.2f" % (s_["median"] / u / first) if u and first else "–"
        w("| %s | %.1f | %d | %.4f | %s |" % (c, mb(s_["bytes"]), s_["runs"], s_["median"], rel))
    w("")
for c in text_cases + distinct_cases:
    if c in ("mix", "hicard"):
        continue
    r0 = by_case[c]["tallywords"]
    extra = ", %d distinct words" % distinct_of[c] if c in distinct_of else ""
    w("### %s — %.1f MB%s" % (c, mb(r0["bytes"]), extra))
    w("")
    case_table(c)


def tabled_section(name, heading, intro):
    """A section from a table that a script of the bench wrote as markdown
    into the work folder, where that script ran."""
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return
    w("## " + heading)
    w("")
    w(intro)
    w("")
    lines.extend(open(path).read().rstrip("\n").split("\n"))
    w("")


tabled_section(
    "sharded.md", "Sharded counting",
    "Each input cut at newlines by GNU parallel into one part per core, the parts counted by "
    "tallywords at once and their lists merged by tallymerge, against one tallywords; then "
    "the merge of those lists alone (bench/sharded.sh).")
tabled_section(
    "crafted.md", "Crafted texts",
    "Texts of distinct words chosen to share an index slot under one seed, each against a "
    "random twin of the same lengths and count (bench/crafted.sh); the bound is 2×. short, "
    "medium and long crowd one part under seed 0; halves are medium words whose halves "
    "combine alike, flips long words whose bit flips cancel.")

with open(os.path.join(out, "RESULTS.md"), "w") as f:
    f.write("\n".join(lines))

# Plot data: one row per step, one column per program, NaN where not run.
plot_progs = ["tallywords", "mintok", "cat", "wc-w", "mawk", "gawk", "sort-uniq", "python"]


def write_dat(name, cases, x_of):
    with open(os.path.join(work, name), "w") as f:
        f.write("x " + " ".join(plot_progs) + "\n")
        for c in cases:
            x = x_of(c)
            if not x:
                continue
            vals = [("%.6f" % get(c, p)["median"]) if get(c, p) else "NaN" for p in plot_progs]
            f.write("%s %s\n" % (x, " ".join(vals)))


write_dat("text.dat", text_cases, lambda c: "%.3f" % mb(get(c, "tallywords")["bytes"]))
write_dat("distinct.dat", distinct_cases,
          lambda c: "%.4f" % (distinct_of[c] / 1e6) if c in distinct_of else None)
