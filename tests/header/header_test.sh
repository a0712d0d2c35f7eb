#!/bin/sh
# header_test.sh INCLUDE_DIR LIBRARY WORK_DIR: builds zenk_header_check.c as
# every C and C++ standard the compilers know, links each with LIBRARY (the
# static libzenk.a, which C links with the C++ runtime) and runs it.
set -eu
include=$1 library=$2 work=$3
source=$(dirname "$0")/zenk_header_check.c
mkdir -p "$work"
flags="-Wall -Wextra -pedantic -Werror -I$include"
compilers="cc:c++"
command -v clang-14 >/dev/null && compilers="$compilers clang-14:clang++-14"
for pair in $compilers; do
    c=${pair%%:*} cxx=${pair#*:}
    for standard in c89 c99 c11 c17 c2x; do
        $c -std=$standard $flags -o "$work/check" "$source" "$library" -lstdc++ -lm -lpthread
        "$work/check" >/dev/null
    done
    for standard in c++98 c++11 c++14 c++17 c++20 c++2b; do
        $cxx -std=$standard $flags -o "$work/check" -x c++ "$source" -x none "$library" -lpthread
        "$work/check" >/dev/null
    done
done
"$work/check"
