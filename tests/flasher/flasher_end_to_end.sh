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

start_simulator sim_pid slave "$work/simulator.log" "$work/slave" "$simulator" "$work/slave" "$work/flash.bin" "$size"

cd "$work"
start_program flasher_pid main_window FirmwareFlasher "$work/flasher.log" \
    run_with_fake_adapter "$work/namespace" ttyUSB97 "$slave" "$program"
await_input "$main_window" || fail "the window took no mouse input"

browse_and_program "$work/firmware.hex" "$work/slave.writes"

# The image goes out in blocks of 256 bytes.
blocks=$(( size / 256 ))
wait_for 60 bash -c "[ \"\$(cat '$work/slave.writes' 2> /dev/null)\" = '$blocks' ]" \
    || fail "the flasher wrote $(cat "$work/slave.writes") of $blocks blocks"

# Written and read back: Quit is enabled again once the run has ended.
wait_for 60 flasher_run_ended || fail "Quit was not enabled again after the run"
program_gone() { ! kill -0 "$flasher_pid" 2> /dev/null; }
click_at 488 248 63 24 program_gone || fail "the flasher did not quit"

kill -TERM "$sim_pid"
wait "$sim_pid" || true

cat "$work/simulator.log"
cmp "$work/image.bin" "$work/flash.bin" || fail "the simulator's flash differs from the image"
echo "the simulator's flash holds the image"
