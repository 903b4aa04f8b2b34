#!/usr/bin/env python3
"""The built tallymerge: merged lists of a text's parts against the whole
text's list from tallywords, bad lists against their messages, and the
command line.

Usage: merge_test.py PATH_TO_TALLYMERGE PATH_TO_TALLYWORDS
                     [--shard-count PATH] [--source-dir DIR] [--group NAME]

The groups are exact, counts, bad, files, options, pieces and shards; without
--group all of them run.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tallytest import literal_hash, literal_list, run_groups  # noqa: E402

MERGE = None
COUNT = None
SHARD_COUNT = None
SOURCE_DIR = None

DONE = b"tallymerge : Done.\n"
SPACE = b" \t\n\v\f\r"
HASHES = [1, 7, 65537, None]  # None: the default


def merging(lists):
    return b"tallymerge : Merging %d list%s...\n" % (lists, b"" if lists == 1 else b"s")


def error(name, line, what):
    return b"tallymerge : Error : %s:%d: %s\n" % (name, line, what)


def hash_args(h):
    return [] if h is None else ["-hash", str(h)]


def run(command, stdin=b"", stdout=subprocess.PIPE):
    done = subprocess.run(command, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def count(text, h=None):
    status, out, err = run([COUNT, "-verbosity", "0", *hash_args(h)], stdin=text)
    assert status == 0, err
    return out


def random_text(rng, size):
    """Words from a small and a large vocabulary, bytes above 127, control
    bytes, NULs and runs past 500 bytes, between all six white-space bytes."""
    common = [bytes(rng.choice(b"etaoinshr") for _ in range(rng.randint(1, 6)))
              for _ in range(50)]
    pieces = []
    length = 0
    while length < size:
        r = rng.random()
        if r < 0.6:
            w = rng.choice(common)
        elif r < 0.9:
            w = bytes(rng.randint(33, 126) for _ in range(rng.randint(1, 20)))
        elif r < 0.97:
            w = bytes(rng.choice([0, 1, 0x1f, 0x7f, 0x80, 0xc3, 0xa9, 0xff, 65])
                      for _ in range(rng.randint(1, 12)))
        else:
            w = b"x" * rng.randint(495, 1200)
        pieces.append(w + bytes([rng.choice(SPACE)]) * rng.randint(1, 2))
        length += len(pieces[-1])
    return b"".join(pieces)


def real_text():
    """The repository's own prose and code."""
    text = b""
    for name in ["README.md", "CHANGELOG.md", "tallywords/tallywords.1", "tallywords/demo.txt",
                 "tallywords/reader.cpp", "tallywords/print.cpp", "tallymerge/tallymerge.1"]:
        path = os.path.join(SOURCE_DIR, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                text += f.read()
    return text


def cut_at_space(rng, text, parts):
    """text cut into parts pieces at white-space bytes chosen at random."""
    spaces = [i for i, b in enumerate(text) if b in SPACE]
    cuts = sorted(rng.sample(spaces, min(parts - 1, len(spaces))))
    return [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]


class Workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tallymerge-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def merge(self, lists, args=(), stdin=b""):
        """Merges lists of bytes, each written to a file of its own."""
        paths = [self.write("list%d" % i, data) for i, data in enumerate(lists)]
        return run([MERGE, *args, *paths], stdin=stdin)


class Exact(Workdir):
    """A text cut at white space into 1 to 16 parts: the merged parts' lists
    are the whole text's list, byte for byte."""

    def check_parts(self, rng, text):
        for h in HASHES:
            whole = count(text, h)
            for parts in sorted({1, 2, rng.randint(3, 15), 16}):
                with self.subTest(hash=h, parts=parts):
                    lists = [count(part, h) for part in cut_at_space(rng, text, parts)]
                    self.assertEqual((0, whole, merging(parts) + DONE),
                                     self.merge(lists, hash_args(h)))

    def test_random_texts(self):
        rng = random.Random(38)
        for size in [3000, 60000]:
            self.check_parts(rng, random_text(rng, size))

    def test_real_text(self):
        self.check_parts(random.Random(3), real_text())

    def test_list_through_standard_input(self):
        text = real_text()
        half = text.index(b"\n", len(text) // 2)
        a, b = count(text[:half]), count(text[half:])
        path = self.write("b", b)
        self.assertEqual((0, count(text), merging(2) + DONE), run([MERGE, "-", path], stdin=a))
        self.assertEqual((0, a, merging(1) + DONE), run([MERGE], stdin=a))

    def test_self_merge_doubles_every_count(self):
        listed = count(real_text(), 7)
        doubled = b"".join(b"%s %d\n" % (w, 2 * int(c))
                           for w, c in (line.rsplit(b" ", 1) for line in listed.splitlines()))
        path = self.write("a", listed)
        self.assertEqual((0, doubled, merging(2) + DONE), run([MERGE, "-hash", "7", path, path]))

    def test_empty_lists(self):
        listed = count(b"b a b", 7)
        self.assertEqual((0, b"", merging(1) + DONE), self.merge([b""]))
        self.assertEqual((0, b"", merging(1) + DONE), run([MERGE]))
        self.assertEqual((0, listed, merging(3) + DONE),
                         self.merge([b"", listed, b""], ["-hash", "7"]))

    def test_many_lists(self):
        # More lists than the tree has leaves at first, and than fit the
        # smallest buffers' bound: every word in one list of its own.
        words = [b"w%d" % i for i in range(700)]
        lists = [count(w + b"\n") for w in words]
        self.assertEqual((0, count(b" ".join(words)), merging(700) + DONE), self.merge(lists))


class Counts(Workdir):
    """Counts past 32 bits, summed exactly, up to the largest signed 64-bit one."""

    def test_sums_past_32_bits(self):
        chains = 1000003
        cases = [
            ({b"a": 2**31 - 1}, {b"a": 1}, {b"a": 2**31}),
            ({b"a": 2**31, b"b": 5}, {b"a": 2**31, b"c": 1}, {b"a": 2**32, b"b": 5, b"c": 1}),
            ({b"a": 2**32 - 1}, {b"a": 1}, {b"a": 2**32}),
            ({b"the": 2**62}, {b"the": 2**62 - 1}, {b"the": 2**63 - 1}),
        ]
        for a, b, total in cases:
            with self.subTest(total=total):
                self.assertEqual(
                    (0, literal_list(total, chains), merging(2) + DONE),
                    self.merge([literal_list(a, chains), literal_list(b, chains)]))

    def test_sum_past_63_bits(self):
        lists = [b"x 1\n", b"a 9223372036854775806\n", b"a 1\n", b"a 1\n"]
        path = os.path.join(self.dir, "list3")
        status, out, err = self.merge(lists, ["-hash", "1"])
        self.assertEqual((255, b""), (status, out))
        self.assertEqual(merging(4) + error(path.encode(), 1,
                                            b"the counts of the word sum past 9223372036854775807"),
                         err)


def order_message(h, looks):
    return b"not in the order of -hash %d (%s)" % (h, looks)


BY_ANOTHER_HASH = b"it may be made with another -hash"
BY_COUNT = b"it looks sorted by count"
BY_WORD = b"it may be sorted by word, as -hash 1 makes it, or made with another -hash"
TWICE = b"the word stands twice; lists are merged, not joined"
NO_NEWLINE = b"no newline at the end of the last line"

# name, list, line, message; merged with -hash 1 unless the case says
# otherwise. Each list's earlier lines are good.
BAD = [
    ("no count", b"a\n", 1, b"no space and count after the word"),
    ("empty line", b"a 1\n\n", 2, b"empty line"),
    ("empty word", b" 5\n", 1, b"empty word (the line starts with a space)"),
    ("tab for the space", b"a\t5\n", 1, b"white space other than one space after the word"),
    ("carriage return in the word", b"a\rb 5\n", 1,
     b"white space other than one space after the word"),
    ("NUL in the word", b"a 1\nb\0c 5\n", 2, b"NUL byte in the word"),
    ("word of 501 bytes", b"a" * 501 + b" 1\n", 1, b"word longer than 500 bytes"),
    ("no count after the space", b"a \n", 1, b"no count after the space"),
    ("plus sign", b"a +5\n", 1, b"count with a sign"),
    ("minus sign", b"a -5\n", 1, b"count with a sign"),
    ("letter in the count", b"a 5x\n", 1, b"count not a decimal number"),
    ("two spaces", b"a  5\n", 1, b"count not a decimal number"),
    ("two counts", b"a 5 6\n", 1, b"count not a decimal number"),
    ("space after the count", b"a 5 \n", 1, b"count not a decimal number"),
    ("CRLF", b"a 5\r\n", 1, b"carriage return after the count (a list with CRLF line ends?)"),
    ("count of 0", b"a 1\nb 0\n", 2, b"count of 0"),
    ("leading zero", b"a 05\n", 1, b"count with a leading zero"),
    ("count past 2^63-1", b"a 9223372036854775808\n", 1, b"count past 9223372036854775807"),
    ("count of 30 digits", b"a " + b"9" * 30 + b"\n", 1, b"count past 9223372036854775807"),
    ("no final newline", b"a 1\nb 2", 2, NO_NEWLINE),
    ("no final newline after the word", b"a 1\nb", 2, NO_NEWLINE),
    ("no final newline after the space", b"a 1\nb ", 2, NO_NEWLINE),
    ("a line of 5000 bytes", b"a 1\n" + b"b" * 5000, 2, b"word longer than 500 bytes"),
    ("word twice", b"a 1\na 2\n", 2, order_message(1, TWICE)),
    ("bytes descending", b"b 1\na 1\n", 2, order_message(1, BY_ANOTHER_HASH)),
    ("sorted by count", b"b 9\nc 5\na 2\n", 3, order_message(1, BY_COUNT)),
    ("high bytes sort last", b"\xc3\xa9 1\nz 1\n", 2, order_message(1, BY_ANOTHER_HASH)),
]


class Bad(Workdir):
    def test_bad_lines(self):
        for name, data, line, what in BAD:
            with self.subTest(name):
                path = self.write("bad", data)
                self.assertEqual(
                    (255, b"", merging(1) + error(path.encode(), line, what)),
                    run([MERGE, "-hash", "1", path]))

    def test_bad_line_on_standard_input(self):
        self.assertEqual((255, b"", merging(1) + error(b"standard input", 1, b"count of 0")),
                         run([MERGE], stdin=b"a 0\n"))

    def test_other_orders(self):
        # A text whose lists in three orders break the default order at
        # known lines.
        text = b" ".join(b"w%d" % i for i in range(1, 200)) + b" w7 w7 w9"
        chains = 1000003

        def first_break(listed):
            keys = [(literal_hash(w, chains), w)
                    for w in (line.rsplit(b" ", 1)[0] for line in listed.splitlines())]
            return next(i + 1 for i in range(1, len(keys)) if keys[i] <= keys[i - 1])

        by_count = b"".join(sorted(count(text).splitlines(keepends=True),
                                   key=lambda line: -int(line.split()[1])))
        for name, listed, looks in [("another -hash", count(text, 7), BY_WORD),
                                    ("-hash 1", count(text, 1), BY_WORD),
                                    ("by count", by_count, BY_COUNT)]:
            with self.subTest(name):
                path = self.write("other", listed)
                self.assertEqual(
                    (255, b"", merging(1) + error(path.encode(), first_break(listed),
                                                  order_message(1000000, looks))),
                    run([MERGE, path]))

    def test_joined_lists(self):
        listed = count(b"a b c d e f g")
        path = self.write("joined", listed + listed)
        status, out, err = run([MERGE, path])
        self.assertEqual(255, status)
        self.assertIn(b":8: not in the order of -hash 1000000", err)

    def test_bad_line_after_output(self):
        # A bad line far into a list: what came before may have been
        # written, but there is no Done. and the status says so.
        good = count(b" ".join(b"w%d" % i for i in range(100000)), 1)
        path = self.write("late", good + b"zzzz 0\n")
        status, out, err = run([MERGE, "-hash", "1", path])
        self.assertEqual((255, merging(1) + error(path.encode(), 100001, b"count of 0")),
                         (status, err))
        self.assertTrue(good.startswith(out))


class Files(Workdir):
    def test_missing_file(self):
        path = os.path.join(self.dir, "missing")
        self.assertEqual(
            (255, b"", merging(1) + b"tallymerge : Error : cannot open %s: No such file or directory\n"
             % path.encode()),
            run([MERGE, path]))

    def test_directory(self):
        self.assertEqual(
            (255, b"", merging(1) + b"tallymerge : Error : cannot read %s: Is a directory\n"
             % self.dir.encode()),
            run([MERGE, self.dir]))

    def test_unreadable_file(self):
        if os.geteuid() == 0:
            self.skipTest("root reads any file")
        path = self.write("locked", b"a 1\n")
        os.chmod(path, 0)
        status, out, err = run([MERGE, path])
        self.assertEqual((255, b"", merging(1) + b"tallymerge : Error : cannot open %s: "
                          b"Permission denied\n" % path.encode()), (status, out, err))

    def test_full_device(self):
        path = self.write("a", b"a 1\n")
        with open("/dev/full", "wb") as full:
            self.assertEqual(
                (255, None, merging(1)
                 + b"tallymerge : Error : cannot write standard output: No space left on device\n"),
                run([MERGE, "-hash", "1", path], stdout=full))

    def test_standard_input_named_twice(self):
        self.assertEqual(
            (255, b"", b"tallymerge : Error : standard input (-) named twice\n"),
            run([MERGE, "-", "-"]))


USAGE = (b"tallymerge : Merge word frequency lists made with the same -hash.\n"
         b"Usage : tallymerge [ -hash 1000000 ]\n"
         b"                   [ -verbosity 2 ]\n"
         b"                   [ .wfreq ... ] > .wfreq\n")


def unknown(*left):
    return (b"Error : Unknown (or unprocessed) command line options:\n"
            + b"".join(arg + b" " for arg in left)
            + b"\nRerun with the -help option for more information.\n")


class Options(Workdir):
    def test_command_line(self):
        cases = [
            (["-help"], 1, USAGE),
            (["-version", "-help"], 1, USAGE),
            (["-hash", "-help"], 1, USAGE),
            (["-version"], 255, MERGE.encode() + b" from the Quenlow Toolkit V2.05\n"),
            (["-x"], 255, unknown(b"-x")),
            (["-hash"], 255, unknown(b"-hash")),
            (["-hash", "5", "-hash", "7", "-q"], 255, unknown(b"-hash", b"-q")),
            (["-verbosity", "0"], 0, DONE),
            (["-verbosity", "1"], 0, DONE),
            (["-verbosity", "65536"], 0, DONE),
            (["-hash", "-1"], 255, merging(1) + b"tallymerge : Error : no list is made with -hash -1: "
             b"tallywords refuses -1 chains\n"),
            (["-hash", "2147483647"], 255, merging(1) + b"tallymerge : Error : no list is made with "
             b"-hash 2147483647: tallywords refuses 2147483647 chains\n"),
        ]
        for args, status, err in cases:
            with self.subTest(args=args):
                self.assertEqual((status, b"", err), run([MERGE, *args]))

    def test_same_table_as_the_counter(self):
        # Requests that nearest_prime makes into the same number of chains.
        text = real_text()
        for h in ["0", "2", "24", "12abc", "1000000", "268435399"]:
            with self.subTest(hash=h):
                listed = count(text, h)
                path = self.write("a", listed)
                self.assertEqual((0, listed, merging(1) + DONE), run([MERGE, "-hash", h, path]))


def on_cores(cores):
    """A preexec function that limits the child to its first cores."""
    allowed = sorted(os.sched_getaffinity(0))[:cores]
    return lambda: os.sched_setaffinity(0, allowed)


class Pieces(Workdir):
    """Lists of 32 MiB and more in regular files are merged in pieces on
    several cores: the same list, and the same faults, as in one pass."""

    @classmethod
    def setUpClass(cls):
        # Two texts of 1.5 million distinct words each, 800 thousand of them
        # shared: lists of about 40 MB in all.
        rng = random.Random(38)
        words = [b"%x%s" % (i, bytes(rng.choice(b"abcdefgh\xc3\xa9") for _ in range(rng.randint(1, 9))))
                 for i in range(2200000)]
        cls.texts = [b" ".join(words[:1500000]), b"\n".join(words[700000:])]
        cls.whole = count(b"\n".join(cls.texts))
        cls.lists = [count(t) for t in cls.texts]

    def merge_on(self, cores, lists, args=()):
        paths = [self.write("list%d" % i, data) for i, data in enumerate(lists)]
        done = subprocess.run([MERGE, *args, *paths], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=on_cores(cores), timeout=300)
        return done.returncode, done.stdout, done.stderr, paths

    def test_same_list_on_any_number_of_cores(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one core only")
        self.assertGreater(sum(map(len, self.lists)), 32 << 20)
        for cores in [1, 2, len(os.sched_getaffinity(0))]:
            with self.subTest(cores=cores):
                self.assertEqual((0, self.whole, merging(2) + DONE),
                                 self.merge_on(cores, self.lists)[:3])

    def test_faults_as_in_one_pass(self):
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one core only")
        first, second = self.lists
        lines = second.splitlines(keepends=True)
        middle = len(lines) // 2
        swapped = lines[:middle] + [lines[middle + 1], lines[middle]] + lines[middle + 2:]
        zero = lines[:middle] + [lines[middle].split(b" ")[0] + b" 0\n"] + lines[middle + 1:]
        sum_past = b"".join(lines[:-1]) + lines[-1].split(b" ")[0] + b" 9223372036854775807\n"
        cases = [
            ("bad count", b"".join(zero), middle + 1, b"count of 0"),
            ("two lines swapped", b"".join(swapped), middle + 2,
             order_message(1000000, BY_ANOTHER_HASH)),
            ("no final newline", second[:-1], len(lines), NO_NEWLINE),
        ]
        for name, bad, line, what in cases:
            with self.subTest(name):
                status, out, err, paths = self.merge_on(4, [first, bad])
                self.assertEqual((255, merging(2) + error(paths[1].encode(), line, what)),
                                 (status, err))
                self.assertTrue(self.whole.startswith(out))
        # A list joined to itself: the binary searches of its second half
        # land anywhere in it.
        status, out, err, paths = self.merge_on(4, [second + second])
        self.assertEqual(255, status)
        self.assertIn(b"list0:%d: not in the order of -hash 1000000" % (len(lines) + 1), err)
        # A sum too large: the word's line in the second list, if it is in
        # the first as well.
        word = lines[-1].split(b" ")[0]
        if (b"\n" + word + b" ") in (b"\n" + first):
            status, out, err, paths = self.merge_on(4, [first, sum_past])
            self.assertEqual(255, status)
            self.assertIn(b"the counts of the word sum past 9223372036854775807", err)


class Shards(Workdir):
    """The shard-count script: the file counted in parts on all cores, merged."""

    def test_shard_count(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed")
        text = real_text() * 4 + random_text(random.Random(5), 200000)
        path = self.write("text", text)
        env = dict(os.environ, TALLYWORDS=COUNT, TALLYMERGE=MERGE)
        for args, h in [([], None), (["-j", "5", "-hash", "7"], 7), (["-j", "1"], None)]:
            with self.subTest(args=args):
                done = subprocess.run([SHARD_COUNT, "-verbosity", "0", *args, path], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                self.assertEqual((0, count(text, h), DONE),
                                 (done.returncode, done.stdout, done.stderr))

    def test_failing_part(self):
        if shutil.which("parallel") is None:
            self.skipTest("GNU parallel is not installed")
        path = self.write("text", b"a b c\n" * 1000)
        env = dict(os.environ, TALLYWORDS="false", TALLYMERGE=MERGE)
        done = subprocess.run([SHARD_COUNT, "-j", "2", path], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        self.assertNotEqual(0, done.returncode)
        self.assertNotIn(DONE, done.stderr)


GROUPS = {"exact": Exact, "counts": Counts, "bad": Bad, "files": Files, "options": Options,
          "pieces": Pieces, "shards": Shards}


def main():
    global MERGE, COUNT, SHARD_COUNT, SOURCE_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("merge")
    parser.add_argument("count")
    parser.add_argument("--shard-count")
    parser.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--group", choices=sorted(GROUPS))
    options = parser.parse_args()
    MERGE, COUNT = options.merge, options.count
    SOURCE_DIR = options.source_dir
    SHARD_COUNT = options.shard_count or os.path.join(SOURCE_DIR, "tallymerge", "shard-count")
    run_groups(GROUPS, options.group)


if __name__ == "__main__":
    main()
