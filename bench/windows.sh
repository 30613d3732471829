#!/usr/bin/env bash
# Times the Windows program under Wine: dropping the last line of a large regular file against
# the same run with no input, which is the program's start-up under Wine; and through pipes, fed
# and drained by bench/pipe_ends.c with 1 MiB pipes, against bench/win_copy.c, a plain ReadFile
# and WriteFile copy with 1 MiB buffers (the "x copy" column).

# Usage: bench/windows.sh [SIZE_MIB]   (default 256; needs hyperfine, wine, cc,
# x86_64-w64-mingw32-gcc and build-win/dropline.exe)
set -euo pipefail

size_mib=${1:-256}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${DROPLINE_EXE:-$root/build-win/dropline.exe}
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in hyperfine wine /usr/bin/time cc x86_64-w64-mingw32-gcc; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
[[ -f $program ]] || { echo "bench: build $program first" >&2; exit 2; }
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build-win/wine-prefix}
mkdir -p "$WINEPREFIX"
wineserver -p || true  # one already running is fine
wine wineboot --init >/dev/null 2>&1
ends=$work/pipe_ends
copy=$work/win_copy.exe
cc -O2 -o "$ends" "$root/bench/pipe_ends.c"
x86_64-w64-mingw32-gcc -O2 -o "$copy" "$root/bench/win_copy.c"

# The same short lines with LF line ends, which the output turns into CR LF, and with CR LF; and
# one long line with a short last one.
file=$work/lf.txt
crlf=$work/crlf.txt
long=$work/long.txt
{ yes 'the quick brown fox jumps 1234' || true; } | head -c "$((size_mib << 20))" >"$file"
{ yes $'the quick brown fox jump 1234\r' || true; } | head -c "$((size_mib << 20))" >"$crlf"
{ head -c "$((size_mib << 20))" /dev/zero | tr '\0' x; echo; echo last; } >"$long"
cat "$file" "$crlf" "$long" >/dev/null  # warm the page cache

names=(
    "dropline.exe -1, no input (start-up)"
    "dropline.exe -1, LF file to /dev/null"
    "dropline.exe -1, CR LF file to /dev/null"
    "dropline.exe -100000, CR LF file to /dev/null"
    "dropline.exe -1, CR LF file to a file"
    "dropline.exe 0, the long line through a pipe"
    "dropline.exe -2, the long line through a pipe"
    "cat of the CR LF file to /dev/null (Linux)"
    "dropline.exe 0, LF lines through a pipe"
    "dropline.exe 0, CR LF lines through a pipe"
    "dropline.exe 0, the long line through a pipe (1 MiB pipes)"
    "win_copy.exe, LF lines through a pipe"
    "win_copy.exe, CR LF lines through a pipe"
    "win_copy.exe, the long line through a pipe (1 MiB pipes)"
)
# The rows of the pipe cases and of the copy that each is compared with.
copied=(8 9 10)
copies=(11 12 13)
commands=(
    "wine $program -1 </dev/null >/dev/null"
    "wine $program -1 <$file >/dev/null"
    "wine $program -1 <$crlf >/dev/null"
    "wine $program -100000 <$crlf >/dev/null"
    "wine $program -1 <$crlf >$work/out.txt"
    "cat $long | wine $program 0 | cat >/dev/null"
    "cat $long | wine $program -2 | cat >/dev/null"
    "cat $crlf >/dev/null"
    "$ends feed $file | wine $program 0 | $ends sink"
    "$ends feed $crlf | wine $program 0 | $ends sink"
    "$ends feed $long | wine $program 0 | $ends sink"
    "$ends feed $file | wine $copy | $ends sink"
    "$ends feed $crlf | wine $copy | $ends sink"
    "$ends feed $long | wine $copy | $ends sink"
)
json=$work/result.json
hyperfine --style none --warmup 2 --runs "$runs" --export-json "$json" "${commands[@]}" >/dev/null 2>&1
peaks=()
for command in "${commands[@]}"; do
    # The peak of the program's own process, the one that wine runs, not that of a cat beside it.
    rm -f "$work/peak"
    if [[ $command == *"wine "* ]]; then
        sh -c "${command/wine /\/usr\/bin\/time -f %M -o $work/peak wine }" >/dev/null 2>&1
    else
        /usr/bin/time -f %M -o "$work/peak" sh -c "$command" >/dev/null 2>&1
    fi
    peaks+=("$(cat "$work/peak")")
done

echo "dropline.exe under $(wine --version): $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -srm)"
echo "input: $size_mib MiB of short lines, and one line of $size_mib MiB; medians of $runs runs"
echo
echo "| case | s | x no input | x copy | peak MiB |"
echo "|---|---|---|---|---|"
python3 - "$json" "${#names[@]}" "${names[@]}" "${peaks[@]}" "${copied[*]}" "${copies[*]}" <<'PY'
import json, sys
medians = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
count = int(sys.argv[2])
names, peaks = sys.argv[3:3 + count], sys.argv[3 + count:3 + 2 * count]
against = dict(zip(map(int, sys.argv[-2].split()), map(int, sys.argv[-1].split())))
for row, (name, median, rss) in enumerate(zip(names, medians, peaks)):
    copy = f"{median / medians[against[row]]:.2f}" if row in against else ""
    print(f"| {name} | {median:.3f} | {median / medians[0]:.2f} | {copy} | {int(rss) / 1024:.1f} |")
PY
wineserver -k || true
