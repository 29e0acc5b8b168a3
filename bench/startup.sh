#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long does lumora take from exec to its main window's first painted frame, next to the least a JUCE program
# does to show a document window with an empty content?
#
#     bench/startup.sh            (or scripts/bench startup)
#
# Both programs are optimised builds; lumora is built with LUMORA_TEST_HOOKS, which makes it print its first
# frame's time (the bare program does the same). They start STARTUP_BENCH_RUNS times each (10), in turns, on one
# Xvfb, with lumora on an existing profile (one start beforehand made it). ratio is our median over the bare one;
# peak_rss_mib is lumora's largest peak resident memory. The last line is the RESULT line.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${STARTUP_BENCH_RUNS:-10}
build=${LUMORA_BENCH_BUILD:-${LUMORA_BENCH_BUILD_DIR:-build-bench}}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_BENCHMARKS=ON -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_TEST_HOOKS=ON >/dev/null
cmake --build "$build" --parallel "${LUMORA_JOBS:-4}" --target lumora startup_bare startup_driver >/dev/null
build=$(cd "$build" && pwd)

profile=$(mktemp -d "${TMPDIR:-/tmp}/lumora-startup-XXXXXX")
trap 'rm -rf "$profile"' EXIT
export HOME="$profile/home" XDG_CONFIG_HOME="$profile/home/.config" XDG_CACHE_HOME="$profile/home/.cache" \
    XDG_DATA_HOME="$profile/home/.local/share" WINEPREFIX="$profile/home/.wine"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"

# One round first makes the profile (settings, log folder) and warms the file cache; the timed rounds follow on the
# same X server.
driver="$build/bench/startup_driver"
tests/support/run-with-xvfb bash -c '"$1" 1 "$2" "$3" >/dev/null && exec "$1" "$4" "$2" "$3"' _ \
    "$driver" "$build/lumora" "$build/bench/startup_bare" "$runs"
