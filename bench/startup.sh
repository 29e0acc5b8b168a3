#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long does lumora take from exec to its main window's first painted frame, next to the least a JUCE program
# does to show a document window with an empty content?
#
#     bench/startup.sh            (or scripts/bench startup)
#
# Both programs are optimised builds; lumora is built with LUMORA_TEST_HOOKS, which makes it print its first
# frame's time (the bare program does the same) and that of its first frame showing the catalogue. They start
# STARTUP_BENCH_RUNS times each (10), in turns, on one Xvfb, with lumora on a signed-in profile (the agreement
# accepted, the demo account's cookies stored; one start beforehand warmed it) against a reference service on
# loopback with the demo catalogue. ratio is our median to the first frame over the bare one; to_catalogue_ms is our
# median from exec to the catalogue's first frame; peak_rss_mib is lumora's largest peak resident memory. The last
# line is the RESULT line.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${STARTUP_BENCH_RUNS:-10}
build=${LUMORA_BENCH_BUILD:-${LUMORA_BENCH_BUILD_DIR:-build-bench}}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_BENCHMARKS=ON -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_TEST_HOOKS=ON >/dev/null
cmake --build "$build" --parallel "${LUMORA_JOBS:-4}" --target lumora startup_bare startup_driver startup_profile >/dev/null
build=$(cd "$build" && pwd)

profile=$(mktemp -d "${TMPDIR:-/tmp}/lumora-startup-XXXXXX")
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
[ "$ready" = READY ] || { echo "bench/startup: the reference service did not start" >&2; exit 1; }
export LUMORA_SERVICE_ROOT="$root" LUMORA_HISTORY_ROOT="$root" LUMORA_CA_FILE="$ca"
"$build/bench/startup_profile" "$root" "$ca"

# One round first warms the profile (its log folder, the first sign-in with the cookies) and the file cache; the timed
# rounds follow on the same X server.
driver="$build/bench/startup_driver"
tests/support/run-with-xvfb bash -c '"$1" 1 "$2" "$3" >/dev/null && exec "$1" "$4" "$2" "$3"' _ \
    "$driver" "$build/lumora" "$build/bench/startup_bare" "$runs"
