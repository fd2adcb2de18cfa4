#!/usr/bin/env bash
# Fails when a C++ source differs from the project's .clang-format style; lists the files.
# Usage: scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || bash scripts/setup.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
off=$(clang-format --dry-run "${files[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u || true)
if [ -n "$off" ]; then
    echo "format-check: these files differ from .clang-format (scripts/format-check.sh --fix):"
    echo "$off"
    exit 1
fi
echo "format-check: ${#files[@]} files follow .clang-format"
