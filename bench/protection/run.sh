#!/usr/bin/env bash
# Archives and extracts the same real tree without a password, with
# "Authenticate" (-hg0) and with "GOST v1.01" (-hg1), one after another, and
# prints wall and processor time of each, also as a ratio to the unprotected
# run. Each protected run includes one key derivation (Argon2id) per command.
#   bench/protection/run.sh TREE [NUX32]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../measure.sh"
tree=$(realpath "$1")
nux=$(realpath "${2:-build/nux32}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NUX_CFG_FILE="$(dirname "$nux")/nux.cfg"
cd "$(dirname "$tree")"
name=$(basename "$tree")
password="bench password 1"


for method in none hg0 hg1; do
    args=()
    [ "$method" != none ] && args=("-g$password" "-$method")
    measure "a-$method" "$nux" a -r "${args[@]}" "$work/$method.n" "$name/*"
    xargs=()
    [ "$method" != none ] && xargs=("-g$password")
    measure "x-$method" "$nux" x -y "${xargs[@]}" "-o$work/out-$method" "$work/$method.n"
done

printf "%-10s %10s %10s %8s %8s\n" run wall_s cpu_s wall/x cpu/x
for op in a x; do
    for method in none hg0 hg1; do
        l="$op-$method"
        printf "%-10s %10s %10s %8.2f %8.2f\n" "$l" "${wall[$l]}" "${cpu[$l]}" \
            "$(echo "${wall[$l]} / ${wall[$op-none]}" | bc -l)" \
            "$(echo "${cpu[$l]} / (${cpu[$op-none]} + 0.001)" | bc -l)"
    done
done
