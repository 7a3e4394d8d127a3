#!/usr/bin/env bash
# Runs the built SerialControl with no adapter present, then plugs a fake USB
# serial adapter in, pulls it out and plugs it back, from outside the program's
# private mount namespace (only /sys/class/tty and /dev change, as with a real
# adapter; no udev event comes with them). Checks that the program takes the
# adapter up by itself each time it comes (a Stop All click reaches the board),
# lets go of it and reports its loss when it goes, and never needs a restart.
#
# Needs root and an X display; skips otherwise.
#
# Usage: SerialControlPlugging.sh <SerialControl> <remote_board_driver>
set -euo pipefail

source "$(dirname "$0")/../support/gui_test_lib.sh"
source "$(dirname "$0")/../support/fake_adapter_plug.sh"

program="$1"
driver="$2"
tty=ttyUSB150

skip_unless xdotool nsenter display fake-adapters
begin_test serialcontrol-plugging
failure_logs=("program output" "$work/program.log")

# start_board NAME: a board simulator whose frames go to NAME.txt; sets "slave"
# to its line and "board_pid[NAME]" to its process.
declare -A board_pid
start_board()
{
    "$driver" > "$work/$1.txt" &
    board_pid[$1]=$!
    test_pids+=("${board_pid[$1]}")
    wait_for 10 bash -c "[ -s '$work/$1.txt' ]" || fail "the board simulator did not start"
    slave="$(head -n 1 "$work/$1.txt")"
}

# stop_board NAME: the board's side of a pulled-out adapter: its line hangs up.
stop_board()
{
    kill "${board_pid[$1]}"
    wait "${board_pid[$1]}" 2> /dev/null || true
}

# stop_all_reaches NAME: a Stop All click arrives at that board.
stop_all_reaches()
{
    click_at 616 432 72 24 grep -q "^F0 AA 05 04 55\$" "$work/$1.txt"
}

# The settings file with the port used last goes to a home folder of its own.
mkdir -p "$work/home"

#==============================================================================
# Started with no adapter.
mkdir -p "$work/namespace"
HOME="$work/home" run_with_fake_adapter "$work/namespace" "$tty" - "$program" > "$work/program.log" 2>&1 &
program_pid=$!
test_pids+=("$program_pid")

window=""
wait_for 10 find_window "^Orvelle   Tavolin Serial Control v0.20$" || fail "the window did not appear"
xdotool windowraise "$window" 2> /dev/null || true
wait_for 10 locate_content "$window" 800 620 "#2A4DBA" || fail "the window was not drawn"
await_input "$window" || fail "the window took no mouse input"

#==============================================================================
# Plugged in after the start: taken up without a restart, and used.
start_board first
plug_in_adapter "$work/namespace" "$program_pid" "$tty" "$slave"
wait_for 10 holds_device "$program_pid" "$tty" || fail "the adapter plugged in after the start was not opened"
stop_all_reaches first || fail "Stop All did not reach the board on the adapter plugged in"

#==============================================================================
# Pulled out while open: the loss is reported and the port let go.
# An adapter plugged in again gets a device node of its own, as a real one does;
# the second board's line is therefore made while the first one's is still
# there, so that the two never share a pseudo-terminal's number (a port whose
# path leads to the very node it was lost on does not count as plugged in anew).
start_board second
second_slave="$slave"
stop_board first
pull_out_adapter "$work/namespace" "$program_pid" "$tty"
wait_for 10 bash -c "! ls -l /proc/$program_pid/fd 2> /dev/null | grep -q '/dev/$tty\$'" \
    || fail "the pulled-out adapter's port was not closed"
grep -q "SerialPortInputStream::run : device lost: /dev/$tty" "$work/program.log" \
    || fail "the loss of the adapter was not reported"
kill -0 "$program_pid" || fail "the program ended"

#==============================================================================
# Plugged back in: opened again and used, still without a restart.
plug_in_adapter "$work/namespace" "$program_pid" "$tty" "$second_slave"
wait_for 10 holds_device "$program_pid" "$tty" || fail "the adapter plugged back in was not opened"
stop_all_reaches second || fail "Stop All did not reach the board on the adapter plugged back in"

[ -s "$work/home/.config/Tavolin/SerialControl.settings" ] || fail "the port used last was not kept"
echo "PASS: plugged in, pulled out and plugged back in while SerialControl ran"
