# The generated inputs of the bench, sourced by run.sh and compare.sh so
# that both name and make them alike and share one cache. Expects $here
# (this folder), $work (scratch, holding the built generator at
# $work/gen), $in (the cache) and a say function.

# Generated inputs are kept until the generator changes.
stamp=$(cksum < "$here/gen.c")
if [ "$(cat "$in/gen.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -f "$in"/gen-*.txt
    echo "$stamp" > "$in/gen.stamp"
fi
gen_input() { # kind bytes seed -> path
    local f=$in/gen-$1-$2-$3.txt
    if [ ! -s "$f" ]; then
        say "generating $1, $2 bytes"
        "$work/gen" "$1" "$2" "$3" > "$f.tmp" && mv "$f.tmp" "$f"
    fi
    echo "$f"
}
