#!/usr/bin/env bash
# Whole-process timings of zenk-cli against the full-scan packer, gzip, lz4 and zstd.
#
#   bench/compare.sh BUILD_DIR FILE...
#
# For each FILE: checks that zenk-cli compress with every core, with -T 1, 2,
# 3 and 8 and zenk-pack-exhaustive write the same bytes, then prints the median wall time
# of compress (every core, one thread, full scan, gzip -1, gzip -6, lz4, zstd)
# and decompress (zenk-cli, gzip -d, lz4 -d, zstd -d), all writing to standard
# output, and the peak memory (resident, MiB) of compress and decompress.
# FULL_SCAN=0 skips the full scan (about 25 s per 32 MiB); RUNS sets the runs
# of the others. BASELINE=path/to/another/zenk-cli times that build too, on
# the same files in the same run, and checks that it writes the same bytes.
# BEST=1 also times compress --best with every core and with -T 1 (and the
# baseline's), after checking that they write the same bytes.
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

for file in "$@"; do
    name=$(basename "$file")
    "$cli" compress "$file" - 2>/dev/null >"$work/$name.zk"
    for threads in 1 2 3 8; do
        "$cli" compress -T $threads "$file" - 2>/dev/null | cmp -s - "$work/$name.zk" ||
            { echo "$name: -T $threads writes other bytes" >&2; exit 1; }
    done
    full=nan
    if [ "${FULL_SCAN:-1}" != 0 ]; then
        "$exhaustive" "$file" "$work/$name.full"
        cmp -s "$work/$name.zk" "$work/$name.full" || { echo "$name: the searches differ" >&2; exit 1; }
        full=$(median "$exhaustive $file -" 3)
    fi
    gzip -6 -c "$file" >"$work/$name.gz"
    lz4 -q -c "$file" >"$work/$name.lz4"
    zstd -q -c "$file" >"$work/$name.zst"

    finder=$(median "$cli compress $file -" "$runs")
    single=$(median "$cli compress -T 1 $file -" "$runs")
    gzip1=$(median "gzip -1 -c $file" "$runs")
    gzip6=$(median "gzip -6 -c $file" "$runs")
    lz4c=$(median "lz4 -q -c $file" "$runs")
    zstdc=$(median "zstd -q -c $file" "$runs")
    unpack=$(median "$cli decompress $work/$name.zk -" "$runs")
    gunzip=$(median "gzip -d -c $work/$name.gz" "$runs")
    lz4d=$(median "lz4 -q -d -c $work/$name.lz4" "$runs")
    zstdd=$(median "zstd -q -d -c $work/$name.zst" "$runs")
    peak=$(/usr/bin/time -f %M "$cli" compress "$file" - 2>&1 >/dev/null | tail -n 1)
    unpackPeak=$(/usr/bin/time -f %M "$cli" decompress "$work/$name.zk" - 2>&1 >/dev/null | tail -n 1)
    size=$(stat -c %s "$file")
    awk -v n="$name" -v s="$size" -v f="$finder" -v t="$single" -v x="$full" -v g1="$gzip1" \
        -v g6="$gzip6" -v l="$lz4c" -v z="$zstdc" -v u="$unpack" -v d="$gunzip" -v ld="$lz4d" \
        -v zd="$zstdd" -v p="$peak" -v q="$unpackPeak" -v zk="$(stat -c %s "$work/$name.zk")" \
        -v gz="$(stat -c %s "$work/$name.gz")" -v lz="$(stat -c %s "$work/$name.lz4")" \
        -v zs="$(stat -c %s "$work/$name.zst")" 'BEGIN {
        ms = 1000
        printf "%s, %.1f MiB\n", n, s / 1048576
        printf "  compress   zenk every core %.0fms, -T 1 %.0fms (%.2fx from one thread)", f * ms, t * ms, t / f
        if (x != "nan") printf ", full scan %.0fms (%.1fx)", x * ms, x / f
        printf "\n             gzip -1 %.0fms, gzip -6 %.0fms, lz4 %.0fms, zstd %.0fms\n", g1 * ms, g6 * ms, l * ms, z * ms
        printf "  decompress zenk %.0fms, gzip %.0fms, lz4 %.0fms, zstd %.0fms\n", u * ms, d * ms, ld * ms, zd * ms
        printf "  ratio      zenk %.2f, gzip -6 %.2f, lz4 %.2f, zstd %.2f\n", s / zk, s / gz, s / lz, s / zs
        printf "  peak MiB   compress %.1f, decompress %.1f\n", p / 1024, q / 1024 }'
    if [ -n "${BASELINE:-}" ]; then
        "$BASELINE" compress "$file" - 2>/dev/null | cmp -s - "$work/$name.zk" ||
            { echo "$name: the baseline writes other bytes" >&2; exit 1; }
        base=$(median "$BASELINE compress $file -" "$runs")
        baseUnpack=$(median "$BASELINE decompress $work/$name.zk -" "$runs")
        basePeak=$(/usr/bin/time -f %M "$BASELINE" compress "$file" - 2>&1 >/dev/null | tail -n 1)
        awk -v b="$base" -v f="$finder" -v c="$baseUnpack" -v u="$unpack" \
            -v p="$basePeak" 'BEGIN {
            printf "  baseline   compress %.0fms (%.2fx this), decompress %.0fms (%.2fx), compress peak %.1f MiB\n",
                b * 1000, b / f, c * 1000, c / u, p / 1024 }'
    fi
    if [ "${BEST:-0}" != 0 ]; then
        "$cli" compress --best "$file" - 2>/dev/null >"$work/$name.best"
        "$cli" compress --best -T 1 "$file" - 2>/dev/null | cmp -s - "$work/$name.best" ||
            { echo "$name: --best -T 1 writes other bytes" >&2; exit 1; }
        best=$(median "$cli compress --best $file -" "$runs")
        bestSingle=$(median "$cli compress --best -T 1 $file -" "$runs")
        bestPeak=$(/usr/bin/time -f %M "$cli" compress --best "$file" - 2>&1 >/dev/null | tail -n 1)
        baseBest=nan
        if [ -n "${BASELINE:-}" ]; then
            "$BASELINE" compress --best "$file" - 2>/dev/null | cmp -s - "$work/$name.best" ||
                { echo "$name: the baseline's --best writes other bytes" >&2; exit 1; }
            baseBest=$(median "$BASELINE compress --best $file -" "$runs")
        fi
        awk -v b="$best" -v t="$bestSingle" -v x="$baseBest" -v p="$bestPeak" \
            -v s="$(stat -c %s "$file")" -v zk="$(stat -c %s "$work/$name.best")" 'BEGIN {
            printf "  --best     every core %.0fms, -T 1 %.0fms (%.2fx from one thread)", b * 1000, t * 1000, t / b
            if (x != "nan") printf ", baseline %.0fms (%.2fx this)", x * 1000, x / b
            printf ", ratio %.2f, peak %.1f MiB\n", s / zk, p / 1024 }'
    fi
done
