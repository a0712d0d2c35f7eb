#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake make g++ libgtest-dev libbenchmark-dev qt6-base-dev xvfb xauth
          clang libclang-rt-14-dev)
packages+=(dpkg-dev)  # cpack -G DEB finds the package's library dependencies with it
packages+=(lintian man-db)  # scripts/check-packages.sh checks the packages and their manual pages
packages+=(pybind11-dev python3-dev python3-venv)  # the Python module, for Debian's python3, and pip installing it
packages+=(mypy)  # the module's type stubs checked as a user's code is
packages+=(gcc pkg-config)  # the consumer test builds the C examples against an installed tree
packages+=(strace)  # the fault tests inject failing system calls
packages+=(bash-completion tar findutils)  # the gzip form's tests: its completion, tar -I, find -exec
packages+=(less grep diffutils)  # zenkless, zenkgrep, zenkdiff and lesspipe in the gzip form's tests
# Extras for the scripts that need them: `install-deps.sh screenshot`, `bench`, `windows` or `web`.
for extra in "$@"; do
  case "$extra" in
    screenshot) packages+=(imagemagick x11-utils xdotool) ;;  # scripts/screenshot.sh captures the window
    bench) packages+=(python3 valgrind strace time libdeflate-tools zstd lz4) ;;  # bench/speed.py and the programs it compares
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest unzip nsis  # the windows preset, its tests under Wine, the installer
                      xvfb xdotool openbox imagemagick) ;;  # zenk.exe driven on a virtual display, and its picture
    # The wasm preset and the page's tests (scripts/ci-web.sh). Node.js 20 and its npm come with
    # the machine's image: Debian's npm package would replace that Node, so it is not asked for.
    web) packages+=(emscripten chromium fonts-dejavu-core) ;;
    *) echo "install-deps.sh: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
