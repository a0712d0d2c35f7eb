#!/bin/sh
# pip installs the module from the source tree into a fresh virtual
# environment, through the project's CMake build and without the registry,
# and the installed module knows its version.
set -eu
python=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index "$source"
cd "$scratch"
"$scratch/venv/bin/python" - "$scratch/venv" <<'CHECK'
import importlib.metadata, sys, zenk
assert zenk.__file__.startswith(sys.argv[1]), zenk.__file__
assert importlib.metadata.version("zenk") == zenk.__version__
assert zenk.decompress(zenk.compress(b"packed" * 1000)) == b"packed" * 1000
CHECK
