#!/usr/bin/env bash
# Runs the built SerialControl against the board simulator and clicks its window
# with the real mouse and keyboard (xdotool), then checks the frames the board
# received: each click and key must send what it means. The replies must show:
# after Get Info the version, voices and tracks, after Update the voices
# playing. The control that has the keyboard focus is outlined.
#
# The program lists the machine's serial ports itself, so it is shown one USB
# serial adapter, ttyUSB140, that leads to the simulator's pseudo-terminal, in a
# private mount namespace (run_with_fake_adapter). Needs root and an X display;
# skips otherwise.
#
# Usage: SerialControlClicks.sh <SerialControl> <remote_board_driver>
set -euo pipefail

source "$(dirname "$0")/../support/gui_test_lib.sh"

program="$1"
driver="$2"

skip_unless xdotool xclip display fake-adapters
begin_test serialcontrol-clicks
failure_logs=("frames the board received" "$work/frames.txt" "program output" "$work/program.log")

has_lines() { [ "$(wc -l < "$work/frames.txt")" -ge "$1" ]; }

#==============================================================================
# The board, and the window with the board's line as its one adapter.
start_simulator board_pid slave "$work/frames.txt" "$work/frames.txt" "$driver"
start_program program_pid window SerialControl "$work/program.log" \
    run_with_fake_adapter "$work/namespace" ttyUSB140 "$slave" "$program"

# The pixel above the content's first one is the title bar's.
[ "$(pixel "$origin_x" $((origin_y - 1)))" != "#2A4DBA" ] || fail "the content origin is not the top edge"
await_input "$window" || fail "the window took no mouse input"

expected=()
sent=0

# Clicks a control and waits for the frames the click must send.
expect_click()
{
    local bounds="$1"
    shift
    for frame in "$@"; do
        expected+=("$frame")
    done
    sent=$(( sent + $# ))
    click_at $bounds has_lines $(( sent + 1 )) || fail "no frame after the click at $bounds (wanted: $*)"
}

#==============================================================================
# The window was shown after the port was opened, so the clicks reach the board.
expect_click "616 432 72 24" "F0 AA 05 04 55"                       # Stop All

# The keyboard: Space presses the focused button (Stop All, focused by its click)...
expected+=("F0 AA 05 04 55")
sent=$(( sent + 1 ))
xdotool key --clearmodifiers space
wait_for 10 has_lines $(( sent + 1 )) || fail "Space on the focused Stop All sent nothing"

# ...and Tab moves the focus on to the gain knob (8 496 159 81), which is then
# outlined: a yellow line two pixels outside its top edge.
outline_over_knob() { [ "$(pixel $(( origin_x + 80 )) $(( origin_y + 494 )))" = "#FFD400" ]; }
outline_over_knob && fail "the knob was outlined before it had the focus"
xdotool key --clearmodifiers Tab
wait_for 10 outline_over_knob || fail "no focus outline around the knob after Tab"
expect_click "265 240 72 24" "F0 AA 08 03 00 01 00 55"              # row 1 Play Solo, track 1
expect_click "353 289 72 24" "F0 AA 08 03 01 02 00 55"              # row 2 Play Poly, track 2
expect_click "182 288 64 24" "F0 AA 08 03 05 02 00 55"              # row 2 Loop on
expect_click "182 288 64 24" "F0 AA 08 03 06 02 00 55"              # row 2 Loop off
expect_click "529 386 72 24" "F0 AA 08 03 03 04 00 55"              # row 4 Resume, track 4

# Row 3's number typed anew: only three digits are taken, 7 2 9.
click_at 91 338 55 24
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 "7x29 5"
expect_click "441 338 72 24" "F0 AA 08 03 02 D9 02 55"              # row 3 Pause, track 729
expect_click "617 338 72 24" "F0 AA 08 03 04 D9 02 55"              # row 3 Stop, track 729

# The gain typed into the knob's value box (right of the knob).
click_at 117 526 50 20
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 20 -- "-12"
xdotool key Return
sent=$(( sent + 1 ))
expected+=("F0 AA 07 05 F4 FF 55")
wait_for 10 has_lines $(( sent + 1 )) || fail "no gain frame after typing -12"

# What the user sees: after Get Info the board's version, voices and tracks,
# after Update the voices playing, read from the boxes (box_text).
version_before="$(content_sum 184 56 176 24)"
voices_before="$(content_sum 320 96 41 24)"
tracks_before="$(content_sum 320 136 41 24)"
playing_before="$(content_sum 375 532 33 24)"
expect_click "48 136 63 24" "F0 AA 05 01 55" "F0 AA 05 02 55"       # Get Info
expect_box_text 184 56 176 24 "v9.87" "$version_before"
expect_box_text 320 96 41 24 "14" "$voices_before"
expect_box_text 320 136 41 24 "528" "$tracks_before"
expect_click "286 532 63 24" "F0 AA 05 07 55"                       # Update
expect_box_text 375 532 33 24 "3" "$playing_before"

# A drag upwards on the knob turns it up step by step, never beyond 10.
knob_x=$(( origin_x + 8 + 40 )) knob_y=$(( origin_y + 496 + 40 ))
xdotool mousemove --sync "$knob_x" "$knob_y" mousedown 1
for step in $(seq 1 40); do
    xdotool mousemove --sync "$knob_x" $(( knob_y - step * 5 ))
done
xdotool mouseup 1
wait_for 10 has_lines $(( sent + 2 )) || fail "no gain frames from dragging the knob"

# Quit ends the program.
program_gone() { ! kill -0 "$program_pid" 2> /dev/null; }
click_at 712 544 63 24 program_gone || fail "Quit did not end the program"
wait_for_exit "$program_pid" 5 || fail "the program did not end"
[ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"

#==============================================================================
mapfile -t received < <(tail -n +2 "$work/frames.txt")

for i in "${!expected[@]}"; do
    [ "${received[$i]:-}" = "${expected[$i]}" ] \
        || fail "frame $((i + 1)) was '${received[$i]:-none}', expected '${expected[$i]}'"
done

# The drag's frames: rising gains, one per whole value, ending at most at 10.
previous=-12
for frame in "${received[@]:${#expected[@]}}"; do
    [[ "$frame" =~ ^F0\ AA\ 07\ 05\ ([0-9A-F]{2})\ ([0-9A-F]{2})\ 55$ ]] || fail "unexpected frame '$frame' after the drag"
    gain=$(( 16#${BASH_REMATCH[2]}${BASH_REMATCH[1]} ))
    (( gain >= 32768 )) && gain=$(( gain - 65536 ))
    (( gain > previous && gain <= 10 )) || fail "gain $gain after $previous in the drag"
    previous=$gain
done

echo "PASS: ${#received[@]} frames, as clicked"
