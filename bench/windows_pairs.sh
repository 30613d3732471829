#!/usr/bin/env bash
# Times the Windows program on one pipe case against bench/win_copy.c in paired, interleaved
# rounds, for a machine that other work shares: each round runs both commands, in turn first,
# and the ratio of the round is taken; prints each round and the medians.

# Usage: bench/windows_pairs.sh [SIZE_MIB] [ROUNDS] [LF|CRLF]   (default 256, 9, LF; needs wine, bc,
# cc, x86_64-w64-mingw32-gcc and build-win/dropline.exe, or DROPLINE_EXE)
set -euo pipefail

size_mib=${1:-256}
rounds=${2:-9}
ends_kind=${3:-LF}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${DROPLINE_EXE:-$root/build-win/dropline.exe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build-win/wine-prefix}
wine=(setarch "$(uname -m)" -R wine)
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true  # one already running is fine
wine wineboot --init >/dev/null 2>&1
ends=$work/pipe_ends
copy=$work/win_copy.exe
cc -O2 -o "$ends" "$root/bench/pipe_ends.c"
x86_64-w64-mingw32-gcc -O2 -o "$copy" "$root/bench/win_copy.c"

file=$work/lines.txt
if [[ $ends_kind == CRLF ]]; then
    { yes $'the quick brown fox jump 1234\r' || true; } | head -c "$((size_mib << 20))" >"$file"
else
    { yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$file"
fi
cat "$file" >/dev/null

seconds() {  # the wall time of one pipeline, in seconds
    local start end
    start=$(date +%s.%N)
    "$ends" feed "$file" | "${wine[@]}" "$@" | "$ends" sink
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
for _ in 1 2; do seconds "$program" 0 >/dev/null; seconds "$copy" >/dev/null; done  # warm-up
ratios=() programs=() copies=()
for ((round = 0; round < rounds; round++)); do
    if ((round % 2 == 0)); then
        p=$(seconds "$program" 0) c=$(seconds "$copy")
    else
        c=$(seconds "$copy") p=$(seconds "$program" 0)
    fi
    ratio=$(echo "scale=4; $p / $c" | bc)
    echo "round $((round + 1)): dropline.exe $p s, win_copy.exe $c s, ratio $ratio"
    ratios+=("$ratio") programs+=("$p") copies+=("$c")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$ends_kind lines, $size_mib MiB, $rounds rounds under $(wine --version), $(uname -r):" \
    "median dropline.exe $(median "${programs[@]}") s, win_copy.exe $(median "${copies[@]}") s," \
    "ratio $(median "${ratios[@]}")"
