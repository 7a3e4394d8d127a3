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
    local program="$1" name sim_pid slave pid window
    shift
    name="$(basename "$program")"
    mkdir -p "$work/$name"

    if can_fake_adapters; then
        start_simulator sim_pid slave /dev/null "$work/$name/slave" "$@" "$work/$name/slave"
        start_program pid window "$name" /dev/null run_with_fake_adapter "$work/$name/ns" ttyUSB0 "$slave" "$program"
    else
        start_program pid window "$name" /dev/null "$program"
    fi

    import -window "$window" "$output/$name.png"
    echo "$output/$name.png"
    kill "$pid" 2> /dev/null || true
}

# Each becomes its simulator, so that the process started is the one ended.
board() { exec "$build_dir/tests/remote/remote_board_driver" > "$1"; }
bootloader() { exec "$build_dir/tests/flasher/bootloader_simulator" "$1" /dev/null 0; }

shoot "$build_dir/initmaker/InitFileMaker" board
shoot "$build_dir/remote/SerialControl" board
shoot "$build_dir/flasher/FirmwareFlasher" bootloader
