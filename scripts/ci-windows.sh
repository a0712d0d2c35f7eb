#!/usr/bin/env bash
# The Windows build in CI: installs MinGW-w64 and Wine, cross-compiles
# zenk.exe, zenk-cli.exe, zenk.dll and the tests, runs the tests under Wine
# (zenk.exe's on a virtual display), checks that zenk-cli.exe packs the test
# data to the Linux build's bytes (the release build of `make test`), makes
# the zip and the installer and checks what they are (the installer's own
# test, under ctest, runs it), and what each program imports.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
cmake --preset windows
cmake --build --preset windows -j "$(nproc)"
# A test whose process Wine fails to start ends at once with no output at
# all; such a test gets one more run. One that fails twice fails the stage.
ctest --preset windows -j "$(nproc)" --repeat until-pass:2
[ -x build/release/cli/zenk-cli ] || { cmake --preset release && cmake --build --preset release -j "$(nproc)"; }
scripts/check-windows.sh build/release/cli/zenk-cli build/windows/cli/zenk-cli.exe build/windows/wine
(cd build/windows && cpack)
zip=$(ls build/windows/zenk-*-win64.zip)
listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | grep -v '/$' | sort | tr '\n' ' ')
expected="LICENSE.txt README.md bin/zenk-cli.exe bin/zenk.dll include/zenk.h lib/libzenk.a lib/libzenk.dll.a"
# zenk.exe too when the build has the window, as the installer's define says.
if grep -q ZENK_WINDOW build/windows/CPackConfig.cmake; then expected="$expected bin/zenk.exe"; fi
expected=$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || { echo "ci-windows: $zip holds: $listing" >&2; exit 1; }
installer=$(ls build/windows/zenk-*-win64.exe)
x86_64-w64-mingw32-objdump -f "$installer" | grep -q 'file format pei-x86-64' ||
  { echo "ci-windows: $installer is no 64-bit program" >&2; exit 1; }
# What the programs need beside them: the system's own DLLs only; the
# window, zenk.exe, also those of the system's windows, drawing, common
# controls and COM.
system_dlls="KERNEL32.DLL MSVCRT.DLL SHELL32.DLL"
window_dlls="$system_dlls USER32.DLL GDI32.DLL COMCTL32.DLL OLE32.DLL COMDLG32.DLL"
check_imports() {
  local program=$1 allowed=" ${*:2} "
  x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name:/ {print $3}' | while read -r dll; do
    [[ $allowed == *" ${dll^^} "* ]] || { echo "ci-windows: $program needs $dll" >&2; exit 1; }
  done
}
# shellcheck disable=SC2086
{
  check_imports build/windows/cli/zenk-cli.exe $system_dlls
  check_imports build/windows/cli/zenk.dll $system_dlls
  if [ -f build/windows/frontend/win32/zenk.exe ]; then check_imports build/windows/frontend/win32/zenk.exe $window_dlls; fi
}
echo "ci-windows: $zip and $installer made; the Windows build passed its tests"
