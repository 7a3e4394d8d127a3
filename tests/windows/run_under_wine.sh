#!/usr/bin/env bash
# run_under_wine.sh PROGRAM.exe [ARGS...]
# Runs a Windows program of the build under Wine, with an X server of its own
# (with_xvfb.sh) where none is given. CTest runs the Windows tests through it.
#
# With TAVOLIN_WINE_LOOPBACK=COMn (and TAVOLIN_PTY_LOOPBACK naming the helper
# program), the port COMn leads to a pseudo-terminal that sends back every byte;
# the program finds the port's name in TAVOLIN_TEST_COM_PORT.
#
# With TAVOLIN_PTY_LINES naming the line broker (host/PtyLines.cpp), the broker
# runs beside the program and makes pseudo-terminals behind COM ports as the
# program asks; the program finds the broker's TCP port in TAVOLIN_LINE_BROKER.
# With TAVOLIN_PTY_LINES_TRACE_ON_FAILURE=1 as well, the broker traces every byte
# it carries (host/PtyLines.cpp), and the trace is shown when the program fails.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    exec "$here/../support/with_xvfb.sh" "$0" "$@"
fi

source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
wine_begin

loopback_pid=""
lines_pid=""
work=""

cleanup()
{
    if [ -n "$loopback_pid" ]; then kill "$loopback_pid" 2> /dev/null || true; fi
    if [ -n "$lines_pid" ]; then kill "$lines_pid" 2> /dev/null || true; fi
    wait 2> /dev/null || true
    wine_stop
    # The loopback's port goes with its pseudo-terminal, whose name the next
    # pseudo-terminal made may take (wine_forget_ports).
    if [ -n "$loopback_pid" ]; then wine_unmap_port "$TAVOLIN_WINE_LOOPBACK"; fi
    if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

if [ -n "${TAVOLIN_WINE_LOOPBACK:-}${TAVOLIN_PTY_LINES:-}" ]; then
    work="$(mktemp -d /tmp/wine-lines.XXXXXX)"
fi

if [ -n "${TAVOLIN_PTY_LINES:-}" ]; then
    if [ "${TAVOLIN_PTY_LINES_TRACE_ON_FAILURE:-}" = 1 ] && [ -z "${TAVOLIN_PTY_LINES_TRACE:-}" ]; then
        export TAVOLIN_PTY_LINES_TRACE="$work/trace"
    fi
    "$TAVOLIN_PTY_LINES" "$WINEPREFIX/dosdevices" > "$work/broker" &
    lines_pid=$!
    wait_for 10 test -s "$work/broker" || true
    broker_port="$(head -n 1 "$work/broker")"
    [ -n "$broker_port" ] || { echo "run_under_wine.sh: the line broker did not start" >&2; exit 1; }
    export TAVOLIN_LINE_BROKER="$broker_port"
fi

if [ -n "${TAVOLIN_WINE_LOOPBACK:-}" ]; then
    "$TAVOLIN_PTY_LOOPBACK" > "$work/slave" &
    loopback_pid=$!
    wait_for 10 test -s "$work/slave" || true
    slave="$(head -n 1 "$work/slave")"
    [ -n "$slave" ] || { echo "run_under_wine.sh: the loopback did not start" >&2; exit 1; }
    wine_map_port "$TAVOLIN_WINE_LOOPBACK" "$slave"
    export TAVOLIN_TEST_COM_PORT="$TAVOLIN_WINE_LOOPBACK"
fi

# wine_map_port has started the server and the desktop; else they start here.
if [ -z "${TAVOLIN_WINE_LOOPBACK:-}" ]; then
    wine_start
fi

status=0
wine "$program" "$@" || status=$?

if [ "$status" -ne 0 ] && [ -n "$work" ] && [ "${TAVOLIN_PTY_LINES_TRACE:-}" = "$work/trace" ]; then
    echo "=== every byte the line broker carried (time, COM port, direction, bytes)"
    cat "$work"/trace.* 2> /dev/null || true
fi

exit $status
