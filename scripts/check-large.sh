#!/usr/bin/env bash
# The checks on large data that CI leaves out (they take minutes and GiBs of disk):
#
#   scripts/check-large.sh [BUILD_DIR]      (default build/release)
#
# 1. Peak memory of zenk-cli (resident set, from /usr/bin/time) for compress, decompress and
#    test of a 256 MiB file of this machine's man pages and shared libraries, file to file and
#    through pipes; compress --best; and 64 MiB of random bytes compressed through a pipe.
#    Each must stay within its bound: 64 MiB, and 160 MiB for --best.
# 2. SIZE bytes (default 4.5 GiB) of the same kind of data through `compress - -` and
#    `decompress - -` in one pipeline, and file to file, back to the same bytes.
#
# WORK sets the scratch folder (default a new one under /tmp; it needs about 2.2 * SIZE).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$(realpath "$build/cli/zenk-cli")
size=${SIZE:-$((9 * 512 * 1024 * 1024))}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$(dirname "$0")/install-deps.sh" bench
failed=0

# 256 MiB of man pages and shared libraries, and mixed data without end: that file again and
# again, each time after a line with its number.
seed=$work/seed
{ find /usr/share/man -name '*.gz' | sort | xargs zcat 2>/dev/null | head -c 128M || true; } >"$seed"
{ ls -S /usr/lib/x86_64-linux-gnu/*.so* | xargs cat 2>/dev/null | head -c 128M || true; } >>"$seed"
mixed() {
    local round=0
    while printf 'round %d\n' $round; do
        cat "$seed" || return 0
        round=$((round + 1))
    done
}

# Runs a command, prints its peak memory, and fails the check above the bound (MiB).
peak() {
    local bound=$1 what=$2
    shift 2
    local kib
    kib=$( { /usr/bin/time -f %M "$@" 2>&1 >/dev/null; } | tail -n 1)
    local mib=$((kib / 1024))
    local verdict=ok
    [ "$mib" -le "$bound" ] || { verdict="OVER $bound MiB"; failed=1; }
    printf '%-44s %5d MiB  %s\n' "$what" "$mib" "$verdict"
}

echo "== peak memory"
cp "$seed" "$work/mixed256m"
head -c 64M /dev/urandom >"$work/random64m"
# No byte pair twice within 65536 bytes: not one match, so every byte after code word 0 waits
# for it until the end, in a scratch file when written to a pipe.
python3 -c '
import sys
pairs = bytearray()
for a in range(256):
    pairs.append(a)
    for b in range(a + 1, 256):
        pairs += bytes((a, b))
sys.stdout.buffer.write(bytes(pairs[:65536]) * 1024)' >"$work/unrepeating64m"
"$cli" compress "$work/mixed256m" "$work/mixed256m.zenk" >/dev/null
peak 64 "compress, file to file" "$cli" compress -f "$work/mixed256m" "$work/out.zenk"
peak 64 "compress, pipe to pipe" sh -c "cat '$work/mixed256m' | '$cli' compress - - | cat >/dev/null"
peak 64 "decompress, file to file" "$cli" decompress -f "$work/mixed256m.zenk" "$work/out"
peak 64 "decompress, pipe to pipe" sh -c "cat '$work/mixed256m.zenk' | '$cli' decompress - - | cat >/dev/null"
peak 64 "test" "$cli" test "$work/mixed256m.zenk"
peak 64 "compress 64 MiB random, pipe to pipe" sh -c "cat '$work/random64m' | '$cli' compress - - | cat >/dev/null"
peak 64 "compress 64 MiB without matches, pipe to pipe" sh -c "cat '$work/unrepeating64m' | '$cli' compress - - | cat >/dev/null"
cmp -s <("$cli" compress "$work/unrepeating64m" - 2>/dev/null | "$cli" decompress - -) "$work/unrepeating64m" ||
    { echo "without matches: round trip differs"; failed=1; }
peak 160 "compress --best, file to file" "$cli" compress --best -f "$work/mixed256m" "$work/out.zenk"
cmp -s <("$cli" decompress "$work/out.zenk" -) "$work/mixed256m" || { echo "--best: round trip differs"; failed=1; }
rm -f "$work"/mixed256m* "$work/random64m" "$work/unrepeating64m" "$work"/out*

echo "== $size bytes"
started=$SECONDS
sums=$(mixed | head -c "$size" | tee >(sha256sum >"$work/plain.sum") |
    "$cli" compress - - 2>/dev/null | "$cli" decompress - - | sha256sum) || true
wait
if [ "$sums" = "$(cat "$work/plain.sum")" ]; then
    echo "compress - - | decompress - -: same bytes ($((SECONDS - started)) s)"
else
    echo "compress - - | decompress - -: DIFFERENT"
    failed=1
fi
started=$SECONDS
mixed | head -c "$size" >"$work/large" || true
"$cli" compress "$work/large" "$work/large.zenk" >/dev/null
"$cli" decompress "$work/large.zenk" "$work/large.back"
if cmp -s "$work/large" "$work/large.back"; then
    echo "file to file: same bytes ($((SECONDS - started)) s)"
else
    echo "file to file: DIFFERENT"
    failed=1
fi
exit $failed
