#!/usr/bin/env bash
# The real FirmwareFlasher, driven with real clicks under the test run's X server:
# Browse, choose the file in the dialog, Program, Quit; the bootloader simulator's
# flash must then hold the image.
#
# The program lists its USB serial adapters itself, so it is shown a fake one,
# ttyUSB97, in a private mount namespace (run_with_fake_adapter). Without root
# for that, it is skipped.
#
#   flasher_end_to_end.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/../support/gui_test_lib.sh"

build_dir="$(cd "${1:?usage: flasher_end_to_end.sh BUILD_DIR}" && pwd)"
program="$build_dir/flasher/FirmwareFlasher"
simulator="$build_dir/tests/flasher/bootloader_simulator"

skip_unless xdotool unshare od awk cmp display fake-adapters
begin_test flasher-e2e
failure_logs=("program output" "$work/flasher.log" "simulator output" "$work/simulator.log")

# An 8 KB image.
size=8192
write_hex_image "$size"

"$simulator" "$work/slave" "$work/flash.bin" "$size" > "$work/simulator.log" 2>&1 &
sim_pid=$!
test_pids+=("$sim_pid")
wait_for 10 test -s "$work/slave" || fail "the simulator did not start"

cd "$work"
run_with_fake_adapter "$work/namespace" ttyUSB97 "$(cat "$work/slave")" "$program" > "$work/flasher.log" 2>&1 &
flasher_pid=$!
test_pids+=("$flasher_pid")

wait_for 20 find_window "Tavolin Firmware Flasher" || fail "no flasher window"
main_window="$window"
wait_for 10 locate_content "$main_window" 600 320 "#2A4DBA" || fail "the window was not drawn"
await_input "$main_window" || fail "the window took no mouse input"

# Quit (488, 248, 63 x 24) is disabled while a run goes on: its face tells when
# the run has ended.
quit_enabled_face="$(control_face 488 248)"
quit_enabled() { [ "$(control_face 488 248)" = "$quit_enabled_face" ]; }

# Browse (48, 142, 63 x 24)
click_at 48 142 63 24 find_window "Select a firmware hex file" || fail "no file dialog"
choose_file_in_dialog "Select a firmware hex file" "$work/firmware.hex" || fail "the file was not chosen"

# Program (48, 181, 63 x 24)
writing() { [ "$(cat "$work/slave.writes" 2> /dev/null || echo 0)" -gt 0 ]; }
click_at 48 181 63 24 writing || fail "the run did not start"

# The image goes out in blocks of 256 bytes.
blocks=$(( size / 256 ))
wait_for 60 bash -c "[ \"\$(cat '$work/slave.writes' 2> /dev/null)\" = '$blocks' ]" \
    || fail "the flasher wrote $(cat "$work/slave.writes") of $blocks blocks"

# Written and read back: Quit is enabled again once the run has ended.
wait_for 60 quit_enabled || fail "Quit was not enabled again after the run"
program_gone() { ! kill -0 "$flasher_pid" 2> /dev/null; }
click_at 488 248 63 24 program_gone || fail "the flasher did not quit"

kill -TERM "$sim_pid"
wait "$sim_pid" || true

cat "$work/simulator.log"
cmp "$work/image.bin" "$work/flash.bin" || fail "the simulator's flash differs from the image"
echo "the simulator's flash holds the image"
