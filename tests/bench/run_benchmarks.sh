#!/usr/bin/env bash
# run_benchmarks.sh BUILD_DIR
# Prints the suite's performance figures:
#   - idle CPU of each program with a port open, over 10 s (goal: under 1 % of one core;
#     the port list is looked at again about once a second meanwhile);
#   - time from start to the mapped window, under Xvfb (goal: under 0.5 s);
#   - reply latency of the control link;
#   - a 64 KB image written and verified through the bootloader simulator paced
#     at 57600 baud, 8E1, by stm32flash -w -v and by FirmwareFlasher's Downloader
#     (times, their ratio, and the flasher's CPU use);
#   - tavolinctl run whole on the same paced simulators: flash against
#     stm32flash, its first byte on the line, info end to end, and four boards
#     flashed at once against one;
#   - the serial streams' round trip through a pseudo-terminal;
#   - the Windows reader under Wine: bytes taken per read call (when the
#     Windows build is there);
#   - the test command's time by step, from the last whole `./tavolin test`
#     (BUILD_DIR.times).
# Needs root for the fake adapters (a private mount namespace); without it the
# idle figures are measured with no port open.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:?usage: run_benchmarks.sh BUILD_DIR}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    exec "$here/../support/with_xvfb.sh" "$0" "$@"
fi

source "$here/../support/gui_test_lib.sh"

begin_test tavolin-bench

declare -A path window_title
path[InitFileMaker]="$build_dir/initmaker/InitFileMaker"
path[SerialControl]="$build_dir/remote/SerialControl"
path[FirmwareFlasher]="$build_dir/flasher/FirmwareFlasher"
programs=(InitFileMaker SerialControl FirmwareFlasher)
for program in "${programs[@]}"; do
    program_window "$program"
    window_title[$program]="^$title\$"
done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# CPU seconds (user + system) a process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

#==============================================================================
echo "--- start to mapped window (10 starts each, no port; median and worst)"
for program in "${programs[@]}"; do
    times=()
    for _ in $(seq 1 10); do
        started=$(now_ms)
        "${path[$program]}" > /dev/null 2>&1 &
        pid=$!
        until xdotool search --onlyvisible --name "${window_title[$program]}" > /dev/null 2>&1; do
            kill -0 "$pid" 2> /dev/null || { echo "$program ended early"; exit 1; }
            [ $(( $(now_ms) - started )) -lt 20000 ] || { echo "$program: no window"; exit 1; }
            sleep 0.005
        done
        times+=($(( $(now_ms) - started )))
        kill "$pid"; wait "$pid" 2> /dev/null || true
    done
    sorted=($(printf '%s\n' "${times[@]}" | sort -n))
    printf '%-16s median %4d ms   worst %4d ms\n' "$program" "${sorted[5]}" "${sorted[9]}"
done

#==============================================================================
echo "--- idle CPU with a port open, over 10 s"
hz=$(getconf CLK_TCK)
for program in "${programs[@]}"; do
    mkdir -p "$work/$program"
    if [ "$program" = FirmwareFlasher ]; then
        "$build_dir/tests/flasher/bootloader_simulator" "$work/$program/slave" "$work/$program/flash.bin" 16 > /dev/null 2>&1 &
        test_pids+=($!)
        wait_for 10 test -s "$work/$program/slave"
        slave="$(cat "$work/$program/slave")"
    else
        "$build_dir/tests/remote/remote_board_driver" > "$work/$program/frames.txt" &
        test_pids+=($!)
        wait_for 10 test -s "$work/$program/frames.txt"
        slave="$(head -n 1 "$work/$program/frames.txt")"
    fi

    # The port used last is kept in the home folder: one of the run's own.
    mkdir -p "$work/$program/home"
    port="open"
    if can_fake_adapters; then
        HOME="$work/$program/home" run_with_fake_adapter "$work/$program/ns" ttyUSB77 "$slave" "${path[$program]}" > /dev/null 2>&1 &
    else
        port="none (no fake adapter without root)"
        HOME="$work/$program/home" "${path[$program]}" > /dev/null 2>&1 &
    fi
    pid=$!
    test_pids+=("$pid")
    wait_for 20 find_window "${window_title[$program]}" || { echo "$program: no window"; exit 1; }
    if [ "$port" = "open" ] && ! ls -l "/proc/$pid/fd" 2> /dev/null | grep -q "/dev/ttyUSB77"; then
        port="not open"
    fi

    before=$(cpu_ticks "$pid")
    started=$(now_ms)
    sleep 10
    after=$(cpu_ticks "$pid")
    elapsed=$(( $(now_ms) - started ))
    awk -v t=$((after - before)) -v hz="$hz" -v ms="$elapsed" -v p="$program" -v port="$port" \
        'BEGIN { printf "%-16s %5.2f %% of one core (port %s)\n", p, 100 * (t / hz) / (ms / 1000), port }'
    kill "$pid" 2> /dev/null || true
done

#==============================================================================
echo "--- control link reply latency"
"$build_dir/tests/control/bench_reply_latency"

echo "--- writing and verifying a 64 KB image at 57600 baud, 8E1: stm32flash and this flasher"
"$build_dir/tests/flasher/bench_flash"

echo "--- tavolinctl: flashing against stm32flash, first byte, info, four boards at once"
mkdir -p "$work/tavolinctl-home"
HOME="$work/tavolinctl-home" "$build_dir/tests/cli/bench_tavolinctl"

echo "--- serial streams: a byte written and its echo read back, through a pseudo-terminal"
"$build_dir/tests/serial/bench_serial_round_trip"

echo "--- the Windows reader under Wine: bytes per read call"
windows_bench="${TAVOLIN_WINDOWS_BENCH:-}"
if [ -n "$windows_bench" ] && [ -x "$windows_bench" ]; then
    "$here/../windows/run_reader_bench.sh" "$windows_bench"
else
    echo "not measured: no Windows build (./tavolin build windows, then ./tavolin bench)"
fi

echo "--- the test command's time by step (the last whole ./tavolin test)"
if [ -s "$build_dir.times" ]; then
    # Steps after the plain build overlap: the builds run in the background
    # beside the tests of the builds before them.
    awk -F'|' '{ printf "%-16s %5d s (%d min %2d s)   processor %5s s\n", $1, $2, $2 / 60, $2 % 60, $3 }' "$build_dir.times"
else
    echo "no whole test run yet ($build_dir.times)"
fi
