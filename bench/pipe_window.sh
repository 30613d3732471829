#!/usr/bin/env bash
# Times dropline through pipes, the build before against this one, in paired rounds: each round
# runs cat, the build before and this build, in a turning order, and takes each over that
# round's cat with the same output; prints the medians, peak memory and how far MemAvailable
# fell during a run. The whole table runs quiet, and then beside a busy neighbour on other
# cores (stress-ng --stream), since a program shares its caches with whatever else runs.

# Usage: DROPLINE_BEFORE=path bench/pipe_window.sh [SIZE_MIB] [ROUNDS]   (default 1024, 9; needs
# bash 5, cc and /usr/bin/time, and stress-ng for the busy table). DROPLINE=path times another
# build as "after"; ROWS="1 4 6" runs only those rows of the table (counted from 1); BUSY=0
# leaves out the busy table, BUSY=only runs just that one. The inputs are made under TMPDIR.
set -euo pipefail

size_mib=${1:-1024}
rounds=${2:-9}
busy=${BUSY:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
after=${DROPLINE:-$root/build/dropline}
before=${DROPLINE_BEFORE:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/pipe_window.XXXXXX")
trap 'rm -rf "$work"' EXIT

tools=(cc /usr/bin/time)
[[ $busy == 0 ]] || tools+=(stress-ng)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
[[ -x $after ]] || { echo "bench: build $after first" >&2; exit 2; }
[[ -n $before && -x $before ]] || { echo "bench: set DROPLINE_BEFORE to the build before" >&2; exit 2; }

ends=$work/pipe_ends
cc -O2 -o "$ends" "$root/bench/pipe_ends.c"
short=$work/short.txt
wide=$work/wide.txt
long=$work/long.txt
out=$work/out.txt
# yes ends on SIGPIPE once head has enough: that is no failure.
{ yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$short"
# Lines of 1 MiB, the newline included.
{ head -c "$(((1 << 20) - 1))" /dev/zero | tr '\0' w; echo; } >"$work/line"
for ((i = 0; i < size_mib; i++)); do cat "$work/line"; done >"$wide"
{ head -c "$((size_mib << 18))" /dev/zero | tr '\0' x; echo; echo last; } >"$long"
cat "$short" "$wide" "$long" >/dev/null  # warm the page cache

lines=$(wc -l <"$short")
# The table: a name, the input, the line to drop and where the output goes.
rows=(
    "short lines, 0, pipe to pipe|$short|0|pipe"
    "short lines, line 1, pipe to pipe|$short|1|pipe"
    "short lines, the middle line, pipe to pipe|$short|$((lines / 2))|pipe"
    "1 MiB lines, -1, pipe to pipe|$wide|-1|pipe"
    "1 MiB lines, -100, pipe to pipe|$wide|-100|pipe"
    "short lines, -1, pipe to pipe|$short|-1|pipe"
    "short lines, -1000, pipe to pipe|$short|-1000|pipe"
    "short lines, -10^5, pipe to pipe|$short|-100000|pipe"
    "short lines, -10^6, pipe to pipe|$short|-1000000|pipe"
    "short lines, -10^7, pipe to pipe|$short|-10000000|pipe"
    "the long line, -2, pipe to pipe|$long|-2|pipe"
    "short lines, -10^6, pipe to /dev/null|$short|-1000000|null"
    "short lines, -10^6, pipe to a file|$short|-1000000|file"
)

# run INPUT SINK COMMAND...: the input fed through a pipe to the command, its output drained.
run() {
    local input=$1 sink=$2
    shift 2
    case $sink in
    pipe) "$ends" feed "$input" | "$@" | "$ends" sink ;;
    null) "$ends" feed "$input" | "$@" >/dev/null ;;
    file) "$ends" feed "$input" | "$@" >"$out" ;;
    esac
}
# The pipelines run on the first three cores, and the busy neighbour on the others, where
# there are enough of them; with fewer, side by side wherever the system puts them.
cores=$(nproc)
neighbour=(stress-ng --stream "$((cores > 6 ? cores - 3 : 2))" --timeout 3600)
if ((cores >= 6)) && command -v taskset >/dev/null; then
    taskset -pc 0-2 $$ >/dev/null
    neighbour=(taskset -c "3-$((cores - 1))" "${neighbour[@]}")
fi
seconds() {  # the wall time of one run, in seconds
    local start=$EPOCHREALTIME
    run "$@"
    local end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}
mem_available() {  # MemAvailable in KiB
    local key value _
    while read -r key value _; do
        [[ $key == MemAvailable: ]] && { echo "$value"; return; }
    done </proc/meminfo
}
# memory INPUT SINK COMMAND...: one untimed run; prints the command's peak resident memory and
# how far MemAvailable fell below its value before the run (sampled every 10 ms), in MiB.
memory() {
    local input=$1 sink=$2 samples=$work/samples peak_file=$work/peak start sampler
    shift 2
    start=$(mem_available)
    while :; do mem_available; sleep 0.01; done >"$samples" &
    sampler=$!
    run "$input" "$sink" /usr/bin/time -o "$peak_file" -f '%M' "$@"
    kill "$sampler"
    wait "$sampler" 2>/dev/null || true
    awk -v start="$start" -v peak="$(tail -1 "$peak_file")" \
        'BEGIN { low = start } $1 < low { low = $1 }
         END { printf "%.1f %.0f\n", peak / 1024, (start - low) / 1024 }' "$samples"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a / b }'; }

# table LABEL: every selected row, printed as a table under LABEL.
table() {
    local label=$1 load_before index name input n sink round k row
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    local rows_out=()
    for index in $selected; do
        IFS='|' read -r name input n sink <<<"${rows[index - 1]}"
        run "$input" "$sink" cat; run "$input" "$sink" "$before" "$n"; run "$input" "$sink" "$after" "$n"
        local befores=() afters=() pairs=() cats=()
        for ((round = 0; round < rounds; round++)); do
            # cat, before, after in turn, each first in one round of three.
            declare -A t=()
            for ((k = 0; k < 3; k++)); do
                case $(((round + k) % 3)) in
                0) t[cat]=$(seconds "$input" "$sink" cat) ;;
                1) t[before]=$(seconds "$input" "$sink" "$before" "$n") ;;
                2) t[after]=$(seconds "$input" "$sink" "$after" "$n") ;;
                esac
            done
            cats+=("${t[cat]}")
            befores+=("$(ratio "${t[before]}" "${t[cat]}")")
            afters+=("$(ratio "${t[after]}" "${t[cat]}")")
            pairs+=("$(ratio "${t[after]}" "${t[before]}")")
            unset t
        done
        local drop_cat rss_before drop_before rss_after drop_after
        read -r _ drop_cat <<<"$(memory "$input" "$sink" cat)"
        read -r rss_before drop_before <<<"$(memory "$input" "$sink" "$before" "$n")"
        read -r rss_after drop_after <<<"$(memory "$input" "$sink" "$after" "$n")"
        row="| $name | $(median "${befores[@]}") | $(median "${afters[@]}") | $(median "${pairs[@]}")"
        row+=" | $(median "${cats[@]}") | $rss_before | $rss_after | $drop_cat | $drop_before | $drop_after |"
        echo "$label: $row" >&2
        rows_out+=("$row")
    done
    echo
    echo "$label; load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| case | before × cat | after × cat | after × before | cat s | peak MiB before | peak MiB after | MemAvailable fall MiB, cat | before | after |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows_out[@]}"
}

selected=${ROWS:-$(seq -s ' ' 1 "${#rows[@]}")}
echo "dropline through pipes, the build before and after: $(date -u +%Y-%m-%d), $cores cores,"
echo "$(grep -m1 'model name' /proc/cpuinfo | tr -s '\t ' ' '), $(grep -m1 'cpu family' /proc/cpuinfo | tr -s '\t ' ' '),"
echo "$(lscpu | grep -E '^L2' | tr -s ' '), Linux $(uname -r), user $(id -un)," \
    "pipe-user-pages-soft $(cat /proc/sys/fs/pipe-user-pages-soft), ulimit -n $(ulimit -n)"
echo "$size_mib MiB inputs from the page cache; medians of $rounds paired rounds; the pipelines on" \
    "$(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo 'any') cores"
echo "before: $before"
echo "after: $after"
[[ $busy == only ]] || table "quiet"
if [[ $busy != 0 ]]; then
    "${neighbour[@]}" >/dev/null 2>&1 &
    stress=$!
    trap 'kill "$stress" 2>/dev/null; rm -rf "$work"' EXIT
    sleep 2
    table "beside ${neighbour[*]}"
    kill "$stress" 2>/dev/null || true
fi
