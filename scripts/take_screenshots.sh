#!/usr/bin/env bash
# take_screenshots.sh BUILD_DIR [OUTPUT_DIR]
# Takes a screenshot of each program's window under a virtual X server, for the
# README (docs/screenshots by default). Where it can (as root), each program is
# shown one USB serial adapter that leads to a simulated board, so the windows
# look as they do with a board connected.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:?usage: take_screenshots.sh BUILD_DIR [OUTPUT_DIR]}" && pwd)"
output="${2:-$here/../docs/screenshots}"
mkdir -p "$output"
output="$(cd "$output" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    exec "$here/../tests/support/with_xvfb.sh" "$0" "$build_dir" "$output"
fi

source "$here/../tests/support/gui_test_lib.sh"

begin_test tavolin-shots

# shoot PROGRAM_PATH SIMULATOR...
shoot()
{
    local program="$1" title width height colour name
    shift
    name="$(basename "$program")"
    program_window "$name"
    mkdir -p "$work/$name"

    if can_fake_adapters; then
        "$@" "$work/$name/slave" > /dev/null 2>&1 &
        test_pids+=($!)
        wait_for 10 test -s "$work/$name/slave"
        run_with_fake_adapter "$work/$name/ns" ttyUSB0 "$(head -n 1 "$work/$name/slave")" "$program" > /dev/null 2>&1 &
    else
        "$program" > /dev/null 2>&1 &
    fi
    local pid=$!
    test_pids+=("$pid")

    wait_for 20 find_window "^$title\$"
    wait_for 10 locate_content "$window" "$width" "$height" "$colour"
    import -window "$window" "$output/$name.png"
    echo "$output/$name.png"
    kill "$pid" 2> /dev/null || true
}

board() { "$build_dir/tests/remote/remote_board_driver" > "$1"; }
bootloader() { "$build_dir/tests/flasher/bootloader_simulator" "$1" /dev/null 0; }

shoot "$build_dir/initmaker/InitFileMaker" board
shoot "$build_dir/remote/SerialControl" board
shoot "$build_dir/flasher/FirmwareFlasher" bootloader
