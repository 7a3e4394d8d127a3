#!/usr/bin/env bash
# tavolinctl.sh TAVOLINCTL.exe LINUX_BUILD_DIR
# The console program under Wine against the board simulator of the plain
# (Linux) build, through the Wine COM port COM1 that leads to the simulator's
# pseudo-terminal: "ports" lists COM1, and "info --port COM1" sends the two
# requests and prints the board's answers. Skips (77) without the simulator.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

program="$1"
simulator="${2:-}/tests/remote/remote_board_driver"

: "${DISPLAY:?Wine needs an X server}"
skip_unless wine

if [ ! -x "$simulator" ]; then
    echo "SKIP: the plain build's simulator is missing ($simulator)"
    exit 77
fi

wine_begin

begin_test wine-tavolinctl
port_mapped=""
failure_logs=("tavolinctl output" "$work/out.txt" "its errors" "$work/err.txt" "frames received" "$work/frames.txt"
              "simulator output" "$work/simulator.log")

test_cleanup()
{
    wine_stop
    if [ -n "$port_mapped" ]; then wine_unmap_port COM1; fi
}

lines_in() { [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ]; }

"${ahead[@]}" "$simulator" > "$work/frames.txt" 2> "$work/simulator.log" &
test_pids+=($!)
wait_for 10 lines_in "$work/frames.txt" 1 || fail "the board simulator did not start"
slave="$(head -n 1 "$work/frames.txt")"

wine_map_port COM1 "$slave" || fail "COM1 was not linked to the simulator's line"
port_mapped=yes

# tavolinctl ARGS...: runs the program, its two streams into out.txt and
# err.txt (Wine's own lines go to err.txt too), and sets "status".
tavolinctl()
{
    status=0
    "${ahead[@]}" timeout 120 wine "$program" "$@" > "$work/out.txt" 2> "$work/err.txt" || status=$?
    tr -d '\r' < "$work/out.txt" > "$work/out.unix" && mv "$work/out.unix" "$work/out.txt"
}

tavolinctl ports
[ "$status" -eq 0 ] || fail "ports ended with status $status"
grep -qx "COM1" "$work/out.txt" || fail "ports does not list COM1"

tavolinctl info --port COM1
[ "$status" -eq 0 ] || fail "info ended with status $status"
expected="Firmware Version: v9.87
Number of Stereo Voices: 14
Number of WAV tracks: 528"
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "info printed: $(cat "$work/out.txt")"
wait_for 10 lines_in "$work/frames.txt" 3 || fail "the board did not receive both requests"
[ "$(tail -n +2 "$work/frames.txt" | tr '\n' ' ')" = "F0 AA 05 01 55 F0 AA 05 02 55 " ] \
    || fail "frames received: $(tail -n +2 "$work/frames.txt" | tr '\n' ' ')"

echo "PASS: tavolinctl ports and info under Wine"
