# Shell functions for the scripts that drive the real programs under an X
# server with xdotool. Source it; the caller sets "set -euo pipefail".

gui_test_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# A command that fails outside a condition ends the script (set -e): say which.
set -E
trap 'echo "FAIL: \"$BASH_COMMAND\" failed with status $? (line $LINENO of ${BASH_SOURCE[0]})" >&2' ERR

# wait_for SECONDS COMMAND [ARGS...]
# Runs the command every twentieth of a second until it succeeds; fails once the
# given number of seconds has passed (however long each try takes).
wait_for()
{
    local deadline=$(( SECONDS + $1 + 1 ))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# find_window TITLE_PATTERN: sets "window" to the first visible window whose
# title matches.
find_window()
{
    window="$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -n 1)"
    [ -n "$window" ]
}

# pixel X Y: the colour of one screen pixel, as #RRGGBB.
pixel()
{
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}'
}

# locate_content WINDOW WIDTH HEIGHT COLOUR
# Sets origin_x and origin_y to the screen position of the window's content:
# JUCE's own frame puts a border all round and its title bar above the content.
# Succeeds once the content's first pixel shows the window's background colour,
# so it can be retried until the window has been placed and drawn.
locate_content()
{
    local X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    local border=$(( (WIDTH - $2) / 2 ))
    origin_x=$(( X + border ))
    origin_y=$(( Y + HEIGHT - $3 - border ))
    [ "$(pixel "$origin_x" "$origin_y")" = "$4" ]
}

# control_face X Y: the colour of a control's face, a few pixels inside its
# top left corner (X, Y within the content, after locate_content): it tells an
# enabled control from a disabled one.
control_face() { pixel $(( origin_x + $1 + 6 )) $(( origin_y + $2 + 6 )); }

# move_pointer X Y: moves the pointer to a screen position and waits until the
# server has moved it. A move to where the pointer already is brings no motion
# event, so it is not waited for.
move_pointer()
{
    local X Y SCREEN WINDOW
    eval "$(xdotool getmouselocation --shell)"
    if [ "$X" -ne "$1" ] || [ "$Y" -ne "$2" ]; then
        xdotool mousemove --sync "$1" "$2"
    fi
}

# click_at X Y WIDTH HEIGHT [CONDITION...]: clicks the centre of a control given
# by its bounds within the content (after locate_content), and waits until the
# program has taken the click: until the condition holds, or without one, until
# the control is drawn anew. Until then the pointer must stay, since the program
# asks where the pointer is when it handles the button's release. A button that
# lights up under the pointer is drawn anew before its click has been taken, so
# a click on one needs a condition: an outcome of the click elsewhere.
click_at()
{
    local region="${3}x${4}+$(( origin_x + $1 ))+$(( origin_y + $2 ))" control="$1,$2" before
    before="$(region_sum "$region")"
    move_pointer $(( origin_x + $1 + $3 / 2 )) $(( origin_y + $2 + $4 / 2 ))
    xdotool click 1

    if [ $# -gt 4 ]; then
        shift 4
        wait_for 30 "$@" || { echo "FAIL: a click at the control at $control did not lead to: $*"; return 1; }
    else
        wait_for 30 region_changed "$region" "$before" \
            || { echo "FAIL: the control at $1,$2 was not drawn anew after a click"; return 1; }
    fi
}

# region_sum GEOMETRY: a checksum of the pixels of a screen region (WxH+X+Y).
region_sum() { import -window root -crop "$1" -depth 8 rgb:- | md5sum; }

# region_changed GEOMETRY SUM: the region no longer has that checksum.
region_changed() { [ "$(region_sum "$1")" != "$2" ]; }

# await_lit SCREEN_X SCREEN_Y: moves the pointer onto a button and returns once
# the button has been seen to light up under it and go dark again when it
# leaves: a first paint of a window can change the button's pixels once, but
# only a window that takes input follows the pointer both ways. Leaves the
# pointer on the button, lit.
await_lit()
{
    local region="24x12+$(( $1 - 12 ))+$(( $2 - 6 ))" away=$(( $2 + 40 )) dark lit
    for _ in $(seq 1 10); do
        move_pointer "$1" "$away"
        dark="$(region_sum "$region")"
        move_pointer "$1" "$2"
        wait_for 3 region_changed "$region" "$dark" || continue
        lit="$(region_sum "$region")"
        move_pointer "$1" "$away"
        wait_for 3 region_changed "$region" "$lit" || continue
        dark="$(region_sum "$region")"
        move_pointer "$1" "$2"
        wait_for 3 region_changed "$region" "$dark" && return 0
    done
    return 1
}

# click_lit SCREEN_X SCREEN_Y: clicks a button of a window that has only just
# appeared, once it takes input (await_lit). The pointer stays on the button.
click_lit()
{
    await_lit "$1" "$2" && xdotool click 1
}

# await_input WINDOW: waits until a main window that has only just been shown
# takes mouse input (a click may be dropped before): its title bar's close
# button follows the pointer (await_lit). Leaves the pointer on the close button.
await_input()
{
    local X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    await_lit $(( X + WIDTH - 16 )) $(( Y + 13 ))
}

# box_text X Y WIDTH HEIGHT: prints the text that a text box shows (its bounds
# within the content, after locate_content), read as a user would copy it: four
# clicks in a row select all of it (a double click, on the way, selects only
# the last word), and the box's own menu (a right click) copies it to the
# clipboard. The mouse alone, since under Wine a key pressed now and then never
# reaches the window; each step waits until the window has shown the one
# before: the first letter selected, the menu drawn, the clipboard filled.
# Call it once the box shows a text.
box_text()
{
    local pointer_x=$(( origin_x + $1 + $3 / 2 )) pointer_y=$(( origin_y + $2 + $4 / 2 ))
    local first_letter="8x16+$(( origin_x + $1 + 2 ))+$(( origin_y + $2 + 4 ))" unselected
    local marker="(nothing copied from the box at $1,$2)"

    printf '%s' "$marker" | xclip -selection clipboard > /dev/null 2>&1
    unselected="$(region_sum "$first_letter")"
    move_pointer "$pointer_x" "$pointer_y"
    xdotool click --repeat 4 --delay 60 1
    wait_for 20 region_changed "$first_letter" "$unselected" \
        || { echo "FAIL: the box at $1,$2 took no selection" >&2; return 1; }

    # The menu opens at the pointer, downwards, or upwards where the room below
    # is short. Its items (Cut, Copy, Paste, Delete, Select All) are 22 pixels
    # high, with a separator of 10 and a border of 2: Copy's middle lies 35
    # pixels below its top, and the whole menu is 124 pixels high.
    local below_y=$(( pointer_y + 35 )) above_y=$(( pointer_y - 124 + 35 )) copy_y=""
    local below_item="24x10+$(( pointer_x + 8 ))+$(( below_y - 5 ))" above_item="24x10+$(( pointer_x + 8 ))+$(( above_y - 5 ))"
    local below_before above_before
    below_before="$(region_sum "$below_item")"
    above_before="$(region_sum "$above_item")"
    xdotool click 3
    menu_shown()
    {
        if region_changed "$below_item" "$below_before"; then copy_y=$below_y; return 0; fi
        if region_changed "$above_item" "$above_before"; then copy_y=$above_y; return 0; fi
        return 1
    }
    wait_for 20 menu_shown || { echo "FAIL: the menu of the box at $1,$2 did not open" >&2; return 1; }
    click_lit $(( pointer_x + 20 )) "$copy_y" \
        || { echo "FAIL: the Copy item of the box at $1,$2 took no input" >&2; return 1; }

    # A read of the clipboard waits for its owner's answer, which may never come
    # while the owner changes: each read is bounded, and tried again.
    copied_text=""
    copied()
    {
        copied_text="$(timeout 2 xclip -o -selection clipboard 2> /dev/null)" && [ "$copied_text" != "$marker" ]
    }
    wait_for 20 copied || { echo "FAIL: nothing was copied from the box at $1,$2" >&2; return 1; }
    printf '%s\n' "$copied_text"
}

# content_sum X Y WIDTH HEIGHT: the pixel checksum (region_sum) of a control,
# given by its bounds within the content.
content_sum() { region_sum "${3}x${4}+$(( origin_x + $1 ))+$(( origin_y + $2 ))"; }

# expect_box_text X Y WIDTH HEIGHT TEXT BEFORE: waits until the text box (bounds
# within the content) no longer looks as it did (BEFORE, its content_sum taken
# before the action that fills it), then fails unless the text it shows is TEXT.
expect_box_text()
{
    local box="${3}x${4}+$(( origin_x + $1 ))+$(( origin_y + $2 ))" shown
    wait_for 20 region_changed "$box" "$6" || fail "the box at $1,$2 did not change; it should show '$5'"
    shown="$(box_text "$1" "$2" "$3" "$4")" || fail "the text of the box at $1,$2 could not be read"
    [ "$shown" = "$5" ] || fail "the box at $1,$2 shows '$shown', not '$5'"
}

# is_viewable WINDOW: the window is mapped and shown.
is_viewable() { xwininfo -id "$1" 2> /dev/null | grep -q IsViewable; }

# is_gone WINDOW: the window is no longer shown.
is_gone() { ! is_viewable "$1"; }

# focused_is WINDOW: the window has the keyboard focus.
focused_is() { [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ]; }

# focus_window WINDOW: waits until the window is shown, gives it the keyboard
# focus and waits until it has it. The server hands events to the program in
# order, so keys pressed afterwards reach the window after its focus change. A
# focus change that never comes (as with Wine's windows now and then) is given
# up after ten seconds rather than waited for without end.
focus_window()
{
    wait_for 20 is_viewable "$1" || return 1
    timeout 10 xdotool windowfocus --sync "$1" > /dev/null 2>&1 || true
    wait_for 20 focused_is "$1"
}

# can_fake_adapters: true where a private mount namespace can be made (root).
can_fake_adapters()
{
    [ "$(id -u)" -eq 0 ] && unshare -m true 2> /dev/null
}

# run_with_fake_adapter WORK_FOLDER TTY_NAME SLAVE_PATH COMMAND [ARGS...]
# Call it in the background (with &): it becomes the command, so $! is the
# command's process. Runs the command in a private mount
# namespace where the machine seems to have one USB serial adapter, TTY_NAME
# (for example ttyUSB97), whose device /dev/TTY_NAME is the pseudo-terminal
# slave given. Nothing outside the namespace changes; the namespace's own files
# go in WORK_FOLDER, which the caller removes when the command has ended.
run_with_fake_adapter()
{
    exec unshare -m bash "$gui_test_lib_dir/fake_adapter_namespace.sh" "$@"
}

#==============================================================================
# What every script shares: its skip rules, its work folder and background
# processes, its failure report, and waiting for a program to end.

# program_window NAME: sets "title", "width", "height" (of the content) and
# "colour" (the background at the content's origin) of a program's window.
program_window()
{
    case "$1" in
        InitFileMaker)   title="Orvelle    Tavolin Init File Maker v1.01"; width=800; height=620; colour="#2E4DAB" ;;
        SerialControl)   title="Orvelle   Tavolin Serial Control v0.20";   width=800; height=620; colour="#2A4DBA" ;;
        FirmwareFlasher) title="Orvelle   Tavolin Firmware Flasher v1.00"; width=600; height=320; colour="#2A4DBA" ;;
        *) echo "unknown program $1"; return 1 ;;
    esac
}

# run_in FOLDER COMMAND [ARGS...]: becomes the command, run in that folder. Like
# run_with_fake_adapter, for start_program's command.
run_in()
{
    cd "$1" && shift && exec "$@"
}

# start_simulator PID_VAR LINE_VAR OUTPUT LINE_FILE COMMAND [ARGS...]
# Starts a simulator (the board's or the bootloader's) in the background with its
# standard output in OUTPUT, lists it in "test_pids", and waits until it has
# written the path of its line as the first line of LINE_FILE (the board
# simulator's own output, or the file named to the bootloader simulator). Sets
# the caller's variables PID_VAR to its process and LINE_VAR to that path.
start_simulator()
{
    local -n started_pid="$1" started_line="$2"
    local output="$3" line_file="$4"
    shift 4
    "$@" > "$output" &
    started_pid=$!
    test_pids+=("$started_pid")
    wait_for 10 test -s "$line_file" || fail "the simulator ($1) did not start"
    started_line="$(head -n 1 "$line_file")"
}

# start_program PID_VAR WINDOW_VAR NAME LOG COMMAND [ARGS...]
# Starts the program NAME (InitFileMaker, SerialControl or FirmwareFlasher) in
# the background, its output in LOG, and lists it in "test_pids": the command
# runs it, directly or through run_with_fake_adapter or run_in. Waits until its
# window (program_window's title) is shown and drawn, and sets "origin_x" and
# "origin_y" to its content's place on the screen (locate_content, for
# click_at). Sets the caller's variables PID_VAR to the program's process and
# WINDOW_VAR to its window (find_window leaves it in "window" too).
start_program()
{
    local -n started_pid="$1" started_window="$2"
    local name="$3" log="$4" title width height colour
    shift 4
    program_window "$name"
    "$@" > "$log" 2>&1 &
    started_pid=$!
    test_pids+=("$started_pid")
    wait_for 30 window_or_end "$started_pid" "^$title\$" || fail "the window of $name did not appear"
    kill -0 "$started_pid" 2> /dev/null || fail "$name ended before its window appeared"
    started_window="$window"
    xdotool windowraise "$window" 2> /dev/null || true
    origin_x=0
    origin_y=0
    wait_for 10 locate_content "$window" "$width" "$height" "$colour" \
        || fail "no window background at the content origin ($origin_x, $origin_y)"
}

# window_or_end PID TITLE_PATTERN: true once the window is shown (find_window)
# or the process has ended, so that a program that fails to start is not
# waited for.
window_or_end() { find_window "$2" || ! kill -0 "$1" 2> /dev/null; }

# skip_unless REQUIREMENT...: exits with status 77 (counted as skipped) unless
# each holds. "display": an X server answers; "fake-adapters": private mount
# namespaces can be made (root); any other word: that command is installed.
skip_unless()
{
    local need
    for need in "$@"; do
        case "$need" in
            display)       [ -n "${DISPLAY:-}" ] && xdotool getmouselocation > /dev/null 2>&1 ;;
            fake-adapters) can_fake_adapters ;;
            *)             command -v "$need" > /dev/null ;;
        esac || { echo "SKIP: needs $need"; exit 77; }
    done
}

# begin_test NAME: makes the script's work folder, "work". At exit the
# processes listed in "test_pids" are ended, the script's own "test_cleanup"
# runs where it has one, and the folder is removed.
test_pids=()
begin_test()
{
    work="$(mktemp -d "/tmp/$1.XXXXXX")"
    trap end_test EXIT
}

end_test()
{
    local pid
    for pid in "${test_pids[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    wait 2> /dev/null || true
    if declare -F test_cleanup > /dev/null; then test_cleanup || true; fi
    rm -rf "$work"
}

# fail MESSAGE: ends the script with a failure. Shows what the script's own
# "show_failure" prints, where it has one, the titles of the windows shown,
# and the files listed in "failure_logs" as pairs of a title and a path; with
# TAVOLIN_FAILURE_SCREENSHOT set, saves the screen there.
failure_logs=()
fail()
{
    echo "FAIL: $*"
    if declare -F show_failure > /dev/null; then show_failure || true; fi
    echo "--- windows shown: $(xdotool search --onlyvisible --name . 2> /dev/null | while read -r w; do
        printf "'%s' " "$(xdotool getwindowname "$w" 2> /dev/null)"; done || true)"
    if [ -n "${TAVOLIN_FAILURE_SCREENSHOT:-}" ]; then
        import -window root "$TAVOLIN_FAILURE_SCREENSHOT" 2> /dev/null || true
    fi
    local i
    for (( i = 0; i + 1 < ${#failure_logs[@]}; i += 2 )); do
        echo "--- ${failure_logs[i]}:"
        cat "${failure_logs[i + 1]}" 2> /dev/null || echo "(none)"
    done
    exit 1
}

# wait_for_exit PID SECONDS: waits until the script's background process has
# ended, and sets "exit_status" to its status; fails once the time has passed.
wait_for_exit()
{
    local deadline=$(( SECONDS + $2 ))
    while kill -0 "$1" 2> /dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
    exit_status=0
    wait "$1" || exit_status=$?
}

# choose_file_in_dialog TITLE PATH: in a JUCE file dialog that has just been
# opened (its window titled TITLE), types the file's path into the name box and
# presses Open; returns once the dialog has closed. Return is not pressed as
# well: it is Open's shortcut, and a dialog that Return closes can go between
# the press and the release of the click on Open, which leaves the press held
# in the program's window until its next click.
choose_file_in_dialog()
{
    find_window "$1" || return 1
    local dialog="$window" X Y WIDTH HEIGHT SCREEN
    wait_for 10 is_viewable "$dialog" || { echo "the file dialog was not shown"; return 1; }

    # The dialog at its default size: the file name box along its foot, Cancel
    # and Open at the bottom right (Open is enabled only once a file is chosen).
    # Once Cancel follows the pointer, the dialog takes input: the name is typed
    # into the box, which enables Open, and Open is pressed.
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    await_lit $(( X + 450 )) $(( Y + 475 )) || { echo "the file dialog took no input"; return 1; }
    move_pointer $(( X + 309 )) $(( Y + 435 ))
    xdotool click 1
    focus_window "$dialog" || { echo "the file dialog did not take the keyboard"; return 1; }
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 10 "$2"
    click_lit $(( X + 543 )) $(( Y + 475 )) || { echo "Open did not take the file"; return 1; }
    wait_for 30 is_gone "$dialog" || { echo "the file dialog did not close"; return 1; }
}

# press_middle_button WINDOW: in a question that has just been shown with three
# buttons centred along its foot (JUCE's alert window), clicks the middle one
# once it takes input, and returns once the question has gone.
press_middle_button()
{
    local X Y WIDTH HEIGHT SCREEN
    wait_for 10 is_viewable "$1" || { echo "the question was not shown"; return 1; }
    eval "$(xdotool getwindowgeometry --shell "$1")"
    click_lit $(( X + WIDTH / 2 )) $(( Y + HEIGHT * 95 / 100 - 14 )) || { echo "the question took no input"; return 1; }
    wait_for 30 is_gone "$1" || { echo "the question did not close"; return 1; }
}

# browse_and_program HEX_FILE COUNT_FILE [CHOOSER]: in FirmwareFlasher's window
# (after start_program and await_input) chooses the file with Browse (48, 142,
# 63 x 24) and the file dialog, presses Program (48, 181, 63 x 24) once it is
# enabled (it is disabled until a file has been chosen) and returns once the
# count in COUNT_FILE is above 0 (the simulator's writes, or its erase held) in
# COUNT_FILE. CHOOSER (TITLE PATH) fills in the file dialog:
# choose_file_in_dialog unless given (under Wine, choose_file_in_wine_dialog in
# tests/windows/wine_lib.sh). Quit (488, 248, 63 x 24) is disabled while the
# run goes on; flasher_run_ended tells when it is enabled again.
flasher_quit_face=""
browse_and_program()
{
    local choose="${3:-choose_file_in_dialog}" program_disabled_face
    flasher_quit_face="$(control_face 488 248)"
    program_disabled_face="$(control_face 48 181)"
    click_at 48 142 63 24 find_window "Select a firmware hex file" || fail "no file dialog"
    "$choose" "Select a firmware hex file" "$1" || fail "the file was not chosen"
    wait_for 20 face_changed 48 181 "$program_disabled_face" || fail "Program was not enabled after the file was chosen"
    click_at 48 181 63 24 bootloader_has_written "$2" || fail "the run did not start"
}

# face_changed X Y FACE: the control at X, Y no longer shows FACE (control_face).
face_changed() { [ "$(control_face "$1" "$2")" != "$3" ]; }

# bootloader_writes WRITES_FILE: how many writes the bootloader simulator has
# counted so far (0 before it has counted any).
bootloader_writes() { cat "$1" 2> /dev/null || echo 0; }
bootloader_has_written() { [ "$(bootloader_writes "$1")" -gt 0 ]; }

# flasher_run_ended: the run that browse_and_program started has ended, so
# Quit is enabled again.
flasher_run_ended() { [ "$(control_face 488 248)" = "$flasher_quit_face" ]; }

# write_hex_image SIZE: SIZE random bytes in "$work/image.bin", and the same
# bytes as Intel HEX in "$work/firmware.hex": records of 16 bytes from address
# 0, CR LF line ends, and the end-of-file record.
write_hex_image()
{
    head -c "$1" /dev/urandom > "$work/image.bin"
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
}
