#!/usr/bin/env bash
# The scale benchmark: for each N, a generated tree of N small files
# (make_tree.py) goes through nux32 sl -r, a -r, l, t, u -r after touching
# 1,000 files, and x into an empty directory; beside it tar c | zstd -3 and
# tar x of the same tree. Prints wall time per file and peak resident memory
# per command (wall time and processor time, user plus system: on a shared
# machine the processor time is the figure to compare), checks that x gives back every file byte-exact, and removes
# what it made (set SCALE_KEEP=1 to keep the trees for another run).
#   bench/scale/run.sh NUX32 N...       e.g. bench/scale/run.sh build/nux32 10000 100000
# Trees and archives go below $SCALE_DIR (default $TMPDIR or /tmp).
set -euo pipefail
nux=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
base=${SCALE_DIR:-${TMPDIR:-/tmp}}
export NUX_CFG_FILE="$(dirname "$nux")/nux.cfg"
export TZ=${TZ:-UTC}

printf '%-9s %-10s %8s %8s %9s %9s %s\n' files command wall_s cpu_s cpu_us/file peak_kb note
for n in "$@"; do
    tree="$base/scale-$n"
    work="$base/scale-$n-work"
    rm -rf "$work"
    mkdir -p "$work/x" "$work/tx"
    [ -d "$tree" ] || python3 "$here/make_tree.py" "$n" "$tree"
    arc="$work/arc.n"

    run() {  # label, directory, command...
        local label=$1 dir=$2 note=ok
        shift 2
        (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/out" 2> "$work/err") ||
            note="exit $? $(grep -o '[0-9]\{4\}' "$work/out" "$work/err" | head -1 | cut -d: -f2)"
        read -r wall user sys peak < <(tail -1 "$work/time")
        local cpu
        cpu=$(echo "$user + $sys" | bc -l)
        printf '%-9s %-10s %8.2f %8.2f %9.2f %9s %s\n' "$n" "$label" "$wall" "$cpu" \
            "$(echo "$cpu * 1000000 / $n" | bc -l)" "$peak" "$note"
    }

    run "sl -r" "$tree" "$nux" sl -r '*'
    run "a -r" "$tree" "$nux" a -r -y "$arc" '*'
    run "l" "$tree" "$nux" l "$arc"
    run "t" "$tree" "$nux" t "$arc"
    # 1,000 files, spread over the tree, get a new modification time.
    find "$tree" -type f | awk -v n="$n" 'NR % int(n / 1000 > 1 ? n / 1000 : 1) == 0' | head -1000 |
        xargs touch -d '2024-01-02 03:04:05'
    run "u -r" "$tree" "$nux" u -r -y "$arc" '*'
    run "x" "$work/x" "$nux" x -y "$arc"
    run "tar|zstd" "$tree" sh -c "tar cf - . | zstd -3 -T1 -q > '$work/t.tar.zst'"
    run "tar x" "$work/tx" sh -c "zstd -dc '$work/t.tar.zst' | tar xf -"
    if diff -r "$tree" "$work/x" > "$work/diff"; then
        echo "$n: x gave back every file byte-exact"
    else
        echo "$n: x differs from the tree ($(wc -l < "$work/diff") lines of diff -r in $work/diff)"
    fi
    echo "$n: archive $(stat -c %s "$arc" 2>/dev/null || echo missing) bytes," \
        "tar.zst $(stat -c %s "$work/t.tar.zst") bytes"
    if [ "${SCALE_KEEP:-0}" != 1 ]; then rm -rf "$tree"; fi
    rm -rf "$work"
done
