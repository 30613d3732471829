#!/usr/bin/env bash
# Times an edit in place, `dropline -1 <f 1<>f` on a file in the page cache, against reading the
# whole file (`cat f >/dev/null`) in paired rounds, each command first in turn. After each edit
# the file must be exactly one line shorter, and its last line is put back, untimed.

# Usage: bench/in_place.sh [SIZE_MIB] [ROUNDS]   (default 1024, 9; needs bash 5 and bc)
# DROPLINE=path times another build; the file is made under TMPDIR (default /tmp) and removed.
set -euo pipefail

size_mib=${1:-1024}
rounds=${2:-9}
root=$(cd "$(dirname "$0")/.." && pwd)
dropline=${DROPLINE:-$root/build/dropline}
work=$(mktemp -d "${TMPDIR:-/tmp}/in_place.XXXXXX")
trap 'rm -rf "$work"' EXIT
[[ -x $dropline ]] || { echo "bench: build $dropline first" >&2; exit 2; }

file=$work/lines.txt
last='the last line, left out and put back'
# yes ends on SIGPIPE once head has enough: that is no failure. The echo ends the line it cut.
{ { yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))"; echo; echo "$last"; } \
    >"$file"
size=$(stat -c %s "$file")
cat "$file" >/dev/null  # into the page cache

milliseconds() {  # the wall time of one command, in milliseconds
    local start=$EPOCHREALTIME
    "$@"
    local end=$EPOCHREALTIME
    echo "($end - $start) * 1000" | bc
}
edit() { "$dropline" -1 <"$file" 1<>"$file"; }
read_all() { cat "$file" >/dev/null; }
put_back() {
    if [[ $(stat -c %s "$file") != $((size - ${#last} - 1)) ]]; then
        echo "bench: the edit did not leave the file one line shorter" >&2
        exit 1
    fi
    echo "$last" >>"$file"
}

edit && put_back && read_all  # warm-up
ratios=() edits=() reads=()
for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
        e=$(milliseconds edit) r=$(milliseconds read_all)
    else
        r=$(milliseconds read_all) e=$(milliseconds edit)
    fi
    put_back
    ratio=$(echo "scale=5; $e / $r" | bc)
    echo "round $((round + 1)): edit $e ms, cat $r ms, ratio $ratio"
    ratios+=("$ratio") edits+=("$e") reads+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$size_mib MiB, $rounds rounds, $(grep -m1 'cpu family' /proc/cpuinfo | tr -s '\t ' ' ')," \
    "Linux $(uname -r): median edit $(median "${edits[@]}") ms, cat $(median "${reads[@]}") ms," \
    "ratio $(median "${ratios[@]}")"
