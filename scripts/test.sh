#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then
# the C++ tests again under AddressSanitizer and UndefinedBehaviorSanitizer; beside
# them, the source checks (scripts/check-sources.sh).
# Each stage prints its wall time, so a slow stage shows in the log.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS

# Every case that passed only on its second try is a fault to fix, however green the
# run: they are listed together at the very end of the log, and kept in one file.
retry_report="$here/passed-only-on-retry.txt"
report_retries() {
  local tree names
  : >"$retry_report"
  for tree in build build-asan; do
    [ -s "$here/$tree/passed-only-on-retry.txt" ] || continue
    while read -r names; do echo "$names ($tree)" >>"$retry_report"; done <"$here/$tree/passed-only-on-retry.txt"
  done
  echo "==> passed only on retry: $(wc -l <"$retry_report") case(s)"
  sed 's/^/passed only on retry: /' "$retry_report"
}
rm -f "$here/build/passed-only-on-retry.txt" "$here/build-asan/passed-only-on-retry.txt"
trap report_retries EXIT

stage() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "==> $name"
  "$@" || status=$?
  echo "==> $name: $((SECONDS - start)) s$([ $status = 0 ] || echo " (failed, status $status)")"
  return $status
}

stage "install dependencies" bash "$here/scripts/install-deps.sh"
stage "front end build" bash "$here/scripts/build-frontend.sh"
# The type and style checks run on one processor each and feed nothing the builds need:
# in the idle scheduling class beside the builds and the tests, they take only the time
# those leave (about two minutes of a two-processor machine when they ran first).
# Their output goes to a file, shown at the end.
mkdir -p "$here/build"
front_log="$here/build/frontend-checks.log"
stage "front end type check and style check (beside the builds)" chrt --idle 0 bash -c '
  set -e
  (cd "$1/frontend" && npm run typecheck --silent)
  bash "$1/scripts/check-style.sh"' _ "$here" >"$front_log" 2>&1 &
front_checks=$!
front_status=0
front_checks_result() {
  wait "$front_checks" || front_status=$?
  cat "$front_log"
}
# The front end is built once; both builds embed the same files.
export LUMIVORA_FRONTEND_BUILT=1

# The sanitizer tree is built at the lowest priority beside the normal build and then the
# first tests: the normal build leaves about a fifth of the processors idle (configuring,
# generated files, links waiting on their libraries) and the tests leave more while they
# wait on pages, the program and timers; the sanitizer build takes only what they leave.
# Its output goes to a file, shown after the tests.
mkdir -p "$here/build-asan"
sanitizer_log="$here/build-asan/build.log"
stage "sanitizer build (beside the build and the tests)" \
  nice -n 19 bash "$here/scripts/build.sh" "$here/build-asan" -DLUMIVORA_SANITIZE=ON >"$sanitizer_log" 2>&1 &
sanitizer_build=$!

build_status=0
stage "build" bash "$here/scripts/build.sh" "$here/build" || build_status=$?
if [ "$build_status" != 0 ]; then
  wait "$sanitizer_build" || true
  cat "$sanitizer_log"
  front_checks_result
  exit "$build_status"
fi

# The source checks (each src/ file parsed alone, clang-tidy) need only the configured
# tree. They take the processor time that the tests and the sanitizer build leave idle:
# the idle scheduling class ranks below even the sanitizer build's lowest nice level.
# They cost about 28 processor-minutes. On a machine of two or three processors everything
# else already fills them, so the checks would add about 14 minutes after the last test
# there: they are left out (LUMIVORA_SOURCE_CHECKS=1 keeps them) and run on larger machines.
sources_log="$here/build/check-sources.log"
if [ "$jobs" -ge 4 ] || [ "${LUMIVORA_SOURCE_CHECKS:-}" = 1 ]; then
  stage "source checks (beside the tests)" \
    chrt --idle 0 bash "$here/scripts/check-sources.sh" "$here/build" >"$sources_log" 2>&1 &
else
  echo "==> source checks: left out on $jobs processors (LUMIVORA_SOURCE_CHECKS=1 runs them)" >"$sources_log"
  true &
fi
source_checks=$!
sources_status=0
source_checks_result() {
  wait "$source_checks" || sources_status=$?
  cat "$sources_log"
}

tests_status=0
# A case that fails is run once more, so a machine that stalls one browser test does not
# sink the run; one that fails twice fails the run, and every first failure stays in the log.
stage "tests" bash "$here/scripts/ctest-retrying.sh" "$here/build" --output-on-failure -j "$jobs" --timeout 600 ||
  tests_status=$?

sanitizer_status=0
wait "$sanitizer_build" || sanitizer_status=$?
cat "$sanitizer_log"
if [ "$tests_status" != 0 ] || [ "$sanitizer_status" != 0 ]; then
  source_checks_result
  front_checks_result
  [ "$tests_status" = 0 ] || exit "$tests_status"
  exit "$sanitizer_status"
fi

# The leak checker's own record of dynamic thread-local blocks can hold a bogus range now
# and then (seen once in some fifty runs of a case that loads the video and motion modules);
# reading it at exit crashes the checker. It is not needed: at exit the record is empty in
# every other run, and the whole pass finds the same (no leak) without it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Nothing else runs now but what is left of the idle-class source checks, and a case
# waiting on the program it drives or on a file leaves its processor idle: one case more
# than there are processors keeps them busy.
sanitizer_tests_status=0
stage "sanitizer tests" bash "$here/scripts/ctest-retrying.sh" "$here/build-asan" --output-on-failure \
  -j "$((jobs + 1))" --timeout 900 -LE nosan || sanitizer_tests_status=$?

source_checks_result
front_checks_result
[ "$sanitizer_tests_status" = 0 ] || exit "$sanitizer_tests_status"
[ "$sources_status" = 0 ] || exit "$sources_status"
[ "$front_status" = 0 ] || exit "$front_status"

echo "==> all stages: $((SECONDS - started)) s"
