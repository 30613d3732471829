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

# measure NAME DROPLINE_CMD CAT_CMD SED_CMD [HEAD_CMD]: one hyperfine run of all commands, then
# dropline's peak resident memory from /usr/bin/time.
rows=()
measure() {
    local name=$1
    shift
    local json=$work/result.json
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1
    local rss
    rss=$( { /usr/bin/time -f '%M' sh -c "$1" >/dev/null; } 2>&1 | tail -1)
    rows+=("$(python3 - "$json" "$name" "$rss" <<'PY'
import json, sys
medians = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
name, rss = sys.argv[2], int(sys.argv[3])
ours, cat, sed = medians[0], medians[1], medians[2]
head = f"{medians[3]:.3f} | {medians[3] / ours:.1f}" if len(medians) > 3 else "- | -"
print(f"| {name} | {ours:.3f} | {cat:.3f} | {ours / cat:.2f} | {sed:.3f} | {sed / ours:.0f} "
      f"| {head} | {rss / 1024:.1f} |")
PY
)")
}

pipe() { echo "cat $short | $1 | cat >/dev/null"; }

measure "forward, middle line, pipe to pipe" \
    "$(pipe "$dropline $middle")" "$(pipe cat)" "$(pipe "sed ${middle}d")"
measure "forward, middle line, file to /dev/null" \
    "$dropline $middle <$short >/dev/null" "cat <$short >/dev/null" "sed ${middle}d <$short >/dev/null"
measure "forward, middle line, file to pipe" \
    "$dropline $middle <$short | cat >/dev/null" "cat <$short | cat >/dev/null" \
    "sed ${middle}d <$short | cat >/dev/null"
for n in 1 1000 100000; do
    measure "backward -$n, pipe to pipe" \
        "$(pipe "$dropline -$n")" "$(pipe cat)" "$(pipe "sed '\$d'")" "$(pipe "head -n -$n")"
    measure "backward -$n, file to /dev/null" \
        "$dropline -$n <$short >/dev/null" "cat <$short >/dev/null" \
        "sed '\$d' <$short >/dev/null" "head -n -$n <$short >/dev/null"
done
measure "backward -1, file to pipe" \
    "$dropline -1 <$short | cat >/dev/null" "cat <$short | cat >/dev/null" \
    "sed '\$d' <$short | cat >/dev/null" "head -n -1 <$short | cat >/dev/null"
measure "backward -1, one 64 MiB line, pipe to pipe" \
    "cat $long | $dropline -1 | cat >/dev/null" "cat $long | cat | cat >/dev/null" \
    "cat $long | sed '\$d' | cat >/dev/null" "cat $long | head -n -1 | cat >/dev/null"

echo "dropline benchmark: $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -srm)"
echo "input: $size_mib MiB of $lines short lines, and one 64 MiB line; medians of $runs runs"
echo "sed and head do the same job where they can: sed Nd, sed '\$d' (its cost does not depend on"
echo "N, so it stands for every backward case), head -n -N."
echo
echo "| case | dropline s | cat s | x cat | sed s | sed / dropline | head s | head / dropline | dropline peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
