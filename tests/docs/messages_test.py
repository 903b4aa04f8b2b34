#!/usr/bin/env python3
"""Every message the tools can write is documented as written.

Usage: messages_test.py SOURCE_ROOT

The messages are read from the sources: the format strings given to quit,
ul_message and fprintf(stderr, ...) in tallywords/ and shared/. Each line
of each one must appear in the README's section "Messages" and in the man
page's section STANDARD ERROR, with any printf conversion standing for
its value or written as a conversion (%s, %d). The other way round, every
message those two list must be one the tool writes, so that a message
that has changed or gone cannot stay in the docs.

tallymerge's messages, the formats in tallymerge/ and what its reader
says is wrong with a line (the texts given to list_fault, the faults of a
word's bytes, what an unordered list looks like), must appear in the
STANDARD ERROR section of tallymerge/tallymerge.1, which in turn lists
only messages tallymerge or the writer it shares with tallywords writes.
"""

import glob
import os
import re
import sys
import unittest

ROOT = None

# Messages of routines the tool never calls, with the routines whose calls
# would make them reachable.
UNREACHABLE = {
    "ul_shortarrayarg Error : Size of array is less than number of elements":
        ("ul_shortarrayarg", "ul_intarrayarg"),
    "to be read.": ("ul_shortarrayarg", "ul_intarrayarg"),
}

CALL = re.compile(r"\b(?:quit|ul_message|fprintf)\s*\(")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CONVERSION = r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z|j|t)?[diouxXfFeEgGcsp]"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def strip_comments(text):
    """The source without its comments; string literals stay whole."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|("(?:[^"\\\n]|\\.)*")',
                  lambda m: m.group(1) or " ", text, flags=re.S)


def unescape(literal):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)),
                  literal)


def format_strings(path):
    """The format strings of the message calls in one source file."""
    text = strip_comments(read(path))
    found = []
    for call in CALL.finditer(text):
        rest = text[call.end():]
        if call.group(0).startswith("fprintf") and not rest.lstrip().startswith("stderr"):
            continue
        first = LITERAL.search(rest)
        if first is None or ";" in rest[:first.start()]:
            continue
        parts = [first.group(1)]
        tail = rest[first.end():]
        while (more := re.match(r'\s*"((?:[^"\\\n]|\\.)*)"', tail)):
            parts.append(more.group(1))
            tail = tail[more.end():]
        found.append(unescape("".join(parts)))
    return found


def tool_sources(folder="tallywords"):
    return sorted(glob.glob(os.path.join(ROOT, folder, "*.cpp"))
                  + glob.glob(os.path.join(ROOT, folder, "*.h")))


def sources():
    return tool_sources() + sorted(glob.glob(os.path.join(ROOT, "shared", "*.cpp")))


def message_lines():
    """Each line of each message, without lines that are only conversions."""
    tool = "".join(strip_comments(read(p)) for p in tool_sources())
    lines = set()
    for path in sources():
        for fmt in format_strings(path):
            for line in fmt.split("\n"):
                if not re.sub(CONVERSION, "", line).strip():
                    continue
                callers = UNREACHABLE.get(line)
                if callers and not any(re.search(r"\b%s\s*\(" % c, tool) for c in callers):
                    continue
                lines.add(line)
    return lines


def literals(text):
    return [unescape(m.group(1)) for m in LITERAL.finditer(text)]


def call_arguments(text, name):
    """The text of the arguments of each call of name, to its closing
    parenthesis."""
    found = []
    for call in re.finditer(r"\b%s\s*\(" % name, text):
        depth, at = 1, call.end()
        while depth and at < len(text):
            if text[at] == '"':
                at = LITERAL.match(text, at).end()
                continue
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        found.append(text[call.end():at - 1])
    return found


def fault_texts(path):
    """What the list reader says is wrong with a line: the literals given to
    list_fault, those a fault's function returns, and those kept in a
    variable of texts (const char *what = "...", looks = "...") or made
    into the fault's text by snprintf."""
    text = strip_comments(read(path))
    found = []
    for args in call_arguments(text, "list_fault"):
        found += literals(args)
    for args in call_arguments(text, "snprintf"):
        if "fault_text" in args:
            found += literals(args)[:1]
    for m in re.finditer(r'\breturn\s+("(?:[^"\\\n]|\\.)*")\s*;', text):
        found += literals(m.group(1))
    for m in re.finditer(r'\b(?:const char \*)?\w+\s*=\s*("(?:[^"\\\n]|\\.)*")\s*;', text):
        found += literals(m.group(1))
    return found


def merge_message_lines():
    """Each line of each message of tallymerge, and each fault text."""
    lines = set()
    for path in tool_sources("tallymerge"):
        for fmt in format_strings(path) + fault_texts(path):
            for line in fmt.split("\n"):
                if re.sub(CONVERSION, "", line).strip():
                    lines.add(line)
    return lines


def pattern(line):
    """A line of a format as a pattern: a conversion matches its value
    (any text) or a conversion written in its place."""
    pieces = re.split("(" + CONVERSION + ")", line)
    return "".join("(?:.+?)" if i % 2 else re.escape(p) for i, p in enumerate(pieces))


def section(lines, start, stop):
    """The lines from the one matching start to the next matching stop."""
    out, inside = [], False
    for line in lines:
        if inside and re.match(stop, line):
            break
        if re.match(start, line):
            inside = True
        if inside:
            out.append(line)
    return out


def readme_messages():
    lines = read(os.path.join(ROOT, "README.md")).split("\n")
    return section(lines, r"## Messages\b", r"## ")


def unroff(line):
    """A man page line as it reads: the escapes of the page replaced."""
    for roff, text in ((r"\-", "-"), (r"\(aq", "'"), (r"\(dq", '"'), (r"\e", "\\"),
                       (r"\&", ""), (r"\ ", " ")):
        line = line.replace(roff, text)
    return line


def man_messages(page=os.path.join("tallywords", "tallywords.1")):
    lines = read(os.path.join(ROOT, page)).split("\n")
    return [unroff(l) for l in section(lines, r"\.SH STANDARD ERROR", r"\.SH ")]


def listed_in_man(lines):
    """The messages a man page's section lists as .TP items."""
    return [re.match(r'\.B "(.*)"$', b).group(1) for a, b in zip(lines, lines[1:])
            if a == ".TP" and re.match(r'\.B "(.*)"$', b)]


class DocumentedMessages(unittest.TestCase):
    """What a program's messages, self.lines, are held to in its docs."""
    program = "the tool"

    def check_documented(self, where, doc_lines):
        missing = [l for l in sorted(self.lines)
                   if not any(re.search(pattern(l), d) for d in doc_lines)]
        self.assertEqual([], missing, "messages %s writes that %s lacks" % (self.program, where))

    def check_no_stale(self, where, listed, also=()):
        """also: further formats the program writes, each ending in a newline."""
        formats = set(self.lines) | {f.rstrip("\n") for f in also}
        known = [re.compile("^" + pattern(l) + "$") for l in formats]
        stale = [m for m in listed if not any(k.match(m) for k in known)]
        self.assertEqual([], stale, "%s lists messages %s does not write" % (where, self.program))


class Messages(DocumentedMessages):
    def setUp(self):
        self.lines = message_lines()
        # The extraction itself: messages of each kind of call are found.
        for known in ("tallywords : Done.", "ck_malloc: could not allocate %lld bytes",
                      "Error : Unknown (or unprocessed) command line options:",
                      "tallywords : Generate a word frequency list for text."):
            self.assertIn(known, self.lines)

    def test_readme_has_every_message(self):
        self.check_documented("README.md's Messages", readme_messages())

    def test_man_page_has_every_message(self):
        self.check_documented("the man page's STANDARD ERROR", man_messages())

    def test_readme_lists_only_real_messages(self):
        # The first cell of each row of the table, where it is code.
        rows = [re.match(r"\|\s*`([^`]*)`", l) for l in readme_messages()]
        self.check_no_stale("README.md", [r.group(1) for r in rows if r])

    def test_man_page_lists_only_real_messages(self):
        self.check_no_stale("the man page", listed_in_man(man_messages()))


class MergeMessages(DocumentedMessages):
    PAGE = os.path.join("tallymerge", "tallymerge.1")
    program = "tallymerge"

    def setUp(self):
        self.lines = merge_message_lines()
        # The extraction itself: each kind of message and fault is found.
        for known in ("tallymerge : Done.", "tallymerge : Error : cannot open %s: %s",
                      "tallymerge : Merge word frequency lists made with the same -hash.",
                      "count with a sign", "NUL byte in the word", "it looks sorted by count",
                      "no newline at the end of the last line",
                      "not in the order of -hash %d (%s)",
                      "the counts of the word sum past 9223372036854775807"):
            self.assertIn(known, self.lines)

    def test_man_page_has_every_message(self):
        self.check_documented("its man page's STANDARD ERROR", man_messages(self.PAGE))

    def test_man_page_lists_only_real_messages(self):
        # The writer tallymerge shares with tallywords names the tool.
        writer = format_strings(os.path.join(ROOT, "tallywords", "output.cpp"))
        self.check_no_stale("its man page", listed_in_man(man_messages(self.PAGE)), writer)



def script_message_lines(path):
    """The lines a shell script echoes to standard error, each expansion of
    a variable written as %s."""
    lines = set()
    for m in re.finditer(r'echo "((?:[^"\\]|\\.)*)" >&2', read(path)):
        lines.add(re.sub(r"\$\{?\w+\}?", "%s", m.group(1)))
    return lines


class ShardCountMessages(DocumentedMessages):
    PAGE = os.path.join("tallymerge", "shard-count.1")
    program = "shard-count"

    def setUp(self):
        self.lines = script_message_lines(os.path.join(ROOT, "tallymerge", "shard-count"))
        for known in ("shard-count : Error : %s is not a regular file",
                      "shard-count : Error : GNU parallel is not installed"):
            self.assertIn(known, self.lines)

    def test_man_page_has_every_message(self):
        self.check_documented("its man page's STANDARD ERROR", man_messages(self.PAGE))

    def test_man_page_lists_only_real_messages(self):
        self.check_no_stale("its man page", listed_in_man(man_messages(self.PAGE)))


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
