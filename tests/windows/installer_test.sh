#!/usr/bin/env bash
# The installer, run silently in a Wine prefix of its own, puts the files
# under Program Files, registers .zenk and the uninstall entry, and with
# /ADDTOPATH puts zenk-cli on PATH; its uninstaller, run silently, leaves
# the prefix's files and registry as they were before.
#
# installer_test.sh CPACK BUILD WINDOW: CPACK makes the installer from the
# Windows build folder BUILD; WINDOW is 1 when the build has zenk.exe.
set -euo pipefail
cpack=$1
build=$(cd "$2" && pwd)  # Wine takes an absolute prefix
window=$3
work=$build/installer-test
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No Wine menu entries or file types on the host's desktop for the shortcut
# and the type the installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

fail() { echo "installer_test: $*" >&2; exit 1; }
# Waits for every process of the prefix (an uninstaller goes on in a copy of
# itself after the one started has ended), and has Wine write the registry.
settle() { timeout 120 wineserver -w || fail "the prefix's programs still run after 120 s"; }
reg_value() {  # KEY NAME: the value's data, or nothing when absent
  local args=(/v "$2")
  [ -z "$2" ] && args=(/ve)
  { wine reg query "$1" "${args[@]}" 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^    [^ ].*    REG_[A-Z_]*    \{0,1\}//p'
}
expect_value() {  # KEY NAME EXPECTED
  local got
  got=$(reg_value "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 [$2] is '$got', not '$3'"
}
expect_no_key() { ! wine reg query "$1" >/dev/null 2>&1 || fail "$1 is left"; }
# The prefix's files, less the empty folders that NSIS's uninstaller runs from
# in Temp and cannot remove while it runs.
snapshot_files() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp/~nsu*.tmp' -prune -o -print) | sort
}

# A prefix's server outlives its last program by a moment, and writes into it.
stop_server() { [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true; }
stop_server
trap stop_server EXIT
rm -rf "$work"
mkdir -p "$work"
"$cpack" -G NSIS --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G NSIS failed"; }
installer=$(ls "$work"/package/zenk-*-win64.exe)
timeout 120 wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
settle

dir='C:\Program Files\ZENK Coder'
unix_dir="$WINEPREFIX/drive_c/Program Files/ZENK Coder"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZENK Coder'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environment_key" Path)
[ -n "$path_before" ] || fail "the prefix has no PATH"
# A PATH longer than an NSIS string (1023 characters), as many machines have.
long_path=$path_before
for n in $(seq 10 79); do long_path="$long_path;C:\\Tools\\Folder $n"; done
set_path() { wine reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null; }
files_before=$(snapshot_files)

install() {
  timeout 120 wine "$installer" /S "$@" || fail "the installer failed ($*)"
  settle
}
uninstall() {
  timeout 120 wine "$dir\\Uninstall.exe" /S || fail "the uninstaller failed"
  settle
  [ ! -e "$unix_dir" ] || fail "the install folder is left: $(find "$unix_dir")"
}
check_installed() {
  local expected="LICENSE.txt README.md Uninstall.exe bin/zenk-cli.exe bin/zenk.dll include/zenk.h lib/libzenk.a lib/libzenk.dll.a zenk.ico"
  [ "$window" = 1 ] && expected="$expected bin/zenk.exe"
  local listing
  listing=$(cd "$unix_dir" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  [ "$listing" = "$(tr ' ' '\n' <<<"$expected" | sort | tr '\n' ' ')" ] || fail "installed: $listing"
  expect_value "$uninstall_key" DisplayName "ZENK Coder"
  expect_value "$uninstall_key" UninstallString "\"$dir\\Uninstall.exe\""
  expect_value "$uninstall_key" QuietUninstallString "\"$dir\\Uninstall.exe\" /S"
  expect_value "$uninstall_key" InstallLocation "$dir"
  expect_value 'HKCR\.zenk\OpenWithProgids' ZenkCoder.zenk ""
  expect_value 'HKCR\ZenkCoder.zenk\DefaultIcon' "" "$dir\\zenk.ico"
  local shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZENK Coder.lnk"
  if [ "$window" = 1 ]; then
    expect_value 'HKCR\ZenkCoder.zenk\shell\open\command' "" "\"$dir\\bin\\zenk.exe\" \"%1\""
    expect_value 'HKCR\Applications\zenk.exe\shell\open\command' "" "\"$dir\\bin\\zenk.exe\" \"%1\""
    [ -f "$shortcut" ] || fail "no Start-menu entry"
  else
    expect_no_key 'HKCR\ZenkCoder.zenk\shell'
    [ ! -e "$shortcut" ] || fail "a Start-menu entry without the window"
  fi
}

# Another program's type on .zenk keeps it through the install and the
# uninstall. The default install leaves PATH alone; /ADDTOPATH over it, as
# an update in place, puts the folder at the end of a long PATH, and the
# uninstaller takes it off again.
wine reg add 'HKLM\Software\Classes\.zenk' /ve /d Another.Type /f >/dev/null
set_path "$long_path"
install
check_installed
expect_value 'HKCR\.zenk' "" Another.Type
expect_value "$environment_key" Path "$long_path"
expect_value "$uninstall_key" PathEntry ""
install /ADDTOPATH
check_installed
expect_value "$environment_key" Path "$long_path;$dir\\bin"
uninstall
expect_value "$environment_key" Path "$long_path"
expect_value 'HKCR\.zenk' "" Another.Type
expect_no_key 'HKCR\.zenk\OpenWithProgids'
expect_no_key "$uninstall_key"
wine reg delete 'HKLM\Software\Classes\.zenk' /f >/dev/null
set_path "$path_before"

# Installed twice with /ADDTOPATH: .zenk is the program's, and PATH (short
# enough for Wine, which cuts a longer one short in a program's environment)
# holds the folder once, at the end.
install /ADDTOPATH
install /ADDTOPATH
check_installed
expect_value 'HKCR\.zenk' "" ZenkCoder.zenk
expect_value "$environment_key" Path "$path_before;$dir\\bin"
# zenk-cli.exe from the install folder packs to the format's bytes, and from
# PATH in a new console unpacks them again.
printf abcabcabc >"$work/abc"
(cd "$work" && timeout 60 wine "$dir\\bin\\zenk-cli.exe" abc) || fail "zenk-cli.exe did not run"
[ "$(od -An -tx1 "$work/abc.zenk" | tr -d ' \n')" = 4028e0616263e03f00 ] || fail "abc.zenk: $(od -An -tx1 "$work/abc.zenk")"
(cd "$work" && timeout 60 wine cmd /c zenk-cli -d -o abc.out abc.zenk) || fail "cmd /c zenk-cli failed"
[ -f "$work/abc.out" ] || fail "zenk-cli is not on PATH"
cmp -s "$work/abc" "$work/abc.out" || fail "abc.zenk unpacked to other bytes"
settle
uninstall

expect_no_key "$uninstall_key"
expect_value "$environment_key" Path "$path_before"
files_after=$(snapshot_files)
[ "$files_after" = "$files_before" ] ||
  fail "files left or lost: $(diff <(echo "$files_before") <(echo "$files_after") || true)"
left=$(grep -il zenk "$WINEPREFIX"/*.reg || true)
[ -z "$left" ] || fail "registry entries left: $(grep -i zenk "$WINEPREFIX"/*.reg)"
echo "installer_test: installed, registered, put on PATH and removed again"
