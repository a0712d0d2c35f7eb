#!/usr/bin/env bash
# The browser side's checks on large data, which CI leaves out: SIZE_MIB MiB
# (default 2048) through the page in Chromium, to disk and back, with the
# growth of its renderer's memory, and through the module's streams in Node
# with the process's peak. Needs the wasm preset's build and npm ci in
# web/tests (scripts/ci-web.sh does both), and about 3 × SIZE_MIB on disk.
set -euo pipefail
cd "$(dirname "$0")/.."
node --test web/tests/large_check.mjs
