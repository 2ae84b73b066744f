#!/bin/bash
# Time segdrape on a 2000 x 2000 integer DEM with 10 million random segments
# and compare with the I/O floor.
#
# usage: bench/segdrape.sh [-n RUNS] [-d CACHE_DIR] [-m SEGMENTS] [BINARY]
#   BINARY       segdrape executable (default: build/segdrape/segdrape)
#   -n RUNS      number of timed runs (default 5)
#   -d DIR       keep the generated input under DIR and reuse it next time
#                (default: a temp dir removed at the end)
#   -m SEGMENTS  segment count (default 10000000; fewer only to try the script)
#
# Per run: wall time and peak RSS of segdrape, and the I/O floor =
# time of `cat DEM.asc MERVA.seg > /dev/null` + time of copying segdrape.dat.
# Prints medians; exit status 0 if wall/floor <= 3 and peak RSS <= 32 MiB,
# 3 if a target is missed, 1 if segdrape fails, 2 on a usage error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=5 cache= count=10000000
while getopts n:d:m: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        m) count=$OPTARG ;;
        *) sed -n '5,11p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
bin=$(find_binary "${1:-$(dirname "$here")/build/segdrape/segdrape}") || exit 2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data=$(input_dir "${cache:-$tmp}" "segdrape-$count")
if [ ! -f "$data/.complete" ]; then
    echo "generating 2000x2000 DEM and $count segments in $data ..."
    "$here/build_gen.sh" "$tmp/bin"
    "$tmp/bin/gen_segments" "$data" "$count" 1
    touch "$data/.complete"
fi

mkdir "$tmp/run" && cd "$tmp/run"
ln -s "$data/DEM.asc" "$data/MERVA.seg" .
status=0
run_bench segdrape "$bin" "$runs" segdrape.dat 32 DEM.asc MERVA.seg || status=$?
# Each segment record is its own output statement and reaches the file when the
# statement ends: one write() per segment. What that alone costs here, for reference.
"$here/build_gen.sh" "$tmp/bin"
per_write=$("$tmp/bin/write_cost" "$tmp/run/write_cost.tmp")
segments=$(head -n 1 "$data/MERVA.seg" | tr -d ' \r')
awk -v us="$per_write" -v n="$segments" 'BEGIN {
    printf "one write() of a 49-byte record: %.3f us; %d of them: %.1f s\n", us, n, us * n / 1e6 }'
exit $status
