#!/usr/bin/env bash
# Checks what a user of tallywords gets: the man page renders without a
# warning, `make install` puts the program, its man page, licence and
# changelog under PREFIX and `make uninstall PREFIX=P` takes exactly what
# went to P away again, whatever was installed elsewhere, `make deb` builds
# a package that lintian passes and that holds, installs, runs and removes
# cleanly, and the recipes of README.md work as written.
#
# Runs from anywhere, as root, with no standard input. The build directory
# is $BUILD (default build), the install prefix $PREFIX (default
# /usr/local), the make program $MAKE (default make).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
export DEBIAN_FRONTEND=noninteractive

BUILD=${BUILD:-build}
PREFIX=${PREFIX:-/usr/local}
MAKE=${MAKE:-make}
PAGE=tallywords/tallywords.1
VERSION=2.05
# What an install puts under its prefix, and the package under /usr.
FILES=(bin/tallywords share/man/man1/tallywords.1.gz bin/tallymerge
       share/man/man1/tallymerge.1.gz bin/shard-count share/man/man1/shard-count.1.gz
       share/doc/tallywords/copyright
       share/doc/tallywords/changelog.gz)
started=$(date +%s)

fail() {
    echo "packaging/check.sh: FAILED: $*" >&2
    exit 1
}
step() { echo "-- $*"; }

# Shows a command's saved output and fails with the message.
fail_with_log() {
    local log=$1
    shift
    sed 's/^/   | /' "$log" >&2
    fail "$@"
}

# --- tools -----------------------------------------------------------------
# command:package pairs, installed only when the command is missing.
need=(mandoc:mandoc man:man-db groff:groff-base dpkg-shlibdeps:dpkg-dev
      zstd:zstd xz:xz-utils pv:pv cmake:cmake lintian:lintian)
missing=()
for pair in "${need[@]}"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    apt-get update -qq || fail "apt-get update failed"
    apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null ||
        fail "could not install ${missing[*]}"
fi

# dpkg itself does not wait for another package tool's lock; this does.
dpkg_waiting() {
    local out try
    for try in $(seq 1 120); do
        if out=$(dpkg "$@" 2>&1); then
            return 0
        fi
        if ! grep -qi 'lock' <<<"$out"; then
            printf '%s\n' "$out" | sed 's/^/   | /' >&2
            return 1
        fi
        sleep 5
    done
    printf '%s\n' "$out" | sed 's/^/   | /' >&2
    return 1
}

work=$(mktemp -d)
we_installed_deb=no
cleanup() {
    if [ "$we_installed_deb" = yes ]; then
        dpkg_waiting -r tallywords >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- man page --------------------------------------------------------------
for page in "$PAGE" tallymerge/tallymerge.1 tallymerge/shard-count.1; do
    step "lint $page"
    out=$(mandoc -Tlint "$page" 2>&1) || fail "mandoc -Tlint $page exits $?: $out"
    [ -z "$out" ] || fail "mandoc -Tlint $page reports:
$out"
    for warnings in "" "=all"; do
        out=$(MANWIDTH=80 man --warnings$warnings -l "$page" 2>&1 >/dev/null) ||
            fail "man --warnings$warnings -l $page exits $?: $out"
        [ -z "$out" ] || fail "man --warnings$warnings -l $page reports:
$out"
    done
done

# --- licence ---------------------------------------------------------------
step "packaging/copyright states LICENSE"
holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
[ -n "$holder" ] && grep -qx "Copyright: $holder" packaging/copyright ||
    fail "packaging/copyright does not name the holder of LICENSE ('$holder')"
diff <(sed -n '/^Permission/,$p' LICENSE) \
     <(sed -n '/^ Permission/,$p' packaging/copyright | sed 's/^ //; s/^\.$//') >"$work/log" ||
    fail_with_log "$work/log" "the licence text of packaging/copyright differs from LICENSE"

# --- build -----------------------------------------------------------------
if [ -f "$BUILD/CMakeCache.txt" ] && [ ! -f "$BUILD/CPackConfig.cmake" ]; then
    # Configured before cmake/packaging.cmake was there: configure again.
    step "configure $BUILD again to take in the packaging rules"
    cmake "$BUILD" >"$work/log" 2>&1 || fail_with_log "$work/log" "cmake $BUILD failed"
fi
step "build in $BUILD"
$MAKE -s BUILD="$BUILD" >"$work/log" 2>&1 || fail_with_log "$work/log" "make BUILD=$BUILD failed"
tool=$(cd "$BUILD" && pwd)/tallywords
[ -x "$tool" ] || fail "no program at $BUILD/tallywords"

# --- a failed configure -----------------------------------------------------
# cmake writes its cache before it fails; the next make must configure the
# folder again rather than take the cache for a finished configure.
step "make after a failed configure"
again=$work/build-again
if $MAKE -s BUILD="$again" CMAKE_FLAGS="-DTALLYWORDS_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON" \
        >"$work/log" 2>&1; then
    fail "configuring without GoogleTest, tests on, succeeded"
fi
$MAKE -s demo BUILD="$again" >"$work/log" 2>&1 ||
    fail_with_log "$work/log" "make demo after a failed configure failed"
rm -rf "$again"

# --- make install into a staging directory ---------------------------------
stage=$work/stage
step "make install DESTDIR=<staging> PREFIX=$PREFIX"
system_had=()
for f in "${FILES[@]}"; do
    [ -e "$PREFIX/$f" ] && system_had+=("$PREFIX/$f")
done
$MAKE -s install BUILD="$BUILD" PREFIX="$PREFIX" DESTDIR="$stage" >"$work/log" 2>&1 ||
    fail_with_log "$work/log" "make install failed"
root=$stage$PREFIX
[ -x "$root/bin/tallywords" ] || fail "make install left no executable bin/tallywords under $PREFIX"
zcat "$root/share/man/man1/tallywords.1.gz" | cmp -s "$PAGE" - ||
    fail "the installed man page differs from $PAGE"
cmp -s packaging/copyright "$root/share/doc/tallywords/copyright" || fail "the installed copyright file differs"
installed=$(cd "$stage" && find . ! -type d | sort)
expected=$(for f in "${FILES[@]}"; do echo "./${PREFIX#/}/$f"; done | sort)
[ "$installed" = "$expected" ] || fail "make install put other files in place:
$installed"
set +e
version=$("$root/bin/tallywords" -version 2>&1)
status=$?
set -e
[ $status -eq 255 ] && [ "$version" = "$root/bin/tallywords from the Quenlow Toolkit V$VERSION" ] ||
    fail "installed program: -version gave status $status and '$version'"
[ "$(man -M "$root/share/man" -w tallywords)" = "$root/share/man/man1/tallywords.1.gz" ] ||
    fail "man does not find the installed page under $PREFIX/share/man"

# --- make deb --------------------------------------------------------------
# Built before the uninstall, so that the uninstall is seen to remove what
# make install put in place even after the package build has run.
arch=$(dpkg --print-architecture)
deb=$BUILD/tallywords_${VERSION}_$arch.deb
step "make deb"
rm -f "$deb"
$MAKE -s deb BUILD="$BUILD" >"$work/log" 2>&1 || fail_with_log "$work/log" "make deb failed"
[ -f "$deb" ] || fail "make deb did not write $deb"

# --- make uninstall --------------------------------------------------------
step "make uninstall"
# CMake's install_manifest.txt holds the paths without DESTDIR, and every
# cpack run rewrites it with the package's own paths: an uninstall that reads
# it would remove files of this machine instead of the staged ones.
# The listings are taken whole before they are searched: a grep -q that
# stops reading early would kill its writer, which pipefail takes for a
# failure.
uninstall_steps=$($MAKE -n uninstall BUILD="$BUILD" PREFIX="$PREFIX" DESTDIR="$stage" 2>/dev/null || true)
if grep -q 'install_manifest\.txt' <<<"$uninstall_steps"; then
    fail "make uninstall reads $BUILD/install_manifest.txt, which has no DESTDIR in its paths and which make deb rewrites; make install must record the installed paths (with DESTDIR) in a list of its own for make uninstall"
fi
$MAKE -s uninstall BUILD="$BUILD" PREFIX="$PREFIX" DESTDIR="$stage" >"$work/log" 2>&1 ||
    fail_with_log "$work/log" "make uninstall failed"
left=$(cd "$stage" && find . ! -type d)
[ -z "$left" ] || fail "make uninstall left behind:
$left"
for f in "${system_had[@]}"; do
    [ -e "$f" ] || fail "make uninstall removed $f of this machine, outside the staging directory"
done

# Each prefix has its own list: installs to two prefixes, one of them twice
# and with a space in its name, are taken away one prefix at a time.
step "make install to two prefixes; make uninstall of each"
first="$work/first prefix"
second=$work/second
files_under() { (cd "$1" 2>/dev/null && find . ! -type d | sort); }
expected=$(for f in "${FILES[@]}"; do echo "./$f"; done | sort)
for p in "$first" "$second" "$first"; do
    $MAKE -s install BUILD="$BUILD" PREFIX="$p" >"$work/log" 2>&1 ||
        fail_with_log "$work/log" "make install PREFIX=$p failed"
done
$MAKE -s uninstall BUILD="$BUILD" PREFIX="$first" >"$work/log" 2>&1 ||
    fail_with_log "$work/log" "make uninstall PREFIX=$first failed"
[ -z "$(files_under "$first")" ] || fail "make uninstall PREFIX=$first left: $(files_under "$first")"
[ "$(files_under "$second")" = "$expected" ] ||
    fail "make uninstall PREFIX=$first changed $second: $(files_under "$second")"
$MAKE -s uninstall BUILD="$BUILD" PREFIX="$second" >"$work/log" 2>&1 ||
    fail_with_log "$work/log" "make uninstall PREFIX=$second failed"
[ -z "$(files_under "$second")" ] || fail "make uninstall PREFIX=$second left: $(files_under "$second")"
if $MAKE -s uninstall BUILD="$BUILD" PREFIX="$second" >"$work/log" 2>&1; then
    fail "a second make uninstall PREFIX=$second succeeded with nothing installed there"
fi

# --- lintian ---------------------------------------------------------------
step "lintian $deb"
# Root is how CI runs; the note that says so is not about the package.
out=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$out" ] || fail "lintian reports on $deb:
$out"

# --- the package's contents and control fields -----------------------------
step "dpkg-deb -c / -I $deb"
listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $NF}' <<<"$listing")
for f in "${FILES[@]}"; do
    grep -qx -- "./usr/$f" <<<"$contents" || fail "$deb lacks ./usr/$f"
done
for p in tallywords tallymerge shard-count; do
    grep -q "^-rwxr-xr-x .* \./usr/bin/$p\$" <<<"$listing" || fail "usr/bin/$p is not mode 755 in $deb"
done
others=$(grep -v -e '/$' $(for f in "${FILES[@]}"; do printf -- "-e ^./usr/%s$ " "$f"; done) <<<"$contents" || true)
[ -z "$others" ] || fail "$deb holds other files:
$others"
control=$(dpkg-deb -I "$deb" control)
field() { sed -n "s/^$1: //p" <<<"$control"; }
[ "$(field Package)" = tallywords ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends '$(field Depends)' lacks libc6"
[ "$(field Suggests)" = parallel ] || fail "Suggests is '$(field Suggests)', not parallel"
[ -n "$(field Description)" ] || fail "no Description summary"
grep -q '^ .*word' <<<"$control" || fail "no long Description"

# --- install, run and remove the package -----------------------------------
step "dpkg -i / run / dpkg -r"
if [ -e /usr/bin/tallywords ] && ! dpkg -S /usr/bin/tallywords >/dev/null 2>&1; then
    fail "/usr/bin/tallywords exists and belongs to no package; not overwriting it"
fi
we_installed_deb=yes
dpkg_waiting -i "$deb" || fail "dpkg -i $deb failed"
bin=$(dpkg -L tallywords | grep '/bin/tallywords$' || true)
[ -n "$bin" ] && [ -x "$bin" ] || fail "the package installed no program (dpkg -L: $(dpkg -L tallywords | tr '\n' ' '))"
set +e
printf 'a b c a\n' | "$bin" -hash 7 >"$work/out" 2>"$work/err"
status=$?
set -e
[ $status -eq 0 ] || fail "$bin exits $status"
[ "$(cat "$work/out")" = $'b 1\nc 1\na 2' ] || fail "$bin wrote: $(cat "$work/out")"
[ "$(cat "$work/err")" = $'tallywords : Reading text from standard input...\ntallywords : Done.' ] ||
    fail "$bin wrote on standard error: $(cat "$work/err")"
page=$(dpkg -L tallywords | grep '/man1/tallywords\.1\.gz$' || true)
[ -n "$page" ] || fail "the package installed no man page"
if [ -f "$page" ]; then
    [ "$(man -w tallywords)" = "$page" ] || fail "man -w tallywords does not find $page"
elif ! grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    fail "$page is missing after dpkg -i"
fi
dpkg_waiting -r tallywords >/dev/null || fail "dpkg -r tallywords failed"
we_installed_deb=no
[ ! -e "$bin" ] || fail "$bin is still there after dpkg -r"
[ ! -e "$page" ] || fail "$page is still there after dpkg -r"

# --- README recipes --------------------------------------------------------
step "README recipes"
mkdir -p "$work/bin" "$work/r"
ln -s "$tool" "$work/bin/tallywords"
export PATH="$work/bin:$PATH"
cd "$work/r"
cp "$repo/tallywords/demo.txt" text.txt

# make demo counts the demo text.
(cd "$repo" && $MAKE -s demo BUILD="$BUILD") >demo.out 2>demo.err || fail "make demo failed"
grep -qx 'the 21' demo.out || fail "make demo did not count 'the' 21 times"
grep -qx 'tallywords : Done.' demo.err || fail "make demo: no Done. line"

tallywords < text.txt > text.wfreq 2>/dev/null
[ -s text.wfreq ] || fail "recipe: tallywords < text.txt > text.wfreq wrote nothing"

# Sorted by count, and the top 20.
tallywords -verbosity 0 < text.txt 2>/dev/null | sort -k2,2nr > by-count
[ "$(sort by-count)" = "$(sort text.wfreq)" ] || fail "recipe sort -k2,2nr: lines lost or changed"
awk 'NR > 1 && $2 > last { bad = 1 } { last = $2 } END { exit bad }' by-count ||
    fail "recipe sort -k2,2nr: counts not descending"
# head stops reading after 20 lines, which may end sort by SIGPIPE.
(set +o pipefail; tallywords -verbosity 0 < text.txt 2>/dev/null | sort -k2,2nr | head -20) > top20
[ "$(wc -l < top20)" -eq 20 ] || fail "recipe top 20: $(wc -l < top20) lines"
[ "$(head -1 top20)" = "the 21" ] || fail "recipe top 20: first line '$(head -1 top20)'"
low=$(tail -1 top20 | cut -d' ' -f2)
awk -v low="$low" 'NR > 20 && $2 > low { exit 1 }' by-count || fail "recipe top 20: a word outside has a higher count"
LC_ALL=C sort -k2,2nr -k1,1 text.wfreq > stable1
tallywords -hash 3 < text.txt 2>/dev/null | LC_ALL=C sort -k2,2nr -k1,1 > stable2
cmp -s stable1 stable2 || fail "recipe LC_ALL=C sort -k2,2nr -k1,1: depends on the table size"

# Totals, and the byte-sorted example.
[ "$(tallywords < text.txt 2>/dev/null | awk '{ n += $2 } END { print n " words, " NR " distinct" }')" = "195 words, 129 distinct" ] ||
    fail "recipe totals: not '195 words, 129 distinct' for the demo text"
[ "$(printf 'caf\xc3\xa9 Zoo apple caf\xc3\xa9\n' | tallywords -hash 1 -verbosity 0 2>/dev/null)" = $'Zoo 1\napple 1\ncaf\xc3\xa9 2' ] ||
    fail "README example: tallywords -hash 1 on 'café Zoo apple café'"
[ "$(awk '{ n += $2 } END { print n }' text.wfreq)" = "$(LC_ALL=C wc -w < text.txt)" ] ||
    fail "recipe total: the counts do not add up to wc -w"
[ "$(wc -l < text.wfreq)" -eq "$(tr -s ' \t\n\v\f\r' '\n' < text.txt | sed '/^$/d' | LC_ALL=C sort -u | wc -l)" ] ||
    fail "recipe distinct: wc -l of the list is not the number of distinct words"

# Compressed corpora, with pipefail so that a damaged archive is an error.
zstd -q -c text.txt > corpus.txt.zst
xz -c text.txt > corpus.txt.xz
(set -o pipefail; zstd -dc corpus.txt.zst | tallywords > corpus.wfreq 2>/dev/null)
cmp -s corpus.wfreq text.wfreq || fail "recipe zstd -dc | tallywords differs from the plain count"
(set -o pipefail; xz -dc corpus.txt.xz | tallywords > corpus.wfreq 2>/dev/null)
cmp -s corpus.wfreq text.wfreq || fail "recipe xz -dc | tallywords differs from the plain count"
head -c 100 corpus.txt.xz > broken.xz
if (set -o pipefail; xz -dc broken.xz 2>/dev/null | tallywords > broken.wfreq 2>/dev/null); then
    fail "recipe: a truncated archive passed under pipefail"
fi

# Progress with pv, on the plain and on the compressed text.
pv text.txt 2>/dev/null | tallywords -verbosity 0 > pv.wfreq 2>/dev/null
cmp -s pv.wfreq text.wfreq || fail "recipe pv text.txt | tallywords differs"
pv corpus.txt.zst 2>/dev/null | zstd -dc | tallywords -verbosity 0 > pv.wfreq 2>/dev/null
cmp -s pv.wfreq text.wfreq || fail "recipe pv | zstd -dc | tallywords differs"

# A directory tree: names with spaces, a file that lacks its last newline,
# and a file that is not a text.
mkdir -p "texts/sub dir"
printf 'red green\n' > texts/a.txt
printf 'green blue\n' > "texts/sub dir/b.txt"
printf 'skipped\n' > texts/c.md
find texts -type f -name '*.txt' -print0 | xargs -0 cat | tallywords -hash 1 > tree.wfreq 2>/dev/null
[ "$(cat tree.wfreq)" = $'blue 1\ngreen 2\nred 1' ] || fail "recipe find | xargs -0 cat: $(cat tree.wfreq)"
printf 'red green' > texts/a.txt
find texts -type f -name '*.txt' -exec sh -c 'for f do cat -- "$f"; echo; done' sh {} + |
    tallywords -hash 1 > tree.wfreq 2>/dev/null
[ "$(cat tree.wfreq)" = $'blue 1\ngreen 2\nred 1' ] || fail "recipe find -exec sh (files without a last newline): $(cat tree.wfreq)"

# Byte order: -hash 1 is the default list sorted on its words under LC_ALL=C,
# for any bytes at all.
python3 -c '
import random, sys
r = random.Random(5)
alphabet = bytes(range(1, 256))
sys.stdout.buffer.write(b"".join(bytes(r.choice(alphabet) for _ in range(r.randint(1, 4))) for _ in range(20000)))
' > bytes.txt
tallywords -hash 1 < bytes.txt > sorted1 2>/dev/null
tallywords < bytes.txt 2>/dev/null | LC_ALL=C sort -k1,1 > sorted2
cmp -s sorted1 sorted2 || fail "recipe: -hash 1 is not LC_ALL=C sort -k1,1 of the list"
tallywords < bytes.txt > again1 2>/dev/null
tallywords < bytes.txt > again2 2>/dev/null
cmp -s again1 again2 || fail "two runs on one text gave different lists"

# Comparing two lists with join.
printf 'one two two three\n' > a.txt
printf 'two three three four\n' > b.txt
tallywords -hash 1 < a.txt > a.wfreq 2>/dev/null
tallywords -hash 1 < b.txt > b.wfreq 2>/dev/null
[ "$(LC_ALL=C join -a 1 -a 2 -e 0 -o 0,1.2,2.2 a.wfreq b.wfreq)" = $'four 0 1\none 1 0\nthree 1 2\ntwo 2 1' ] ||
    fail "recipe join -a 1 -a 2: $(LC_ALL=C join -a 1 -a 2 -e 0 -o 0,1.2,2.2 a.wfreq b.wfreq)"
[ "$(LC_ALL=C join -v 1 a.wfreq b.wfreq)" = "one 1" ] || fail "recipe join -v 1"
tallywords < a.txt 2>/dev/null | LC_ALL=C sort -k1,1 > a2.wfreq
cmp -s a.wfreq a2.wfreq || fail "recipe: LC_ALL=C sort -k1,1 of a list is not its -hash 1 form"

# The vocabulary.
tallywords -hash 1 < text.txt 2>/dev/null | cut -d' ' -f1 > vocab.txt
tr -s ' \t\n\v\f\r' '\n' < text.txt | sed '/^$/d' | LC_ALL=C sort -u > vocab.model
cmp -s vocab.txt vocab.model || fail "recipe cut -d' ' -f1: the vocabulary differs from tr | sort -u"

# The ways out of the README's common surprises.
cp "$repo/tallywords/demo.txt" text.txt
if tallywords text.txt >/dev/null 2>&1; then fail "a file argument was taken"; fi
printf 'one two\n' > a.txt
printf 'two three\n' > b.txt
[ "$(cat a.txt b.txt | tallywords -hash 1 2>/dev/null)" = $'one 1\nthree 1\ntwo 2' ] ||
    fail "surprise: cat a.txt b.txt | tallywords"
if tallywords --help >/dev/null 2>&1; then fail "--help was taken"; fi
pager=less
command -v less >/dev/null || pager=cat
[ "$(tallywords -help 2>&1 | $pager | head -1)" = "tallywords : Generate a word frequency list for text." ] ||
    fail "surprise: tallywords -help 2>&1 | less"
v=$(tallywords -version 2>&1) || true
[ "$v" = "tallywords from the Quenlow Toolkit V$VERSION" ] ||
    fail "surprise: v=\$(tallywords -version 2>&1) || true gave '$v'"
[ -z "$(tallywords -verbosity 0 < text.txt 2>&1 >/dev/null 2>/dev/null)" ] ||
    fail "surprise: 2>/dev/null left messages"
tallywords -hash 1e6 < text.txt > e6.wfreq 2>/dev/null
tallywords -hash 1 < text.txt > one.wfreq 2>/dev/null
tallywords -hash 1000000 < text.txt > million.wfreq 2>/dev/null
cmp -s e6.wfreq one.wfreq && cmp -s million.wfreq text.wfreq ||
    fail "surprise: -hash 1e6 is not -hash 1, or -hash 1000000 not the default"
if tallywords -verbosity < text.txt >/dev/null 2>&1; then fail "a lone -verbosity was taken"; fi
[ -z "$(tallywords < text.txt 2>&1 >/dev/null -verbosity 0 | grep -v 'tallywords : Done.')" ] ||
    fail "surprise: -verbosity 0 wrote more than the closing line"
iconv -f UTF-8 -t UTF-16 < text.txt > text16.txt
tallywords < text16.txt 2>/dev/null | awk '{ n += $2 } END { exit !(n < 100) }' ||
    fail "surprise: UTF-16 text was counted whole without iconv"
iconv -f UTF-16 -t UTF-8 < text16.txt | tallywords > from16.wfreq 2>/dev/null
cmp -s from16.wfreq text.wfreq || fail "surprise: iconv -f UTF-16 -t UTF-8 < text.txt | tallywords differs"
if tallywords -hash -1 < text.txt >/dev/null 2>&1; then fail "-hash -1 was taken"; fi
tallywords -hash 268435399 < /dev/null >/dev/null 2>&1 || fail "surprise: -hash 268435399 refused"

echo "-- packaging checks passed in $(($(date +%s) - started)) s"
