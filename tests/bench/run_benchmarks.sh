#!/usr/bin/env bash
# run_benchmarks.sh BUILD_DIR
# Prints the suite's performance figures:
#   - time from start until the X server maps the window, under Xvfb, beside
#     an empty JUCE window's (goal: within 100 ms of it);
#   - idle CPU of each program with a port open, over 10 s, beside an empty JUCE
#     window's, all at once so that the machine's load is the same for each
#     (goal: within 0.2 points of it; the port list is looked at again about
#     once a second meanwhile);
#   - clicks under load: 240 clicks in a row on SerialControl's Stop All with
#     the pointer still, while every core is kept busy, and how long each
#     click's frame takes to reach the board from the button's release (goal:
#     every one within 400 ms);
#   - reply latency of the control link;
#   - a 64 KB image written and verified through the bootloader simulator paced
#     at 57600 baud, 8E1, by stm32flash -w -v and by FirmwareFlasher's Downloader
#     (times, their ratio, and the flasher's CPU use), once of random bytes (goal:
#     a ratio of at most 1.0) and once half of it 0xFF fill (goal: at most 0.8);
#   - tavolinctl run whole on the same paced simulators: flash against
#     stm32flash (on random data and on an image half of 0xFF fill), its first byte on the line, info end to end, and eight boards
#     flashed at once against one;
#   - tavolinctl info --all on four boards against info on one (fake adapters
#     in a private mount namespace; goal: at most 1.2 times);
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
path[EmptyWindow]="$build_dir/tests/app/bench_empty_window"
programs=(InitFileMaker SerialControl FirmwareFlasher)
for program in "${programs[@]}"; do
    program_window "$program"
    window_title[$program]="^$title\$"
done
window_title[EmptyWindow]="^Empty JUCE window\$"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# CPU time (nanoseconds) the threads of a process have run so far.
cpu_ns()
{
    local total=0 run _ task
    for task in /proc/"$1"/task/*/schedstat; do
        read -r run _ < "$task" 2> /dev/null && total=$(( total + run ))
    done
    echo "$total"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int ((NR + 1) / 2)] }'; }

#==============================================================================
echo "--- start to mapped window (10 starts each, in turn with an empty JUCE window's; no port; median and worst)"
declare -A start_times
for _ in $(seq 1 10); do
    for program in EmptyWindow "${programs[@]}"; do
        took="$(HOME="$work" "$build_dir/tests/app/bench_start_to_window" "${path[$program]}")" \
            || { echo "$program: no window"; exit 1; }
        start_times[$program]+=" $took"
    done
done
empty_median=$(median ${start_times[EmptyWindow]})
for program in EmptyWindow "${programs[@]}"; do
    printf '%-16s median %4d ms   worst %4d ms   median %+4d ms against the empty window\n' "$program" \
        "$(median ${start_times[$program]})" "$(printf '%s\n' ${start_times[$program]} | sort -n | tail -n 1)" \
        $(( $(median ${start_times[$program]}) - empty_median ))
done

#==============================================================================
echo "--- idle CPU with a port open, over 10 s, all at once beside an empty JUCE window"
declare -A idle_pid idle_port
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
    idle_port[$program]="open"
    if can_fake_adapters; then
        HOME="$work/$program/home" run_with_fake_adapter "$work/$program/ns" ttyUSB77 "$slave" "${path[$program]}" > /dev/null 2>&1 &
    else
        idle_port[$program]="none (no fake adapter without root)"
        HOME="$work/$program/home" "${path[$program]}" > /dev/null 2>&1 &
    fi
    idle_pid[$program]=$!
    test_pids+=("${idle_pid[$program]}")
done
"${path[EmptyWindow]}" > /dev/null 2>&1 &
idle_pid[EmptyWindow]=$!
test_pids+=("${idle_pid[EmptyWindow]}")
idle_port[EmptyWindow]="none"

declare -A before
for program in EmptyWindow "${programs[@]}"; do
    wait_for 20 find_window "${window_title[$program]}" || { echo "$program: no window"; exit 1; }
    if [ "${idle_port[$program]}" = "open" ] && ! ls -l "/proc/${idle_pid[$program]}/fd" 2> /dev/null | grep -q "/dev/ttyUSB77"; then
        idle_port[$program]="not open"
    fi
done
sleep 2      # past the start's own work
for program in EmptyWindow "${programs[@]}"; do
    before[$program]=$(cpu_ns "${idle_pid[$program]}")
done
started=$(date +%s%N)
sleep 10
elapsed=$(( $(date +%s%N) - started ))
declare -A idle_percent
for program in EmptyWindow "${programs[@]}"; do
    idle_percent[$program]=$(awk -v t=$(( $(cpu_ns "${idle_pid[$program]}") - before[$program] )) -v ns=$elapsed \
                                 'BEGIN { printf "%.2f", 100 * t / ns }')
done
for program in EmptyWindow "${programs[@]}"; do
    awk -v p="$program" -v c="${idle_percent[$program]}" -v e="${idle_percent[EmptyWindow]}" -v port="${idle_port[$program]}" \
        'BEGIN { printf "%-16s %5.2f %% of one core   %+5.2f points against the empty window (port %s)\n", p, c, c - e, port }'
    kill "${idle_pid[$program]}" 2> /dev/null || true
done

#==============================================================================
echo "--- clicks under load: 240 clicks on SerialControl's Stop All, pointer still, every core kept busy"
if can_fake_adapters; then
    mkdir -p "$work/clicks/home"
    coproc clicker { exec "$build_dir/tests/remote/bench_click_latency" 240; }
    test_pids+=("$clicker_PID")
    read -r slave <&"${clicker[0]}"
    HOME="$work/clicks/home" start_program click_pid click_window SerialControl "$work/clicks/program.log" \
        run_with_fake_adapter "$work/clicks/ns" ttyUSB78 "$slave" "${path[SerialControl]}"
    await_input "$click_window" || { echo "SerialControl took no mouse input"; exit 1; }

    load_pids=()
    for _ in $(seq 1 "$(nproc)"); do
        bash -c 'while :; do :; done' &
        load_pids+=($!)
        test_pids+=($!)
    done

    echo "$(( origin_x + 616 + 36 )) $(( origin_y + 432 + 12 ))" >&"${clicker[1]}"
    read -r figures <&"${clicker[0]}" || figures="the clicks were not measured"
    kill "${load_pids[@]}" "$click_pid" 2> /dev/null || true
    echo "$figures"
else
    echo "skipped: the fake adapter needs root"
fi

#==============================================================================
echo "--- control link reply latency"
"$build_dir/tests/control/bench_reply_latency"

echo "--- writing and verifying a 64 KB image at 57600 baud, 8E1: stm32flash and this flasher, on random data and on an image half of 0xFF fill"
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

#==============================================================================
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
