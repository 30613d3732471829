#!/usr/bin/env bash
# Times dropline against cat and against the peer that does the same job (GNU sed or GNU head)
# on generated inputs, and prints one table of median wall times, ratios and peak memory.

# Usage: bench/run.sh [SIZE_MIB]   (default 1024; needs hyperfine, python3 and /usr/bin/time)
# DROPLINE=path times another build; RUNS=n sets the runs per command (default 5).
set -euo pipefail

size_mib=${1:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
dropline=${DROPLINE:-$root/build/dropline}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine python3 /usr/bin/time sed head; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
[[ -x $dropline ]] || { echo "bench: build $dropline first" >&2; exit 2; }

short=$work/short.txt
long=$work/long.txt
out=$work/out.txt
# yes ends on SIGPIPE once head has enough: that is no failure.
{ yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$short"
{ head -c "$((size_mib << 18))" /dev/zero | tr '\0' x; echo; echo last; } >"$long"
lines=$(wc -l <"$short")
middle=$((lines / 2))
cat "$short" "$long" >/dev/null  # warm the page cache

peak_kib() { { /usr/bin/time -f '%M' sh -c "$1" >/dev/null; } 2>&1 | tail -1; }

# measure NAME PEER DROPLINE_CMD CAT_CMD PEER_CMD: one hyperfine run of the three commands, then
# the peak resident memory of dropline and of the peer.
rows=()
measure() {
    local name=$1 peer=$2
    shift 2
    local json=$work/result.json
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1
    rows+=("$(python3 - "$json" "$name" "$peer" "$(peak_kib "$1")" "$(peak_kib "$3")" <<'PY'
import json, sys
ours, cat, peer = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
name, peer_name, rss, peer_rss = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
print(f"| {name} | {ours:.3f} | {cat:.3f} | {ours / cat:.2f} | {peer_name} | {peer:.3f} "
      f"| {peer / ours:.1f} | {rss / 1024:.1f} | {peer_rss / 1024:.1f} |")
PY
)")
}

pipe() { echo "cat $short | $1 | cat >/dev/null"; }

measure "forward, middle line, pipe to pipe" "sed Nd" \
    "$(pipe "$dropline $middle")" "$(pipe cat)" "$(pipe "sed ${middle}d")"
measure "forward, middle line, file to /dev/null" "sed Nd" \
    "$dropline $middle <$short >/dev/null" "cat <$short >/dev/null" "sed ${middle}d <$short >/dev/null"
measure "forward, middle line, file to file" "sed Nd" \
    "$dropline $middle <$short >$out" "cat <$short >$out" "sed ${middle}d <$short >$out"
measure "forward, middle line, file to pipe" "sed Nd" \
    "$dropline $middle <$short | cat >/dev/null" "cat <$short | cat >/dev/null" \
    "sed ${middle}d <$short | cat >/dev/null"
measure "forward, middle line, file opened for appending" "sed Nd" \
    "rm -f $out; $dropline $middle <$short >>$out" "rm -f $out; cat <$short >>$out" \
    "rm -f $out; sed ${middle}d <$short >>$out"
for n in 1 10 100 1000 10000 100000 1000000 3000000 10000000; do
    measure "backward -$n, pipe to pipe" "head -n -N" \
        "$(pipe "$dropline -$n")" "$(pipe cat)" "$(pipe "head -n -$n")"
done
measure "backward -1, file to /dev/null" "head -n -N" \
    "$dropline -1 <$short >/dev/null" "cat <$short >/dev/null" "head -n -1 <$short >/dev/null"
measure "backward -1000000, file to /dev/null" "head -n -N" \
    "$dropline -1000000 <$short >/dev/null" "cat <$short >/dev/null" \
    "head -n -1000000 <$short >/dev/null"
measure "backward -1, file to file" "head -n -N" \
    "$dropline -1 <$short >$out" "cat <$short >$out" "head -n -1 <$short >$out"
measure "backward -1, file to pipe" "head -n -N" \
    "$dropline -1 <$short | cat >/dev/null" "cat <$short | cat >/dev/null" \
    "head -n -1 <$short | cat >/dev/null"
measure "forward, the long line, pipe to pipe" "sed Nd" \
    "cat $long | $dropline 1 | cat >/dev/null" "cat $long | cat | cat >/dev/null" \
    "cat $long | sed 1d | cat >/dev/null"
measure "backward, the long line (-2), file to /dev/null" "head -n -N" \
    "$dropline -2 <$long >/dev/null" "cat <$long >/dev/null" "head -n -2 <$long >/dev/null"
measure "backward -2, the long line, pipe to pipe" "head -n -N" \
    "cat $long | $dropline -2 | cat >/dev/null" "cat $long | cat | cat >/dev/null" \
    "cat $long | head -n -2 | cat >/dev/null"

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
echo "input: $size_mib MiB of $lines short lines, and a file of one $((size_mib / 4)) MiB line and"
echo "a short last line; all from the page cache; medians of $runs runs"
echo "$startup"
echo
echo "| case | dropline s | cat s | x cat | peer | peer s | peer / dropline | dropline peak MiB | peer peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
