#!/usr/bin/env bash
# Times dropline against cat, a plain read and write loop, and the peer that does the same job
# (GNU sed, or an awk program) on generated inputs, and prints one table of median wall times,
# ratios, peak memory and, for dropline, MemAvailable before a run and at its lowest during it
# (pages that the kernel holds for it in pipes count there, not in the peak). Pipelines are fed
# and drained by bench/pipe_ends.c, which splices and sets its own 1 MiB pipes, so no command
# under test gains from enlarging its neighbours' pipes.

# Usage: bench/run.sh [SIZE_MIB]   (default 1024; needs hyperfine, python3, cc and /usr/bin/time)
# DROPLINE=path times another build; RUNS=n sets the runs per command (default 5); PEERS=0 leaves
# the peers out (mawk takes minutes a run on the long line).
set -euo pipefail

size_mib=${1:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
dropline=${DROPLINE:-$root/build/dropline}
runs=${RUNS:-5}
peers=${PEERS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine python3 /usr/bin/time sed awk cc; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
[[ -x $dropline ]] || { echo "bench: build $dropline first" >&2; exit 2; }

ends=$work/pipe_ends
cc -O2 -o "$ends" "$root/bench/pipe_ends.c"
short=$work/short.txt
long=$work/long.txt
wide=$work/wide.txt
out=$work/out.txt
# yes ends on SIGPIPE once head has enough: that is no failure.
{ yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$short"
{ head -c "$((size_mib << 18))" /dev/zero | tr '\0' x; echo; echo last; } >"$long"
# SIZE_MIB lines of 1 MiB, the newline included.
{ head -c "$(((1 << 20) - 1))" /dev/zero | tr '\0' w; echo; } >"$work/line"
for ((i = 0; i < size_mib; i++)); do cat "$work/line"; done >"$wide"
lines=$(wc -l <"$short")
middle=$((lines / 2))
cat "$short" "$long" "$wide" >/dev/null  # warm the page cache

peak_kib() { { /usr/bin/time -f '%M' sh -c "$1" >/dev/null; } 2>&1 | tail -1; }
mem_available() {  # MemAvailable in KiB
    local key value _
    while read -r key value _; do
        [[ $key == MemAvailable: ]] && { echo "$value"; return; }
    done </proc/meminfo
}
# The peak resident memory of one run, in KiB, then MemAvailable before it and the lowest of
# its samples every 10 ms during it, in KiB.
memory_kib() {
    local samples=$work/samples start sampler peak
    start=$(mem_available)
    while :; do mem_available; sleep 0.01; done >"$samples" &
    sampler=$!
    peak=$(peak_kib "$1")
    kill "$sampler"
    wait "$sampler" 2>/dev/null || true
    echo "$peak $start $(sort -n "$samples" | head -1)"
}

# measure NAME PEER DROPLINE_CMD CAT_CMD LOOP_CMD PEER_CMD: one hyperfine run of the four
# commands, then the peak resident memory of dropline and of the peer, and MemAvailable before
# and during a run of dropline.
rows=()
measure() {
    local name=$1 peer=$2
    shift 2
    local json=$work/result.json commands=("$1" "$2" "$3") peer_rss=0
    if [[ $peers != 0 ]]; then
        commands+=("$4")
        peer_rss=$(peak_kib "$4")
    fi
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "${commands[@]}" \
        >/dev/null 2>&1
    rows+=("$(python3 - "$json" "$name" "$peer" "$peer_rss" "$(memory_kib "$1")" <<'PY'
import json, sys
medians = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
ours, cat, loop = medians[:3]
name, peer_name, peer_rss = sys.argv[2], sys.argv[3], int(sys.argv[4])
rss, available, lowest = (int(kib) for kib in sys.argv[5].split())
if len(medians) == 4:
    peer = medians[3]
    peer_cells = f"{peer_name} | {peer:.3f} | {peer / ours:.1f} | {rss / 1024:.1f} | {peer_rss / 1024:.1f}"
else:
    peer_cells = f"{peer_name} | - | - | {rss / 1024:.1f} | -"
print(f"| {name} | {ours:.3f} | {cat:.3f} | {ours / cat:.2f} | {loop:.3f} | {ours / loop:.2f} "
      f"| {peer_cells} | {available / 1024:.0f} | {lowest / 1024:.0f} |")
PY
)")
}

# A command between the splicing feeder and sink; the loop is a read and write loop of 1 MiB.
pipe() { echo "$ends feed $short | $1 | $ends sink"; }
loop="$ends copy"
# Dropping line N from the end, as dropline does: the last N lines are held, and at the end the
# first of them is left out. (head -n -N drops the last N lines, a different job.)
from_end() {
    echo "awk -v n=$1 'NR > n { print r[NR % n] } { r[NR % n] = \$0 } END { for (i = (NR < n ? 1 : NR - n + 2); i <= NR; i++) print r[i % n] }'"
}

measure "forward, middle line, pipe to pipe" "sed Nd" \
    "$(pipe "$dropline $middle")" "$(pipe cat)" "$(pipe "$loop")" "$(pipe "sed ${middle}d")"
measure "forward, line 1, pipe to pipe" "sed Nd" \
    "$(pipe "$dropline 1")" "$(pipe cat)" "$(pipe "$loop")" "$(pipe "sed 1d")"
measure "forward, middle line, file to /dev/null" "sed Nd" \
    "$dropline $middle <$short >/dev/null" "cat <$short >/dev/null" "$loop <$short >/dev/null" \
    "sed ${middle}d <$short >/dev/null"
measure "forward, middle line, file to file" "sed Nd" \
    "$dropline $middle <$short >$out" "cat <$short >$out" "$loop <$short >$out" \
    "sed ${middle}d <$short >$out"
measure "forward, middle line, file to pipe" "sed Nd" \
    "$dropline $middle <$short | $ends sink" "cat <$short | $ends sink" "$loop <$short | $ends sink" \
    "sed ${middle}d <$short | $ends sink"
measure "forward, middle line, file opened for appending" "sed Nd" \
    "rm -f $out; $dropline $middle <$short >>$out" "rm -f $out; cat <$short >>$out" \
    "rm -f $out; $loop <$short >>$out" "rm -f $out; sed ${middle}d <$short >>$out"
for n in 1 10 100 1000 10000 100000 1000000 3000000 10000000; do
    measure "backward -$n, pipe to pipe" "awk" \
        "$(pipe "$dropline -$n")" "$(pipe cat)" "$(pipe "$loop")" "$(pipe "$(from_end "$n")")"
done
for n in 1 1000; do
    measure "backward -$n, pipe to /dev/null" "awk" \
        "$ends feed $short | $dropline -$n >/dev/null" "$ends feed $short | cat >/dev/null" \
        "$ends feed $short | $loop >/dev/null" "$ends feed $short | $(from_end "$n") >/dev/null"
done
measure "backward -1, file to /dev/null" "awk" \
    "$dropline -1 <$short >/dev/null" "cat <$short >/dev/null" "$loop <$short >/dev/null" \
    "$(from_end 1) <$short >/dev/null"
measure "backward -1000000, file to /dev/null" "awk" \
    "$dropline -1000000 <$short >/dev/null" "cat <$short >/dev/null" "$loop <$short >/dev/null" \
    "$(from_end 1000000) <$short >/dev/null"
measure "backward -1, file to file" "awk" \
    "$dropline -1 <$short >$out" "cat <$short >$out" "$loop <$short >$out" \
    "$(from_end 1) <$short >$out"
measure "backward -1, file to pipe" "awk" \
    "$dropline -1 <$short | $ends sink" "cat <$short | $ends sink" "$loop <$short | $ends sink" \
    "$(from_end 1) <$short | $ends sink"
long_pipe() { echo "$ends feed $long | $1 | $ends sink"; }
wide_pipe() { echo "$ends feed $wide | $1 | $ends sink"; }
for n in 1 100; do
    measure "backward -$n, 1 MiB lines, pipe to pipe" "awk" \
        "$(wide_pipe "$dropline -$n")" "$(wide_pipe cat)" "$(wide_pipe "$loop")" \
        "$(wide_pipe "$(from_end "$n")")"
done
measure "forward, the long line, pipe to pipe" "sed Nd" \
    "$(long_pipe "$dropline 1")" "$(long_pipe cat)" "$(long_pipe "$loop")" "$(long_pipe "sed 1d")"
measure "backward, the long line (-2), file to /dev/null" "awk" \
    "$dropline -2 <$long >/dev/null" "cat <$long >/dev/null" "$loop <$long >/dev/null" \
    "$(from_end 2) <$long >/dev/null"
measure "backward -2, the long line, pipe to pipe" "awk" \
    "$(long_pipe "$dropline -2")" "$(long_pipe cat)" "$(long_pipe "$loop")" \
    "$(long_pipe "$(from_end 2)")"

startup_json=$work/startup.json
hyperfine -N --style none --warmup 20 --runs 1000 --export-json "$startup_json" \
    "$dropline -1" "cat" >/dev/null 2>&1
startup=$(python3 - "$startup_json" <<'PY'
import json, sys
ours, cat = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"start-up with empty input: dropline {ours * 1000:.2f} ms, cat {cat * 1000:.2f} ms "
      f"({ours / cat:.2f} x cat); medians of 1000 runs")
PY
)

echo "dropline benchmark: $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -srm)"
echo "input: $size_mib MiB of $lines short lines, $size_mib MiB of 1 MiB lines, and a file of one"
echo "$((size_mib / 4)) MiB line and a short last line; all from the page cache; medians of $runs runs$([[ $peers != 0 ]] || echo ', peers left out')"
echo "$(grep -m1 'cpu family' /proc/cpuinfo | tr -s '\t ' ' '); pipe-user-pages-soft $(cat /proc/sys/fs/pipe-user-pages-soft), ulimit -n $(ulimit -n)"
echo "$startup"
echo
echo "| case | dropline s | cat s | x cat | loop s | x loop | peer | peer s | peer / dropline | dropline peak MiB | peer peak MiB | MemAvailable MiB before | lowest during |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
