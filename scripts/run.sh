#!/usr/bin/env bash
# Installs what is missing, builds the optimised app (the `app` preset, build/app) and starts
# it. The tray icon appears; on the first run the window opens. Nothing is rebuilt when nothing
# changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >&2
(cd "$root" && cmake --preset app >/dev/null && cmake --build --preset app --target shiye shiye-cli >&2)
exec "$root/build/app/shiye" "$@"
