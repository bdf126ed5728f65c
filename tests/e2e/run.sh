#!/usr/bin/env bash
# The end-to-end scenarios: the real `shiye` under private X displays, one scenario file after
# the other. Needs the builds (build/dev/shiye, shiye-window, shiye-cli, or SHIYE_BIN
# pointing at another build's shiye) and the packages of scripts/setup.sh.
#
#   bash tests/e2e/run.sh                    # every scenario file
#   bash tests/e2e/run.sh scenarios/02-*.js  # some of them
#
# Screenshots for the README are written to docs/images/.
set -euo pipefail
cd "$(dirname "$0")"

bin=${SHIYE_BIN:-../../build/dev/shiye}
# The window program lies beside the app in a build folder, in lib/…/shiye of an installed tree.
module="$(dirname "$bin")/shiye-window"
if [[ ! -f $module ]]; then
  module=$(compgen -G "$(dirname "$bin")/../lib/*/shiye/shiye-window" || true)
fi
for file in "$bin" "$module" "${SHIYE_CLI:-$(dirname "$bin")/shiye-cli}"; do
  if [[ ! -x $file && ! -f $file ]]; then
    echo "e2e: $file is missing: build first (cmake --build --preset dev)" >&2
    exit 1
  fi
done

if [[ ! -f node_modules/puppeteer-core/package.json ]]; then
  echo "e2e: installing the test packages (npm ci)"
  npm ci --no-audit --no-fund --loglevel=error
fi

files=("$@")
if ((${#files[@]} == 0)); then
  files=(scenarios/*.test.js)
fi

# Each test has its own deadline; the whole run has one too, so nothing can hang a build.
exec timeout --kill-after=20 900 node --test --test-concurrency=1 --test-timeout=300000 "${files[@]}"
