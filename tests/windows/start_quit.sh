#!/usr/bin/env bash
# start_quit.sh PROGRAM.exe PROGRAM_NAME
# Starts the Windows program under Wine, waits for its window by its exact title,
# closes it with the title bar's close button and checks the exit status (0).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

program="$1"
name="$2"
program_window "$name" || exit 2

: "${DISPLAY:?the test needs an X server}"
skip_unless wine

wine_begin

begin_test wine-start-quit
test_cleanup() { wine_stop; }
failure_logs=("program output" "$work/program.log")
wine_start || fail "Wine's desktop did not start"

started=$SECONDS
wine "$program" > "$work/program.log" 2>&1 &
pid=$!
test_pids+=("$pid")

window=""
wait_for 60 find_window "^${title}\$" || fail "no window titled '$title'"
wait_for 20 is_viewable "$window" || fail "the window is not shown"
echo "window shown after $(( SECONDS - started )) s"

# The content has the program's size inside JUCE's own frame.
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -ge "$width" ] && [ "$HEIGHT" -gt "$height" ] \
    || fail "the window is ${WIDTH}x${HEIGHT}, its content ${width}x${height}"

# The close button is the rightmost one in JUCE's title bar.
move_pointer $(( X + WIDTH - 16 )) $(( Y + 13 ))
xdotool click 1

wait_for_exit "$pid" 30 || fail "the program did not quit after its close button was clicked"
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status"
cat "$work/program.log"
echo "ok: $name"
