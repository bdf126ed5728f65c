#!/usr/bin/env bash
# Set-up, build and every test: the one command a fresh machine and CI run.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says how long the one before it took, for the table of CI's
# stages in docs/benchmarks.md.
stage_started=$SECONDS
stage() {
  local now=$SECONDS
  if [ -n "${stage_name:-}" ]; then
    echo "== took $(((now - stage_started) / 60)) min $(((now - stage_started) % 60)) s: $stage_name"
  fi
  stage_name="$1"
  stage_started=$now
  echo "== $1"
}
trap 'stage "end"' EXIT

stage "set-up"
scripts/setup.sh

stage "format and structure check"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 -r clang-format --dry-run --Werror
# No folder of src/ in a circle or reaching above its layer; no page module in a circle.
python3 scripts/structure.py

stage "build and test (debug)"
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev -j2

stage "the page (type check, build, Vitest)"
(cd web && npm ci --no-audit --no-fund --loglevel=error && npm test)

stage "end to end: the real app under Xvfb"
SHIYE_BIN="$PWD/build/dev/shiye" SHIYE_CLI="$PWD/build/dev/shiye-cli" bash tests/e2e/run.sh

stage "Wayland: the real app in headless sway, KWin and mutter sessions"
bash tests/wayland/scenarios.sh build/dev

stage "sync: two Syncthing instances and two apps"
bash tests/sync/run.sh build/dev

stage "the release package: build, lint, extract, run"
bash tests/package/check.sh

stage "build and test (address + undefined-behaviour sanitizers: core and Qt unit tests)"
cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2
