#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How fast does the batch engine download a product to disk, next to curl and aria2, and with how much memory? And
# what does the product manager's download job add to the engine for the same product?
#
#     bench/batch_download.sh            (or scripts/bench batch_download)
#
# One reference-service instance serves the same files to all three: the large product of the demo catalogue (163
# files of 0 bytes to 24 MiB and one of 1 GiB, 1.4 GiB in all). Each tool writes them to a fresh folder with 8
# transfers at once: our engine through its file sinks (checking size and CRC-32C, as a product download does),
# `curl --parallel --parallel-max 8 --http2` and `aria2c -j 8`; and the download job, which signs in, loads the
# catalogue and the product lists, and downloads the product into a library folder as the application does. Wall
# time, CPU time (user + system) and peak resident memory come from GNU time; each tool runs BATCH_BENCH_ROUNDS times
# (3) in turns and its median wall time counts. job_vs_engine compares the download's own time inside both drivers
# (the job's from queueing to its "finished" action); job_process_vs_engine compares the whole processes, the job's
# with its sign-in, catalogue and product lists. The last line is the RESULT line.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${BATCH_BENCH_ROUNDS:-3}
product=${BATCH_BENCH_PRODUCT:-300107}

if [ -n "${LUMORA_BENCH_BUILD:-}" ]; then
    build=$LUMORA_BENCH_BUILD
else
    build=${LUMORA_BENCH_BUILD_DIR:-build-bench}
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_BENCHMARKS=ON -DLUMORA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --parallel 4 --target batch_download_driver job_download_driver >/dev/null
fi
driver=$(cd "$build" && pwd)/bench/batch_download_driver
job_driver=$(cd "$build" && pwd)/bench/job_download_driver

# Everything on the real disk, under a folder of our own.
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-bench-XXXXXX")
service_pid=
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

scripts/service --port 0 --state "$work/service" >"$work/ready" </dev/null &
service_pid=$!
for _ in $(seq 300); do
    grep -q '^READY ' "$work/ready" && break
    kill -0 "$service_pid" 2>/dev/null || { echo "the reference service did not start" >&2; exit 1; }
    sleep 0.1
done
read -r _ service_root ca_file <"$work/ready"
[ -n "${ca_file:-}" ] || { echo "the reference service did not start" >&2; exit 1; }

# The product's file list, with a fresh session, turned into the three tools' input files.
cookie=$(curl -sS --cacert "$ca_file" -X POST "$service_root/_control/session" |
         node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).cookie))')
curl -sS --fail --cacert "$ca_file" -H "Cookie: $cookie" "$service_root/products/urls/3.0.22/windows/$product/" \
    >"$work/filelist.json"
WORK=$work node - <<'EOF'
const fs = require('fs');
const work = process.env.WORK;
const list = JSON.parse(fs.readFileSync(`${work}/filelist.json`, 'utf8'));
const ours = [], curl = [], aria = [];
let total = 0;
for (const f of list.files) {
    const url = list.urls[String(f.CRC32C)];
    const path = f.NAME.replace(/^\$[^$]*\$\//, '');
    const time = f.MTIME ? Date.parse(f.MTIME) : 0;
    ours.push([url, path, f.SIZE, f.CRC32C, time].join('\t'));
    curl.push(`url = "${url}"`, `output = "${path.replace(/["\\]/g, '\\$&')}"`);
    aria.push(url, `  out=${path}`);
    total += f.SIZE;
}
fs.writeFileSync(`${work}/ours.list`, ours.join('\n') + '\n');
fs.writeFileSync(`${work}/curl.config`, curl.join('\n') + '\n');
fs.writeFileSync(`${work}/aria2.input`, aria.join('\n') + '\n');
fs.writeFileSync(`${work}/expected`, `${list.files.length} ${total}\n`);
EOF
read -r file_count total_bytes <"$work/expected"
echo "product $product: $file_count files, $((total_bytes / 1048576)) MiB, from $service_root"

# Each tool replaces the shell that starts it, so GNU time sees the tool itself.
run_ours() {
    exec "$driver" "$work/ours.list" "$1" "$ca_file" 8 >"$1.stdout"
}
run_job() {
    # A fresh home for the run's data folder and Wine prefix, beside the library folder it writes.
    local home="$1.home"
    mkdir -p "$home/config" "$home/data" "$home/cache" "$home/tmp"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache TMPDIR=$home/tmp \
        WINEPREFIX=$home/wine exec "$job_driver" "$service_root" "$ca_file" "$1" "$product" >"$1.stdout"
}
run_curl() {
    cd "$1" && exec curl --parallel --parallel-max 8 --http2 --cacert "$ca_file" --create-dirs --fail -sS \
        -K "$work/curl.config"
}
run_aria2() {
    exec aria2c -j 8 --ca-certificate="$ca_file" -d "$1" -i "$work/aria2.input" --console-log-level=warn \
        --summary-interval=0 --download-result=hide --auto-file-renaming=false --allow-overwrite=true >/dev/null
}

# One timed run: "wall cpu rss_kib download_s" appended to the tool's results; the output is checked, then removed.
# download_s is the download's own time as our drivers measure it inside the process (from the first file queued,
# or the product queued, to the end); for curl and aria2 it is their wall time.
measure() {
    local tool=$1 out="$work/out-$1"
    rm -rf "$out" "$out.home" "$out.stdout"
    mkdir -p "$out"
    if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time" bash -c "run_$tool \"\$1\"" _ "$out" 2>"$work/$tool.err"; then
        echo "$tool failed:" >&2
        cat "$work/$tool.err" >&2
        exit 1
    fi
    local count bytes
    count=$(find "$out" -type f | wc -l)
    bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    if [ "$count" -ne "$file_count" ] || [ "$bytes" -ne "$total_bytes" ]; then
        echo "$tool wrote $count files of $bytes bytes, not $file_count of $total_bytes" >&2
        exit 1
    fi
    local download
    download=$(sed -n 's/^download_s=//p' "$out.stdout" 2>/dev/null || true)
    rm -rf "$out" "$out.home" "$out.stdout"
    awk -v d="$download" '{ printf "%.2f %.2f %d %.3f\n", $1, $2 + $3, $4, d != "" ? d : $1 }' "$work/time" |
        tee -a "$work/$tool.results" |
        awk -v t="$tool" '{ printf "  %-6s wall %6.2f s  cpu %6.2f s  peak RSS %6.1f MiB  download %6.2f s\n",
                                   t, $1, $2, $3 / 1024, $4 }'
}

export -f run_ours run_job run_curl run_aria2
export driver job_driver work ca_file service_root product

tools=(ours job curl aria2)
for round in $(seq "$rounds"); do
    # A different tool goes first in each round, so none always meets a cold server.
    for i in 0 1 2 3; do
        measure "${tools[$(((i + round) % 4))]}"
    done
done

# The run with the median wall time of each tool: "wall cpu rss_mib".
median() {
    sort -n "$work/$1.results" | awk '{ line[NR] = $0 } END { split(line[int((NR + 1) / 2)], f, " ");
        printf "%.2f %.2f %.1f\n", f[1], f[2], f[3] / 1024 }'
}
read -r ours_wall ours_cpu ours_rss < <(median ours)
read -r job_wall job_cpu job_rss < <(median job)
read -r curl_wall curl_cpu curl_rss < <(median curl)
read -r aria2_wall aria2_cpu aria2_rss < <(median aria2)
# The download's own time, median of the rounds: the job (file list, transfers, checks, verification) against the
# bare engine, without the process start, sign-in, catalogue and product lists that only the job's driver does.
median_download() { sort -n -k4 "$work/$1.results" | awk '{ d[NR] = $4 } END { printf "%.3f\n", d[int((NR + 1) / 2)] }'; }
ours_download=$(median_download ours)
job_download=$(median_download job)
mib=$(awk -v b="$total_bytes" 'BEGIN { print b / 1048576 }')

echo
printf '%-28s %10s %10s %10s %14s\n' tool "wall s" "cpu s" "MiB/s" "peak RSS MiB"
row() { printf '%-28s %10s %10s %10.0f %14s\n' "$1" "$2" "$3" "$(awk -v m="$mib" -v w="$2" 'BEGIN { print m / w }')" "$4"; }
row "lumora batch (file sinks)" "$ours_wall" "$ours_cpu" "$ours_rss"
row "lumora download job" "$job_wall" "$job_cpu" "$job_rss"
row "curl --parallel --http2" "$curl_wall" "$curl_cpu" "$curl_rss"
row "aria2c -j 8" "$aria2_wall" "$aria2_cpu" "$aria2_rss"
echo "(median of $rounds rounds each)"
echo "download alone: engine $ours_download s, job $job_download s (whole job process $job_wall s)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "RESULT name=batch_download vs_curl=$(ratio "$ours_wall" "$curl_wall") vs_aria2=$(ratio "$ours_wall" "$aria2_wall")" \
    "peak_rss_mib=$ours_rss curl_peak_rss_mib=$curl_rss aria2_peak_rss_mib=$aria2_rss" \
    "cpu_s=$ours_cpu curl_cpu_s=$curl_cpu aria2_cpu_s=$aria2_cpu" \
    "job_vs_engine=$(ratio "$job_download" "$ours_download") job_peak_rss_mib=$job_rss job_cpu_s=$job_cpu" \
    "job_process_vs_engine=$(ratio "$job_wall" "$ours_wall")"
