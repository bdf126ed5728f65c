#!/usr/bin/env bash
# Installs what is missing, builds the desktop app and starts it. The tray
# icon appears; on the first run the window opens.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >&2
(cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target shiye >&2)
# Chromium's sandbox refuses to run as root; a root session needs it off.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$root/build/dev/shiye" "$@"
