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

case "$name" in
    InitFileMaker)   title="Orvelle    Tavolin Init File Maker v1.01"; width=800; height=620 ;;
    SerialControl)   title="Orvelle   Tavolin Serial Control v0.20";   width=800; height=620 ;;
    FirmwareFlasher) title="Orvelle   Tavolin Firmware Flasher v1.00"; width=600; height=320 ;;
    *) echo "unknown program $name"; exit 2 ;;
esac

: "${DISPLAY:?the test needs an X server}"
command -v wine > /dev/null || { echo "SKIP: Wine is not installed"; exit 77; }

wine_environment "${TAVOLIN_WINEPREFIX:?the Wine prefix}"
wine_ensure_prefix
wine_stop

work="$(mktemp -d /tmp/wine-start-quit.XXXXXX)"
pid=""
cleanup()
{
    if [ -n "$pid" ]; then kill "$pid" 2> /dev/null || true; fi
    wine_stop
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*"
    echo "--- program output:"
    cat "$work/program.log" || true
    exit 1
}

started=$SECONDS
wine "$program" > "$work/program.log" 2>&1 &
pid=$!

window=""
wait_until 60 find_window "^${title}\$" || fail "no window titled '$title'"
wait_until 20 is_viewable "$window" || fail "the window is not shown"
echo "window shown after $(( SECONDS - started )) s"

# The content has the program's size inside JUCE's own frame.
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -ge "$width" ] && [ "$HEIGHT" -gt "$height" ] \
    || fail "the window is ${WIDTH}x${HEIGHT}, its content ${width}x${height}"

# The close button is the rightmost one in JUCE's title bar.
move_pointer $(( X + WIDTH - 16 )) $(( Y + 13 ))
xdotool click 1

status=""
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2> /dev/null; then
        set +e; wait "$pid"; status=$?; set -e
        break
    fi
    sleep 0.05
done
[ -n "$status" ] || fail "the program did not quit after its close button was clicked"
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
cat "$work/program.log"
echo "ok: $name"
