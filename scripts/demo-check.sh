#!/usr/bin/env bash
# A bounded run of the main job for CI: the demo server and the host program for a few seconds
# with JSON lines, checked for a connected event and good values of every data type.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out=$(mktemp)
PRESET=${PRESET:-debug} PORT=${PORT:-48400} VANISH_AFTER=3 \
    bash scripts/demo.sh --output json --duration 6 --write demo/setPointInt32=7 > "$out"
python3 - "$out" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
connected = any(l.get("type") == "event" and l.get("event") == "connected" for l in lines)
good = {l["element"]: l for l in lines if l.get("type") == "value" and l.get("quality") == "good"}
wanted = ["counter", "int8", "byte", "int16", "uInt16", "int32", "uInt32", "int64", "uInt64",
          "float", "double", "bool", "string", "dateTime", "guid", "int32Array/Element 2",
          "doubleArray/Element 3", "setPointInt32Echo"]
missing = [w for w in wanted if "demo/" + w not in good]
refused = [l for l in lines if l.get("type") == "value" and l.get("element") == "demo/missing"
           and l.get("status") == "BadNodeIdUnknown"]
echo = good.get("demo/setPointInt32Echo", {}).get("value")
wrote = [l for l in lines if l.get("type") == "write" and l.get("result") == "ok"]
problems = []
if not connected: problems.append("no connected event")
if missing: problems.append("no good value for " + ", ".join(missing))
if not refused: problems.append("the unknown node did not show BadNodeIdUnknown")
if not wrote: problems.append("the write was not accepted")
print(f"demo check: {len(lines)} lines, {len(good)} data points with good values, echo={echo}")
if problems:
    print("demo check FAILED: " + "; ".join(problems))
    sys.exit(1)
print("demo check: OK")
PY
