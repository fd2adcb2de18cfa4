#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the same tests
# under AddressSanitizer+UBSan and under ThreadSanitizer.
# Usage: scripts/test.sh [preset...]   (default: debug asan tsan)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(debug asan tsan)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Lets a compiler cache serve clones in other folders too.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}

status=0
for preset in "${presets[@]}"; do
    echo "== $preset: build"
    cmake --preset "$preset" -DCORVANE_WERROR=$werror >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)"
    echo "== $preset: test"
    ctest --preset "$preset" || status=1
done
exit $status
