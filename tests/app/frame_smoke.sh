#!/usr/bin/env bash
# frame_smoke.sh PROGRAM_PATH PROGRAM_NAME
# Starts the program, finds its window by its exact title, checks its size and
# position, closes it with the title bar's close button and checks the exit status.
# First, named a display that does not answer, the program must say so and end
# with status 1.
set -euo pipefail

program="$1"
name="$2"

source "$(dirname "$0")/../support/gui_test_lib.sh"

program_window "$name" || exit 2
: "${DISPLAY:?the test needs an X server}"

# A display that does not answer: the program tries again for about a second,
# then says so and ends with status 1.
absent=""
for number in $(seq 4000 4050); do
    if [ ! -e "/tmp/.X11-unix/X$number" ] && ! xdpyinfo -display ":$number" > /dev/null 2>&1; then
        absent=":$number"
        break
    fi
done
if [ -n "$absent" ]; then
    status=0
    said="$(DISPLAY="$absent" timeout 60 "$program" 2>&1 > /dev/null)" || status=$?
    [ "$status" -eq 1 ] || fail "with no display, the program ended with status $status: $said"
    [[ "$said" == *"cannot open the X display; a graphical session is needed."* ]] \
        || fail "with no display, the program said: $said"
fi

# JUCE's own title bar and frame around the content.
border=1
title_bar=26

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

window=""
shown() { find_window "^${title}\$" && is_viewable "$window"; }
wait_for 10 shown || fail "no window titled '$title'"

eval "$(xdotool getwindowgeometry --shell "$window")"
expected_w=$((width + 2 * border))
expected_h=$((height + title_bar + 2 * border))
echo "window $WIDTH x $HEIGHT at $X,$Y"
[ "$WIDTH" -eq "$expected_w" ] && [ "$HEIGHT" -eq "$expected_h" ] \
    || fail "window is ${WIDTH}x${HEIGHT}, expected ${expected_w}x${expected_h}"

# Centred on the 1280 x 1024 screen (to within a pixel of rounding).
screen_w=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
screen_h=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2] }')
centre_x=$(( (screen_w - WIDTH) / 2 ))
centre_y=$(( (screen_h - HEIGHT) / 2 ))
dx=$((X - centre_x)); dy=$((Y - centre_y))
[ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] \
    || fail "window at $X,$Y, centred would be $centre_x,$centre_y"

# Once the window is drawn and takes mouse input (await_input leaves the pointer
# on the close button, the rightmost one in the title bar), one click closes it;
# a slow (sanitizer) build may take a while to quit.
wait_for 20 locate_content "$window" "$width" "$height" "$colour" || fail "the window was not drawn"
await_input "$window" || fail "the window took no mouse input"
xdotool click 1
wait_for_exit "$pid" 30 || fail "the program did not quit"
trap - EXIT
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status"
echo "ok: $name"
