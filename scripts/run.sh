#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumivora: a window when a display
# is there, headless otherwise (the first line printed is the page's address).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" "$here/build"
exec "$here/build/src/app/lumivora" "$@"
