#!/usr/bin/env bash
# Builds the five Debian packages (preset package, build/package), has lintian
# check them (no error and no warning that packaging/debian does not override
# with its reason), installs them into this machine's /usr with apt-get, uses
# what they install (zenk-cli, both manual pages, the Python module, a C
# program built with pkg-config, shared and static), purges them, and checks
# that the file system lists the same files as before. It changes /usr: run
# it as root on a machine you can spare, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
packages=(libzenk1 libzenk-dev zenk-cli zenk python3-zenk)

cmake --preset package >/dev/null
cmake --build --preset package -j "$JOBS" >/dev/null
(cd build/package && rm -f ./*.deb && cpack -G DEB >/dev/null)
debs=("$PWD"/build/package/*.deb)
echo "packages: ${debs[*]##*/}"
# Info tags are shown too; those of the hardening checks fail: the packages
# are built with dpkg-buildflags' flags.
lintian --fail-on error,warning --display-info "${debs[@]}" | tee build/package/lintian.txt
if grep -E '^I: [^:]+: hardening-' build/package/lintian.txt; then
    echo "lintian: the binaries above miss a hardening feature" >&2
    exit 1
fi
echo "lintian: no error, no warning, no hardening tag"

# Every name where packages install, but those that change on their own.
listing() {
    find /usr /etc /opt /var \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
        -o -path /var/log -o -path /var/tmp \) -prune -o -print | LC_ALL=C sort
}
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 && apt-get purge -y -qq "$package" >/dev/null
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
listing >"$scratch/before"

apt-get install -y -qq "${debs[@]}" >/dev/null
(
    cd "$scratch"
    # What the packages put under /usr, not what a PATH finds first.
    test "$(/usr/bin/zenk-cli --version)" = "zenk-cli $(dpkg-query -W -f '${Version}' zenk-cli | sed 's/-[^-]*$//')"
    seq 1 5000 | /usr/bin/zenk-cli | /usr/bin/zenkcat | cmp - <(seq 1 5000)
    man --pager=cat zenk-cli | grep -q zenkcat
    man --pager=cat zenk | grep -q zenk-cli
    /usr/bin/python3 -c 'import importlib.metadata, zenk; assert importlib.metadata.version("zenk") == zenk.__version__; assert zenk.decompress(zenk.compress(b"abc")) == b"abc"'
    test -d /usr/lib/python3/dist-packages/zenk/__pycache__  # byte-compiled on install
    examples=/usr/share/doc/libzenk-dev/examples
    # shellcheck disable=SC2046
    cc -o shared "$examples/zenk_example.c" $(pkg-config --cflags --libs zenk)
    # shellcheck disable=SC2046
    cc -static -o static "$examples/zenk_example.c" $(pkg-config --static --cflags --libs zenk)
    ./shared | grep -q 'unpacked: abcabcabc'
    ./static | grep -q 'unpacked: abcabcabc'
    # Every binary resolves its symbols at load (BIND_NOW), before RELRO
    # makes them read-only.
    for binary in /usr/bin/zenk-cli /usr/bin/zenk "$(dpkg -L libzenk1 | grep '/libzenk\.so\.1$')" \
                  "$(dpkg -L python3-zenk | grep '\.so$')"; do
        readelf -d "$binary" | grep -q BIND_NOW || { echo "$binary: no BIND_NOW" >&2; exit 1; }
    done
    # The scripts over zenkcat, installed beside it.
    seq 1 300 | /usr/bin/zenk-cli >numbers.zenk
    test "$(/usr/bin/zenkgrep -c 7 numbers.zenk)" = 57
    test "$(LESSOPEN='|/usr/bin/zenk-lessfilter %s' less numbers.zenk | wc -l)" = 300
    man --pager=cat zenkegrep | grep -q zenkfgrep
    grep -q _zenk_tar /etc/bash_completion.d/zenk-tar
)
echo "installed: zenk-cli, zenkcat, zenkgrep, zenk-lessfilter, man zenk-cli, man zenk, man zenkegrep, import zenk, pkg-config shared and static work, BIND_NOW everywhere"

apt-get purge -y -qq "${packages[@]}" >/dev/null
listing >"$scratch/after"
if ! diff "$scratch/before" "$scratch/after"; then
    echo "purge left the names above behind, or took them away" >&2
    exit 1
fi
echo "purged: the file system lists the same files as before"
