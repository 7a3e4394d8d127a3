#!/usr/bin/env bash
# run_reader_bench.sh WINDOWS_BENCH.exe
# Runs the Windows reader's benchmark (BenchReader.cpp) under Wine on a loopback
# COM port, in a Wine prefix of the Windows build.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build_dir="$(dirname "$(dirname "$(dirname "$program")")")"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }

export TAVOLIN_WINE_PREFIXES TAVOLIN_WINE_CACHE
TAVOLIN_WINE_PREFIXES="$(cache_value TAVOLIN_WINE_PREFIXES)"
TAVOLIN_WINE_CACHE="$(cache_value TAVOLIN_WINE_CACHE)"

TAVOLIN_WINE_LOOPBACK=COM1 TAVOLIN_PTY_LOOPBACK="$(dirname "$program")/pty_loopback" \
    exec "$here/run_under_wine.sh" "$program"
