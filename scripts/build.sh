#!/usr/bin/env bash
# Builds the front end and the program. Usage: scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"; shift || true
# LUMIVORA_FRONTEND_BUILT=1 says frontend/dist is already current.
[ "${LUMIVORA_FRONTEND_BUILT:-}" = 1 ] || bash "$here/scripts/build-frontend.sh"
# A compiler cache, where the machine has one, makes rebuilds across checkouts cheap.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
fi
# lld links these large, debug-line-carrying executables in half the time of the
# default linker. It applies to a new build tree; an existing one keeps its linker.
linker=()
if command -v ld.lld >/dev/null; then
  for kind in EXE SHARED MODULE; do linker+=("-DCMAKE_${kind}_LINKER_FLAGS_INIT=-fuse-ld=lld"); done
fi
cmake -S "$here" -B "$build" -G Ninja "${linker[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)"
