#!/bin/sh
# Runs a Windows program of the build under Wine: wine-run.sh PREFIX PROGRAM
# [ARGUMENT]... The build's own Wine prefix is made on the first run, once
# for all the tests that start at the same time, and Wine says nothing of
# its own unless WINEDEBUG asks it to.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  flock "$prefix/.lock" sh -c 'test -f "$WINEPREFIX/system.reg" || wineboot -i >/dev/null 2>&1' 
fi
exec wine "$@"
