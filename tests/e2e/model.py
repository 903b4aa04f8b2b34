"""A small, slow, literal model of tallywords.

run() takes the arguments and the bytes of standard input and returns what
the tool should write and how it should end: (stdout, stderr, status). Every
step is written the plain way, one byte or one element at a time, so that it
can be checked by reading it. Fit for small -hash requests only: the choice
of chains divides by every number up to a third of the candidate.
"""

import functools

NAME = b"tallywords"
VERSION = 2.05
DEFAULT_REQUEST = 1000000
DEFAULT_VERBOSITY = 2
MAX_WORD = 500
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
POINTER_BYTES = 8
WHITE_SPACE = frozenset(b" \t\n\v\f\r")

USAGE = (
    b"tallywords : Generate a word frequency list for text.\n"
    b"Usage : tallywrds [ -hash %d ]\n"
    b"                  [ -verbosity 2 ]\n"
    b"                  < .text > .wfreq\n" % DEFAULT_REQUEST
)


class Stop(Exception):
    """The process ends here with this status."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


# ---- the option readers, on a list whose element 0 is the program name


def update_args(argv, position):
    del argv[position]


def find_option(argv, name, values):
    """First position from 1 that leaves room for values after it, else 0."""
    for i in range(1, len(argv) - values):
        if argv[i] == name:
            return i
    return 0


def strtol32(text):
    """strtol's base-10 reading, clamped to the signed 32-bit range."""
    i = 0
    while i < len(text) and text[i] in WHITE_SPACE:
        i += 1
    sign = 1
    if i < len(text) and text[i] in b"+-":
        if text[i] == ord("-"):
            sign = -1
        i += 1
    digits = 0
    value = 0
    while i < len(text) and ord("0") <= text[i] <= ord("9"):
        value = value * 10 + text[i] - ord("0")
        digits += 1
        i += 1
    if digits == 0:
        return 0
    return max(INT32_MIN, min(INT32_MAX, sign * value))


def flagarg(argv, name):
    i = find_option(argv, name, 0)
    if i == 0:
        return 0
    update_args(argv, i)
    return 1


def intarg(argv, name, fallback):
    i = find_option(argv, name, 1)
    if i == 0:
        return fallback
    value = strtol32(argv[i + 1])
    update_args(argv, i + 1)
    update_args(argv, i)
    return value


def report_unk_args(argv, err):
    if len(argv) <= 1:
        return
    err += b"Error : Unknown (or unprocessed) command line options:\n"
    for arg in argv[1:]:
        err += arg + b" "
    err += b"\nRerun with the -help option for more information.\n"
    raise Stop(255)


def report_version(argv, err):
    if flagarg(argv, b"-version"):
        err += b"%s from the Quenlow Toolkit V%3.2f\n" % (argv[0], VERSION)
        raise Stop(255)


def message(err, verbosity, priority, text):
    if (verbosity & 0xFFFF) >= (priority & 0xFFFF):
        err += text


# ---- the word-count table


def c_quotient(a, b):
    """Integer division truncating toward zero, as in C."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


@functools.lru_cache(maxsize=None)
def nearest_prime(request):
    c = request
    if c - c_quotient(c, 2) * 2 == 0:
        c += 1
    while True:
        found = False
        d = 3
        while d <= c_quotient(c, 3):
            if c_quotient(c, d) * d == c:
                found = True
                break
            d += 1
        if not found:
            return c
        c += 2


def chain_hash(word, size):
    h = 0
    for byte in word:
        s = byte - 256 if byte >= 128 else byte
        h = (h * 64 + s) % 2**32
        h = h % (size % 2**32)
    return h


def read_words(data):
    """The reads of a formatted read of at most 500 bytes: each one the
    bytes taken, NUL and all."""
    reads = []
    pos = 0
    while True:
        while pos < len(data) and data[pos] in WHITE_SPACE:
            pos += 1
        if pos == len(data):
            return reads
        start = pos
        while pos < len(data) and pos - start < MAX_WORD and data[pos] not in WHITE_SPACE:
            pos += 1
        reads.append(data[start:pos])


def counting_run(request, verbosity, data, err, read_error, write_error):
    message(err, verbosity, 2, b"tallywords : Reading text from standard input...\n")
    size = nearest_prime(request)
    chain_bytes = size * POINTER_BYTES
    if chain_bytes < 0 or chain_bytes > INT32_MAX:
        err += b"ck_malloc: could not allocate %d bytes\n" % chain_bytes
        raise Stop(255)
    if read_error is not None:
        err += b"tallywords : Error : cannot read standard input: %s\n" % read_error
        raise Stop(255)

    chains = {}  # chain index -> its words, in the order first seen
    counts = {}
    for piece in read_words(data):
        word = piece.split(b"\0", 1)[0]
        if len(word) > MAX_WORD - 1:
            message(err, verbosity, 1,
                    b"tallywords : WARNING: word too long, will be split: %s...\n" % word)
        if word:
            if word in counts:
                counts[word] += 1
            else:
                counts[word] = 1
                chains.setdefault(chain_hash(word, size), []).append(word)

    # Chain index first, then byte order: bytes compare as unsigned values,
    # a proper prefix first.
    out = bytearray()
    for index in sorted(chains):
        for word in sorted(chains[index]):
            out += b"%s %d\n" % (word, counts[word])
    if out and write_error is not None:
        err += b"tallywords : Error : cannot write standard output: %s\n" % write_error
        raise Stop(255)
    message(err, verbosity, 0, b"tallywords : Done.\n")
    return bytes(out)


def run(args, data=b"", argv0=NAME, read_error=None, write_error=None):
    """(stdout, stderr, status) of the tool run as argv0 with args on data.

    read_error, when given, is the text of the error that the first read of
    standard input meets; write_error that of every write to standard output.
    """
    argv = [argv0] + list(args)
    err = bytearray()
    out = b""
    try:
        if flagarg(argv, b"-help"):
            err += USAGE
            raise Stop(1)
        report_version(argv, err)
        request = intarg(argv, b"-hash", DEFAULT_REQUEST)
        verbosity = intarg(argv, b"-verbosity", DEFAULT_VERBOSITY)
        report_unk_args(argv, err)
        out = counting_run(request, verbosity, data, err, read_error, write_error)
        status = 0
    except Stop as stop:
        status = stop.status
    return out, bytes(err), status
