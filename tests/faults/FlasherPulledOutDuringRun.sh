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
tty=ttyUSB160

skip_unless xdotool nsenter display fake-adapters
begin_test flasher-pulled
failure_logs=("program output" "$work/flasher.log")

# A 64 KB image, which takes 26 s on the line at the bootloader's speed: the
# adapter is pulled out while it is being written.
size=65536
blocks=$(( size / 256 ))
write_hex_image "$size"

start_simulator sim_pid slave "$work/simulator.log" "$work/slave" "$simulator" "$work/slave" "$work/flash.bin" 16 paced

mkdir -p "$work/home" "$work/namespace"
HOME="$work/home" start_program flasher_pid main_window FirmwareFlasher "$work/flasher.log" \
    run_with_fake_adapter "$work/namespace" "$tty" "$slave" "$program"
wait_for 10 holds_device "$flasher_pid" "$tty" || fail "the adapter was not opened at start"
await_input "$main_window" || fail "the window took no mouse input"

browse_and_program "$work/firmware.hex" "$work/slave.writes"

#==============================================================================
# Pulled out while blocks are being written.
kill -TERM "$sim_pid"
wait "$sim_pid" || true
pull_out_adapter "$work/namespace" "$flasher_pid" "$tty"
written=$(bootloader_writes "$work/slave.writes")

wait_for 2 flasher_run_ended || fail "the run did not end within 2 s of the adapter being pulled out"
program_gone() { ! kill -0 "$flasher_pid" 2> /dev/null; }
click_at 488 248 63 24 program_gone || fail "Quit did not end the program"

[ "$written" -lt "$blocks" ] || fail "the whole image was written before the adapter was pulled out"
grep -q "SerialPortInputStream::run : device lost: /dev/$tty" "$work/flasher.log" \
    || fail "the loss of the adapter was not reported"
echo "PASS: the run ended after $written of $blocks blocks"
