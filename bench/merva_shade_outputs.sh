#!/bin/bash
# Time `merva shade -j N` writing a compressed output against writing a plain one:
# tiled DEFLATE GeoTIFF, COG (with its overviews) and COG without overviews, on a
# Float32 GeoTIFF in the page cache. merva compresses on its -j threads (NUM_THREADS);
# target: each compressed output within 2x of the plain output's time.
#
# usage: bench/merva_shade_outputs.sh [-n RUNS] [-j JOBS] [-d DIR] [-s WIDTHxHEIGHT] [BUILD_DIR]
#   -n RUNS  timed runs of each case, the median reported (default 3)
#   -j JOBS  merva's threads (default 4)
#   -d DIR   keep the generated raster under DIR and reuse it (default: a temp dir)
#   -s SIZE  the raster's size (default 20000x20000)
# Exit status 0 when every output meets the target, 3 when one misses it, 1 when a
# command fails, 2 on a usage error. The machine may be shared: the figures say so.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=3 jobs=4 cache= size=20000x20000
while getopts n:j:d:s: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        j) jobs=$OPTARG ;;
        d) cache=$OPTARG ;;
        s) size=$OPTARG ;;
        *) usage_error ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$(dirname "$here")/build}
merva=$(find_binary "$build/merva/merva") || exit 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cache=${cache:-$tmp}
width=${size%x*} height=${size#*x}
dir=$(input_dir "$cache" "merva-shade-${width}x${height}")
if [ ! -f "$dir/plain.tif" ]; then
    echo "generating $width x $height Float32 GeoTIFF in $dir ..." >&2
    "$here/build_gen.sh" "$tmp/gen" >&2
    "$tmp/gen/gen_raster" "$dir/dem" "$width" "$height"
    gdal_translate -q -a_srs EPSG:32616 -co BIGTIFF=IF_SAFER "$dir/dem.bil" "$dir/plain.tif"
    rm -f "$dir/dem.bil" "$dir/dem.hdr" "$dir/dem.bil.aux.xml"
fi
cat "$dir/plain.tif" >/dev/null

# median_time ARGS...: the median wall time of `merva shade -j JOBS plain.tif ARGS`.
median_time() {
    local times=() start
    for _ in $(seq "$runs"); do
        start=$(now_ns)
        "$merva" -q shade -j "$jobs" "$dir/plain.tif" -o "$tmp/out.tif" "$@"
        times+=("$(secs "$start" "$(now_ns)")")
        rm -f "$tmp/out.tif"
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

echo "merva shade -j $jobs, $width x $height, median of $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
plain=$(median_time)
printf '%-34s %7.2f s\n' plain "$plain"
status=0
for case in "deflate|-co TILED=YES -co COMPRESS=DEFLATE" "cog|-of COG" \
            "cog, no overviews|-of COG -co OVERVIEWS=NONE"; do
    name=${case%%|*}
    # shellcheck disable=SC2086
    t=$(median_time ${case#*|})
    ratio=$(awk -v a="$t" -v b="$plain" 'BEGIN { printf "%.2f", a / b }')
    verdict=ok; awk -v r="$ratio" 'BEGIN { exit !(r > 2) }' && verdict=MISSED && status=3
    printf '%-34s %7.2f s  %5sx plain  %s\n' "$name (${case#*|})" "$t" "$ratio" "$verdict"
done
exit $status
