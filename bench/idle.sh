#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What does lumora cost while it rests: signed in, nothing queued, a family page showing? And what does a bare JUCE
# window doing nothing cost over the same seconds?
#
#     bench/idle.sh            (or scripts/bench idle)
#
# lumora (an optimised build with LUMORA_TEST_HOOKS, which prints its first frame showing the catalogue) starts on a
# signed-in profile against a reference service on loopback with the demo catalogue; the bare program (the start-up
# benchmark's anchor: a document window with an empty content) starts beside it on the same Xvfb. Once lumora shows
# the catalogue and IDLE_BENCH_SETTLE_S seconds (10) have let its start-up work end, both are measured over the same
# IDLE_BENCH_SECONDS (20): CPU time (user and system, all threads, from /proc/<pid>/stat) as a percentage of one core,
# and wake-ups per second (voluntary context switches summed over the threads). The threads that woke are listed
# before the last line, the RESULT line.
#
# With IDLE_BENCH_FIRST_RUN=1 the profile knows an expansion as outdated from an earlier run (Tape Memories), so that
# the catalogue load's first run of its family shows the "First Run" progress dialog; the measurement then begins
# once that run has verified it and marked its family verified (the dialog has come and gone) and the settling time
# has passed: what the program costs at rest after its first progress dialog.
set -euo pipefail
cd "$(dirname "$0")/.."

settle=${IDLE_BENCH_SETTLE_S:-10}
seconds=${IDLE_BENCH_SECONDS:-20}
build=${LUMORA_BENCH_BUILD:-${LUMORA_BENCH_BUILD_DIR:-build-bench}}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_BENCHMARKS=ON -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_TEST_HOOKS=ON >/dev/null
cmake --build "$build" --parallel "${LUMORA_JOBS:-4}" --target lumora startup_bare startup_profile >/dev/null
build=$(cd "$build" && pwd)

profile=$(mktemp -d "${TMPDIR:-/tmp}/lumora-idle-XXXXXX")
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
    rm -rf "$profile"
}
trap cleanup EXIT
export HOME="$profile/home" XDG_CONFIG_HOME="$profile/home/.config" XDG_CACHE_HOME="$profile/home/.cache" \
    XDG_DATA_HOME="$profile/home/.local/share" WINEPREFIX="$profile/home/.wine"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"

# The reference service on a free port; its READY line names the root and the CA to trust.
mkfifo "$profile/ready"
scripts/service --port 0 --state "$profile/service" >"$profile/ready" &
service_pid=$!
read -r ready root ca <"$profile/ready"
[ "$ready" = READY ] || { echo "bench/idle: the reference service did not start" >&2; exit 1; }
export LUMORA_SERVICE_ROOT="$root" LUMORA_HISTORY_ROOT="$root" LUMORA_CA_FILE="$ca"
"$build/bench/startup_profile" "$root" "$ca"
first_run=${IDLE_BENCH_FIRST_RUN:-0}
if [ "$first_run" = 1 ]; then
    echo '[{"id": 300104, "status": 4, "completion": 1}]' >"$XDG_CONFIG_HOME/Talvo/lumora/lastKnownState.json"
fi

# Runs on the X server: starts both programs, waits for the catalogue, measures, ends them.
measure() {
    local ours=$1 bare=$2 settle=$3 seconds=$4 out=$5 first_run=$6
    local hz
    hz=$(getconf CLK_TCK)

    : >"$out/ours.out"
    : >"$out/bare.out"
    "$ours" >"$out/ours.out" 2>/dev/null &
    local ours_pid=$!
    "$bare" >"$out/bare.out" 2>/dev/null &
    local bare_pid=$!
    # shellcheck disable=SC2064
    trap "kill $ours_pid $bare_pid 2>/dev/null; wait $ours_pid $bare_pid 2>/dev/null" EXIT

    local waited=0
    until grep -q "catalogue frame" "$out/ours.out" && grep -q "first frame" "$out/bare.out"; do
        if [ $waited -ge 600 ] || ! kill -0 $ours_pid 2>/dev/null; then
            echo "bench/idle: lumora showed no catalogue" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ "$first_run" = 1 ]; then
        local family="$WINEPREFIX/drive_c/users/Public/Documents/Talvo/pellar/settings.json"
        until grep -qs "First run verify of" "$XDG_CONFIG_HOME"/Talvo/lumora/log/*.txt &&
            grep -qs '"deep_verified": *true' "$family"; do
            if [ $waited -ge 1200 ] || ! kill -0 $ours_pid 2>/dev/null; then
                echo "bench/idle: lumora's first run did not come and go" >&2
                return 1
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
    fi
    sleep "$settle"

    # CPU ticks of the whole process (threads that have ended included): utime + stime, after the command's
    # parentheses, which may hold spaces.
    ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
    # One line per thread: "<tid> <voluntary switches> <CPU ticks> <name>".
    switches() {
        local task
        for task in /proc/"$1"/task/*; do
            printf '%s %s %s %s\n' "${task##*/}" "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")" \
                "$(ticks "$1/task/${task##*/}")" "$(tr ' ' _ <"$task/comm")"
        done 2>/dev/null
    }

    local ours_before bare_before
    ours_before=$(ticks $ours_pid)
    bare_before=$(ticks $bare_pid)
    switches $ours_pid >"$out/ours.before"
    switches $bare_pid >"$out/bare.before"
    sleep "$seconds"
    local ours_after bare_after
    ours_after=$(ticks $ours_pid)
    bare_after=$(ticks $bare_pid)
    switches $ours_pid >"$out/ours.after"
    switches $bare_pid >"$out/bare.after"

    # Wake-ups per second and CPU of each thread alive at the end (one born in between counts from 0).
    wakeups() {
        awk -v s="$seconds" -v hz="$hz" -v who="$3" '
            FNR == NR { before[$1] = $2; cpu[$1] = $3; next }
            { d = $2 - (($1 in before) ? before[$1] : 0); c = $3 - (($1 in cpu) ? cpu[$1] : 0); total += d
              if (d > 0 || c > 0)
                  printf "%-6s thread %-20s %8.1f wake-ups/s %6.2f %% CPU\n", who, $4, d / s, 100 * c / hz / s }
            END { printf "TOTAL %.2f\n", total / s }' "$1" "$2"
    }
    local ours_wakeups bare_wakeups
    wakeups "$out/ours.before" "$out/ours.after" lumora >"$out/ours.threads"
    wakeups "$out/bare.before" "$out/bare.after" bare >"$out/bare.threads"
    grep -v '^TOTAL' "$out/ours.threads" "$out/bare.threads" --no-filename || true
    ours_wakeups=$(awk '/^TOTAL/ { print $2 }' "$out/ours.threads")
    bare_wakeups=$(awk '/^TOTAL/ { print $2 }' "$out/bare.threads")

    awk -v a="$ours_before" -v b="$ours_after" -v c="$bare_before" -v d="$bare_after" -v hz="$hz" -v s="$seconds" \
        -v w="$ours_wakeups" -v bw="$bare_wakeups" -v f="$first_run" 'BEGIN {
            printf "RESULT name=idle cpu_pct=%.2f bare_cpu_pct=%.2f wakeups_per_s=%.1f bare_wakeups_per_s=%.1f first_run=%d\n",
                100 * (b - a) / hz / s, 100 * (d - c) / hz / s, w, bw, f }'
}
export -f measure

tests/support/run-with-xvfb bash -c 'measure "$@"' _ "$build/lumora" "$build/bench/startup_bare" "$settle" "$seconds" \
    "$profile" "$first_run"
