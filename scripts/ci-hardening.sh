#!/usr/bin/env bash
# The hardening stages of CI, after the normal tests:
#   asan  builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
#         (preset asan, build/asan) and runs it, the window's tests included (offscreen;
#         Qt's own leftovers at exit are suppressed in scripts/lsan-suppressions.txt);
#   fuzz  builds the libFuzzer targets with clang (preset fuzz, build/fuzz), replays their
#         seeds and regression inputs, then fuzzes each target of fuzz/targets.txt for
#         FUZZ_SECONDS (default 60) or, where it says short, FUZZ_SECONDS_SHORT (default 20),
#         with the longest input that the list gives it.
#   packages  scripts/check-packages.sh: the Debian packages through lintian, installed into
#         this machine's /usr, used and purged.
# With no argument, all three. A crashing input is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_SECONDS_SHORT=${FUZZ_SECONDS_SHORT:-20}

run_asan() {
    cmake --preset asan
    cmake --build --preset asan -j "$JOBS"
    ctest --preset asan -j "$JOBS"
}

run_fuzz() {
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$JOBS"
    ctest --preset fuzz
    local dir=build/fuzz
    mkdir -p "$dir/artifacts"
    local target length max_length
    while read -r target length max_length; do
        [[ -z $target || $target == \#* ]] && continue
        local corpus=$dir/corpus/$target log=$dir/fuzz-$target.log seconds=$FUZZ_SECONDS
        [[ $length == short ]] && seconds=$FUZZ_SECONDS_SHORT
        mkdir -p "$corpus"
        echo "fuzz_$target: fuzzing for $seconds s (log in $log)"
        if ! "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len="${max_length:-0}" \
                -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
                "$corpus" "fuzz/corpus/$target" "$dir/fuzz/seeds/$target" </dev/null >"$log" 2>&1; then
            tail -n 60 "$log"
            echo "fuzz_$target FAILED; the input is in $dir/artifacts/" >&2
            return 1
        fi
        local runs rate
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        echo "fuzz_$target: $runs executions ($rate a second), no failure, corpus of $(ls "$corpus" | wc -l) new inputs"
    done <fuzz/targets.txt
}

case "${1:-all}" in
    asan) run_asan ;;
    fuzz) run_fuzz ;;
    packages) bash scripts/check-packages.sh ;;
    all) run_asan && run_fuzz && bash scripts/check-packages.sh ;;
    *) echo "usage: $0 [asan|fuzz|packages]" >&2; exit 2 ;;
esac
