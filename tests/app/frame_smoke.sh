#!/usr/bin/env bash
# frame_smoke.sh PROGRAM_PATH PROGRAM_NAME
# Starts the program, finds its window by its exact title, checks its size and
# position, closes it with the title bar's close button and checks the exit status.
set -euo pipefail

program="$1"
name="$2"

source "$(dirname "$0")/../support/gui_test_lib.sh"

case "$name" in
    InitFileMaker)   title="Orvelle    Tavolin Init File Maker v1.01"; width=800; height=620; colour="#2E4DAB" ;;
    SerialControl)   title="Orvelle   Tavolin Serial Control v0.20";   width=800; height=620; colour="#2A4DBA" ;;
    FirmwareFlasher) title="Orvelle   Tavolin Firmware Flasher v1.00"; width=600; height=320; colour="#2A4DBA" ;;
    *) echo "unknown program $name"; exit 2 ;;
esac

: "${DISPLAY:?the test needs an X server}"

# JUCE's own title bar and frame around the content.
border=1
title_bar=26

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window=""
for _ in $(seq 1 200); do
    window="$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q "IsViewable" && break
    window=""
    sleep 0.05
done
[ -n "$window" ] || { echo "FAIL: no window titled '$title'"; exit 1; }

eval "$(xdotool getwindowgeometry --shell "$window")"
expected_w=$((width + 2 * border))
expected_h=$((height + title_bar + 2 * border))
echo "window $WIDTH x $HEIGHT at $X,$Y"
[ "$WIDTH" -eq "$expected_w" ] && [ "$HEIGHT" -eq "$expected_h" ] \
    || { echo "FAIL: window is ${WIDTH}x${HEIGHT}, expected ${expected_w}x${expected_h}"; exit 1; }

# Centred on the 1280 x 1024 screen (to within a pixel of rounding).
screen_w=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
screen_h=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2] }')
centre_x=$(( (screen_w - WIDTH) / 2 ))
centre_y=$(( (screen_h - HEIGHT) / 2 ))
dx=$((X - centre_x)); dy=$((Y - centre_y))
[ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] \
    || { echo "FAIL: window at $X,$Y, centred would be $centre_x,$centre_y"; exit 1; }

# Once the window is drawn and takes mouse input (await_input leaves the pointer
# on the close button, the rightmost one in the title bar), one click closes it;
# a slow (sanitizer) build may take a while to quit.
wait_for 20 locate_content "$window" "$width" "$height" "$colour" || { echo "FAIL: the window was not drawn"; exit 1; }
await_input "$window" || { echo "FAIL: the window took no mouse input"; exit 1; }
xdotool click 1
status=""
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2> /dev/null; then
        set +e; wait "$pid"; status=$?; set -e
        break
    fi
    sleep 0.05
done
trap - EXIT

[ -n "$status" ] || { kill "$pid"; echo "FAIL: the program did not quit"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
echo "ok: $name"
