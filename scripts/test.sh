#!/usr/bin/env bash
# Set-up, build and every test: the one command a fresh machine and CI run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== format check"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 -r clang-format --dry-run --Werror

echo "== build and test (debug)"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j2

echo "== build and test (address + undefined-behaviour sanitizers)"
cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2
