#!/usr/bin/env bash
# Times dropline against cat, GNU sed and GNU head on generated inputs and prints one table of
# median wall times, ratios to cat on the same path, and dropline's peak resident memory.
# Usage: bench/run.sh [SIZE_MIB]   (default 256; needs hyperfine, python3 and /usr/bin/time)
set -euo pipefail

size_mib=${1:-256}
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
# yes ends on SIGPIPE once head has enough: that is no failure.
{ yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$short"
head -c 64M /dev/zero | tr '\0' x >"$long"
lines=$(wc -l <"$short")
middle=$((lines / 2))
cat "$short" "$long" >/dev/null  # warm the page cache

# time_pair NAME DROPLINE_CMD CAT_CMD [OTHER_NAME OTHER_CMD]: one hyperfine run of all commands.
rows=()
time_pair() {
    local name=$1 ours=$2 base=$3 other_name=${4:-} other=${5:-}
    local json=$work/result.json
    local commands=("$ours" "$base")
    [[ -n $other ]] && commands+=("$other")
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "${commands[@]}" \
        >/dev/null 2>&1
    local rss
    rss=$( { /usr/bin/time -f '%M' sh -c "$ours" >/dev/null; } 2>&1 | tail -1)
    rows+=("$(python3 - "$json" "$name" "$rss" "$other_name" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
name, rss, other_name = sys.argv[2], int(sys.argv[3]), sys.argv[4]
ours, base = results[0]["median"], results[1]["median"]
other = f"{other_name} {results[2]['median']:.3f}s ({results[2]['median'] / ours:.0f}x ours)" if len(results) > 2 else "-"
print(f"| {name} | {ours:.3f} | {base:.3f} | {ours / base:.2f} | {rss / 1024:.1f} | {other} |")
PY
)")
}

time_pair "forward, middle line, pipe to pipe" \
    "cat $short | $dropline $middle | cat >/dev/null" "cat $short | cat | cat >/dev/null" \
    "sed" "cat $short | sed ${middle}d | cat >/dev/null"
time_pair "forward, middle line, file to /dev/null" \
    "$dropline $middle <$short >/dev/null" "cat <$short >/dev/null" \
    "sed" "sed ${middle}d <$short >/dev/null"
for n in 1 1000 100000; do
    time_pair "backward -$n, pipe to pipe" \
        "cat $short | $dropline -$n | cat >/dev/null" "cat $short | cat | cat >/dev/null" \
        "head" "cat $short | head -n -$n | cat >/dev/null"
    time_pair "backward -$n, file to /dev/null" \
        "$dropline -$n <$short >/dev/null" "cat <$short >/dev/null" \
        "head" "head -n -$n <$short >/dev/null"
done
time_pair "backward -1, file to pipe" \
    "$dropline -1 <$short | cat >/dev/null" "cat <$short | cat >/dev/null" \
    "sed" "sed '\$d' <$short | cat >/dev/null"
time_pair "backward -1, one 64 MiB line, pipe to pipe" \
    "cat $long | $dropline -1 | cat >/dev/null" "cat $long | cat | cat >/dev/null"

echo "dropline benchmark: $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -srm)"
echo "input: $size_mib MiB of $lines short lines, and one 64 MiB line; medians of $runs runs"
echo
echo "| case | dropline s | cat s | x cat | dropline peak MiB | other tool |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
