#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What does the folder mover cost across drives, next to cp -a of the same tree, and what does reading a source
# again before its deletion add where the source's drive keeps coarse times?
#
#     bench/folder_move.sh            (or scripts/bench folder_move; needs root, for the loop images)
#
# A preset folder of FOLDER_MOVE_FILES files (2,000 of 4 to 128 KiB in 20 folders, about 130 MiB) moves from the
# real disk onto exFAT (a loop image through exfat-fuse, as a USB drive is read here) and onto ext4 (a loop image),
# and from exFAT onto ext4: there the source's drive keeps times to the second, so each source's bytes are read
# again before it goes. Each move is the mover's rule for one item (folder_move_driver): every file copied whole and
# synced, its folder synced, then each source deleted once found unchanged. The anchor is `cp -a` of the same tree
# followed by a sync of the target's file system, in turns with ours, FOLDER_MOVE_ROUNDS times (3); medians count.
# `recheck_ms` is the reading again alone (every source file on exFAT read for its checksum, as the move does just
# before deleting it), `recheck_share` its part of the move from exFAT. The last line is the RESULT line.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${FOLDER_MOVE_ROUNDS:-3}
files=${FOLDER_MOVE_FILES:-2000}

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/folder_move.sh: mounting loop images needs root" >&2
    exit 2
fi

if [ -n "${LUMORA_BENCH_BUILD:-}" ]; then
    build=$LUMORA_BENCH_BUILD
else
    build=${LUMORA_BENCH_BUILD_DIR:-build-bench}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_BENCHMARKS=ON -DLUMORA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel 4 --target folder_move_driver >/dev/null
fi
driver=$(cd "$build" && pwd)/bench/folder_move_driver

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-bench-XXXXXX")
exfat_loop=
cleanup() {
    umount "$work/exfat" 2>/dev/null || umount -l "$work/exfat" 2>/dev/null || true
    umount "$work/ext4" 2>/dev/null || umount -l "$work/ext4" 2>/dev/null || true
    [ -n "$exfat_loop" ] && losetup -d "$exfat_loop" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home # the driver's log goes there
mkdir -p "$HOME" "$work/exfat" "$work/ext4"

truncate -s 1G "$work/exfat.img" "$work/ext4.img"
mkfs.exfat "$work/exfat.img" >/dev/null
mkfs.ext4 -q -F "$work/ext4.img"
exfat_loop=$(losetup --find --show "$work/exfat.img")
PATH=$PATH:/usr/sbin:/sbin mount.exfat-fuse "$exfat_loop" "$work/exfat" >/dev/null
mount -o loop "$work/ext4.img" "$work/ext4"

# The tree, once; each round moves a fresh copy of it.
tree=$work/tree
for ((i = 0; i < files; i++)); do
    folder=$tree/bank$((i % 20))
    [ -d "$folder" ] || mkdir -p "$folder"
    head -c $((4096 * (1 + (i * 7919) % 32))) /dev/urandom >"$folder/preset $i.plr"
done
tree_mib=$(du -sm "$tree" | cut -f1)

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# time_move <from drive folder> <to drive folder> <ours|cp>: the milliseconds one move of a fresh copy takes.
time_move() {
    local from=$1/source to=$2/target
    rm -rf "$from" "$to"
    cp -a "$tree" "$from"
    sync
    local started
    started=$(now_ms)
    if [ "$3" = ours ]; then
        "$driver" move "$from" "$to" >/dev/null
    else
        cp -a "$from" "$to"
        sync -f "$to"
    fi
    echo $(($(now_ms) - started))
    rm -rf "$from" "$to"
}

declare -A runs
for ((round = 0; round < rounds; round++)); do
    for way in "disk exfat" "disk ext4" "exfat ext4"; do
        set -- $way
        from=$work/$1
        [ "$1" = disk ] && from=$work
        for tool in ours cp; do
            runs["$1-$2-$tool"]+="$(time_move "$from" "$work/$2" "$tool") "
        done
    done
    # The reading again alone, of a tree on exFAT just written, as a moved tree's sources are just read.
    rm -rf "$work/exfat/source"
    cp -a "$tree" "$work/exfat/source"
    sync
    runs[recheck]+="$("$driver" recheck "$work/exfat/source" | sed -n 's/^ms=\([0-9.]*\).*/\1/p') "
    rm -rf "$work/exfat/source"
done

m() { echo "${runs[$1]}" | tr ' ' '\n' | sed '/^$/d' | median; }
to_exfat=$(m disk-exfat-ours) to_exfat_cp=$(m disk-exfat-cp)
to_ext4=$(m disk-ext4-ours) to_ext4_cp=$(m disk-ext4-cp)
from_exfat=$(m exfat-ext4-ours) from_exfat_cp=$(m exfat-ext4-cp)
recheck=$(m recheck)
echo "tree: $files files, $tree_mib MiB; medians of $rounds rounds, ms"
echo "disk -> exFAT: ours $to_exfat, cp -a $to_exfat_cp"
echo "disk -> ext4:  ours $to_ext4, cp -a $to_ext4_cp"
echo "exFAT -> ext4: ours $from_exfat, cp -a $from_exfat_cp (reading the sources again: $recheck)"
echo "RESULT name=folder_move to_exfat_vs_cp=$(ratio "$to_exfat" "$to_exfat_cp") to_ext4_vs_cp=$(ratio "$to_ext4" "$to_ext4_cp")" \
    "from_exfat_vs_cp=$(ratio "$from_exfat" "$from_exfat_cp") to_exfat_ms=$to_exfat to_ext4_ms=$to_ext4" \
    "from_exfat_ms=$from_exfat recheck_ms=$recheck recheck_share=$(ratio "$recheck" "$from_exfat")"
