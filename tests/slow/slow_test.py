#!/usr/bin/env python3
"""Huge inputs through the built tallywords.

Usage: slow_test.py PATH_TO_TALLYWORDS --chain-order PATH_TO_CHAIN_ORDER
                    --seq-counts PATH_TO_SEQ_COUNTS --group GROUP

huge_input streams 4.6 GB through a pipe, one count past 2^31, and checks
every count and that peak memory stays flat. vocabulary counts 20 million
distinct words and compares the list with sort | uniq -c and with the
chain order computed independently, and counts 12 million read from a
regular file, where the vocabulary is forecast, against the same through a
pipe, within the memory the words allow. many_words, many_short_words and
many_longer_words count vocabularies whose lists' arrays pass 2 GiB: 268
million distinct words in the default table, and in one chain 180 million
words of up to 8 bytes, and 134 million of 9 bytes or more; each list is
checked as it streams by, against counts known by arithmetic and the chain
order, and each run within the memory its words allow.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tallytest import DONE, READING, literal_list, run_groups  # noqa: E402

BINARY = None
CHAIN_ORDER = None
SEQ_COUNTS = None

DEFAULT_CHAINS = 1000003


def bash(script, **kwargs):
    return subprocess.Popen(["bash", "-c", "set -o pipefail; " + script], **kwargs)


def run_measured(command, stdin):
    """Runs command; returns (status, stdout, stderr, peak RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, stdin=stdin, stdout=out, stderr=err)
        _, wait_status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(wait_status)
        out.seek(0)
        err.seek(0)
        return child.returncode, out.read(), err.read(), usage.ru_maxrss


class HugeInput(unittest.TestCase):
    def test_counts_past_two_to_the_31_in_flat_memory(self):
        a_count = 2**31 + 52  # 4.29 GB of "a\n"
        bb_count = 100000000  # 0.3 GB more: over 4.5 GB in all, past 2^32 bytes
        generator = bash(
            f"yes a | head -n {a_count}; printf 'x y z\\n'; "
            f"yes bb | head -n {bb_count}; printf 'HEAD_NODE tail'",
            stdout=subprocess.PIPE)
        try:
            status, out, err, peak_kib = run_measured([BINARY], generator.stdout)
        finally:
            generator.stdout.close()
            generator_status = generator.wait()
        self.assertEqual(0, generator_status)
        counts = {b"a": a_count, b"x": 1, b"y": 1, b"z": 1, b"bb": bb_count,
                  b"HEAD_NODE": 1, b"tail": 1}
        expected = literal_list(counts, DEFAULT_CHAINS)
        self.assertEqual((0, expected, READING + DONE), (status, out, err))
        self.assertLess(peak_kib, 64 * 1024, "peak RSS in KiB")


class Vocabulary(unittest.TestCase):
    def test_twenty_million_distinct_words(self):
        # Digits turned into letters and bytes from 128 up, so that chains
        # see negative bytes; every third word comes twice.
        words = ("seq 20000000 | tr 0-9 'q\\200\\351\\377rstuvw'; "
                 "seq 1 3 20000000 | tr 0-9 'q\\200\\351\\377rstuvw'")
        sort = "LC_ALL=C sort -S 512M"
        with tempfile.TemporaryDirectory() as work:
            listed = os.path.join(work, "list")
            expected = os.path.join(work, "expected")
            # The independent count, made while the tool runs.
            counting = bash(f"export LC_ALL=C; ({words}) | {sort} | uniq -c"
                            f" | sed -E 's/^ *([0-9]+) (.*)$/\\2 \\1/' > {expected}")
            generator = bash(words, stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
            with open(listed, "wb") as out:
                tool = subprocess.run([BINARY], stdin=generator.stdout, stdout=out,
                                      stderr=subprocess.PIPE)
            generator.stdout.close()
            self.assertEqual(0, generator.wait())
            self.assertEqual((0, READING + DONE), (tool.returncode, tool.stderr))

            with open(listed, "rb") as out:
                order = subprocess.run([CHAIN_ORDER, str(DEFAULT_CHAINS)], stdin=out,
                                       stderr=subprocess.PIPE)
            self.assertEqual(0, order.returncode, order.stderr.decode(errors="replace"))
            self.assertEqual(b"chain_order: 20000000 lines in order\n", order.stderr)

            self.assertEqual(0, counting.wait())
            # The list sorted by its words is the independent count.
            compare = bash(f"{sort} -t ' ' -k1,1 {listed} | cmp - {expected}",
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            report = compare.communicate()[0]
            self.assertEqual(0, compare.returncode, report.decode(errors="replace"))

    def test_a_file_gives_the_pipes_list_in_the_memory_its_words_allow(self):
        # Read from a regular file, a vocabulary this large and this fast
        # growing is forecast from the file's rest, and the indexes grow to
        # it at once; through a pipe they grow step by step. Six million
        # words of 1 to 7 letters and as many of 9, one after the other,
        # then every third short word again.
        words = ("paste -d '\\n' <(seq 6000000 | tr 0-9 a-j) "
                 "<(seq 100000000 106000000 | tr 0-9 k-t); seq 1 3 6000000 | tr 0-9 a-j")
        with tempfile.TemporaryDirectory() as work:
            text = os.path.join(work, "text")
            self.assertEqual(0, bash(f"({words}) > {text}").wait())
            with open(text, "rb") as f:
                status, listed, err, peak_kib = run_measured([BINARY], f)
            self.assertEqual((0, READING + DONE), (status, err))
            piped = bash(f"cat {text} | {BINARY} -verbosity 0", stdout=subprocess.PIPE)
            through_pipe = piped.communicate()[0]
            self.assertEqual(0, piped.returncode)
        self.assertTrue(listed == through_pipe, "the lists from a file and a pipe differ")
        lines = listed.splitlines()
        self.assertEqual(12000001, len(lines))
        word_bytes = sum(line.rindex(b" ") for line in lines)
        bound_kib = (16 * 10**6 + 1.5 * (word_bytes + 16 * len(lines))) / 1024
        self.assertLess(peak_kib, bound_kib, "peak RSS in KiB")


def digit_bytes(first, last):
    """Bytes of the decimal numbers from first to last."""
    total = 0
    for digits in range(1, 21):
        low, high = max(first, 10 ** (digits - 1)), min(last, 10 ** digits - 1)
        if low <= high:
            total += digits * (high - low + 1)
    return total


class Sequence:
    """The numbers from first to last by step, spelt with digits, each
    followed by suffix: one word a line."""

    def __init__(self, first, last, step=1, digits="0123456789", suffix=""):
        self.first, self.last, self.step = first, last, step
        self.digits, self.suffix = digits, suffix

    def command(self):
        if self.suffix:
            command = f"seq -f '%.0f{self.suffix}' {self.first} {self.step} {self.last}"
        else:
            command = f"seq {self.first} {self.step} {self.last}"
        if self.digits != "0123456789":
            command += f" | tr 0-9 {self.digits}"
        return command

    def arg(self):
        return f"{self.first},{self.last},{self.step},{self.digits}" + (
            f",{self.suffix}" if self.suffix else "")

    def words(self):
        return (self.last - self.first) // self.step + 1


def count_sequences(test, sequences, chains, options):
    """Counts the words of the sequences, one after the other, with the
    tool and options; checks the list as it streams by, with seq_counts
    and chain_order for chains, and the tool's peak memory against the
    bound. Each spelling's first sequence runs by 1 and holds the others,
    which repeat some of its words, so that its words are the distinct
    ones."""
    distinct = word_bytes = 0
    spellings = set()
    for s in sequences:
        if (s.digits, s.suffix) in spellings:
            continue
        spellings.add((s.digits, s.suffix))
        test.assertEqual(1, s.step)
        distinct += s.words()
        word_bytes += digit_bytes(s.first, s.last) + len(s.suffix) * s.words()
    text = "; ".join(s.command() for s in sequences)
    generator = bash(text, stdout=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    order = subprocess.Popen([CHAIN_ORDER, str(chains)], stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    counts = subprocess.Popen([SEQ_COUNTS] + [s.arg() for s in sequences],
                              stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    # tee hands the list to both checks as the tool writes it.
    order_in = order.stdin.fileno()
    tee = subprocess.Popen(["tee", f"/dev/fd/{order_in}"], stdin=subprocess.PIPE,
                           stdout=counts.stdin, pass_fds=[order_in])
    tool = subprocess.Popen([BINARY] + options, stdin=generator.stdout, stdout=tee.stdin,
                            stderr=subprocess.PIPE)
    for pipe in (generator.stdout, order.stdin, counts.stdin, tee.stdin):
        pipe.close()
    with tool.stderr, order.stderr, counts.stderr:
        err = tool.stderr.read()
        _, wait_status, usage = os.wait4(tool.pid, 0)
        tool.returncode = os.waitstatus_to_exitcode(wait_status)
        order_report = order.stderr.read()
        counts_report = counts.stderr.read()
    statuses = (generator.wait(), tee.wait(), order.wait(), counts.wait())
    test.assertEqual((0, READING + DONE), (tool.returncode, err))
    test.assertEqual((0, 0, 0, 0), statuses, (order_report, counts_report))
    test.assertEqual(b"chain_order: %d lines in order\n" % distinct, order_report)
    total = sum(s.words() for s in sequences)
    test.assertEqual(b"seq_counts: %d lines, %d words\n" % (distinct, total), counts_report)
    bound_kib = (16 * 10**6 + 1.5 * (word_bytes + 16 * distinct)) / 1024
    test.assertLess(usage.ru_maxrss, bound_kib, "peak RSS in KiB")


class ManyWords(unittest.TestCase):
    def test_268_million_distinct_words_in_the_default_table(self):
        # The records that order the list take 8 bytes a word: past 2^31
        # bytes from 2^28 words. Every thousandth word comes twice.
        count_sequences(self, [Sequence(1, 268500000), Sequence(1000, 268500000, 1000)],
                        DEFAULT_CHAINS, [])


class ManyShortWords(unittest.TestCase):
    def test_180_million_short_words_in_one_chain(self):
        # In one chain the words of up to 8 bytes are sorted in one list
        # of 12 bytes a word: past 2^31 bytes at about 179 million words. Words
        # of digits and of letters; every thousandth comes twice.
        count_sequences(self, [Sequence(1, 99999999), Sequence(1, 80000000, 1, "abcdefghij"),
                               Sequence(1000, 99999999, 1000)], 1, ["-hash", "1"])


class ManyLongerWords(unittest.TestCase):
    def test_134_million_longer_words_in_one_chain(self):
        # In one chain the words of 9 bytes or more are sorted in one list
        # of 16 bytes a word: past 2^31 bytes from 2^27 words. Words
        # of 9 bytes, of 17 in nodes, and every thousandth of 9 twice.
        count_sequences(self, [Sequence(100000000, 233000000),
                               Sequence(100000000, 101500000, 1, suffix="abcdefgh"),
                               Sequence(100000000, 233000000, 1000)], 1, ["-hash", "1"])


GROUPS = {"huge_input": HugeInput, "vocabulary": Vocabulary, "many_words": ManyWords,
          "many_short_words": ManyShortWords, "many_longer_words": ManyLongerWords}


def main():
    global BINARY, CHAIN_ORDER, SEQ_COUNTS
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--chain-order", required=True)
    parser.add_argument("--seq-counts", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS))
    options = parser.parse_args()
    BINARY = options.binary
    CHAIN_ORDER = options.chain_order
    SEQ_COUNTS = options.seq_counts
    run_groups(GROUPS, options.group)


if __name__ == "__main__":
    main()
