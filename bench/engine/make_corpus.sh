#!/usr/bin/env bash
# Builds the compression-engine benchmark corpus from Debian packages.
#
#   bench/engine/make_corpus.sh [DATA_DIR]
#
# DATA_DIR (default: $NUX_BENCH_DATA, else /work/bench-data) lies outside the
# repository and is never committed. It receives:
#   debs/          the downloaded packages (kept as a cache between runs)
#   x/PACKAGE/     each package unpacked with dpkg-deb -x
#   stage/KIND/    the files chosen for each kind
#   KIND.tar       one tar per kind, so that each kind is one solid block
#   all.tar        every kind together
# and bench/engine/corpus.txt (beside this script) records the recipe: the
# package versions used, the size, file count and SHA-256 of every tar.
#
# The recipe is fixed: pinned package versions, files taken in sorted order
# up to a byte budget per source, fixed tar options. Two runs with the same
# package versions give byte-identical tars. When a pinned version is no
# longer served (security updates replace them), the current one is used, a
# warning says so and corpus.txt records the version actually used.
#
# Needs: apt-get (with an updated package list), dpkg-deb, ar, gzip, iconv,
# sox with MP3 support (Debian packages sox and libsox-fmt-mp3), GNU tar.
# Root is not needed.
set -euo pipefail
export LC_ALL=C
umask 022

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
data=${1:-${NUX_BENCH_DATA:-/work/bench-data}}
recipe_out=$here/corpus.txt

case "$(realpath -m "$data")/" in
"$(realpath "$here/../..")"/*)
    echo "make_corpus: $data is inside the repository; choose a directory outside it" >&2
    exit 2
    ;;
esac

for tool in apt-get dpkg-deb ar gzip iconv sox tar sha256sum; do
    command -v "$tool" >/dev/null || {
        echo "make_corpus: $tool is missing" >&2
        exit 2
    }
done
if ! sox -h 2>/dev/null | grep -q 'FORMATS:.* mp3'; then
    echo "make_corpus: sox cannot read MP3 (install the Debian package libsox-fmt-mp3)" >&2
    exit 2
fi

# Packages and the versions the recipe was made with (Debian 12).
packages=(
    adwaita-icon-theme=43-1
    asc-music=1.3-6
    base-files=12.4+deb12u15
    binutils-x86-64-linux-gnu=2.40-2
    coreutils=9.1-1
    debian-policy=4.6.2.0
    desktop-base=12.0.6+nmu1~deb12u1
    fortunes=1:1.99.1-7.3
    git-doc=1:2.39.5-0+deb12u3
    libc6-dev=2.36-9+deb12u15
    libssl3=3.0.22-1~deb12u2
    libstdc++-12-dev=12.2.0-14+deb12u1
    linux-libc-dev=6.1.194-1
    manpages-dev=6.03-2
    neverball-data=1.6.0+git20180603-3
    python3.11-doc=3.11.2-6+deb12u9
)

mkdir -p "$data/debs"
data=$(realpath "$data")
debs=$data/debs

deb_of() { # NAME [VERSION]: prints the cached .deb of NAME (of that VERSION), if any
    local deb
    for deb in "$debs/$1"_*.deb; do
        [[ -e $deb ]] || continue
        if [[ -z ${2:-} || $(dpkg-deb -f "$deb" Version) == "$2" ]]; then
            echo "$deb"
            return
        fi
    done
}

download() { # apt-get download $1 into debs/ (as root apt warns that it cannot drop privileges)
    (cd "$debs" && apt-get download -q "$1" 2>&1) |
        grep -v '^W: Download is performed unsandboxed' >&2 || true
}

declare -A deb_used
echo "make_corpus: packages into $debs" >&2
for spec in "${packages[@]}"; do
    name=${spec%%=*}
    want=${spec#*=}
    deb=$(deb_of "$name" "$want")
    if [[ -z $deb ]]; then
        download "$name=$want"
        deb=$(deb_of "$name" "$want")
    fi
    if [[ -z $deb ]]; then
        echo "make_corpus: WARNING: $name $want is not available; using another version" >&2
        download "$name"
        deb=$(deb_of "$name")
        if [[ -z $deb ]]; then
            echo "make_corpus: cannot download $name (run apt-get update first?)" >&2
            exit 1
        fi
    fi
    deb_used[$name]=$deb
done

echo "make_corpus: unpacking" >&2
rm -rf "$data/x" "$data/stage"
mkdir -p "$data/x" "$data/stage"
for spec in "${packages[@]}"; do
    name=${spec%%=*}
    dpkg-deb -x "${deb_used[$name]}" "$data/x/$name"
done

used=0 # bytes already taken by the current pick

# pick KIND PACKAGE BUDGET_KB MODE DIR PATTERN...
# Copies the regular files under x/PACKAGE/DIR whose names match one of the
# shell PATTERNs (and none of those written !PATTERN), in sorted path order,
# to stage/KIND/PACKAGE/DIR, skipping any file that would take the total past
# BUDGET_KB. MODE is
#   copy    files as they are,
#   gunzip  .gz files decompressed (the .gz suffix dropped),
#   elf     only ELF files.
pick() {
    local kind=$1 pkg=$2 budget=$(($3 * 1024)) mode=$4 dir=$5
    shift 5
    local root=$data/x/$pkg
    local expr=() exclude=() pattern
    for pattern in "$@"; do
        if [[ $pattern == '!'* ]]; then
            exclude+=(! -name "${pattern#!}")
            continue
        fi
        ((${#expr[@]})) && expr+=(-o)
        expr+=(-name "$pattern")
    done
    used=0
    local line size rel dest list=$data/pick.list
    : >"$list"
    while IFS= read -r -d '' line; do
        rel=${line%$'\t'*}
        size=${line##*$'\t'}
        case $mode in
        gunzip) size=$(gzip -dc "$root/$rel" | wc -c) ;;
        elf) [[ $(head -c 4 "$root/$rel" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || continue ;;
        esac
        ((used + size > budget)) && continue
        used=$((used + size))
        if [[ $mode == gunzip ]]; then
            dest=$data/stage/$kind/$pkg/${rel%.gz}
            mkdir -p "${dest%/*}"
            gzip -dc "$root/$rel" >"$dest"
        else
            printf '%s\0' "$rel" >>"$list"
        fi
    done < <(cd "$root" &&
        find "$dir" -type f \( "${expr[@]}" \) "${exclude[@]}" -printf '%p\t%s\0' | sort -z)
    mkdir -p "$data/stage/$kind/$pkg"
    tar -C "$root" --null -T "$list" -cf - | tar -C "$data/stage/$kind/$pkg" -xf -
    rm -f "$list"
    note_pick "$kind" "$pkg" "$mode" "$dir $*" "$used"
}

note_pick() { # KIND SOURCE MODE WHAT BYTES: one line of the recipe
    printf '  %-10s %-26s %-7s %-44s %6d KB\n' "$1" "$2" "$3" "$4" $(($5 / 1024)) \
        >>"$data/picks.txt"
}

: >"$data/picks.txt"

# prose: English text.
pick prose base-files 400 copy usr/share/common-licenses '*'
pick prose debian-policy 1200 gunzip usr/share/doc/debian-policy '*.txt.gz'
pick prose fortunes 2400 copy usr/share/games/fortunes '*' '!*.*'
pick prose python3.11-doc 2200 copy usr/share/doc/python3.11/html/_sources '*.txt'
pick prose git-doc 1400 copy usr/share/doc/git-doc '*.txt'

# source: C and C++ headers.
pick source linux-libc-dev 2500 copy usr/include '*.h'
pick source libc6-dev 1200 copy usr/include '*.h'
pick source libstdc++-12-dev 3000 copy usr/include/c++ '*'

# exec: ELF executables and shared libraries.
pick exec coreutils 1200 elf . '*'
pick exec binutils-x86-64-linux-gnu 1000 elf usr/bin '*'
pick exec libssl3 5000 elf usr/lib '*'

# markup: HTML, XML and SVG.
pick markup python3.11-doc 2500 copy usr/share/doc/python3.11/html '*.html'
pick markup git-doc 1700 copy usr/share/doc/git-doc '*.html'
pick markup debian-policy 1600 copy usr/share/doc/debian-policy '*.html'
pick markup desktop-base 1400 copy usr/share '*.xml' '*.svg'

# utf16: the prose above as UTF-16LE with a byte-order mark (as Windows
# programs write it), in the same order, up to 7.5 MB of UTF-16 text.
utf16_budget=$((7500 * 1024))
used=0
while IFS= read -r -d '' file; do
    rel=${file#"$data/stage/prose/"}
    size=$(($(iconv -f UTF-8 -t UTF-16LE "$file" | wc -c) + 2))
    ((used + size > utf16_budget)) && continue
    dest=$data/stage/utf16/$rel.utf16
    mkdir -p "$(dirname "$dest")"
    {
        printf '\xff\xfe'
        iconv -f UTF-8 -t UTF-16LE "$file"
    } >"$dest"
    used=$((used + size))
done < <(find "$data/stage/prose" -type f -print0 | sort -z)
note_pick utf16 "(prose above)" iconv "UTF-8 to UTF-16LE with BOM" "$used"

# wav: real music (asc-music ships MP3s), 30 s from each track starting at
# 1:00, decoded to 16-bit stereo PCM at the tracks' own 22,050 Hz. No dither
# (-D), so the samples are reproducible.
mkdir -p "$data/stage/wav/asc-music"
used=0
for track in frontiers machine_wars time_to_strike; do
    dest=$data/stage/wav/asc-music/$track.wav
    sox -D -V1 "$data/x/asc-music/usr/share/games/asc/music/$track.mp3" \
        -b 16 -e signed-integer -c 2 "$dest" trim 60 30
    used=$((used + $(stat -c %s "$dest")))
done
note_pick wav asc-music sox "3 tracks x 30 s from 1:00, 16-bit stereo" "$used"

# compressed: files that are compressed already.
pick compressed adwaita-icon-theme 1500 copy usr/share/icons/Adwaita/512x512 '*.png'
pick compressed neverball-data 2000 copy usr/share/games/neverball '*.jpg'
pick compressed debian-policy 1500 copy usr '*.gz'
pick compressed manpages-dev 600 copy usr/share/man '*.gz'
mkdir -p "$data/stage/compressed/git-doc"
ar p "${deb_used[git-doc]}" data.tar.xz >"$data/stage/compressed/git-doc/data.tar.xz"
note_pick compressed git-doc ar "data.tar.xz of the package" \
    "$(stat -c %s "$data/stage/compressed/git-doc/data.tar.xz")"

kinds=(prose source exec markup utf16 wav compressed)
tar_opts=(--format=gnu --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner
    '--mode=u+rw,go+r,go-w,a-s')
echo "make_corpus: writing tars" >&2
for kind in "${kinds[@]}"; do
    tar "${tar_opts[@]}" -cf "$data/$kind.tar" -C "$data/stage" "$kind"
done
tar "${tar_opts[@]}" -cf "$data/all.tar" -C "$data/stage" "${kinds[@]}"

{
    echo "# Compression-engine benchmark corpus (written by make_corpus.sh)"
    echo
    echo "Packages (Debian 12, unpacked with dpkg-deb -x):"
    for spec in "${packages[@]}"; do
        name=${spec%%=*}
        printf '  %-26s %s\n' "$name" "$(dpkg-deb -f "${deb_used[$name]}" Version)"
    done
    echo
    echo "Picks (files in sorted path order up to the budget; kind, package, mode, where, size):"
    cat "$data/picks.txt"
    echo
    echo "Tars (GNU tar ${tar_opts[*]}):"
    for kind in "${kinds[@]}" all; do
        f=$data/$kind.tar
        printf '  %-15s %10d bytes %5d files  sha256 %s\n' "$kind.tar" "$(stat -c %s "$f")" \
            "$(tar -tf "$f" | grep -vc '/$')" "$(sha256sum <"$f" | cut -d' ' -f1)"
    done
} >"$recipe_out"
rm -f "$data/picks.txt"
cat "$recipe_out"
