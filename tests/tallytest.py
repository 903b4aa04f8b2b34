"""What the Python test suites share: the tool's fixed messages, as bytes,
and the runner for suites made of named groups of cases."""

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


def run_groups(groups, name):
    """Runs the group called name, or every group when name is None, and
    ends the process with status 0 only if every case passed."""
    chosen = [groups[name]] if name else list(groups.values())
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(g) for g in chosen)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
