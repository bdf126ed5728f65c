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

# The harness stops what it started, also when a test fails. Should the test runner itself be
# ended (the deadline below, Ctrl+C, a CI job cancelled), what it left is found by a mark in
# the environment that only this run's processes carry, and killed by process id.
run_mark="shiye-sync-$$-$RANDOM"
leftovers() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "SHIYE_SYNC_RUN=$run_mark"; then
      echo "$pid"
    fi
  done
}
stop_leftovers() {
  local pids
  pids=$(leftovers)
  if [[ -n $pids ]]; then
    echo "sync: stopping processes the run left: $(echo $pids)" >&2
    kill -KILL $pids 2>/dev/null || true
  fi
  if [[ -z ${E2E_KEEP:-} ]]; then rm -rf "$run_tmp"; fi
}
# The run's temporary folders (Syncthing homes, sync folders, home folders) lie in one folder.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/shiye-sync-run.XXXXXX")
trap stop_leftovers EXIT
trap 'exit 130' INT TERM HUP

# Each test has its own deadline; the whole run has one too, so nothing can hang a build.
TMPDIR=$run_tmp SHIYE_SYNC_RUN=$run_mark SHIYE_BIN="$build/shiye" SHIYE_CLI="$build/shiye-cli" \
  timeout --kill-after=20 600 node --test --test-concurrency=1 --test-timeout=240000 "${files[@]}" &
wait $!
