# Sourced by the benchmark scripts: `measure LABEL COMMAND...` runs the
# command with its output discarded and records wall time, processor time
# (user + system) and peak resident memory in KB under LABEL in the arrays
# wall, cpu and mem. A failing command prints its errors and ends the script.
# Needs $work (a scratch directory) to be set.
declare -A wall cpu mem
measure() {
    local label=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > /dev/null 2> "$work/err" || {
        cat "$work/err" >&2
        exit 1
    }
    local w u s m
    read -r w u s m < "$work/time"
    wall[$label]=$w
    cpu[$label]=$(echo "$u + $s" | bc)
    mem[$label]=$m
}
