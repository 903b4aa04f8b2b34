# The script a user writes: split each line at white space, count with a
# Counter, print "word count" lines.
import collections
import sys

counts = collections.Counter()
for line in sys.stdin.buffer:
    counts.update(line.split())
out = sys.stdout.buffer
for word, n in counts.items():
    out.write(b"%s %d\n" % (word, n))
