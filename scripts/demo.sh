#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the demo OPC UA server on loopback and
# runs the host program on examples/demo.json. Ctrl-C stops both.
# Usage: scripts/demo.sh [corvane-host options...]   e.g. scripts/demo.sh --output text
# PORT=4850 scripts/demo.sh  runs the demo on another port.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
preset=${PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target corvane-host corvane_opcua_client \
    corvane-demo-server >/dev/null

build=build/$preset
port=${PORT:-4840}
model=examples/demo.json
if [ "$port" != 4840 ]; then
    model=$(mktemp --suffix=.json)
    sed "s#opc.tcp://127.0.0.1:4840#opc.tcp://127.0.0.1:$port#" examples/demo.json > "$model"
fi

"$build/examples/corvane-demo-server" --port "$port" --vanish-after "${VANISH_AFTER:-30}" \
    > "${TMPDIR:-/tmp}/corvane-demo-server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
# The server prints its endpoint once it listens.
for _ in $(seq 100); do
    grep -q "listening on" "${TMPDIR:-/tmp}/corvane-demo-server.log" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "${TMPDIR:-/tmp}/corvane-demo-server.log" >&2; exit 1; }
    sleep 0.1
done
"$build/bin/corvane-host" "$@" "$model"
