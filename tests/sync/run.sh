#!/usr/bin/env bash
# The sync scenarios: two real Syncthing instances on 127.0.0.1 carrying the sync folder, and
# two real `shiye` apps under private X displays on either side (tests/sync/README.md).
#
#   bash tests/sync/run.sh build/dev                          # every scenario file
#   bash tests/sync/run.sh build/dev scenarios/01-*.test.js   # some of them
set -euo pipefail
build=$(realpath -m "${1:-build/dev}")
shift || true
cd "$(dirname "$0")"

if ! command -v syncthing >/dev/null; then
  echo "sync: syncthing is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
# The scenarios use the end-to-end harness and its one npm package.
if [[ ! -f ../e2e/node_modules/puppeteer-core/package.json ]]; then
  echo "sync: installing the end-to-end test packages (npm ci in tests/e2e)"
  (cd ../e2e && npm ci --no-audit --no-fund --loglevel=error)
fi

files=("$@")
if ((${#files[@]} == 0)); then
  files=(scenarios/*.test.js)
fi

# Every scenario but the transport's own runs the apps.
for file in "${files[@]}"; do
  [[ $file == *01-syncthing* ]] && continue
  for program in "$build/shiye" "$build/shiye-window" "$build/shiye-cli"; do
    if [[ ! -x $program ]]; then
      echo "sync: $program is missing: build first (cmake --build --preset dev)" >&2
      exit 1
    fi
  done
done

export SHIYE_BIN="$build/shiye" SHIYE_CLI="$build/shiye-cli"
# Each test has its own deadline; the whole run has one too, so nothing can hang a build.
exec timeout --kill-after=20 600 node --test --test-concurrency=1 --test-timeout=240000 "${files[@]}"
