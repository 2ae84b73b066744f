#!/bin/bash
# Time `merva shade` on a 7000 x 5000 fractal DEM with one and with two relumin runs at a
# time, and check that both give the same file.
#
# usage: bench/merva_shade.sh [-n RUNS] [-d CACHE_DIR] [BUILD_DIR]
#   BUILD_DIR  the build tree holding merva/merva and relumin/relumin (default: build)
#   -n RUNS    timed runs per job count (default 3); medians are reported
#   -d DIR     keep the generated GeoTIFF under DIR and reuse it next time
#              (default: a temp dir removed at the end)
# Needs gdal-bin (gdal_translate) to turn the generated grid into a GeoTIFF.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=3 cache=
while getopts n:d: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        *) sed -n '4,11p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$(dirname "$here")/build}
merva=$(find_binary "$build/merva/merva") || exit 2
relumin=$(find_binary "$build/relumin/relumin") || exit 2
command -v gdal_translate >/dev/null || { echo "gdal_translate not found (apt-get install gdal-bin)" >&2; exit 2; }

if [ -z "$cache" ]; then
    cache=$(mktemp -d)
    trap 'rm -rf "$cache"' EXIT
fi
work=$(input_dir "$cache" merva-shade-7000x5000)
if [ ! -f "$work/.complete" ]; then
    "$here/build_gen.sh" "$cache/gen" >/dev/null
    "$cache/gen/gen_dem" "$work" 7000
    # DEM.asc's header becomes an ESRI ASCII grid header: 30 m cells in UTM zone 16N.
    { printf 'ncols 7000\nnrows 7000\nxllcorner 500000\nyllcorner 3890000\ncellsize 30\n'
      tail -n +2 "$work/DEM.asc"; } > "$work/dem.asc"
    gdal_translate -q -ot Float32 -a_srs EPSG:32616 -srcwin 0 0 7000 5000 "$work/dem.asc" "$work/dem.tif"
    rm -f "$work/DEM.asc" "$work/dem.asc" "$work/SHADE.para"
    touch "$work/.complete"
fi

for jobs in 1 2; do
    walls=()
    for ((k = 1; k <= runs; k++)); do
        measure "$work/log" "$merva" -q shade "$work/dem.tif" -o "$work/relief-j$jobs.tif" -j "$jobs" --relumin "$relumin"
        if [ "$M_RC" -ne 0 ]; then cat "$work/log" >&2; exit 1; fi
        echo "-j $jobs run $k: ${M_WALL} s, peak RSS of merva ${M_RSS} kB"
        walls+=("$M_WALL")
    done
    echo "-j $jobs median: $(median "${walls[@]}") s"
done
cmp "$work/relief-j1.tif" "$work/relief-j2.tif" && echo "-j 1 and -j 2 wrote identical files"
