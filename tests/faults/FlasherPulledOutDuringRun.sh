#!/usr/bin/env bash
# The real FirmwareFlasher with its adapter pulled out in the middle of a
# flashing run: the bootloader simulator's line hangs up and the adapter's
# /sys/class/tty entry and /dev node go, from outside the program's private
# mount namespace. The run must end with its failure code within 2 s: Quit,
# which a run in progress keeps disabled, comes back only when a run ends in
# success or a programming failure, and the simulator must not have been sent
# the whole image.
#
#   FlasherPulledOutDuringRun.sh <FirmwareFlasher> <bootloader_simulator>
set -euo pipefail

source "$(dirname "$0")/../support/gui_test_lib.sh"
source "$(dirname "$0")/../support/fake_adapter_plug.sh"

program="$1"
simulator="$2"
skip=77
tty=ttyUSB160

if ! can_fake_adapters || ! command -v xdotool > /dev/null || ! command -v nsenter > /dev/null; then
    echo "SKIP: needs root, unshare, nsenter and xdotool"
    exit $skip
fi

if [ -z "${DISPLAY:-}" ] || ! xdotool getmouselocation > /dev/null 2>&1; then
    echo "SKIP: no X display"
    exit $skip
fi

work="$(mktemp -d /tmp/flasher-pulled.XXXXXX)"
sim_pid=""; flasher_pid=""

cleanup()
{
    [ -n "$flasher_pid" ] && kill "$flasher_pid" 2> /dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*"
    echo "--- program output:"
    cat "$work/flasher.log" || true
    exit 1
}

# A 64 KB image as Intel HEX records of 16 bytes: long enough to pull the
# adapter out while it is being written.
size=65536
records=$(( size / 16 ))
head -c "$size" /dev/urandom > "$work/image.bin"
od -An -v -tu1 -w16 "$work/image.bin" | awk '
    BEGIN { address = 0 }
    {
        sum = NF + int (address / 256) + address % 256
        line = sprintf (":%02X%04X00", NF, address)
        for (i = 1; i <= NF; i++) { line = line sprintf ("%02X", $i); sum += $i }
        printf "%s%02X\r\n", line, (256 - sum % 256) % 256
        address += NF
    }
    END { printf ":00000001FF\r\n" }' > "$work/firmware.hex"

"$simulator" "$work/slave" "$work/flash.bin" 16 > "$work/simulator.log" 2>&1 &
sim_pid=$!
wait_for 10 test -s "$work/slave" || fail "the simulator did not start"

mkdir -p "$work/home" "$work/namespace"
HOME="$work/home" run_with_fake_adapter "$work/namespace" "$tty" "$(cat "$work/slave")" "$program" > "$work/flasher.log" 2>&1 &
flasher_pid=$!

window=""
wait_for 20 find_window "Tavolin Firmware Flasher" || fail "no flasher window"
main_window="$window"
wait_for 10 locate_content "$main_window" 600 320 "#2A4DBA" || fail "the window was not drawn"
wait_for 10 holds_device "$flasher_pid" "$tty" || fail "the adapter was not opened at start"

click_in_window() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# retry COMMAND CONDITION...: a window that has only just appeared may not take
# clicks and keys yet.
retry()
{
    local command="$1"
    shift
    for _ in $(seq 1 5); do
        $command
        wait_for 3 "$@" && return 0
    done
    return 1
}

browse() { click_at 48 142 63 24; }
retry browse find_window "Select a firmware hex file" || fail "no file dialog"
dialog="$window"

choose_file()
{
    click_in_window "$dialog" 309 435
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 10 "$work/firmware.hex"
    xdotool key Return
    click_in_window "$dialog" 543 475
}
dialog_closed() { ! xdotool search --onlyvisible --name 'Select a firmware hex file' > /dev/null 2>&1; }
retry choose_file dialog_closed || fail "the file dialog did not close"

writes() { cat "$work/slave.writes" 2> /dev/null || echo 0; }
writing() { [ "$(writes)" -gt 0 ]; }
program_button() { click_at 48 181 63 24; }
retry program_button writing || fail "the run did not start"

#==============================================================================
# Pulled out while records are being written.
kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=""
pull_out_adapter "$work/namespace" "$flasher_pid" "$tty"
written=$(writes)

quit_and_check() { click_at 488 248 63 24; ! kill -0 "$flasher_pid" 2> /dev/null; }
wait_for 2 quit_and_check || fail "the run did not end within 2 s of the adapter being pulled out"
flasher_pid=""

[ "$written" -lt "$records" ] || fail "the whole image was written before the adapter was pulled out"
grep -q "SerialPortInputStream::run : device lost: /dev/$tty" "$work/flasher.log" \
    || fail "the loss of the adapter was not reported"
echo "PASS: the run ended after $written of $records records"
