#!/usr/bin/env bash
# Archives a real tree with nux32 (-m1, -m2, -m4) and with tar piped into
# gzip -9, xz -9 and zstd -19, one after another on the same machine, and
# prints size, wall time, processor time and peak memory, each also as a
# ratio to gzip's. With "extract" it also times nux32 x against tar x of the
# gzip archive.
#   bench/archive/run.sh TREE [NUX32] [extract]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../measure.sh"
tree=$(realpath "$1")
nux=$(realpath "${2:-build/nux32}")
mode=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NUX_CFG_FILE="$(dirname "$nux")/nux.cfg"
parent=$(dirname "$tree")
name=$(basename "$tree")

declare -A size
measure_size() {  # label, output file, command...
    local label=$1 out=$2
    shift 2
    measure "$label" "$@"
    size[$label]=$(stat -c %s "$out")
}

cd "$parent"
measure_size gzip "$work/t.tar.gz" sh -c "tar cf - '$name' | gzip -9 > '$work/t.tar.gz'"
measure_size xz "$work/t.tar.xz" sh -c "tar cf - '$name' | xz -9 -T1 > '$work/t.tar.xz'"
measure_size zstd "$work/t.tar.zst" sh -c "tar cf - '$name' | zstd -19 -T1 -q > '$work/t.tar.zst'"
for m in 1 2 4; do
    measure_size "nux-m$m" "$work/m$m.n" "$nux" a -r -m$m "$work/m$m.n" "$name/*"
done

files=$(find "$name" -type f | wc -l)
bytes=$(find "$name" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "tree: $tree ($files files, $bytes bytes)"
printf '%-8s %12s %8s %8s %8s %9s %9s %9s\n' what bytes "size/gz" wall_s "wall/gz" cpu_s "cpu/gz" peak_kb
for label in gzip xz zstd nux-m1 nux-m2 nux-m4; do
    printf '%-8s %12s %8.3f %8.2f %8.2f %9.2f %9.2f %9s\n' "$label" "${size[$label]}" \
        "$(echo "${size[$label]} / ${size[gzip]}" | bc -l)" "${wall[$label]}" \
        "$(echo "${wall[$label]} / ${wall[gzip]}" | bc -l)" "${cpu[$label]}" \
        "$(echo "${cpu[$label]} / ${cpu[gzip]}" | bc -l)" "${mem[$label]}"
done

if [ "$mode" = extract ]; then
    mkdir "$work/x1" "$work/x2"
    /usr/bin/time -f "%e %M" -o "$work/tx" tar xzf "$work/t.tar.gz" -C "$work/x1"
    (cd "$work/x2" && /usr/bin/time -f "%e %M" -o "$work/nx" "$nux" x -y "$work/m2.n" > /dev/null)
    read -r tw tm < "$work/tx"
    read -r nw nm < "$work/nx"
    echo "extract: tar x ${tw}s ${tm}KB, nux32 x ${nw}s ${nm}KB, ratio $(echo "$nw / $tw" | bc -l | cut -c1-5)"
    diff -r "$work/x1/$name" "$work/x2/$name" > /dev/null && echo "extracted trees are identical"
fi
