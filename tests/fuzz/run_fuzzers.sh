#!/usr/bin/env bash
# Builds the fuzz targets with clang++-14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for SECONDS from its seed corpus.
# Fails on any crash, sanitizer report, failed property or JUCE assertion.
#
#   tests/fuzz/run_fuzzers.sh [SECONDS] [BUILD_DIR]
#
# SECONDS defaults to 60 per target; BUILD_DIR to build/fuzz in the work tree.
# Inputs found along the way are kept in BUILD_DIR/corpus/<target>, crashing
# inputs in BUILD_DIR/artifacts; the seeds in tests/fuzz/corpus are not touched.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-60}"
build_dir="${2:-$here/../../build/fuzz}"
compiler="${TAVOLIN_FUZZ_CXX:-clang++-14}"

command -v "$compiler" > /dev/null || { echo "run_fuzzers: $compiler not found: run ./setup.sh" >&2; exit 1; }

mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"

echo "run_fuzzers: building the fuzz targets in $build_dir"
cmake -S "$here/clang" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$compiler" \
    > "$build_dir/configure.log" 2>&1 || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j "$(nproc)" > "$build_dir/build.log" 2>&1 || { tail -50 "$build_dir/build.log"; exit 1; }

failed=0

for target in frame_receiver hex_reader init_file_reader command_line
do
    # The longest input: a frame is at most 31 bytes, so a few hundred bytes hold
    # every mix of frames, garbage and waiting reader; a firmware file needs room
    # for a few dozen records, an init file for a few dozen lines and a long one;
    # a command line is a few dozen words.
    case "$target" in
        frame_receiver) max_len=256 ;;
        command_line)   max_len=512 ;;
        *)              max_len=4096 ;;
    esac

    work_corpus="$build_dir/corpus/$target"
    artifacts="$build_dir/artifacts"
    log="$build_dir/$target.log"
    mkdir -p "$work_corpus" "$artifacts"

    echo "run_fuzzers: $target for $seconds s"
    status=0
    "$build_dir/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        "$work_corpus" "$here/corpus/$target" > "$log" 2>&1 || status=$?

    if grep -q "JUCE Assertion failure" "$log"
    then
        echo "run_fuzzers: $target: JUCE assertion" >&2
        grep -m5 "JUCE Assertion failure" "$log" >&2
        status=1
    fi

    if [ "$status" -ne 0 ]
    then
        echo "run_fuzzers: $target FAILED (exit $status); log: $log" >&2
        tail -60 "$log" >&2
        failed=1
    else
        grep -E "^stat::number_of_executed_units|^stat::new_units_added|cov: " "$log" | tail -3
        echo "run_fuzzers: $target passed"
    fi
done

exit "$failed"
