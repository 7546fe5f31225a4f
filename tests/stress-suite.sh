#!/usr/bin/env bash
# Runs the plain test suite of an existing build folder again and again, optionally beside
# CPU burners, and counts the tests that failed: a test whose outcome depends on the machine's
# speed or load shows here. Not part of ./build.sh test.
#
#   tests/stress-suite.sh [-n RUNS] [-b BURNERS] [-j JOBS] [BUILD_DIR] [-- CTEST_ARGS...]
#
#   -n RUNS     how many times the suite runs (default 10)
#   -b BURNERS  busy loops started beside it, one process each (default 0)
#   -j JOBS     tests ctest runs at once (default: the number of cores)
#   BUILD_DIR   a configured and built folder (default: build)
#
# Each run gets a fresh, empty TMPDIR; a file a run leaves there is reported too. The exit
# status is 0 when every run passed and left nothing behind.
set -euo pipefail

runs=10
burners=0
jobs=$(nproc)
while getopts "n:b:j:h" opt; do
    case $opt in
    n) runs=$OPTARG ;;
    b) burners=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *)
        sed -n '2,14p' "$0" >&2
        exit 2
        ;;
    esac
done
shift $((OPTIND - 1))
build=build
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build=$1
    shift
fi
[ "${1:-}" = "--" ] && shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$build holds no built test suite; build it first (./build.sh test or cmake --build)." >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-stress-XXXXXX")
burner_pids=()
stop_burners() {
    local pid
    for pid in "${burner_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${burner_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    burner_pids=()
}
cleanup() {
    stop_burners
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < burners; i++)); do
    (while :; do :; done) &
    burner_pids+=($!)
done

passed=0
leftover_runs=0
: >"$work/failed"
for ((run = 1; run <= runs; run++)); do
    tmp="$work/tmp-$run"
    mkdir "$tmp"
    log="$work/run-$run.log"
    start=$SECONDS
    if TMPDIR=$tmp ctest --test-dir "$build" -j "$jobs" "$@" >"$log" 2>&1; then
        status=passed
        passed=$((passed + 1))
    else
        status=FAILED
    fi
    # After its "The following tests FAILED:" line ctest names each failed test on a line of
    # its own: "  12 - name (Failed)".
    awk '/The following tests FAILED:/ { on = 1; next }
         on && match($0, /^[[:space:]]*[0-9]+ - /) {
             name = substr($0, RLENGTH + 1); sub(/ \([^)]*\)[[:space:]]*$/, "", name); print name
         }' "$log" | sort -u >>"$work/failed"
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 | wc -l)
    if [ "$left" -gt 0 ]; then
        leftover_runs=$((leftover_runs + 1))
        echo "run $run: $status in $((SECONDS - start)) s; left in TMPDIR:"
        find "$tmp" -mindepth 1 -maxdepth 1 -printf '  %f\n'
    else
        echo "run $run: $status in $((SECONDS - start)) s"
    fi
    if [ "$status" = FAILED ]; then
        cp "$log" "$build/stress-run-$run.log"
        echo "  its log: $build/stress-run-$run.log"
    fi
    rm -rf "$tmp"
done
stop_burners

echo
echo "$passed of $runs runs passed, beside $burners burner(s), $jobs test(s) at once."
if [ -s "$work/failed" ]; then
    echo "Failed tests (runs they failed in):"
    sort "$work/failed" | uniq -c | sort -rn
fi
[ "$leftover_runs" -gt 0 ] && echo "$leftover_runs run(s) left files in TMPDIR."
[ "$passed" -eq "$runs" ] && [ "$leftover_runs" -eq 0 ]
