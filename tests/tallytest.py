"""What the Python test suites share: the tool's fixed messages, as bytes,
the list a text's counts make, from the chain hash's definition, and the
runner for suites made of named groups of cases."""

import sys
import unittest

READING = b"tallywords : Reading text from standard input...\n"
DONE = b"tallywords : Done.\n"
USAGE = (
    b"tallywords : Generate a word frequency list for text.\n"
    b"Usage : tallywrds [ -hash 1000000 ]\n"
    b"                  [ -verbosity 2 ]\n"
    b"                  < .text > .wfreq\n"
)


def literal_hash(word, chains):
    """The chain hash from its definition: signed bytes, remainder each step."""
    h = 0
    for b in word:
        h = ((h * 64 + (b - 256 if b >= 128 else b)) % 2**32) % chains
    return h


def literal_list(counts, chains):
    """The list for words with these counts in a table of that many chains:
    chain by chain, each chain in byte order."""
    order = sorted(counts, key=lambda w: (literal_hash(w, chains), w))
    return b"".join(b"%s %d\n" % (w, counts[w]) for w in order)


def run_groups(groups, name):
    """Runs the group called name, or every group when name is None, and
    ends the process with status 0 only if every case passed."""
    chosen = [groups[name]] if name else list(groups.values())
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(g) for g in chosen)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
