#!/usr/bin/env bash
# The browser and JavaScript side: the wasm preset (the codec and its C API
# as WebAssembly, the npm package, the page), then the Node tests of the
# module, the package and the page's window model, and the page in headless
# Chromium. The packed bytes are compared with the native zenk-cli of the
# release build (ZENK_CLI to use another).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh web
emcmake cmake --preset wasm
cmake --build --preset wasm -j "$(nproc)"
native=${ZENK_CLI:-$PWD/build/release/cli/zenk-cli}
if [ ! -x "$native" ]; then
  cmake --preset release
  cmake --build --preset release --target zenk-cli -j "$(nproc)"
fi
# The test tools, exactly as the lock file has them.
(cd web/tests && npm ci --no-audit --no-fund --loglevel=error)
ZENK_CLI=$native node --test web/tests/*.test.mjs
