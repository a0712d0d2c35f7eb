#!/bin/sh
# pip install -e from a copy of the source tree into a fresh virtual
# environment: the module imports, its Python files are the copy's (an edit
# shows at the next import), python -m zenk runs, and pip uninstall takes the
# install away again.
set -eu
python=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z | (cd "$source" && xargs -0 cp --parents -t "$scratch/tree")
else
    (cd "$source" && find . -path ./build -prune -o -type f -print | cpio -pdm --quiet "$scratch/tree")
fi
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index -e "$scratch/tree"
cd "$scratch"
check() {
    "$scratch/venv/bin/python" - "$scratch/tree" "$@" <<'CHECK'
import importlib.metadata, sys, zenk
assert zenk.__file__ == sys.argv[1] + "/python/zenk/__init__.py", zenk.__file__
assert importlib.metadata.version("zenk") == zenk.__version__
assert zenk.decompress(zenk.compress(b"packed" * 1000)) == b"packed" * 1000
assert getattr(zenk, "EDITED", None) == (sys.argv[2] if len(sys.argv) > 2 else None)
CHECK
}
check
echo 'EDITED = "yes"' >>"$scratch/tree/python/zenk/__init__.py"
check yes
test "$(printf abc | "$scratch/venv/bin/python" -m zenk -c | "$scratch/venv/bin/python" -m zenk -d -c)" = abc
"$scratch/venv/bin/pip" uninstall --quiet --yes zenk
if "$scratch/venv/bin/python" -c 'import zenk' 2>/dev/null; then
    echo "zenk still imports after pip uninstall" >&2
    exit 1
fi
