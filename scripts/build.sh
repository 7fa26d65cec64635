#!/usr/bin/env bash
# Builds the front end and the program. Usage: scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"; shift || true
if [ -f "$here/frontend/package.json" ]; then
  (cd "$here/frontend" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build --silent)
fi
cmake -S "$here" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)"
