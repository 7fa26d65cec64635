#!/usr/bin/env bash
# Builds the front end into frontend/dist, which the program embeds.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
[ -f "$here/frontend/package.json" ] || exit 0
cd "$here/frontend"
[ -d node_modules ] || npm ci --no-audit --no-fund
npm run build --silent
