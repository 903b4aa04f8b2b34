#!/bin/sh
# Installs from Debian what a make target needs and this machine lacks.
# Usage: tools/deps.sh NEED...   NEED: build (CMake and a C++ compiler),
# test (GoogleTest, Python 3 and GNU parallel, which the sharded
# counting's test runs), deb (dpkg-dev, for the package's library
# dependencies). As root it installs the missing packages, saying which
# first; otherwise it names the one command to run as root and fails.
set -eu

missing=""
want() { # package, then the command that succeeds when it is there
    package=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        case " $missing " in
        *" $package "*) ;;
        *) missing="${missing:+$missing }$package" ;;
        esac
    fi
}
have() { command -v "$1"; }
compilers() { command -v cc && command -v c++; }
# Any GoogleTest with its CMake files, whether from Debian or built here.
gtest() {
    dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'ok installed' ||
        ls /usr/lib/*/cmake/GTest /usr/lib/cmake/GTest /usr/local/lib/cmake/GTest \
            /usr/local/lib/*/cmake/GTest 2>/dev/null | grep -q .
}

for need in "$@"; do
    case $need in
    build)
        want cmake have cmake
        want g++ compilers
        ;;
    test)
        want libgtest-dev gtest
        want python3 have python3
        want parallel have parallel
        ;;
    deb)
        want dpkg-dev have dpkg-shlibdeps
        ;;
    *)
        echo "tools/deps.sh: unknown need '$need'" >&2
        exit 2
        ;;
    esac
done
[ -z "$missing" ] && exit 0

command="apt-get update && apt-get install -y --no-install-recommends $missing"
if ! command -v apt-get >/dev/null 2>&1; then
    echo "This needs $missing (Debian's package names), which this machine lacks;" >&2
    echo "install them with the system's package manager and run make again." >&2
    exit 1
fi
if [ "$(id -u)" != 0 ]; then
    echo "This needs $missing from Debian, which this machine lacks. As root, run:" >&2
    echo "  $command" >&2
    exit 1
fi
echo "Installing from Debian: $missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
# shellcheck disable=SC2086 # one word per package
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 $missing >/dev/null
