#!/usr/bin/env bash
# end_to_end.sh PROGRAM_NAME PROGRAM.exe LINUX_BUILD_DIR
# One run of a Windows program under Wine against a simulator of the plain
# (Linux) build, through the Wine COM port COM1 that leads to the simulator's
# pseudo-terminal; clicks with the real mouse (xdotool), one click per control:
#   SerialControl:   Get Info shows the board's version, voices and tracks,
#                    Update its playing voices, and a track button sends its frame;
#   InitFileMaker:   trigger 1 added, Test sends its trigger settings frame,
#                    and Quit asks about the unsaved line (Discard);
#   FirmwareFlasher: an image chosen and programmed, the simulator's flash compared.
# Each ends with its Quit button and exit status 0. Skips (77) without the simulators.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

name="$1"
program="$2"
linux_build="${3:-}"

: "${DISPLAY:?the test needs an X server}"
skip_unless wine xclip
program_window "$name" || exit 2

case "$name" in
    SerialControl|InitFileMaker) simulator="$linux_build/tests/remote/remote_board_driver" ;;
    FirmwareFlasher)             simulator="$linux_build/tests/flasher/bootloader_simulator" ;;
esac

if [ -z "$linux_build" ] || [ ! -x "$simulator" ]; then
    echo "SKIP: the plain build's simulator is missing ($simulator)"
    exit 77
fi

wine_begin

begin_test wine-e2e
sim_pid=""
port_mapped=""
failure_logs=("simulator output" "$work/simulator.log" "program output" "$work/program.log")

test_cleanup()
{
    wine_stop
    if [ -n "$port_mapped" ]; then wine_unmap_port COM1; fi
}

# Before the logs: where the COM port leads, and the simulator stopped, so
# that it writes out what it has seen.
show_failure()
{
    echo "--- COM1 leads to $(readlink "$WINEPREFIX/dosdevices/com1" || echo nothing) (the simulator's line: ${slave:-none})"
    if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2> /dev/null && wait "$sim_pid" 2> /dev/null || true; fi
}

lines_in() { [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ]; }

#==============================================================================
# The simulator, and COM1 leading to it.
if [ "$name" = "FirmwareFlasher" ]; then
    # An 8 KB image.
    size=8192
    write_hex_image "$size"
    # Its erase waits for SIGUSR1, so that the run is seen under way.
    "${ahead[@]}" "$simulator" "$work/slave" "$work/flash.bin" "$size" held-erase > "$work/simulator.log" 2>&1 &
    sim_pid=$!
    test_pids+=("$sim_pid")
    wait_for 10 test -s "$work/slave" || fail "the simulator did not start"
    slave="$(cat "$work/slave")"
else
    "${ahead[@]}" "$simulator" > "$work/frames.txt" 2> "$work/simulator.log" &
    sim_pid=$!
    test_pids+=("$sim_pid")
    wait_for 10 lines_in "$work/frames.txt" 1 || fail "the board simulator did not start"
    slave="$(head -n 1 "$work/frames.txt")"
fi

wine_map_port COM1 "$slave" || fail "COM1 was not linked to the simulator's line"
port_mapped=yes

#==============================================================================
# The window, shown and drawn, with the keyboard focus.
(cd "$work" && exec "${ahead[@]}" wine "$program") > "$work/program.log" 2>&1 &
program_pid=$!
test_pids+=("$program_pid")

window=""
wait_for 60 find_window "^${title}\$" || fail "no window titled '$title'"
wait_for 10 locate_content "$window" "$width" "$height" "$colour" \
    || fail "no window background at the content origin"
focus_window "$window" || fail "the window did not take the keyboard focus"

# expect_frames COUNT: waits until the board has received COUNT frames in all.
expect_frames()
{
    wait_for 20 lines_in "$work/frames.txt" $(( $1 + 1 )) || fail "the board received $(( $(wc -l < "$work/frames.txt") - 1 )) frames, expected $1"
}

# quit X Y W H: the Quit button ends the program with exit status 0.
quit()
{
    click_at "$@"
    wait_for_exit "$program_pid" 30 || fail "Quit did not end the program"
    [ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
}

case "$name" in
    SerialControl)
        # What the user sees after Get Info: the version, the voices and the
        # tracks that the board answered, read from the boxes (box_text).
        version_before="$(content_sum 184 56 176 24)"
        voices_before="$(content_sum 320 96 41 24)"
        tracks_before="$(content_sum 320 136 41 24)"
        playing_before="$(content_sum 375 532 33 24)"
        click_at 48 136 63 24                       # Get Info
        expect_frames 2
        expect_box_text 184 56 176 24 "v9.87" "$version_before"
        expect_box_text 320 96 41 24 "14" "$voices_before"
        expect_box_text 320 136 41 24 "528" "$tracks_before"
        # After Update, the voices playing.
        click_at 286 532 63 24                      # Update
        expect_frames 3
        expect_box_text 375 532 33 24 "3" "$playing_before"
        click_at 265 240 72 24                      # row 1 Play Solo, track 1
        expect_frames 4
        quit 712 544 63 24
        mapfile -t received < <(tail -n +2 "$work/frames.txt")
        [ "${received[*]}" = "F0 AA 05 01 55 F0 AA 05 02 55 F0 AA 05 07 55 F0 AA 08 03 00 01 00 55" ] \
            || fail "frames received: ${received[*]}"
        ;;
    InitFileMaker)
        click_at 356 206 63 24                      # Add trigger 1
        click_at 676 206 63 24                      # Test
        expect_frames 1
        main_window="$window"
        click_at 32 515 63 24 find_window "^Save changes to Untitled\\?\$" || fail "Quit did not ask about the unsaved line"
        question="$window"
        window="$main_window"
        press_middle_button "$question" || fail "Discard was not taken"    # Discard
        wait_for_exit "$program_pid" 30 || fail "the program did not end after Discard"
        [ "$exit_status" -eq 0 ] || fail "the program ended with status $exit_status"
        frame="$(tail -n +2 "$work/frames.txt")"
        [[ "$frame" =~ ^F0\ AA\ 11\ 06(\ [0-9A-F]{2}){12}\ 55$ ]] || fail "frame received: $frame"
        ;;
    FirmwareFlasher)
        # Program (48, 181, 63 x 24) is disabled until a file has been chosen;
        # Quit (488, 248, 63 x 24) is disabled while a run goes on.
        [ "$(control_face 48 181)" != "$(control_face 488 248)" ] || fail "Program does not look disabled at start"
        browse_and_program "Z:${work//\//\\}\\firmware.hex" "$work/slave.erasing" choose_file_in_wine_dialog
        ! flasher_run_ended || fail "Quit does not look disabled during the run"
        kill -USR1 "$sim_pid"
        # The image goes out in blocks of 256 bytes, and is read back; Quit is
        # enabled again once the run has ended.
        wait_for 120 flasher_run_ended || fail "Quit was not enabled again after the run"
        blocks=$(( size / 256 ))
        [ "$(cat "$work/slave.writes" 2> /dev/null)" = "$blocks" ] \
            || fail "the flasher wrote $(cat "$work/slave.writes" 2> /dev/null) of $blocks blocks"
        quit 488 248 63 24
        kill -TERM "$sim_pid"
        wait "$sim_pid" || true
        sim_pid=""
        cmp "$work/image.bin" "$work/flash.bin" || fail "the simulator's flash differs from the image"
        ;;
esac

echo "PASS: $name under Wine"
