#!/usr/bin/env bash
# with_xvfb.sh COMMAND [ARGS...]
# Runs the command with a virtual X server of its own, so that tests running at
# the same time never click into each other's windows, and with a home folder
# of its own, so that what the programs keep there (the port used last) comes
# from no other run and stays out of the user's own settings.
set -u

# start_server: starts Xvfb on a free display and sets xvfb_pid and display once
# the server answers. Xvfb names its display before it has locked it, and gives
# up if another server still holds the lock (one that is just ending, say), so
# the answer is only trusted while our server is still running.
start_server()
{
    local display_file
    display_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$display_file" > "$server_log" 2>&1 &
    xvfb_pid=$!

    for _ in $(seq 1 200); do
        [ -s "$display_file" ] && break
        kill -0 "$xvfb_pid" 2> /dev/null || break
        sleep 0.05
    done

    display="$(head -n 1 "$display_file")"
    rm -f "$display_file"

    if [ -n "$display" ]; then
        for _ in $(seq 1 100); do
            kill -0 "$xvfb_pid" 2> /dev/null || break
            if xdpyinfo -display ":$display" > /dev/null 2>&1 && kill -0 "$xvfb_pid" 2> /dev/null; then
                return 0
            fi
            sleep 0.05
        done
    fi

    kill "$xvfb_pid" 2> /dev/null
    wait "$xvfb_pid" 2> /dev/null
    return 1
}

server_log="$(mktemp)"
test_home="$(mktemp -d)"
trap 'rm -f "$server_log"; rm -rf "$test_home"' EXIT

started=""
for _ in $(seq 1 5); do
    if start_server; then
        started=yes
        break
    fi
done

if [ -z "$started" ]; then
    echo "with_xvfb.sh: the X server did not start" >&2
    exit 1
fi

DISPLAY=":$display" HOME="$test_home" "$@"
status=$?

# A server that went away under the test explains its failure.
if ! kill -0 "$xvfb_pid" 2> /dev/null; then
    echo "with_xvfb.sh: the X server on :$display ended during the test; its log:" >&2
    cat "$server_log" >&2
    [ "$status" -ne 0 ] || status=1
fi

kill "$xvfb_pid" 2> /dev/null
wait "$xvfb_pid" 2> /dev/null
exit $status
