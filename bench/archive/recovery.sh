#!/usr/bin/env bash
# The cost of recovery records: archives a real tree with nux32 a and a -hk,
# tests both with t and t -hx, and prints wall and processor time of each
# pair side by side, with the records' size as a share of the archive.
#   bench/archive/recovery.sh TREE [NUX32]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../measure.sh"
tree=$(realpath "$1")
nux=$(realpath "${2:-build/nux32}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NUX_CFG_FILE="$work/nux.cfg"
echo "#" > "$NUX_CFG_FILE"
cd "$(dirname "$tree")"
name=$(basename "$tree")


measure a "$nux" a -r "$work/plain.n" "$name/*"
measure a-hk "$nux" a -r -hk "$work/kept.n" "$name/*"
measure t "$nux" t "$work/plain.n"
measure t-hx "$nux" t -hx "$work/kept.n"
plain=$(stat -c %s "$work/plain.n")
kept=$(stat -c %s "$work/kept.n")
echo "tree: $tree"
printf '%-6s %9s %9s   %-6s %9s %9s %7s\n' plain wall_s cpu_s with wall_s cpu_s cpu_x
for pair in "a a-hk" "t t-hx"; do
    set -- $pair
    printf '%-6s %9.2f %9.2f   %-6s %9.2f %9.2f %7.2f\n' "$1" "${wall[$1]}" "${cpu[$1]}" "$2" \
        "${wall[$2]}" "${cpu[$2]}" "$(echo "${cpu[$2]} / (${cpu[$1]} + 0.001)" | bc -l)"
done
echo "archive $plain bytes, with records $kept bytes: overhead $((kept - plain)) bytes," \
    "$(echo "($kept - $plain) * 100 / $plain" | bc -l | cut -c1-5)%"
