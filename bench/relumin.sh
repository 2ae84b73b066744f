#!/bin/bash
# Time relumin on a 3000 x 3000 fractal DEM and compare with the I/O floor.
#
# usage: bench/relumin.sh [-n RUNS] [-d CACHE_DIR] [-s SIZE] [BINARY]
#   BINARY    relumin executable (default: build/relumin/relumin)
#   -n RUNS   number of timed runs (default 5)
#   -d DIR    keep the generated input under DIR and reuse it next time
#             (default: a temp dir removed at the end)
#   -s SIZE   DEM size (default 3000; smaller sizes only to try the script)
#
# Per run: wall time and peak RSS of relumin, and the I/O floor =
# time of `cat DEM.asc > /dev/null` + time of copying MERVA.sh. relumin's run and
# the copy are each made twice and the faster counts (see best_time in lib.sh).
# Prints medians; exit status 0 if wall/floor <= 2.5 and peak RSS <= 48 MiB,
# 3 if a target is missed, 1 if relumin fails, 2 on a usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=5 cache= size=3000
while getopts n:d:s: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        s) size=$OPTARG ;;
        *) sed -n '4,10p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
bin=$(find_binary "${1:-$(dirname "$here")/build/relumin/relumin}") || exit 2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=$(input_dir "${cache:-$tmp}" "relumin-$size")
if [ ! -f "$data/.complete" ]; then
    echo "generating ${size}x${size} DEM in $data ..."
    "$here/build_gen.sh" "$tmp/bin"
    "$tmp/bin/gen_dem" "$data" "$size" 1
    touch "$data/.complete"
fi

mkdir "$tmp/run" && cd "$tmp/run"
ln -s "$data/DEM.asc" "$data/SHADE.para" .
run_bench relumin "$bin" "$runs" MERVA.sh 2.5 48 DEM.asc
