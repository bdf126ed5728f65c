#!/usr/bin/env bash
# Builds shiye-cli when needed and runs it with the given arguments, e.g.
#   scripts/cli.sh call search '{"query":"hello"}'
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" >&2
(cd "$root" && cmake --preset dev >/dev/null && cmake --build --preset dev --target shiye-cli >&2)
exec "$root/build/dev/shiye-cli" "$@"
