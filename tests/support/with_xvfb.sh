#!/usr/bin/env bash
# with_xvfb.sh COMMAND [ARGS...]
# Runs the command with a virtual X server of its own, so that tests running at
# the same time never click into each other's windows.
set -u

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" > /dev/null 2>&1 &
xvfb_pid=$!

for _ in $(seq 1 200); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2> /dev/null || break
    sleep 0.05
done

display="$(head -n 1 "$display_file")"
rm -f "$display_file"

if [ -z "$display" ]; then
    echo "with_xvfb.sh: the X server did not start" >&2
    kill "$xvfb_pid" 2> /dev/null
    exit 1
fi

DISPLAY=":$display" "$@"
status=$?

kill "$xvfb_pid" 2> /dev/null
wait "$xvfb_pid" 2> /dev/null
exit $status
