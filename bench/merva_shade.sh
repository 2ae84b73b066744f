#!/bin/bash
# Time `merva shade -j 2` against `gdaldem hillshade -multidirectional` on Float32
# GeoTIFFs, plain and DEFLATE-compressed, with an I/O floor and merva's peak memory.
#
# usage: bench/merva_shade.sh [-n RUNS] [-d DIR] [-s SIZES] [BUILD_DIR]
#   BUILD_DIR  the build tree holding merva/merva (default: build)
#   -n RUNS    timed runs of each command (default 3), merva and gdaldem alternating;
#              medians are reported
#   -d DIR     keep the generated GeoTIFFs under DIR and reuse them next time
#              (default: a temp dir removed at the end)
#   -s SIZES   comma-separated WIDTHxHEIGHT (default 7000x5000,20000x20000); the
#              memory check runs on the last size stacked three times (a VRT)
#
# For each size and each of plain and DEFLATE (input compressed with DEFLATE, and the
# output written with -co COMPRESS=DEFLATE -co NUM_THREADS=ALL_CPUS by all three
# commands), prints the medians of merva, gdaldem and the I/O floor (bench/io_floor.cpp:
# the input read once, a Byte GeoTIFF of the output's size written), the ratios and
# merva's peak RSS.
# Targets: merva <= 1.25 times the floor on plain GeoTIFFs and <= 1 time it on DEFLATE
# ones (gdaldem's ratio is printed for scale: at 7000x5000, 5 times gdaldem lies below the
# floor), peak RSS <= 256 MiB, and the same peak RSS (within 10% + 8 MiB) on the three-times-taller VRT.
# Exit status 0 when every target is met, 3 when one is missed, 1 when a command fails,
# 2 on a usage error. Needs gdal-bin (gdal_translate, gdaldem) and libgdal-dev (gdal-config).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=3 cache= sizes=7000x5000,20000x20000
while getopts n:d:s: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        s) sizes=$OPTARG ;;
        *) usage_error ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$(dirname "$here")/build}
merva=$(find_binary "$build/merva/merva") || exit 2
for tool in gdal_translate gdaldem gdal-config; do
    command -v $tool >/dev/null || { echo "$tool not found (apt-get install gdal-bin)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cache=${cache:-$tmp}
deflate=(-co COMPRESS=DEFLATE -co NUM_THREADS=ALL_CPUS)
"$here/build_gen.sh" "$tmp/gen" >&2
# shellcheck disable=SC2046
${CXX:-g++} -std=c++20 -O2 $(gdal-config --cflags) -o "$tmp/gen/io_floor" "$here/io_floor.cpp" \
    $(gdal-config --libs)

# make_inputs WIDTH HEIGHT: DIR/merva-shade-WxH/{plain,deflate}.tif, 30 m cells in
# UTM zone 16N, made once.
make_inputs() {
    local dir; dir=$(input_dir "$cache" "merva-shade-$1x$2")
    if [ ! -f "$dir/.complete" ]; then
        echo "generating $1 x $2 Float32 GeoTIFFs in $dir ..." >&2
        "$tmp/gen/gen_raster" "$dir/dem" "$1" "$2"
        gdal_translate -q -a_srs EPSG:32616 -co BIGTIFF=IF_SAFER "$dir/dem.bil" "$dir/plain.tif"
        gdal_translate -q -co BIGTIFF=IF_SAFER "${deflate[@]}" "$dir/plain.tif" "$dir/deflate.tif"
        rm -f "$dir/dem.bil" "$dir/dem.hdr" "$dir/dem.bil.aux.xml"
        touch "$dir/.complete"
    fi
    echo "$dir"
}

# stacked_vrt DIR WIDTH HEIGHT: DIR/stacked.vrt, plain.tif three times one above the other.
stacked_vrt() {
    local dir=$1 w=$2 h=$3 k
    {
        echo "<VRTDataset rasterXSize=\"$w\" rasterYSize=\"$((3 * h))\">"
        echo "  <GeoTransform>500000, 30, 0, 5000000, 0, -30</GeoTransform>"
        echo "  <VRTRasterBand dataType=\"Float32\" band=\"1\">"
        for k in 0 1 2; do
            echo "    <SimpleSource><SourceFilename relativeToVRT=\"1\">plain.tif</SourceFilename>"
            echo "      <SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"$w\" ySize=\"$h\"/>"
            echo "      <DstRect xOff=\"0\" yOff=\"$((k * h))\" xSize=\"$w\" ySize=\"$h\"/></SimpleSource>"
        done
        echo "  </VRTRasterBand>"
        echo "</VRTDataset>"
    } > "$dir/stacked.vrt"
}

# timed NAME OUTPUT CMD...: the faster of two runs (measure_twice in lib.sh), failing
# the script with the command's output when it fails.
timed() {
    local name=$1 out=$2; shift 2
    measure_twice "$out" "$tmp/$name.log" "$@"
    if [ "$M_RC" -ne 0 ] || [ ! -f "$out" ]; then
        echo "$name failed (exit $M_RC):" >&2
        tail -n 20 "$tmp/$name.log" >&2
        exit 1
    fi
}

status=0
# check OK LABEL: prints LABEL with OK or MISSED, and notes a miss.
check() {
    if [ "$1" = 1 ]; then echo "$2   OK"; else echo "$2   MISSED"; status=3; fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

# bench_file LABEL INPUT CO...: merva, gdaldem and the floor on INPUT, writing with CO.
# Sets RSS_KB to merva's largest peak RSS.
bench_file() {
    local label=$1 input=$2; shift 2
    local out=$tmp/out.tif mw=() gw=() fw=() rss=0 k m g f mr creation=() a floor_limit=1.25
    for a in "$@"; do [ "$a" = -co ] || creation+=("$a"); done
    # Decoding and encoding DEFLATE dominate such a run: the floor pays them too.
    [[ " ${creation[*]} " == *COMPRESS=DEFLATE* ]] && floor_limit=1.0
    echo "$label: $input ($(($(stat -c %s "$input") / 1000000)) MB), $runs runs"
    for ((k = 1; k <= runs; k++)); do
        timed merva "$out" "$merva" -q shade -j 2 "$input" -o "$out" "$@"
        mw+=("$M_WALL") mr=$M_RSS; [ "$mr" -gt "$rss" ] && rss=$mr
        timed gdaldem "$out" gdaldem hillshade -q -multidirectional "$input" "$out" "$@"
        gw+=("$M_WALL")
        timed floor "$out" "$tmp/gen/io_floor" "$input" "$out" "${creation[@]}"
        fw+=("$M_WALL")
        echo "  run $k: merva ${mw[-1]} s (peak RSS $mr kB), gdaldem ${gw[-1]} s, floor ${fw[-1]} s"
    done
    m=$(median "${mw[@]}"); g=$(median "${gw[@]}"); f=$(median "${fw[@]}")
    echo "  medians: merva $m s, gdaldem $g s, I/O floor $f s; merva peak RSS $((rss / 1024)) MiB"
    echo "  gdaldem/merva $(ratio "$g" "$m")   (for scale)"
    check "$(at_most "$(ratio "$m" "$f")" "$floor_limit")" \
        "  merva/floor   $(ratio "$m" "$f")   target <= $floor_limit"
    check "$(at_most $((rss / 1024)) 256)" "  peak RSS      $((rss / 1024)) MiB   target <= 256 MiB"
    RSS_KB=$rss
}

IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
    w=${size%x*} h=${size#*x}
    case "$w$h" in ''|*[!0-9]*) echo "bad size $size (WIDTHxHEIGHT)" >&2; exit 2 ;; esac
    dir=$(make_inputs "$w" "$h")
    bench_file "$w x $h plain" "$dir/plain.tif"
    bench_file "$w x $h DEFLATE" "$dir/deflate.tif" "${deflate[@]}"
done

# Memory does not grow with the raster: the last size stacked three times.
stacked_vrt "$dir" "$w" "$h"
rss_plain=0
measure "$tmp/merva.log" "$merva" -q shade -j 2 "$dir/plain.tif" -o "$tmp/out.tif"
rss_plain=$M_RSS
measure "$tmp/merva.log" "$merva" -q shade -j 2 "$dir/stacked.vrt" -o "$tmp/out.tif"
[ "$M_RC" -eq 0 ] || { tail -n 20 "$tmp/merva.log" >&2; exit 1; }
echo "$w x $((3 * h)) (VRT of three): merva $M_WALL s, peak RSS $((M_RSS / 1024)) MiB against $((rss_plain / 1024)) MiB at $w x $h"
check "$(awk -v a="$M_RSS" -v b="$rss_plain" 'BEGIN { print (a <= 1.1 * b + 8192) ? 1 : 0 }')" \
    "  peak RSS unchanged (within 10% + 8 MiB)"
rm -f "$tmp/out.tif"
exit $status
