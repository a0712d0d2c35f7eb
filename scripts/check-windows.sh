#!/usr/bin/env bash
# Packs the test data with the Linux build and with zenk-cli.exe under Wine,
# and checks that the packed bytes are the same, and that zenk-cli.exe
# unpacks them back, under names in several scripts and in a folder whose
# path is past Windows's MAX_PATH.
#   scripts/check-windows.sh LINUX_ZENK_CLI WINDOWS_ZENK_CLI_EXE WINE_PREFIX
# The test data: the fuzz targets' seed corpora and the regression inputs
# (small and odd streams and plain texts), an empty file, and larger files
# of this system (libraries and manual pages, a few MiB each), which also
# take the parallel and the optimal parse.
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
export WINEPREFIX=$(realpath -m "$3") WINEDEBUG=-all
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wine_run() { "$source_dir/cmake/wine-run.sh" "$WINEPREFIX" "$windows" "$@"; }
# A Windows command line holds at most 32767 UTF-16 units: the files go in
# batches of fewer bytes than that.
wine_batch() { xargs -0 -s 24000 "$source_dir/cmake/wine-run.sh" "$WINEPREFIX" "$windows" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "check-windows: failed at line $LINENO" >&2' ERR
deep="deep/$(printf 'a%.0s' {1..80})/$(printf 'b%.0s' {1..80})/$(printf 'c%.0s' {1..80})"
mkdir -p "$work/data" "$work/$deep"

# Every file of the test data under a name of its own: the even ones with
# letters of several scripts, every tenth in the deep folder.
n=0
place() {
  local name
  if (( n % 2 == 0 )); then name="$n-ünï €-日本語-𝄞.bin"; else name="$n.bin"; fi
  if (( n % 10 == 0 )); then name="$deep/$name"; else name="data/$name"; fi
  cp "$1" "$work/$name"
  n=$((n + 1))
}
while IFS= read -r -d '' file; do place "$file"; done < <(find "$source_dir/fuzz/corpus" "$source_dir/tests/regressions" -type f -print0 | sort -z)
: > "$work/data/empty"
large=()
for file in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/bin/cmake; do
  [ -f "$file" ] && cp -L "$file" "$work/data/large-$(basename "$file")" && large+=("data/large-$(basename "$file")")
done
zcat /usr/share/man/man1/*.gz 2>/dev/null | head -c 4000000 > "$work/data/large-man.txt" || true
large+=(data/large-man.txt)

cd "$work"
mapfile -d '' files < <(find data deep -type f -print0 | sort -z)
echo "check-windows: ${#files[@]} files, ${#large[@]} large ones, $(du -cb data deep | tail -1 | cut -f1) bytes"

# Greedy parse, as a batch: every output beside its input.
printf '%s\0' "${files[@]}" | wine_batch -k -f
for file in "${files[@]}"; do
  "$linux" -c "$file" | cmp -s - "$file.zenk" || { echo "check-windows: different packed bytes: $file" >&2; exit 1; }
done
# The optimal parse and thread counts, on the large files.
for file in "${large[@]}"; do
  for options in "-9 -T2" "-T1" "-T2"; do
    # shellcheck disable=SC2086
    wine_run $options -c "$file" > "$file.w.zenk"
    # shellcheck disable=SC2086
    "$linux" $options -c "$file" | cmp -s - "$file.w.zenk" ||
      { echo "check-windows: different packed bytes with $options: $file" >&2; exit 1; }
  done
done
# Unpacked by zenk-cli.exe, back to the very bytes.
for file in "${files[@]}"; do mv "$file" "$file.orig"; done
printf '%s.zenk\0' "${files[@]}" | wine_batch -d -k
for file in "${files[@]}"; do
  cmp -s "$file" "$file.orig" || { echo "check-windows: not unpacked back: $file" >&2; exit 1; }
done
echo "check-windows: ${#files[@]} files packed to the Linux build's bytes and unpacked back"
