#!/usr/bin/env python3
"""The built tallywords against the model, on seeded random inputs.

Usage: differential_test.py PATH_TO_TALLYWORDS [--group NAME] [--seed N]

Groups: inputs (random and adversarial texts under a few option sets),
options (random argument lists on small texts), blocks (texts just over the
tool's 1 MiB read block, fed through a pipe and from a regular file).
Standard output, standard error and the status are compared byte for byte;
a mismatch is reported with the seed and case that reproduce it.
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

READ_BLOCK = 1 << 20
SPACES = b" \t\n\v\f\r"
LETTERS = b"abcdefghijklmnopqrstuvwxyzABCXYZ0123456789.,;'-"

# Short lines of several scripts, in UTF-8.
SCRIPTS = [
    "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο.",
    "Съешь же ещё этих мягких французских булок, да выпей чаю.",
    "我能吞下玻璃而不伤身体。 天气 很好 ， 我们 去 公园 吧 。",
    "أنا قادر على أكل الزجاج و هذا لا يؤلمني. السلام عليكم",
    "🙂 🎉🎉 👍🏽 hello 🌍 world 🙂 😀😃😄 ❤️",
    "naïve café résumé Ærø Øre ß straße façade",
    "日本語 の テキスト と カタカナ ひらがな 漢字",
]


def run_binary(binary, args, data, argv0, from_file):
    if from_file:
        with tempfile.TemporaryFile() as f:
            f.write(data)
            f.seek(0)
            done = subprocess.run([argv0] + args, executable=binary, stdin=f,
                                  capture_output=True, timeout=60)
    else:
        done = subprocess.run([argv0] + args, executable=binary, input=data,
                              capture_output=True, timeout=60)
    return done.stdout, done.stderr, done.returncode


def first_difference(expected, actual):
    """Line number and the two differing lines of two byte strings."""
    e_lines = expected.split(b"\n")
    a_lines = actual.split(b"\n")
    for i in range(max(len(e_lines), len(a_lines))):
        e = e_lines[i] if i < len(e_lines) else b"<end>"
        a = a_lines[i] if i < len(a_lines) else b"<end>"
        if e != a:
            return i + 1, e[:120], a[:120]
    return 0, b"", b""


def describe(expected, actual):
    if expected[2] != actual[2]:
        yield "status: expected %d, got %d" % (expected[2], actual[2])
    for stream, e, a in (("stdout", expected[0], actual[0]), ("stderr", expected[1], actual[1])):
        if e != a:
            line, e_line, a_line = first_difference(e, a)
            yield "%s line %d: expected %r, got %r" % (stream, line, e_line, a_line)


# ---- random texts


def random_bytes(r):
    return bytes(r.randrange(256) for _ in range(r.randrange(2000)))


def pick_bytes(r, pool, n):
    return bytes(r.choice(pool) for _ in range(n))


def white_space_text(r):
    return pick_bytes(r, SPACES * 3 + b"ab", r.randrange(600))


def nul_text(r):
    return pick_bytes(r, b"\0\0ab c\n", r.randrange(600))


def high_byte_text(r):
    pool = bytes(range(128, 256)) + SPACES * 8 + b"az"
    return pick_bytes(r, pool, r.randrange(1500))


def long_run_text(r):
    parts = []
    for _ in range(r.randrange(1, 6)):
        n = r.choice([1, 498, 499, 500, 501, 999, 1000, 1001, 1200, 1500, r.randrange(1, 1600)])
        run = bytearray(pick_bytes(r, b"xyz\x80\xc3", 1) * n)
        if r.random() < 0.4 and n > 0:
            # A NUL at or next to a piece boundary, or anywhere.
            at = r.choice([0, 498, 499, 500, 501, n - 1, r.randrange(n)])
            if at < n:
                run[at] = 0
        parts.append(bytes(run))
        parts.append(pick_bytes(r, SPACES, r.randrange(1, 3)))
    return b"".join(parts)


def script_text(r):
    words = []
    for line in SCRIPTS:
        words += line.split(" ")
    chosen = [r.choice(words) for _ in range(r.randrange(1, 200))]
    return "\n".join(" ".join(chosen[i:i + 8]) for i in range(0, len(chosen), 8)).encode()


def distinct_words_text(r):
    vocabulary = [pick_bytes(r, LETTERS + b"\xe9\xff", r.randrange(1, 13)) for _ in range(3000)]
    # Some words often, most rarely.
    words = [vocabulary[int(len(vocabulary) * r.random() ** 3)] for _ in range(8000)]
    return b" ".join(words) + b"\n"


def mixed_text(r):
    makers = [random_bytes, white_space_text, nul_text, high_byte_text, long_run_text,
              script_text]
    return b" ".join(r.choice(makers)(r) for _ in range(r.randrange(1, 5)))


TEXTS = [random_bytes, white_space_text, nul_text, high_byte_text, long_run_text,
         script_text, distinct_words_text, mixed_text]


def random_prime_or_not(r):
    return r.randrange(4, 5000)


def input_options(r):
    """One of a few plain option sets for the inputs group."""
    sizes = [None, 0, 1, 2, 3, 7, 13, random_prime_or_not(r), random_prime_or_not(r)]
    size = r.choice(sizes)
    args = [] if size is None else [b"-hash", b"%d" % size]
    verbosity = r.choice([None, None, 0, 1, 2, -1, 65536, 65537])
    if verbosity is not None:
        args += [b"-verbosity", b"%d" % verbosity]
    return args


def inputs_cases(r, count):
    for i in range(count):
        maker = TEXTS[i % len(TEXTS)]
        yield input_options(r), maker(r), b"tallywords", maker.__name__


# ---- random argument lists

# Kept small: the model's choice of chains divides up to a third of the
# request, and a huge -hash would take it hours.
VALUES = [b"0", b"1", b"2", b"3", b"7", b"-1", b"-2", b"-3", b"12abc", b"abc", b"", b" 42",
          b"+5", b"-7x", b"65536", b"65537", b"-99999999999", b"0x10", b"1e3"]
JUNK = [b"file.txt", b"-", b"--hash", b"-Hash", b"-hash5", b"12", b"-h", b"-v", b"-help2",
        b"version", b"", b" ", b"-verbosity=1"]
ARGV0 = [b"tallywords", b"tallywords", b"./tw", b"/usr/bin/tallywords", b"a b"]


def random_value(r):
    if r.random() < 0.3:
        return b"%d" % random_prime_or_not(r)
    return r.choice(VALUES)


def random_arguments(r):
    args = []
    for _ in range(r.randrange(0, 7)):
        kind = r.randrange(100)
        if kind < 30:
            args += [b"-hash", random_value(r)]
        elif kind < 55:
            args += [b"-verbosity", random_value(r)]
        elif kind < 62:
            args.append(b"-hash")
        elif kind < 69:
            args.append(b"-verbosity")
        elif kind < 74:
            args.append(b"-help")
        elif kind < 79:
            args.append(b"-version")
        elif kind < 90:
            args.append(r.choice(JUNK))
        else:
            args.append(random_value(r))
    return args


def options_cases(r, count):
    small = [b"", b"a b c a", b"h a h\n", b"x" * 500, b"y" * 1200 + b" z", b"the The the,"]
    for _ in range(count):
        data = r.choice(small) if r.random() < 0.7 else mixed_text(r)
        yield random_arguments(r), data, r.choice(ARGV0), "options"


# ---- texts over the read block


def block_text(r, run_start, run_length, nul_at):
    """Words up to just over 1 MiB, one long run placed over the first
    block's end, and a NUL at nul_at if given."""
    vocabulary = [pick_bytes(r, LETTERS, r.randrange(1, 9)) for _ in range(4000)]
    text = bytearray()
    while len(text) < READ_BLOCK + 20000:
        words = r.choices(vocabulary, k=20000)
        separators = r.choices([b" ", b"\n", b"\t"], k=len(words))
        text += b"".join(w + s for w, s in zip(words, separators))
    text[run_start - 1] = ord(" ")
    text[run_start:run_start + run_length] = b"L" * run_length
    text[run_start + run_length] = ord("\n")
    if nul_at is not None:
        text[nul_at] = 0
    return bytes(text)


def blocks_cases(r):
    b = READ_BLOCK
    layouts = [
        (b - 700, 1300, b + 3),
        (b - 700, 1300, b - 1),
        (b - 500, 1000, b),
        (b - 500, 500, None),
        (b, 1200, b + 499),
        (b - 499, 1000, None),
        (b - 1, 2, b),
        (b - 1234, 3000, b - 234),
    ]
    for n, (start, length, nul_at) in enumerate(layouts):
        args = [] if n % 2 == 0 else [b"-hash", b"0"]
        if n % 3 == 0:
            args += [b"-verbosity", b"1"]
        yield args, block_text(r, start, length, nul_at), b"tallywords", "block %d" % n
    # One run over the whole text, with NULs here and there.
    text = bytearray(b"w" * (b + 3000))
    for _ in range(20):
        text[r.randrange(len(text))] = 0
    yield [b"-hash", b"7"], bytes(text), b"tallywords", "one long run"
    # Over 600 thousand distinct words of 1 to 20 letters, then some again:
    # read from a file, the tool forecasts such a vocabulary from the rest
    # of the file and grows its indexes to it at once.
    words = [pick_bytes(r, LETTERS, r.randrange(1, 21)) for _ in range(600000)]
    words += r.choices(words, k=60000)
    separators = r.choices([b" ", b"\n", b"\t"], k=len(words))
    yield [], b"".join(w + s for w, s in zip(words, separators)), b"tallywords", "fast-growing vocabulary"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--group", choices=["inputs", "options", "blocks"], action="append")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--count", type=int, default=400)
    options = parser.parse_args()
    groups = options.group or ["inputs", "options", "blocks"]

    failures = 0
    cases = 0
    for group in groups:
        r = random.Random("%s-%d" % (group, options.seed))
        if group == "inputs":
            source = inputs_cases(r, options.count)
            feeds = [False]
        elif group == "options":
            source = options_cases(r, options.count)
            feeds = [False]
        else:
            source = blocks_cases(r)
            feeds = [False, True]
        for index, (args, data, argv0, label) in enumerate(source):
            expected = model.run(args, data, argv0=argv0)
            for from_file in feeds:
                cases += 1
                actual = run_binary(options.binary, args, data, argv0, from_file)
                if actual == expected:
                    continue
                failures += 1
                print("MISMATCH group %s seed %d case %d (%s), argv0 %r, args %r, "
                      "%d input bytes from a %s, starting %r"
                      % (group, options.seed, index, label, argv0, args, len(data),
                         "file" if from_file else "pipe", data[:60]))
                for line in describe(expected, actual):
                    print("  " + line)
                if failures >= 10:
                    print("stopping after 10 mismatches")
                    return 1
    print("%d cases, %d mismatches" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
