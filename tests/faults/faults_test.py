#!/usr/bin/env python3
"""Failures from outside: the built tallywords when its input, its output,
its memory or its command line goes wrong.

Usage: faults_test.py PATH_TO_TALLYWORDS --shim PATH_TO_READ_FAULT_SO
                      --random-shim PATH_TO_FIXED_RANDOM_SO
                      [--sanitized] [--group NAME]

Every case pins the exit status (or the signal), standard error and what
reached standard output. The groups are input, output, memory, arguments
and table_sizes; without --group all of them run.
"""

import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tallytest import DONE, READING, USAGE, literal_list, run_groups  # noqa: E402

BINARY = None
SHIM = None
RANDOM_SHIM = None
SANITIZED = False



def read_error(reason):
    return b"tallywords : Error : cannot read standard input: " + reason + b"\n"


def write_error(reason):
    return b"tallywords : Error : cannot write standard output: " + reason + b"\n"


def no_memory(count):
    return b"ck_malloc: could not allocate %d bytes\n" % count


NO_MEMORY = re.escape(READING) + rb"ck_malloc: could not allocate [0-9]+ bytes\n\Z"


def unknown(left):
    return (b"Error : Unknown (or unprocessed) command line options:\n"
            + b"".join(arg + b" " for arg in left)
            + b"\nRerun with the -help option for more information.\n")


def distinct_words(count):
    """count different words, one a line, enough to fill pipe buffers."""
    return b"".join(b"w%d\n" % i for i in range(count))


def run(args=(), stdin=b"", stdout=subprocess.PIPE, env=None, preexec_fn=None, command=None):
    """Runs the tool; returns (status, stdout, stderr). stdin is bytes or a
    file descriptor; a negative status is the signal that ended it."""
    with tempfile.TemporaryFile() as source:
        if isinstance(stdin, bytes):
            source.write(stdin)
            source.seek(0)
            stdin = source
        done = subprocess.run(command or [BINARY, *args], stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env, preexec_fn=preexec_fn,
                              timeout=120)
    return done.returncode, done.stdout, done.stderr


def with_env(**changes):
    env = dict(os.environ)
    env.update(changes)
    return env


def preloaded(library, **changes):
    """The environment with library preloaded, before the sanitizer's
    runtime when the binary has one."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return with_env(LD_PRELOAD=library,
                    ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0",
                    **changes)


class Input(unittest.TestCase):
    def test_directory(self):
        fd = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        try:
            self.assertEqual((255, b"", READING + read_error(b"Is a directory")), run(stdin=fd))
        finally:
            os.close(fd)

    def test_closed(self):
        status, out, err = run(stdin=None, command=["sh", "-c", 'exec "$0" <&-', BINARY])
        self.assertEqual((255, b"", READING + read_error(b"Bad file descriptor")),
                         (status, out, err))

    def test_read_fails_part_way(self):
        # The text is a file, so that reads come in whole blocks; the limits
        # fall at the start, inside the first word, and in later blocks.
        text = b"alpha beta gamma delta\n" * 200000
        env = preloaded(SHIM)
        for after in [0, 1, 7, 3 * (1 << 20) + 5, len(text) - 1]:
            with self.subTest(after=after):
                env["TALLYWORDS_READ_FAIL_AFTER"] = str(after)
                self.assertEqual(
                    (255, b"", READING + read_error(b"Input/output error")),
                    run(stdin=text, env=env))
        # With the limit past the end the shim changes nothing, so the
        # failures above are the shim's doing.
        env["TALLYWORDS_READ_FAIL_AFTER"] = str(len(text) + 1)
        self.assertEqual(
            (0, b"alpha 200000\nbeta 200000\ndelta 200000\ngamma 200000\n", READING + DONE),
            run(["-hash", "0"], stdin=text, env=env))


class Output(unittest.TestCase):
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            self.assertEqual((255, None, READING + write_error(b"No space left on device")),
                             run(stdin=b"a b a\n", stdout=full))
            # An empty list writes nothing, so there is nothing to fail.
            self.assertEqual((0, None, READING + DONE), run(stdin=b" \n", stdout=full))

    def test_messages_that_cannot_be_written_are_ignored(self):
        with open("/dev/full", "wb") as full:
            done = subprocess.run([BINARY, "-hash", "0"], input=b"b a b\n",
                                  stdout=subprocess.PIPE, stderr=full, timeout=120)
        self.assertEqual((0, b"a 1\nb 2\n"), (done.returncode, done.stdout))

    def test_closed(self):
        status, _, err = run(stdin=b"a b a\n", stdout=None,
                             command=["sh", "-c", 'exec "$0" >&-', BINARY])
        self.assertEqual((255, READING + write_error(b"Bad file descriptor")), (status, err))

    def test_reader_gone_with_sigpipe_ignored(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, _, err = run(stdin=b"a b a\n", stdout=write_end,
                                 preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        finally:
            os.close(write_end)
        self.assertEqual((255, READING + write_error(b"Broken pipe")), (status, err))

    def test_reader_gone_with_default_sigpipe(self):
        # `tallywords < text | head -1`: the list is far longer than a pipe
        # holds, so the tool is still writing when the reader leaves.
        with tempfile.TemporaryFile() as text:
            text.write(distinct_words(300000))
            text.seek(0)
            child = subprocess.Popen([BINARY], stdin=text, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            first = child.stdout.readline()
            child.stdout.close()
            err = child.stderr.read()
            child.wait(timeout=120)
        self.assertRegex(first, rb"^w[0-9]+ 1\n$")
        self.assertEqual((-signal.SIGPIPE, READING), (child.returncode, err))


class Memory(unittest.TestCase):
    def test_vocabulary_beyond_the_address_space(self):
        # Sanitizer runtimes reserve terabytes of address space up front.
        if SANITIZED:
            self.skipTest("the binary is sanitized")
        limit = 100 << 20

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        # Ten million distinct words need several hundred MB.
        words = subprocess.Popen(["seq", "1", "10000000"], stdout=subprocess.PIPE)
        try:
            status, out, err = run(stdin=words.stdout, preexec_fn=limit_memory)
        finally:
            words.stdout.close()
            words.kill()
            words.wait()
        self.assertEqual((255, b""), (status, out))
        self.assertRegex(err, NO_MEMORY)

    def test_limits_just_below_what_the_run_needs(self):
        # Memory running out while counting or while ordering the list for
        # writing must leave stdout empty. The smallest limit that lets
        # the run finish is found by bisection; every limit in the 16 MiB
        # below it (where, for three million words, the table is full and
        # the writer's arrays are what fail) stops with the allocator's
        # message and writes nothing.
        if SANITIZED:
            self.skipTest("the binary is sanitized")
        mib = 1 << 20
        # The index's layout, drawn afresh for each run, moves the memory
        # a run needs by a few MB; a fixed one lets the bisection home in.
        fixed = preloaded(RANDOM_SHIM)
        with tempfile.TemporaryFile() as text:
            text.write(distinct_words(3000000))

            def run_limited(limit):
                def limit_memory():
                    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
                text.seek(0)
                return run(stdin=text, env=fixed, preexec_fn=limit_memory)

            text.seek(0)
            complete = run(stdin=text, env=fixed)
            self.assertEqual(0, complete[0])
            low, high = 8 * mib, 2048 * mib  # stops at low, completes at high
            self.assertNotEqual(complete, run_limited(low))
            self.assertEqual(complete, run_limited(high))
            while high - low > mib:
                middle = (low + high) // 2
                if run_limited(middle) == complete:
                    high = middle
                else:
                    low = middle
            for below in range(1, 17):
                with self.subTest(limit_mib=high / mib - below):
                    status, out, err = run_limited(high - below * mib)
                    self.assertEqual((255, b""), (status, out))
                    self.assertRegex(err, NO_MEMORY)

    def test_counts_exact_without_a_random_source(self):
        # With no random source the index is seeded from the clock; the
        # list must not change. Words of every index (up to 8 bytes, 9 to
        # 16, longer), enough of them that each index grows many times.
        words = [b"%s%d" % (b"k" * (i % 24), i) for i in range(300000)]
        repeats = words[::7] + words[::5]
        text = b"\n".join(words + repeats) + b"\n"
        counts = dict.fromkeys(words, 1)
        for w in repeats:
            counts[w] += 1
        expected = literal_list(counts, 1000003)
        env = preloaded(RANDOM_SHIM, TALLYWORDS_RANDOM_FAILS="1")
        for _ in range(2):
            self.assertEqual((0, expected, READING + DONE), run(stdin=text, env=env))


class Arguments(unittest.TestCase):
    def test_leftovers_reported_byte_for_byte(self):
        many = [b"a%d" % i for i in range(20000)]
        # name, arguments, what the report lists
        cases = [
            ("empty strings", [b"", b""], [b"", b""]),
            ("100 KiB argument", [b"x" * 102400], [b"x" * 102400]),
            ("not UTF-8", [b"\xff\xfe", b"caf\xe9", b"\x80", b"\xc3"],
             [b"\xff\xfe", b"caf\xe9", b"\x80", b"\xc3"]),
            ("twenty thousand", many, many),
            ("lone -hash", [b"-hash"], [b"-hash"]),
            ("lone -verbosity", [b"-verbosity"], [b"-verbosity"]),
            ("-hash last", [b"x", b"-verbosity", b"1", b"-hash"], [b"x", b"-hash"]),
            ("-verbosity last", [b"-hash", b"5", b"-verbosity"], [b"-verbosity"]),
        ]
        for name, args, left in cases:
            with self.subTest(name):
                self.assertEqual((255, b"", unknown(left)), run(args))

    def test_options_found_after_many_arguments(self):
        many = [b"a%d" % i for i in range(20000)]
        self.assertEqual((255, b"", unknown(many)),
                         run(many + [b"-hash", b"5", b"-verbosity", b"0"]))
        self.assertEqual((1, b"", USAGE), run(many + [b"-help"]))

    def test_flags_last(self):
        self.assertEqual((1, b"", USAGE), run(["-hash", "-help"]))
        self.assertEqual((1, b"", USAGE), run(["-help"]))
        self.assertEqual((255, b"", BINARY.encode() + b" from the Quenlow Toolkit V2.05\n"),
                         run(["-hash", "3", "-version"]))

    def test_odd_values_run(self):
        # An empty or foreign value reads as 0: one chain, verbosity 0.
        self.assertEqual((0, b"a 1\nb 2\n", DONE),
                         run([b"-hash", b"", b"-verbosity", b"\xff"], stdin=b"b a b"))
        self.assertEqual((0, b"a 1\nb 2\n", READING + DONE),
                         run([b"-hash", b"x" * 102400], stdin=b"b a b"))


class TableSizes(unittest.TestCase):
    def test_each_request_runs_or_stops_with_the_allocator(self):
        # Chains are nearest_prime(request); the chain array needs 8 bytes a
        # chain and must fit the allocator's signed 32-bit count.
        runs = [
            ("largest that fits", "268435399"),  # prime; 2147483192 bytes
            ("one chain", "0"),
            ("three chains", "2"),
        ]
        for name, request in runs:
            with self.subTest(name):
                self.assertEqual((0, b"a 1\nb 2\n", READING + DONE),
                                 run(["-hash", request], stdin=b"b a b\n"))
        stops = [
            ("next prime above the limit", "268435400", 268435459 * 8),
            ("largest for 4-byte pointers", "536870909", 536870909 * 8),
            ("largest request", "2147483647", 2147483647 * 8),
            ("even request near the top", "2147483646", 2147483647 * 8),
            ("clamped to 32 bits", "99999999999", 2147483647 * 8),
            ("minus one", "-1", -8),
            ("smallest request", "-2147483648", -2147483647 * 8),
            ("clamped below", "-99999999999", -2147483647 * 8),
        ]
        for name, request, count in stops:
            with self.subTest(name):
                self.assertEqual((255, b"", READING + no_memory(count)),
                                 run(["-hash", request], stdin=b"b a b\n"))

    def test_many_words_in_large_tables(self):
        # Chain indexes of 25 to 29 bits; words with bytes from 128 up,
        # whose signed values wrap the running hash.
        words = [b"%d\xe9%x" % (i, i * 7919) for i in range(100000)]
        text = b" ".join(words + words[::3]) + b"\n"
        counts = {w: 1 + (i % 3 == 0) for i, w in enumerate(words)}
        for chains in [16777259, 268435399]:  # primes: the first above 2^24, the largest
            with self.subTest(chains=chains):
                self.assertEqual((0, literal_list(counts, chains), READING + DONE),
                                 run(["-hash", str(chains)], stdin=text))


GROUPS = {"input": Input, "output": Output, "memory": Memory,
          "arguments": Arguments, "table_sizes": TableSizes}


def is_sanitized(path):
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def main():
    global BINARY, SHIM, RANDOM_SHIM, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--shim", required=True)
    parser.add_argument("--random-shim", required=True)
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--group", choices=sorted(GROUPS))
    options, rest = parser.parse_known_args()
    BINARY = options.binary
    SHIM = options.shim
    RANDOM_SHIM = options.random_shim
    SANITIZED = options.sanitized or is_sanitized(BINARY)
    run_groups(GROUPS, options.group)


if __name__ == "__main__":
    main()
