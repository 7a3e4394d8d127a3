#!/usr/bin/env bash
# wine_prefixes.sh WINDOWS_BUILD_DIR
# Makes the Windows build's Wine prefixes (wine_lib.sh: wine_ensure_prefix)
# before its tests run, which would otherwise make them on first use, so that
# the test command can say apart what making them takes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="$(cd "${1:?usage: wine_prefixes.sh WINDOWS_BUILD_DIR}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    exec "$here/../support/with_xvfb.sh" "$0" "$@"
fi

source "$here/wine_lib.sh"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }

export TAVOLIN_WINE_CACHE
TAVOLIN_WINE_CACHE="$(cache_value TAVOLIN_WINE_CACHE)"
pool="$(cache_value TAVOLIN_WINE_PREFIXES)"
count="$(cache_value TAVOLIN_WINE_PREFIX_COUNT)"

for id in $(seq 0 $(( count - 1 ))); do
    wine_environment "$pool/$id"
    wine_ensure_prefix
done
echo "$count Wine prefixes ready in $pool"
