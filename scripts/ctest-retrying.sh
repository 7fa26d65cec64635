#!/usr/bin/env bash
# Runs ctest in a build tree, giving each failing case one more try so a busy
# machine does not sink the run. A case that needed its second try is still a
# fault: the names go to <build>/passed-only-on-retry.txt for the summary.
# Usage: scripts/ctest-retrying.sh <build-dir> [ctest args...]
set -uo pipefail
build="$1"; shift
log="$build/ctest-output.log"
retried="$build/passed-only-on-retry.txt"
ctest --test-dir "$build" --repeat until-pass:2 "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# ctest prints a first try as "N/M Test #K: name ..." and a second try without
# the "N/M" count, so an indented "Test #K: name ... Passed" is a retry that passed.
sed -nE 's/^ +Test +#[0-9]+: ([^ ]+) .* Passed .*/\1/p' "$log" | sort -u >"$retried"
exit "$status"
