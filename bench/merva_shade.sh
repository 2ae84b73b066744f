#!/bin/bash
# Time `merva shade` against `gdaldem hillshade -multidirectional` on Float32 GeoTIFFs,
# plain, DEFLATE-compressed in strips and DEFLATE-compressed in tiles with the floating
# point predictor, with an I/O floor and merva's peak memory.
#
# usage: bench/merva_shade.sh [-n RUNS] [-d DIR] [-s SIZES] [-g GDALDEM] [BUILD_DIR]
#   BUILD_DIR  the build tree holding merva/merva (default: build)
#   -n RUNS    timed runs of each command (default 3), merva and gdaldem alternating;
#              medians are reported
#   -d DIR     keep the generated GeoTIFFs under DIR and reuse them next time
#              (default: a temp dir removed at the end)
#   -s SIZES   comma-separated WIDTHxHEIGHT (default 7000x5000,20000x20000); the
#              memory check runs on the last size stacked three times (a VRT)
#   -g GDALDEM another gdaldem (e.g. the newest, built from GDAL's source) timed too,
#              in a column of its own
#
# For each size: plain (merva -j 2), DEFLATE (input compressed with DEFLATE in strips,
# the output written with -co COMPRESS=DEFLATE -co NUM_THREADS=ALL_CPUS by all commands;
# merva -j 2) and tiled (input DEFLATE with PREDICTOR=3 in 256 x 256 tiles, output plain;
# merva -j 1, so that every block decoded twice would show); prints the medians of merva,
# gdaldem and the I/O floor (bench/io_floor.cpp, one thread: the input read once, a Byte
# GeoTIFF of the output's size written), the ratios and merva's peak RSS. Last, merva
# -j 2 on a raster 1,000,000 cells wide and on the last size stacked three times. Each
# size also times merva shade --color (colour relief blended) against merva shade alone.
# Targets: merva <= 1.25 times the floor (<= 1.15 on the tiled input at -j 1); gdaldem's
# ratio is printed for scale; peak RSS <= 64 MiB + 40 MiB per thread, on every input,
# the three-times-taller VRT and the wide raster.
# Exit status 0 when every target is met, 3 when one is missed, 1 when a command fails,
# 2 on a usage error. Needs gdal-bin (gdal_translate, gdaldem) and libgdal-dev (gdal-config).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=3 cache= sizes=7000x5000,20000x20000 newest=
while getopts n:d:s:g: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        s) sizes=$OPTARG ;;
        g) newest=$OPTARG ;;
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
tiled=(-co COMPRESS=DEFLATE -co PREDICTOR=3 -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256)
"$here/build_gen.sh" "$tmp/gen" >&2
# shellcheck disable=SC2046
${CXX:-g++} -std=c++20 -O2 $(gdal-config --cflags) -o "$tmp/gen/io_floor" "$here/io_floor.cpp" \
    $(gdal-config --libs)

# make_inputs WIDTH HEIGHT: DIR/merva-shade-WxH/{plain,deflate,tiled}.tif, 30 m cells
# in UTM zone 16N, made once.
make_inputs() {
    local dir; dir=$(input_dir "$cache" "merva-shade-$1x$2")
    if [ -f "$dir/.complete" ] && [ ! -f "$dir/tiled.tif" ]; then
        gdal_translate -q -co BIGTIFF=IF_SAFER "${tiled[@]}" "$dir/plain.tif" "$dir/tiled.tif"
    fi
    if [ ! -f "$dir/.complete" ]; then
        echo "generating $1 x $2 Float32 GeoTIFFs in $dir ..." >&2
        "$tmp/gen/gen_raster" "$dir/dem" "$1" "$2"
        gdal_translate -q -a_srs EPSG:32616 -co BIGTIFF=IF_SAFER "$dir/dem.bil" "$dir/plain.tif"
        gdal_translate -q -co BIGTIFF=IF_SAFER "${deflate[@]}" "$dir/plain.tif" "$dir/deflate.tif"
        gdal_translate -q -co BIGTIFF=IF_SAFER "${tiled[@]}" "$dir/plain.tif" "$dir/tiled.tif"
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

# rss_limit JOBS: the peak RSS merva may take on JOBS threads, in MiB.
rss_limit() { echo $((64 + 40 * $1)); }

# bench_file LABEL INPUT JOBS LIMIT CO...: merva -j JOBS, gdaldem (and the newest) and
# the floor on INPUT, writing with CO; merva's target is LIMIT times the floor.
# Sets RSS_KB to merva's largest peak RSS.
bench_file() {
    local label=$1 input=$2 jobs=$3 floor_limit=$4; shift 4
    local out=$tmp/out.tif mw=() gw=() nw=() fw=() rss=0 k m g n f mr creation=() a newer=
    for a in "$@"; do [ "$a" = -co ] || creation+=("$a"); done
    echo "$label: $input ($(($(stat -c %s "$input") / 1000000)) MB), merva -j $jobs, $runs runs"
    for ((k = 1; k <= runs; k++)); do
        timed merva "$out" "$merva" -q shade -j "$jobs" "$input" -o "$out" "$@"
        mw+=("$M_WALL") mr=$M_RSS; [ "$mr" -gt "$rss" ] && rss=$mr
        timed gdaldem "$out" gdaldem hillshade -q -multidirectional "$input" "$out" "$@"
        gw+=("$M_WALL")
        if [ -n "$newest" ]; then
            timed newest "$out" "$newest" hillshade -q -multidirectional "$input" "$out" "$@"
            nw+=("$M_WALL") newer=", newest gdaldem ${M_WALL} s"
        fi
        timed floor "$out" "$tmp/gen/io_floor" "$input" "$out" "${creation[@]}"
        fw+=("$M_WALL")
        echo "  run $k: merva ${mw[-1]} s (peak RSS $mr kB), gdaldem ${gw[-1]} s$newer, floor ${fw[-1]} s"
    done
    m=$(median "${mw[@]}"); g=$(median "${gw[@]}"); f=$(median "${fw[@]}")
    newer=
    [ -n "$newest" ] && n=$(median "${nw[@]}") && newer=", newest gdaldem $n s"
    echo "  medians: merva $m s, gdaldem $g s$newer, I/O floor $f s; merva peak RSS $((rss / 1024)) MiB"
    echo "  gdaldem/merva $(ratio "$g" "$m")   (for scale)"
    [ -n "$newest" ] && echo "  newest gdaldem/merva $(ratio "$n" "$m")   (for scale)"
    check "$(at_most "$(ratio "$m" "$f")" "$floor_limit")" \
        "  merva/floor   $(ratio "$m" "$f")   target <= $floor_limit"
    check "$(at_most $((rss / 1024)) "$(rss_limit "$jobs")")" \
        "  peak RSS      $((rss / 1024)) MiB   target <= $(rss_limit "$jobs") MiB"
    RSS_KB=$rss
}

# bench_blend LABEL INPUT JOBS: merva shade -j JOBS alone and with --color (a colour file
# of fixed elevations, so that no pass finds the raster's range) blended soft-light, RGB
# out; the blend's target is 1.5 times the relief alone, within the same memory bound.
bench_blend() {
    local label=$1 input=$2 jobs=$3 out=$tmp/out.tif sw=() bw=() rss=0 k s b
    printf '%s\n' "-500 20 60 120" "0 40 110 60" "500 200 190 120" "1500 150 100 70" \
        "3000 250 250 250" > "$tmp/colors.txt"
    echo "$label: $input, merva -j $jobs, $runs runs"
    for ((k = 1; k <= runs; k++)); do
        timed shade "$out" "$merva" -q shade -j "$jobs" "$input" -o "$out"
        sw+=("$M_WALL")
        timed blend "$out" "$merva" -q shade -j "$jobs" "$input" -o "$out" \
            --color "$tmp/colors.txt" --blend soft-light
        bw+=("$M_WALL"); [ "$M_RSS" -gt "$rss" ] && rss=$M_RSS
        echo "  run $k: shade ${sw[-1]} s, shade --color ${bw[-1]} s (peak RSS $M_RSS kB)"
    done
    s=$(median "${sw[@]}"); b=$(median "${bw[@]}")
    echo "  medians: shade $s s, shade --color $b s; peak RSS $((rss / 1024)) MiB"
    check "$(at_most "$(ratio "$b" "$s")" 1.5)" "  blend/shade   $(ratio "$b" "$s")   target <= 1.5"
    check "$(at_most $((rss / 1024)) "$(rss_limit "$jobs")")" \
        "  peak RSS      $((rss / 1024)) MiB   target <= $(rss_limit "$jobs") MiB"
}

IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
    w=${size%x*} h=${size#*x}
    case "$w$h" in ''|*[!0-9]*) echo "bad size $size (WIDTHxHEIGHT)" >&2; exit 2 ;; esac
    dir=$(make_inputs "$w" "$h")
    bench_file "$w x $h plain" "$dir/plain.tif" 2 1.25
    bench_file "$w x $h DEFLATE" "$dir/deflate.tif" 2 1.25 "${deflate[@]}"
    bench_file "$w x $h tiled DEFLATE, predictor 3" "$dir/tiled.tif" 1 1.15
    bench_blend "$w x $h colour blended" "$dir/plain.tif" 2
done

# wide_raster DIR: DIR/wide.tif, 1,000,000 x 48 cells in strips of one row, made once.
wide_raster() {
    if [ ! -f "$1/wide.tif" ]; then
        "$tmp/gen/gen_raster" "$1/wide" 1000000 48
        gdal_translate -q -a_srs EPSG:32616 "$1/wide.bil" "$1/wide.tif"
        rm -f "$1/wide.bil" "$1/wide.hdr" "$1/wide.bil.aux.xml"
    fi
}

# memory_check LABEL INPUT: merva -j 2 on INPUT within the peak RSS of two threads.
memory_check() {
    measure "$tmp/merva.log" "$merva" -q shade -j 2 "$2" -o "$tmp/out.tif"
    [ "$M_RC" -eq 0 ] || { tail -n 20 "$tmp/merva.log" >&2; exit 1; }
    echo "$1: merva -j 2 $M_WALL s, peak RSS $((M_RSS / 1024)) MiB"
    check "$(at_most $((M_RSS / 1024)) "$(rss_limit 2)")" "  peak RSS target <= $(rss_limit 2) MiB"
}

# Memory grows neither with the height nor with the width.
stacked_vrt "$dir" "$w" "$h"
memory_check "$w x $((3 * h)) (VRT of three)" "$dir/stacked.vrt"
wide=$(input_dir "$cache" merva-shade-wide)
wide_raster "$wide"
memory_check "1000000 x 48" "$wide/wide.tif"
rm -f "$tmp/out.tif"
exit $status
