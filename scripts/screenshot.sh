#!/usr/bin/env bash
# Takes a PNG of the window under a virtual X display (no desktop needed):
#   scripts/screenshot.sh [OUT.png] [FILE]   default docs/window.png
# FILE is given to the window as its input, as "Open with" does. With
# ZENK_PRESS=1 the action button is clicked first and the picture, of the
# window's part of the screen, is taken a moment later: with a large FILE,
# the progress dialog over the window.
# ZENK_BINARY names the program, build/release/frontend/zenk by default.
#   scripts/screenshot.sh --windows [OUT.png]   default docs/window-windows.png
# takes zenk.exe of the windows preset's build under Wine instead.
set -euo pipefail
if [ "${1:-}" = --windows ]; then
  cd "$(dirname "$0")/.."
  scripts/install-deps.sh windows
  out=$(realpath -m "${2:-docs/window-windows.png}")
  mkdir -p "$(dirname "$out")"
  exec python3 tests/windows/window_drive.py --screenshot "$out" --wine-run cmake/wine-run.sh \
    --prefix build/windows/wine-screenshot --zenk build/windows/frontend/win32/zenk.exe
fi
"$(dirname "$0")/install-deps.sh" screenshot
out=${1:-docs/window.png}
input=("${@:2}")
binary=${ZENK_BINARY:-build/release/frontend/zenk}
title="ZENK Coder  ver 1.0"

workdir=$(mktemp -d)
xvfb=""
zenk=""
cleanup() {
  # The window may still be removing a job's temporary file.
  if [ -n "$zenk" ]; then kill "$zenk" 2>/dev/null && wait "$zenk" 2>/dev/null || true; fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do [ -s "$workdir/display" ] && break; sleep 0.1; done
[ -s "$workdir/display" ] || { cat "$workdir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$workdir/display")"

QT_QPA_PLATFORM=xcb "$binary" "${input[@]}" 2>"$workdir/zenk.log" &
zenk=$!

# Wait until the window is mapped, then give it a moment to paint.
window=""
for _ in $(seq 100); do
  window=$(xwininfo -name "$title" 2>/dev/null | awk '/Window id:/ {print $4}') || true
  [ -n "$window" ] && break
  kill -0 "$zenk" 2>/dev/null || { cat "$workdir/zenk.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1
mkdir -p "$(dirname "$out")"
if [ "${ZENK_PRESS:-0}" = 1 ]; then
  # The action button is 88, 176 in the window, 75 x 25.
  eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print "x=" $4}
    /Absolute upper-left Y/ {print "y=" $4} /Width/ {print "w=" $2} /Height/ {print "h=" $2}')"
  xdotool mousemove $((x + 125)) $((y + 188)) click 1
  sleep 1.5
  timeout 20 import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
else
  timeout 20 import -window "$window" "$out"
fi
echo "wrote $out"
