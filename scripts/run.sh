#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumivora: a window when a display
# is there, headless otherwise (the first line printed is the page's address).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# Installing and building report on standard error, so the program's own first
# line is the first line on standard output.
bash "$here/scripts/install-deps.sh" >&2
bash "$here/scripts/build.sh" "$here/build" >&2
exec "$here/build/src/app/lumivora" "$@"
