#!/usr/bin/env python3
"""End-to-end cases: the built tallywords on pinned bytes.

Usage: e2e_test.py PATH_TO_TALLYWORDS

Each case fixes the arguments and standard input, and pins standard output,
standard error and the exit status exactly. The same table also checks the
model used by the differential test.
"""

import os
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.dirname(here))
import model  # noqa: E402
from tallytest import DONE, READING, USAGE  # noqa: E402

BINARY = None



def warning(piece):
    return b"tallywords : WARNING: word too long, will be split: " + piece + b"...\n"


def unknown(*left):
    return (b"Error : Unknown (or unprocessed) command line options:\n"
            + b"".join(arg + b" " for arg in left)
            + b"\nRerun with the -help option for more information.\n")


def no_memory(count):
    return b"ck_malloc: could not allocate %d bytes\n" % count


A500, B500, C200 = b"a" * 500, b"b" * 500, b"c" * 200

# name, arguments, standard input, stdout, stderr, status
CASES = [
    ("empty input", [], b"", b"", READING + DONE, 0),
    ("white space only", [], b" \t\n\v\f\r \n", b"", READING + DONE, 0),
    ("seven chains", [b"-hash", b"7"], b"a b c a", b"b 1\nc 1\na 2\n", READING + DONE, 0),
    ("one chain of seven", [b"-hash", b"7"], b"h a h\n", b"a 1\nh 2\n", READING + DONE, 0),
    ("default chains", [], b"the The a \xc3\xa9 the\n",
     b"a 1\n\xc3\xa9 1\nThe 1\nthe 2\n", READING + DONE, 0),
    ("HEAD_NODE is a word", [b"-hash", b"7"], b"HEAD_NODE x HEAD_NODE",
     b"x 1\nHEAD_NODE 2\n", READING + DONE, 0),
    ("HEAD_NODE once", [], b"HEAD_NODE\n", b"HEAD_NODE 1\n", READING + DONE, 0),
    ("case and punctuation", [b"-hash", b"0"], b"The the the, the. THE the\n",
     b"THE 1\nThe 1\nthe 2\nthe, 1\nthe. 1\n", READING + DONE, 0),
    ("CRLF line ends", [b"-hash", b"0"], b"one two\r\ntwo\r\n", b"one 1\ntwo 2\n",
     READING + DONE, 0),
    ("six separators", [b"-hash", b"0"], b"a b\tc\nd\ve\ff\rg",
     b"a 1\nb 1\nc 1\nd 1\ne 1\nf 1\ng 1\n", READING + DONE, 0),
    ("other control bytes are word bytes", [b"-hash", b"0"], b"x\x1cy z\x85\xa0",
     b"x\x1cy 1\nz\x85\xa0 1\n", READING + DONE, 0),
    ("high bytes after low ones", [b"-hash", b"1"], b"\xff b \xc3\xa9 ~ a\x80 aa",
     b"aa 1\na\x80 1\nb 1\n~ 1\n\xc3\xa9 1\n\xff 1\n", READING + DONE, 0),
    ("count of many", [b"-hash", b"0"], b"w " * 1234, b"w 1234\n", READING + DONE, 0),
    ("1200-byte run", [b"-hash", b"0"], A500 + B500 + C200,
     A500 + b" 1\n" + B500 + b" 1\n" + C200 + b" 1\n",
     READING + warning(A500) + warning(B500) + DONE, 0),
    ("exactly 500 bytes", [b"-hash", b"0"], A500 + b"\n", A500 + b" 1\n",
     READING + warning(A500) + DONE, 0),
    ("499 bytes", [b"-hash", b"0"], b"a" * 499, b"a" * 499 + b" 1\n", READING + DONE, 0),
    ("501 bytes", [b"-hash", b"0"], b"x" * 501, b"x 1\n" + b"x" * 500 + b" 1\n",
     READING + warning(b"x" * 500) + DONE, 0),
    ("NUL inside a word", [b"-hash", b"0"], b"ab\0cd ef\n", b"ab 1\nef 1\n",
     READING + DONE, 0),
    ("NUL loses the rest of its piece", [b"-hash", b"0"], b"a" * 100 + b"\0" + b"b" * 600,
     b"a" * 100 + b" 1\n" + b"b" * 201 + b" 1\n", READING + DONE, 0),
    ("NUL after a full piece", [b"-hash", b"0"], A500 + b"\0tail", A500 + b" 1\n",
     READING + warning(A500) + DONE, 0),
    ("NUL first", [b"-hash", b"0"], b"\0abc x\n", b"x 1\n", READING + DONE, 0),
    ("NULs only", [], b"\0\0 \0\n", b"", READING + DONE, 0),
    ("verbosity 0", [b"-verbosity", b"0", b"-hash", b"0"], A500, A500 + b" 1\n", DONE, 0),
    ("verbosity 1", [b"-verbosity", b"1", b"-hash", b"0"], A500, A500 + b" 1\n",
     warning(A500) + DONE, 0),
    ("verbosity 2", [b"-verbosity", b"2", b"-hash", b"0"], A500, A500 + b" 1\n",
     READING + warning(A500) + DONE, 0),
    ("verbosity -1", [b"-verbosity", b"-1", b"-hash", b"0"], A500, A500 + b" 1\n",
     READING + warning(A500) + DONE, 0),
    ("verbosity 65536", [b"-verbosity", b"65536", b"-hash", b"0"], A500, A500 + b" 1\n",
     DONE, 0),
    ("verbosity 65537", [b"-verbosity", b"65537", b"-hash", b"0"], A500, A500 + b" 1\n",
     warning(A500) + DONE, 0),
    ("help", [b"-help"], b"", b"", USAGE, 1),
    ("help after version", [b"-version", b"-help"], b"", b"", USAGE, 1),
    ("help as a value", [b"-hash", b"-help"], b"", b"", USAGE, 1),
    ("help among others", [b"junk", b"-hash", b"5", b"-help", b"-verbosity"], b"", b"",
     USAGE, 1),
    ("version", [b"-version"], b"", b"",
     b"tallywords from the Quenlow Toolkit V2.05\n", 255),
    ("version as a value", [b"-hash", b"-version"], b"", b"",
     b"tallywords from the Quenlow Toolkit V2.05\n", 255),
    ("lone trailing -hash", [b"-hash"], b"a", b"", unknown(b"-hash"), 255),
    ("trailing -verbosity", [b"-verbosity", b"-hash", b"5"], b"a", b"",
     unknown(b"-verbosity"), 255),
    ("option as a value", [b"-hash", b"-verbosity", b"3"], b"a", b"", unknown(b"3"), 255),
    ("repeated option", [b"-hash", b"5", b"-hash", b"7"], b"a", b"",
     unknown(b"-hash", b"7"), 255),
    ("repeated option last", [b"-hash", b"5", b"-hash"], b"a", b"", unknown(b"-hash"), 255),
    ("repeated flag", [b"-help", b"-help"], b"", b"", USAGE, 1),
    ("leading number", [b"-hash", b"12abc"], b"a z", b"z 1\na 1\n", READING + DONE, 0),
    ("no number", [b"-hash", b"abc"], b"a z", b"a 1\nz 1\n", READING + DONE, 0),
    ("file names", [b"words.txt"], b"a", b"", unknown(b"words.txt"), 255),
    ("file names among options", [b"-hash", b"7", b"in.txt", b"-verbosity", b"0", b"out.txt"],
     b"a", b"", unknown(b"in.txt", b"out.txt"), 255),
    ("empty argument", [b""], b"a", b"", unknown(b""), 255),
    ("table of -1", [b"-hash", b"-1"], b"a", b"", READING + no_memory(-8), 255),
    ("table of -1 quietly", [b"-hash", b"-1", b"-verbosity", b"0"], b"a", b"",
     no_memory(-8), 255),
    ("table of -6", [b"-hash", b"-6"], b"a", b"", READING + no_memory(-40), 255),
    ("table below the range", [b"-hash", b"-99999999999"], b"a", b"",
     READING + no_memory(-17179869176), 255),
    ("table of 2147483647", [b"-hash", b"2147483647"], b"a", b"",
     READING + no_memory(17179869176), 255, "no model"),
    ("table above the range", [b"-hash", b"99999999999"], b"a", b"",
     READING + no_memory(17179869176), 255, "no model"),
    ("first table too large", [b"-hash", b"268435400"], b"a", b"",
     READING + no_memory(2147483672), 255, "no model"),
    ("largest table", [b"-hash", b"268435399"], b"word word", b"word 2\n",
     READING + DONE, 0, "no model"),
    ("table of 0", [b"-hash", b"0"], b"b a c a", b"a 2\nb 1\nc 1\n", READING + DONE, 0),
    ("table of 1", [b"-hash", b"1"], b"b a c a", b"a 2\nb 1\nc 1\n", READING + DONE, 0),
    ("table of 2", [b"-hash", b"2"], b"a b c", b"c 1\na 1\nb 1\n", READING + DONE, 0),
]


def run(args, data=b"", argv0=b"tallywords", **streams):
    """Runs the tool as argv0; stdin, stdout or stderr may be given."""
    if "stdin" not in streams:
        streams["input"] = data
    streams.setdefault("stdout", subprocess.PIPE)
    streams.setdefault("stderr", subprocess.PIPE)
    done = subprocess.run([argv0] + list(args), executable=BINARY, timeout=60, **streams)
    return done.stdout or b"", done.stderr or b"", done.returncode


class PinnedCases(unittest.TestCase):
    def test_binary(self):
        for name, args, data, out, err, status, *_ in CASES:
            with self.subTest(name):
                self.assertEqual((out, err, status), run(args, data))

    def test_model(self):
        for name, args, data, out, err, status, *flags in CASES:
            if "no model" in flags:
                continue
            with self.subTest(name):
                self.assertEqual((out, err, status), model.run(args, data))


class ProgramName(unittest.TestCase):
    def test_version_names_the_program_as_invoked(self):
        for argv0 in [b"tallywords", b"./tallywords", b"/opt/bin/tw", b"a name with spaces",
                      b"%s%d", b"\xc3\xa9"]:
            with self.subTest(argv0):
                expected = argv0 + b" from the Quenlow Toolkit V2.05\n"
                self.assertEqual((b"", expected, 255), run([b"-version"], argv0=argv0))
                self.assertEqual((b"", expected, 255), model.run([b"-version"], argv0=argv0))

    def test_messages_use_the_fixed_name(self):
        self.assertEqual((b"", USAGE, 1), run([b"-help"], argv0=b"other"))
        self.assertEqual((b"x 1\n", READING + DONE, 0), run([], b"x", argv0=b"other"))


class Streams(unittest.TestCase):
    def test_directory_as_standard_input(self):
        with tempfile.TemporaryDirectory() as folder:
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                result = run([], stdin=fd)
            finally:
                os.close(fd)
        text = b"tallywords : Error : cannot read standard input: Is a directory\n"
        self.assertEqual((b"", READING + text, 255), result)
        self.assertEqual((b"", READING + text, 255),
                         model.run([], read_error=b"Is a directory"))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_full_standard_output(self):
        text = b"tallywords : Error : cannot write standard output: No space left on device\n"
        for args, err in [([], READING + text), ([b"-verbosity", b"0"], text)]:
            with self.subTest(args), open("/dev/full", "wb") as full:
                self.assertEqual((b"", err, 255), run(args, b"a b a\n", stdout=full))
                self.assertEqual((b"", err, 255),
                                 model.run(args, b"a b a\n",
                                           write_error=b"No space left on device"))

    def test_list_comes_before_done_on_one_stream(self):
        for args, data, expected in [
            ([b"-hash", b"7"], b"a b c a", READING + b"b 1\nc 1\na 2\n" + DONE),
            ([b"-hash", b"0"], b"z " + A500, READING + warning(A500)
             + A500 + b" 1\nz 1\n" + DONE),
            # A list longer than any one write.
            ([b"-hash", b"0"], b"".join(b"%07d " % i for i in range(300000)),
             READING + b"".join(b"%07d 1\n" % i for i in range(300000)) + DONE),
        ]:
            with self.subTest(len(data)):
                out, _, status = run(args, data, stderr=subprocess.STDOUT)
                self.assertEqual(0, status)
                self.assertTrue(out == expected, "the list and Done. out of order")

    def test_regular_file_as_standard_input(self):
        data = (b"one two three two " * 100000) + b"x" * 1200
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.seek(0)
            result = run([b"-hash", b"0", b"-verbosity", b"0"], stdin=f)
        expected = (b"one 100000\nthree 100000\ntwo 200000\n" + b"x" * 200 + b" 1\n"
                    + b"x" * 500 + b" 2\n")
        self.assertEqual((expected, DONE, 0), result)

    def test_stops_read_nothing(self):
        for args, err, status in [
            ([b"-help"], USAGE, 1),
            ([b"-version"], b"tallywords from the Quenlow Toolkit V2.05\n", 255),
            ([b"junk"], unknown(b"junk"), 255),
            ([b"-hash"], unknown(b"-hash"), 255),
        ]:
            with self.subTest(args):
                read_end, write_end = os.pipe()
                try:
                    os.write(write_end, b"still here")
                    self.assertEqual((b"", err, status), run(args, stdin=read_end))
                    os.set_blocking(read_end, False)
                    self.assertEqual(b"still here", os.read(read_end, 100))
                finally:
                    os.close(read_end)
                    os.close(write_end)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: e2e_test.py PATH_TO_TALLYWORDS")
    BINARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
