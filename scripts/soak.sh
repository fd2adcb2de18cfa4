#!/usr/bin/env bash
# Soak run, not part of CI: the host program on a model of a few hundred nodes while the demo
# server is stopped and restarted CYCLES times (default 200). Every cycle must publish bad, then
# good, for every node; the host program's resident memory and open file descriptors must stay
# flat (both are printed at the start and the end). Loopback only, on a free port.
# Usage: scripts/soak.sh [CYCLES] [scripts/soak.py options...]   e.g. scripts/soak.sh 10
# PRESET=release scripts/soak.sh  runs another build; scripts/soak.py --help lists the options.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
preset=${PRESET:-debug}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 2 --target corvane-host corvane_opcua_client \
    corvane-demo-server >/dev/null
exec python3 scripts/soak.py --build "build/$preset" "$@"
