#!/usr/bin/env bash
# Compresses a large file (1 GiB by default) through the real window on Qt's
# offscreen platform: watches the progress, cancels, checks that no file is
# left, starts again, and checks the summary and that the memory is given back.
#   scripts/window-large-check.sh [BYTES]
# Needs about 1.5 times BYTES free in TMPDIR (default /tmp). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bytes=${1:-1073741824}
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-2}" --target window_tests
QT_QPA_PLATFORM=offscreen ZENK_LARGE_CHECK_BYTES=$bytes QTEST_FUNCTION_TIMEOUT=1800000 \
  build/release/frontend/tests/window_tests largeFile -maxwarnings 0
