# Reference count of a text, written to be obviously right rather than
# fast, and the check of the tool's list against it.
#
#   ref_count.py TEXT LIST [--sorted]
#
# Counts TEXT the way the tool defines a word (runs of bytes other than the
# six white-space bytes, cut into pieces of at most 500 bytes, each piece
# ending at its first NUL), then compares LIST ("word count" lines in any
# order) with it as a multiset. With --sorted the list must also be in
# ascending byte order, as it is for a table of one chain. Prints one JSON
# line: whether the two agree, the first differences, the number of
# distinct words and their total bytes. Exit status 1 on a difference.
import collections
import json
import re
import sys

MAX_WORD = 500
BLOCK = 1 << 20
WHITE = b" \t\n\v\f\r"
# A run this long, or a NUL, needs the careful path.
LONG_RUN = re.compile(rb"[^ \t\n\v\f\r]{%d}" % MAX_WORD)


def pieces(run):
    for i in range(0, len(run), MAX_WORD):
        piece = run[i:i + MAX_WORD].split(b"\0", 1)[0]
        if piece:
            yield piece


def count_text(path):
    counts = collections.Counter()
    carry = b""
    with open(path, "rb") as f:
        while True:
            block = f.read(BLOCK)
            data = carry + block
            if block:
                # Keep an unfinished run for the next block.
                cut = max(data.rfind(bytes([c])) for c in WHITE) + 1
                carry, data = data[cut:], data[:cut]
            else:
                carry = b""
            if b"\0" in data or LONG_RUN.search(data):
                for run in data.split():
                    counts.update(pieces(run))
            else:
                # bytes.split() without an argument splits at exactly the
                # six white-space bytes.
                counts.update(data.split())
            if not block:
                return counts


def main():
    text, listing = sys.argv[1], sys.argv[2]
    want_sorted = "--sorted" in sys.argv[3:]
    counts = count_text(text)
    distinct = len(counts)
    word_bytes = sum(map(len, counts))
    problems = []
    seen = 0
    previous = None
    with open(listing, "rb") as f:
        for line in f:
            word, _, n = line.rstrip(b"\n").rpartition(b" ")
            seen += 1
            if want_sorted and previous is not None and not previous < word:
                problems.append("out of byte order: %r after %r" % (word[:40], previous[:40]))
            previous = word
            expected = counts.pop(word, None)
            if expected is None:
                problems.append("extra or repeated word %r" % word[:40])
            elif str(expected).encode() != n:
                problems.append("%r: %s, expected %d" % (word[:40], n.decode(errors="replace"), expected))
            if len(problems) >= 5:
                break
    for word in list(counts)[:5 - min(5, len(problems))]:
        problems.append("missing word %r" % word[:40])
    print(json.dumps({"ok": not problems, "problems": problems, "lines": seen,
                      "distinct": distinct, "word_bytes": word_bytes}))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
