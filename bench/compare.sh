#!/usr/bin/env bash
# Whole-process timings of zenk-cli against the full-scan packer and gzip.
#
#   bench/compare.sh BUILD_DIR FILE...
#
# For each FILE: checks that zenk-cli compress and zenk-pack-exhaustive write
# the same bytes, then prints the median wall time of compress (finder, full
# scan, gzip -6) and decompress (zenk-cli, gzip -d), all writing to standard
# output, and the peak memory (resident, MiB) of compress and decompress.
# FULL_SCAN=0 skips the full scan (about 25 s per 32 MiB); RUNS sets the runs
# of the others. BASELINE=path/to/another/zenk-cli times that build too, on
# the same files in the same run, and checks that it writes the same bytes.
set -euo pipefail
"$(dirname "$0")/../scripts/install-deps.sh" bench
[ $# -ge 2 ] || { echo "Usage: $0 BUILD_DIR FILE..." >&2; exit 2; }
build=$1
shift
cli=$build/cli/zenk-cli
exhaustive=$build/bench/zenk-pack-exhaustive
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median seconds of one command, run $2 times after a warm-up.
median() {
    hyperfine -N --warmup 1 --runs "$2" --export-csv "$work/t.csv" "$1" >/dev/null 2>&1
    awk -F, 'NR == 2 { print $4 }' "$work/t.csv"
}

printf '%-24s %8s %10s %9s %8s %7s %8s %8s %7s %6s %6s\n' file MiB finder full-scan gzip-6 \
    speedup unpack gzip-d ratio c-MiB d-MiB
for file in "$@"; do
    name=$(basename "$file")
    "$cli" compress "$file" - 2>/dev/null >"$work/$name.zk"
    full=nan
    if [ "${FULL_SCAN:-1}" != 0 ]; then
        "$exhaustive" "$file" "$work/$name.full"
        cmp -s "$work/$name.zk" "$work/$name.full" || { echo "$name: the searches differ" >&2; exit 1; }
        full=$(median "$exhaustive $file -" 3)
    fi
    gzip -6 -c "$file" >"$work/$name.gz"

    finder=$(median "$cli compress $file -" "$runs")
    gzip6=$(median "gzip -6 -c $file" "$runs")
    unpack=$(median "$cli decompress $work/$name.zk -" "$runs")
    gunzip=$(median "gzip -d -c $work/$name.gz" "$runs")
    peak=$(/usr/bin/time -f %M "$cli" compress "$file" - 2>&1 >/dev/null | tail -n 1)
    unpackPeak=$(/usr/bin/time -f %M "$cli" decompress "$work/$name.zk" - 2>&1 >/dev/null | tail -n 1)
    size=$(stat -c %s "$file")
    awk -v n="$name" -v s="$size" -v f="$finder" -v x="$full" -v g="$gzip6" -v u="$unpack" \
        -v d="$gunzip" -v p="$peak" -v q="$unpackPeak" 'BEGIN {
        fullScan = x == "nan" ? "-" : sprintf("%.0fms", x * 1000)
        speedup = x == "nan" ? "-" : sprintf("%.1fx", x / f)
        printf "%-24s %8.1f %9.0fms %9s %6.0fms %7s %6.0fms %6.0fms %6.2fx %6.1f %6.1f\n",
            n, s / 1048576, f * 1000, fullScan, g * 1000, speedup, u * 1000, d * 1000, d / u,
            p / 1024, q / 1024 }'
    if [ -n "${BASELINE:-}" ]; then
        "$BASELINE" compress "$file" - 2>/dev/null | cmp -s - "$work/$name.zk" ||
            { echo "$name: the baseline writes other bytes" >&2; exit 1; }
        base=$(median "$BASELINE compress $file -" "$runs")
        baseUnpack=$(median "$BASELINE decompress $work/$name.zk -" "$runs")
        basePeak=$(/usr/bin/time -f %M "$BASELINE" compress "$file" - 2>&1 >/dev/null | tail -n 1)
        awk -v n="$name" -v b="$base" -v f="$finder" -v c="$baseUnpack" -v u="$unpack" \
            -v p="$basePeak" 'BEGIN {
            printf "%-24s baseline compress %.0fms (%.2fx this), decompress %.0fms (%.2fx), compress peak %.1f MiB\n",
                n, b * 1000, b / f, c * 1000, c / u, p / 1024 }'
    fi
done
