#!/usr/bin/env bash
# Checks the native core's sources over a configured build tree (its exported compile
# commands and generated files): each src/ file is parsed alone, not in the batch the
# build compiles it in, so a file missing an include fails even where the file before
# it in its batch brings that include along; and clang-tidy's checks (.clang-tidy)
# find nothing. Usage: scripts/check-sources.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
units="$build/source-units"
python3 "$here/scripts/source_units.py" "$build" "$units" "$here/src"
# A file that does not parse alone is an error of clang's, which fails the run too.
run-clang-tidy-16 -quiet -p "$units" -clang-tidy-binary clang-tidy-16 -j "$(nproc)" \
  -header-filter="^$here/src/" "^$here/src/"
