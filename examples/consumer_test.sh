#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR WORK_DIR EXAMPLES_DIR LIBDIR [PYTHON]
# Installs BUILD_DIR into WORK_DIR/prefix, builds the examples against that
# tree with pkg-config and with find_package, and checks what they print.
set -euo pipefail
build=$1 work=$2 examples=$3 libdir=$4 python=${5:-}
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$'packed: 40 28 E0 61 62 63 E0 3F 00\nunpacked: abcabcabc\ncut short: Packed data is not a valid ZENK stream'
check() {  # check NAME PROGRAM
    local got
    got=$(LD_LIBRARY_PATH="$prefix/$libdir" "$2")
    if [ "$got" != "$expected" ]; then
        printf '%s printed:\n%s\n' "$1" "$got" >&2
        exit 1
    fi
    local sample=$work/sample
    seq 1 20000 >"$sample"
    LD_LIBRARY_PATH="$prefix/$libdir" "$(dirname "$2")/zenk_pipe" -c <"$sample" >"$sample.zenk"
    LD_LIBRARY_PATH="$prefix/$libdir" "$(dirname "$2")/zenk_pipe" -d <"$sample.zenk" |
        cmp - "$sample"
    echo "$1: ok"
}

# pkg-config, with nothing but the installed .pc file to go by.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
mkdir -p "$work/pkg-config"
for example in zenk_example zenk_pipe; do
    # shellcheck disable=SC2046 # the flags are words
    cc -std=c99 -Wall -Werror -o "$work/pkg-config/$example" "$examples/$example.c" \
        $(pkg-config --cflags --libs zenk)
done
check pkg-config "$work/pkg-config/zenk_example"

# The static library from C, through pkg-config --static: a program that
# needs no library at run time.
mkdir -p "$work/pkg-config-static"
for example in zenk_example zenk_pipe; do
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Werror -static -o "$work/pkg-config-static/$example" "$examples/$example.c" \
        $(pkg-config --static --cflags --libs zenk)
done
if ldd "$work/pkg-config-static/zenk_example" >/dev/null 2>&1; then
    echo "pkg-config --static: the program is not static" >&2
    exit 1
fi
check "pkg-config --static" "$work/pkg-config-static/zenk_example"

# find_package, with the prefix as the only hint, in a C project: the shared
# library, then the static one.
for target in zenk::zenk zenk::zenk_static; do
    cmake -S "$examples" -B "$work/find-package-$target" -DCMAKE_PREFIX_PATH="$prefix" \
        -DZENK_LIBRARY="$target" >/dev/null
    cmake --build "$work/find-package-$target" >/dev/null
    check "find_package $target" "$work/find-package-$target/zenk_example"
done
if ldd "$work/find-package-zenk::zenk_static/zenk_example" | grep -q libzenk; then
    echo "find_package zenk::zenk_static: the program links libzenk.so" >&2
    exit 1
fi

if [ -n "$python" ]; then
    PYTHONPATH=$prefix/lib/python3/dist-packages "$python" -c '
import zenk
packed = zenk.compress(b"abcabcabc")
assert packed == bytes.fromhex("40 28 E0 61 62 63 E0 3F 00"), packed.hex()
assert zenk.decompress(packed) == b"abcabcabc"
try:
    zenk.decompress(packed[:-2])
except zenk.Error as error:
    print("python: ok;", error)
else:
    raise SystemExit("a cut stream was accepted")
'
fi
