#!/usr/bin/env bash
# Checks the README's quick start on a fresh Debian: builds a minimal root
# of this machine's release with debootstrap (make and git only, no
# compiler, CMake, GoogleTest or Python), clones the repository's HEAD
# into it, and runs `make demo` and then `make test` there as root, so
# that the Makefile itself must install what each needs.
#
#   FRESH_DIR    parent of the throwaway root (default: $TMPDIR or /tmp)
#   FRESH_KEEP=1 keep the root afterwards, for a look inside
#   CTEST_FLAGS  passed to `make test` (default: -LE slow)
#   CMAKE_BUILD_PARALLEL_LEVEL  passed through to the build
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: must run as root (debootstrap, chroot)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
started=$(date +%s)
say() { printf 'fresh-root: %s (%d s)\n' "$*" "$(($(date +%s) - started))"; }

if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap from Debian"
    apt-get update -qq
    apt-get install -y -qq -o DPkg::Lock::Timeout=600 debootstrap >/dev/null
fi

# The release and the mirror this machine uses, from its own apt sources.
. /etc/os-release
suite=$VERSION_CODENAME
mirror=$(
    {
        # deb822 files: the URIs of a stanza whose Suites name the release.
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v suite="$suite" '
                /^[[:space:]]*$/ { if (uris != "" && hit) print uris; uris = ""; hit = 0; next }
                /^URIs:/ { uris = $2 }
                /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
                END { if (uris != "" && hit) print uris }' "$f"
        done
        # One-line files: deb [options] URI SUITE COMPONENT...
        { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
            awk -v suite="$suite" '$1 == "deb" {
                sub(/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?/, "")
                if ($2 == suite) print $1 }'
    } | grep -v security | head -1 || true
)
[ -n "$mirror" ] || { echo "fresh-root: no Debian mirror for $suite in /etc/apt" >&2; exit 1; }

root=$(mktemp -d "${FRESH_DIR:-${TMPDIR:-/tmp}}/tallywords-fresh.XXXXXX")
chmod 755 "$root" # the new system's /, which its own users must pass
cleanup() {
    # Every mount below the root goes before the root itself; the root is
    # removed only when none is left.
    local m
    for m in $(findmnt -rno TARGET | grep -F "$root/" | sort -r); do
        umount -l "$m" || true
    done
    if findmnt -rno TARGET | grep -qF "$root/"; then
        echo "fresh-root: $root still has mounts; left in place" >&2
    elif [ "${FRESH_KEEP:-0}" = 1 ]; then
        echo "fresh-root: kept $root" >&2
    else
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT

say "debootstrap --variant=minbase --include=git,make $suite from $mirror"
debootstrap --variant=minbase --include=git,make "$suite" "$root" "$mirror" >"$root.log" 2>&1 || {
    tail -20 "$root.log" >&2
    rm -f "$root.log"
    exit 1
}
rm -f "$root.log"
say "minimal root ready"

git clone -q "$repo" "$root/root/tallywords"
mount -t proc proc "$root/proc"
# A real machine has /sys too: GNU parallel, which the shard tests run,
# counts the processors from it.
mount -t sysfs sysfs "$root/sys"

# A clean environment: only what a login shell of the new machine has.
run() {
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
        sh -c "cd /root/tallywords && $1"
}
for tool in cmake c++ python3; do
    if run "command -v $tool" >/dev/null; then
        echo "fresh-root: the new root already has $tool" >&2
        exit 1
    fi
done
say "make demo"
run "make demo" | tee "$root/demo.out"
grep -qx 'the 21' "$root/demo.out" || { echo "fresh-root: make demo did not count the demo text" >&2; exit 1; }
say "make test CTEST_FLAGS=\"${CTEST_FLAGS:--LE slow}\""
run "make test CTEST_FLAGS=\"${CTEST_FLAGS:--LE slow}\""
say "make demo and make test passed on a fresh $suite"
