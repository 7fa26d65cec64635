#!/usr/bin/env bash
# Fails when a file strays from the formatters' style or the front end breaks a lint rule.
# `bash scripts/check-style.sh --fix` rewrites the files instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
fix=0
[ "${1:-}" = --fix ] && fix=1

mapfile -t cxx < <(git ls-files '*.cpp' '*.h' '*.c' ':!:frontend/**')
if [ $fix = 1 ]; then
  clang-format -i "${cxx[@]}"
else
  clang-format --dry-run --Werror "${cxx[@]}"
fi

cd frontend
if [ $fix = 1 ]; then
  npx prettier --log-level warn --write .
  npx eslint --fix .
else
  npx prettier --log-level warn --check .
  npx eslint --max-warnings 0 .
fi
