#!/usr/bin/env bash
# tavolinctl.sh TAVOLINCTL.exe LINUX_BUILD_DIR
# The console program under Wine against the simulators of the plain (Linux)
# build, through Wine COM ports that lead to the simulators' pseudo-terminals:
# COM1 to the board simulator, COM2 to the bootloader simulator.
#   - ports: Wine's COM ports have no device on a USB bus, so none of them is
#     offered as an adapter; --all lists COM1, marked as no adapter.
#   - info --port COM1 sends the two requests and prints the board's answers.
#   - flash a file whose name is outside ASCII (the wide command line), and
#     with --json one object that names it.
#   - Ctrl-C during a run (Wine hands SIGINT to the console's control handler):
#     the run stops, the board is named as to be flashed again, exit code 7.
# Skips (77) without the simulators.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

program="$1"
board_simulator="${2:-}/tests/remote/remote_board_driver"
bootloader_simulator="${2:-}/tests/flasher/bootloader_simulator"

: "${DISPLAY:?Wine needs an X server}"
skip_unless wine

for simulator in "$board_simulator" "$bootloader_simulator"; do
    if [ ! -x "$simulator" ]; then
        echo "SKIP: the plain build's simulator is missing ($simulator)"
        exit 77
    fi
done

# Wine decodes the command line with the machine's character set.
export LC_ALL=C.UTF-8

wine_begin

begin_test wine-tavolinctl
ports_mapped=()
failure_logs=("tavolinctl output" "$work/out.txt" "its errors" "$work/err.txt" "frames received" "$work/frames.txt"
              "board simulator output" "$work/simulator.log" "bootloader simulator output" "$work/bootloader.log")

test_cleanup()
{
    wine_stop
    for port in "${ports_mapped[@]}"; do wine_unmap_port "$port"; done
}

lines_in() { [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ]; }

"${ahead[@]}" "$board_simulator" > "$work/frames.txt" 2> "$work/simulator.log" &
test_pids+=($!)
wait_for 10 lines_in "$work/frames.txt" 1 || fail "the board simulator did not start"
board_slave="$(head -n 1 "$work/frames.txt")"

"${ahead[@]}" "$bootloader_simulator" "$work/bootloader.line" "$work/flash.bin" 1024 paced > "$work/bootloader.log" 2>&1 &
bootloader_pid=$!
test_pids+=("$bootloader_pid")
wait_for 10 test -s "$work/bootloader.line" || fail "the bootloader simulator did not start"

wine_map_port COM1 "$board_slave" || fail "COM1 was not linked to the board simulator's line"
ports_mapped+=(COM1)
wine_map_port COM2 "$(head -n 1 "$work/bootloader.line")" || fail "COM2 was not linked to the bootloader simulator's line"
ports_mapped+=(COM2)

# tavolinctl ARGS...: runs the program, its two streams into out.txt and
# err.txt (Wine's own lines go to err.txt too), and sets "status".
tavolinctl()
{
    status=0
    "${ahead[@]}" timeout 120 wine "$program" "$@" > "$work/out.txt" 2> "$work/err.txt" || status=$?
    tr -d '\r' < "$work/out.txt" > "$work/out.unix" && mv "$work/out.unix" "$work/out.txt"
}

#==============================================================================
tavolinctl ports
[ "$status" -eq 0 ] || fail "ports ended with status $status"
! grep -qx "COM1" "$work/out.txt" || fail "ports offers COM1, which is on no USB bus"

tavolinctl ports --all --json
[ "$status" -eq 0 ] || fail "ports --all ended with status $status"
grep -q '"name": "COM1", "path": "COM1", "adapter": false' "$work/out.txt" || fail "ports --all --json printed: $(cat "$work/out.txt")"

tavolinctl info --port COM1
[ "$status" -eq 0 ] || fail "info ended with status $status"
expected="Firmware Version: v9.87
Number of Stereo Voices: 14
Number of WAV tracks: 528"
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "info printed: $(cat "$work/out.txt")"
wait_for 10 lines_in "$work/frames.txt" 3 || fail "the board did not receive both requests"
[ "$(tail -n +2 "$work/frames.txt" | tr '\n' ' ')" = "F0 AA 05 01 55 F0 AA 05 02 55 " ] \
    || fail "frames received: $(tail -n +2 "$work/frames.txt" | tr '\n' ' ')"

#==============================================================================
# write_hex FILE RECORDS: Intel HEX of RECORDS records of 16 bytes from the
# start of the flash, and the end record.
write_hex()
{
    local line address data sum byte hex i
    for (( line = 0; line < $2; ++line )); do
        address=$(( line * 16 ))
        data=""
        sum=$(( 16 + (address >> 8) + (address & 255) ))
        for (( i = 0; i < 16; ++i )); do
            byte=$(( (line * 16 + i) * 7 & 255 ))
            printf -v hex '%02X' "$byte"
            data+="$hex"
            sum=$(( sum + byte ))
        done
        printf ':10%04X00%s%02X\r\n' "$address" "$data" $(( (256 - (sum & 255)) & 255 ))
    done > "$1"
    printf ':00000001FF\r\n' >> "$1"
}

# 1 KB of firmware in a folder and a file named outside ASCII.
mkdir -p "$work/Firmware für Tavolin"
firmware="$work/Firmware für Tavolin/fw_ü.hex"
write_hex "$firmware" 64
windows_firmware="$(winepath -w "$firmware" 2> /dev/null)"

tavolinctl check "$windows_firmware"
[ "$status" -eq 0 ] || fail "check of a file named outside ASCII ended with status $status: $(cat "$work/err.txt")"
grep -q "fw_ü.hex: 0x08000000 to 0x080003FF, 1024 bytes" "$work/out.txt" || fail "check printed: $(cat "$work/out.txt")"

tavolinctl flash "$windows_firmware" --port COM2 --json
[ "$status" -eq 0 ] || fail "flash ended with status $status: $(cat "$work/err.txt")"
grep -q '"exitCode": 0' "$work/out.txt" && grep -qF 'Firmware f\u00fcr Tavolin' "$work/out.txt" \
    || fail "flash --json printed: $(cat "$work/out.txt")"

#==============================================================================
# Ctrl-C once the run has written a few blocks: 16 KB on the paced line make
# the run last some seconds.
write_hex "$work/fw16k.hex" 1024
status=0
"${ahead[@]}" timeout 120 wine "$program" flash "$(winepath -w "$work/fw16k.hex" 2> /dev/null)" --port COM2 \
    > "$work/out.txt" 2> "$work/err.txt" &
runner=$!
writes_before="$(cat "$work/bootloader.line.writes")"
wrote_some() { [ "$(cat "$work/bootloader.line.writes" 2> /dev/null || echo 0)" -ge $(( writes_before + 2 )) ]; }
wait_for 60 wrote_some || fail "the run did not start writing"

# The program's own process: the one Wine runs it in, below timeout.
child="$(pgrep -P "$runner" || true)"
[ "$(echo "$child" | wc -w)" -eq 1 ] || fail "the program's process was not found (children of timeout: $child)"
kill -INT "$child"
wait "$runner" || status=$?
tr -d '\r' < "$work/err.txt" > "$work/err.unix" && mv "$work/err.unix" "$work/err.txt"

[ "$status" -eq 7 ] || fail "Ctrl-C during the run ended it with status $status"
grep -q "COM2: Interrupted: the board must be flashed again" "$work/err.txt" || fail "no word that the board must be flashed again"

echo "PASS: tavolinctl under Wine: only USB adapters offered, info, a file named outside ASCII, Ctrl-C"
