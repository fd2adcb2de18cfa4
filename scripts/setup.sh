#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Idempotent: a second run only
# checks and returns. Run as root (or with sudo available).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${OPEN62541_PREFIX:-$here/.deps/open62541}
want_version=1.4.18
# The Debian source package that carries it, and the checksum of its upstream tarball (from its .dsc).
want_package=1.4.18-1
want_sha256=fe4db1e13bb32c1030761efbdd5f917e616ae7b8c511787866ae846128c045ba

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(build-essential cmake ninja-build pkg-config git ca-certificates python3 patch
          libssl-dev libfmt-dev rapidjson-dev libboost-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev ccache clang-format valgrind)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Our fixes to the stack, applied in name order; a changed patch rebuilds it.
patches=("$here"/scripts/patches/open62541/*.patch)
want_build="$want_version $(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)"

install_open62541() {
    stamp=$prefix/.version
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want_build" ]; then
        return 0
    fi

    # open62541 with OpenSSL encryption: Debian 12 has no package, so its source comes from the
    # newest Debian suites' source package of the pinned version, through the machine's own mirror.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
             | tr ' ' '\n' | grep -v security | head -n 1 || true)
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror=$(awk '$1 ~ /^deb/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list || true)
    fi
    [ -n "$mirror" ] || { echo "setup: no apt mirror found in the machine's apt configuration" >&2; exit 1; }

    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
    # Newest suite first; an older suite still carries the pinned version once the newer one moves on.
    for suite in sid forky trixie; do echo "deb-src $mirror $suite main"; done > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=/dev/null
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
    echo "setup: fetching open62541 $want_version sources"
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
    # Only the .orig tarball is needed; the mirror may lack the other pieces, so apt's verdict is moot.
    (cd "$work/src" && "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" source --download-only \
        "open62541=$want_package" >/dev/null 2>&1 || true)
    tarball=$(ls "$work"/src/open62541_"$want_version".orig.tar.* 2>/dev/null | head -n 1 || true)
    [ -n "$tarball" ] || { echo "setup: could not fetch open62541 $want_package sources" >&2; exit 1; }
    got_sha256=$(sha256sum "$tarball" | cut -d' ' -f1)
    if [ "$got_sha256" != "$want_sha256" ]; then
        echo "setup: $(basename "$tarball") has SHA-256 $got_sha256, expected $want_sha256" >&2
        exit 1
    fi
    tar -xf "$tarball" -C "$work/src"
    srcdir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d | head -n 1)
    for patch_file in "${patches[@]}"; do
        patch -p1 -s -d "$srcdir" < "$patch_file" \
            || { echo "setup: $(basename "$patch_file") does not apply" >&2; exit 1; }
    done

    echo "setup: building open62541 into $prefix"
    cmake -S "$srcdir" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=ON -DUA_ENABLE_ENCRYPTION=OPENSSL \
        -DUA_BUILD_EXAMPLES=OFF -DUA_BUILD_UNIT_TESTS=OFF -DUA_BUILD_TOOLS=OFF \
        -DUA_NAMESPACE_ZERO=REDUCED -DUA_ENABLE_AMALGAMATION=OFF \
        -DUA_FORCE_WERROR=OFF -DOPEN62541_VERSION=v$want_version >/dev/null
    cmake --build "$work/build" -j "$(nproc)" >/dev/null
    rm -rf "$prefix"
    cmake --install "$work/build" >/dev/null
    echo "$want_build" > "$stamp"
    echo "setup: open62541 $want_version installed"
}
install_open62541

# node-opcua, an independent OPC UA server stack for the interop tests (tests/interop), with the
# Node.js it runs on: both come pinned from npm's registry, so the machine's own Node.js (Debian
# 12's is too old for this node-opcua) only runs npm.
if ! command -v npm >/dev/null; then
    echo "setup: installing npm"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
server=$here/tests/interop/server
lock_sha256=$(sha256sum "$server/package-lock.json" | cut -d' ' -f1)
npm_stamp=$server/node_modules/.package-lock.sha256
if [ ! -f "$npm_stamp" ] || [ "$(cat "$npm_stamp")" != "$lock_sha256" ]; then
    echo "setup: installing node-opcua into $server/node_modules"
    # As the calling user, so that the tree belongs to whoever builds; npm ci removes it first.
    # A failed install leaves the other tests to run; the interop tests then fail saying why.
    if (cd "$server" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
        echo "$lock_sha256" > "$npm_stamp"
    else
        rm -rf "$server/node_modules"
        echo "setup: could not install node-opcua (npm ci failed above); the interop tests fail" \
             "until it installs" >&2
    fi
fi
