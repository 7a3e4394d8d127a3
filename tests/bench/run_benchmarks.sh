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
#     stm32flash, its first byte on the line, info end to end, and eight boards
#     flashed at once against one;
#   - tavolinctl info --all on four boards against info on one (fake adapters
#     in a private mount namespace; goal: at most 1.2 times).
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

echo "--- tavolinctl: flashing against stm32flash, first byte, info, eight boards at once"
mkdir -p "$work/tavolinctl-home"
HOME="$work/tavolinctl-home" "$build_dir/tests/cli/bench_tavolinctl"

#==============================================================================
echo "--- tavolinctl info --all on four boards against info on one (start to end, 5 runs each, median)"
if can_fake_adapters; then
    source "$here/../support/fake_adapter_plug.sh"
    slaves=()
    for i in 0 1 2 3; do
        "$build_dir/tests/remote/remote_board_driver" > "$work/info-board$i.txt" &
        test_pids+=($!)
        wait_for 10 test -s "$work/info-board$i.txt"
        slaves+=("$(head -n 1 "$work/info-board$i.txt")")
    done

    # Four USB adapters in a namespace of their own, held open by a process
    # that only waits; tavolinctl runs in the same namespace.
    run_with_fake_adapter "$work/info-ns" ttyUSB80 "${slaves[0]}" sleep 600 &
    holder=$!
    test_pids+=("$holder")
    wait_for 10 nsenter -t "$holder" -m test -e /dev/ttyUSB80
    for i in 1 2 3; do
        plug_in_adapter "$work/info-ns" "$holder" "ttyUSB8$i" "${slaves[$i]}"
    done
    mkdir -p "$work/info-home"

    # median_ms ARGS...: the median time of five runs of tavolinctl ARGS. Before
    # each, the pseudo-terminals get another speed, or they would refuse the
    # line settings that the last run left (see tests/support/PseudoTerminal.h).
    median_ms()
    {
        local times=() started slave
        for _ in 1 2 3 4 5; do
            for slave in "${slaves[@]}"; do stty -F "$slave" raw 9600; done
            started=$(date +%s%N)
            nsenter -t "$holder" -m env HOME="$work/info-home" "$build_dir/cli/tavolinctl" "$@" > "$work/info-out.txt" 2>&1 \
                || { echo "tavolinctl $* failed: $(cat "$work/info-out.txt")" >&2; }
            times+=($(( ($(date +%s%N) - started) / 1000000 )))
        done
        printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
    }

    one=$(median_ms info --port /dev/ttyUSB80)
    all=$(median_ms info --all)
    answered=$(grep -c "Firmware Version: v9.87" "$work/info-out.txt" || true)
    awk -v one="$one" -v all="$all" -v answered="$answered" 'BEGIN {
        printf "  info on one       %5d ms\n  info --all (four) %5d ms, %d boards answered\n", one, all, answered
        printf "  ratio %.3f (all / one; goal <= 1.2: %s)\n", all / one, (all / one <= 1.2 && answered == 4) ? "meets the goal" : "MISSES THE GOAL"
    }'
    kill "$holder" 2> /dev/null || true
else
    echo "  not measured: fake adapters need root (a private mount namespace)"
fi
