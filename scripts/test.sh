#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then
# the C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$here/scripts/install-deps.sh"

bash "$here/scripts/build.sh" "$here/build"
(cd "$here/build" && ctest --output-on-failure -j "$jobs" --timeout 600)

bash "$here/scripts/build.sh" "$here/build-asan" -DLUMIVORA_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$here/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 900 -LE nosan)
