#!/usr/bin/env bash
# Instructions and simulated cache misses per data-change notification, for the bare client (A)
# and the plug-in's whole path (B): NotificationPathBench runs each side once under callgrind,
# which counts only the measuring window (zeroed at its start, dumped at its end). Unlike CPU
# time these counts do not depend on the machine's load, so they compare builds exactly.
#
#   scripts/notification-cost.sh [--items N] [--seconds S] [--bench PATH]
#
# Defaults: 2,000 items (under callgrind the client must still keep up with the server's
# stream, which runs natively), a 10 s window, build/release/bench/NotificationPathBench.
# The simulated caches are fixed (32 KB 8-way L1 for instructions and data, 8 MB 16-way last
# level, 64-byte lines), so figures from different machines compare too. Every thread of the
# client process counts, as every thread costs the host; the server is a process of its own and
# does not.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$here/build/release/bench/NotificationPathBench
items=2000
seconds=10
while [ $# -gt 0 ]; do
    case "$1" in
        --items) items=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --bench) bench=$2; shift 2 ;;
        *) echo "usage: $0 [--items N] [--seconds S] [--bench PATH]" >&2; exit 2 ;;
    esac
done
command -v valgrind >/dev/null || { echo "notification-cost: valgrind is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[ -x "$bench" ] || { echo "notification-cost: no $bench (cmake --preset release && cmake --build build/release --target NotificationPathBench)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "notification-cost: $items items, stack-default subscription (500 ms publishing), sampling 50 ms, window $seconds s, under callgrind"
printf '%-5s %13s %10s %10s %10s %10s %10s %10s\n' side notifications "Ir/notif." "Dr/notif." "Dw/notif." "I1 miss" "D1 miss" "LL miss"
declare -A ir
for side in A B; do
    # The server keeps its own publishing interval: under callgrind the client is some 50 times
    # slower, and the default stream still leaves quiet gaps between bursts.
    if ! valgrind --tool=callgrind --cache-sim=yes \
            --I1=32768,8,64 --D1=32768,8,64 --LL=8388608,16,64 \
            --callgrind-out-file="$work/$side.%p" \
            --zero-before=corvane_bench_window_start --dump-before=corvane_bench_window_end \
            "$bench" --only "$side" --items "$items" --rounds 1 --seconds "$seconds" --cpu 0 \
            --publishing 0 --sampling 50 >"$work/$side.log" 2>"$work/$side.err"; then
        echo "notification-cost: run $side failed:" >&2
        cat "$work/$side.log" "$work/$side.err" >&2
        exit 1
    fi
    notifications=$(awk -v run="${side}1" '$1 == run { print $2 }' "$work/$side.log")
    dump=$(ls "$work/$side".*.1 2>/dev/null | head -n 1 || true)
    if [ -z "$notifications" ] || [ -z "$dump" ]; then
        echo "notification-cost: run $side left no window (log below)" >&2
        cat "$work/$side.log" >&2
        exit 1
    fi
    # "totals" sums the costs written to the dump: exactly the window. ("summary" still counts
    # from the start of the process, zeroing or not.)
    line=$(awk -v n="$notifications" '
        /^events:/ { for (i = 2; i <= NF; ++i) name[i] = $i }
        /^totals:/ { for (i = 2; i <= NF; ++i) cost[name[i]] = $i }
        END {
            printf "%.0f %.0f %.0f %.2f %.2f %.3f", cost["Ir"] / n, cost["Dr"] / n, cost["Dw"] / n,
                   cost["I1mr"] / n, (cost["D1mr"] + cost["D1mw"]) / n,
                   (cost["ILmr"] + cost["DLmr"] + cost["DLmw"]) / n
        }' "$dump")
    read -r irn drn dwn i1 d1 ll <<<"$line"
    ir[$side]=$irn
    printf '%-5s %13s %10s %10s %10s %10s %10s %10s\n' "$side" "$notifications" "$irn" "$drn" "$dwn" "$i1" "$d1" "$ll"
done
awk -v a="${ir[A]}" -v b="${ir[B]}" 'BEGIN { printf "instructions B/A: %.2f\n", b / a }'
echo "Ir: instructions; Dr/Dw: data reads and writes; misses per notification: I1 (instruction L1), D1 (data L1, reads + writes), LL (last level, all)"
