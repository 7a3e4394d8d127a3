#!/usr/bin/env bash
# The real FirmwareFlasher, driven with real clicks under the test run's X server:
# Browse, choose the file in the dialog, Program, Quit; the bootloader simulator's
# flash must then hold the image.
#
# The program lists its USB serial adapters itself, so it is shown a fake one,
# ttyUSB97, in a private mount namespace (run_with_fake_adapter). Without root
# for that, it prints SKIPPED and exits 77, which the test run counts as skipped.
#
#   flasher_end_to_end.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/../support/gui_test_lib.sh"

build_dir="$(cd "${1:?usage: flasher_end_to_end.sh BUILD_DIR}" && pwd)"
program="$build_dir/flasher/FirmwareFlasher"
simulator="$build_dir/tests/flasher/bootloader_simulator"

[ -n "${DISPLAY:-}" ] || { echo "no X display (run under ./tavolin test)"; exit 1; }
for tool in xdotool unshare od awk cmp; do
    command -v "$tool" > /dev/null || { echo "missing $tool"; exit 1; }
done
if ! can_fake_adapters; then
    echo "SKIPPED: private mount namespaces need root"
    exit 77
fi

work="$(mktemp -d /tmp/flasher-e2e.XXXXXX)"
sim_pid=""; flasher_pid=""

cleanup()
{
    [ -n "$flasher_pid" ] && kill "$flasher_pid" 2> /dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# An 8 KB image as Intel HEX records of 16 bytes, CR LF, with an end-of-file record.
size=8192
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

"$simulator" "$work/slave" "$work/flash.bin" "$size" > "$work/simulator.log" 2>&1 &
sim_pid=$!
wait_for 10 test -s "$work/slave" || { echo "the simulator did not start"; exit 1; }

cd "$work"
run_with_fake_adapter "$work/namespace" ttyUSB97 "$(cat "$work/slave")" "$program" > "$work/flasher.log" 2>&1 &
flasher_pid=$!

wait_for 20 find_window "Tavolin Firmware Flasher" || { echo "no flasher window"; cat "$work/flasher.log"; exit 1; }
main_window="$window"
wait_for 10 locate_content "$main_window" 600 320 "#2A4DBA" || { echo "the window was not drawn"; exit 1; }
await_input "$main_window" || { echo "the window took no mouse input"; exit 1; }

# Browse (48, 142, 63 x 24)
click_at 48 142 63 24 find_window "Select a firmware hex file" || { echo "no file dialog"; exit 1; }
dialog="$window"
wait_for 10 is_viewable "$dialog" || { echo "the file dialog was not shown"; exit 1; }

# The dialog at its default size: the file name box along its foot, Cancel and
# Open at the bottom right (Open is enabled only once a file is chosen). Once
# Cancel follows the pointer, the dialog takes input: the name is typed into the
# box (Return takes it), and Open is pressed.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
dialog_x=$X dialog_y=$Y
await_lit $(( dialog_x + 450 )) $(( dialog_y + 475 )) || { echo "the file dialog took no input"; exit 1; }
move_pointer $(( dialog_x + 309 )) $(( dialog_y + 435 ))
xdotool click 1
focus_window "$dialog" || { echo "the file dialog did not take the keyboard"; exit 1; }
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 10 "$work/firmware.hex"
xdotool key Return
dialog_closed() { ! xdotool search --onlyvisible --name 'Select a firmware hex file' > /dev/null 2>&1; }
click_lit $(( dialog_x + 543 )) $(( dialog_y + 475 )) || { echo "Open did not take the file"; exit 1; }
wait_for 30 dialog_closed || { echo "the file dialog did not close"; exit 1; }

# Program (48, 181, 63 x 24)
writing() { [ "$(cat "$work/slave.writes" 2> /dev/null || echo 0)" -gt 0 ]; }
click_at 48 181 63 24 writing || { echo "the run did not start"; exit 1; }

# The image goes out in blocks of 256 bytes.
blocks=$(( size / 256 ))
wait_for 60 bash -c "[ \"\$(cat '$work/slave.writes' 2> /dev/null)\" = '$blocks' ]" \
    || { echo "the flasher wrote $(cat "$work/slave.writes") of $blocks blocks"; exit 1; }

# Quit (488, 248, 63 x 24) is enabled again once the run has ended.
program_gone() { ! kill -0 "$flasher_pid" 2> /dev/null; }
click_at 488 248 63 24 program_gone || { echo "the flasher did not quit"; exit 1; }
flasher_pid=""

kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=""

cat "$work/simulator.log"
if cmp "$work/image.bin" "$work/flash.bin"; then
    echo "the simulator's flash holds the image"
else
    echo "the simulator's flash differs from the image"
    exit 1
fi
