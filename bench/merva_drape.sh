#!/bin/bash
# Time `merva drape` and `gdallocationinfo` on the same one million vertices over a
# 20000 x 20000 Float32 DEM, and check that both give each vertex the same value; then
# print merva drape's peak memory (resident set) on a 20000 x 60000 VRT of that DEM
# stacked three times, which must stay within 256 MiB. Last, merva drape --densify on
# 10,000 lines of two vertices 5 km apart (a vertex wherever they cross a cell edge:
# about 10 million), against gdallocationinfo on the same densified vertices, with the
# same values; its peak memory too.
#
# usage: bench/merva_drape.sh [-n RUNS] [-d CACHE_DIR] [-s SIZE] [-m VERTICES] [-L LINES] [BUILD_DIR]
#   BUILD_DIR    the build tree holding merva/merva (default: build)
#   -n RUNS      timed runs of each command (default 3); medians are reported
#   -d DIR       keep the generated DEM (1.6 GB at the default size) and lines under DIR
#                and reuse them next time (default: a temp dir removed at the end)
#   -s SIZE      DEM cells each way (default 20000)
#   -m VERTICES  vertex count, in lines of 10 vertices (default 1000000)
#   -L LINES     lines of 5 km densified (default 10000)
# Needs gdal-bin (gdal_translate, ogr2ogr, gdallocationinfo), GNU time (/usr/bin/time)
# and GNU awk or mawk.
#
# merva drape writes a GeoPackage twice, as is and with -lco SPATIAL_INDEX=NO: SQLite
# building the R-tree of 100000 lines takes longer than draping them, so the second is
# the rate of draping. ogr2ogr copying the lines to a GeoPackage (no draping) shows what
# writing them costs by itself. Prints the rates and their ratios to gdallocationinfo's.
# Exit status 0 when draping (the run without the R-tree) is at least 10 times as fast as
# gdallocationinfo, densified draping at least 5 times, and both stay within 256 MiB;
# 3 when not, 1 when a command fails or the values differ, 2 on a usage error.
# (Debian's gdallocationinfo, GDAL 3.6, has no -r bilinear: the bilinear rule is checked
# by merva's tests, against their own weighing.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

runs=3 cache= size=20000 vertices=1000000 long_lines=10000
while getopts n:d:s:m:L: opt; do
    case $opt in
        n) runs=$OPTARG ;;
        d) cache=$OPTARG ;;
        s) size=$OPTARG ;;
        m) vertices=$OPTARG ;;
        L) long_lines=$OPTARG ;;
        *) usage_error ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$(dirname "$here")/build}
merva=$build/merva/merva
[ -x "$merva" ] || { echo "no executable at $merva (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (apt-get install time)" >&2; exit 2; }
for tool in gdal_translate ogr2ogr gdallocationinfo; do
    command -v $tool >/dev/null || { echo "$tool not found (apt-get install gdal-bin)" >&2; exit 2; }
done
lines=$((vertices / 10))
[ "$lines" -gt 0 ] || { echo "-m: at least 10 vertices" >&2; exit 2; }
vertices=$((lines * 10))

if [ -z "$cache" ]; then
    cache=$(mktemp -d)
    trap 'rm -rf "$cache"' EXIT
fi
mkdir -p "$cache/merva-drape-$size-$vertices"
work=$(cd "$cache/merva-drape-$size-$vertices" && pwd)

# The DEM covers 200 km x 200 km of UTM zone 33N: a 200 x 200 grid of smooth hills with
# 1 km cells, resampled bilinearly to SIZE x SIZE, tiled 256 x 256 as most large DEMs are,
# with -9999 declared as its no-data value (it has no such cell).
if [ ! -f "$work/.dem-complete" ]; then
    awk 'BEGIN {
        n = 200
        printf "ncols %d\nnrows %d\nxllcorner 400000\nyllcorner 5000000\ncellsize 1000\n", n, n
        for (r = 0; r < n; r++) {
            line = ""
            for (c = 0; c < n; c++) {
                v = 1000 + 400 * sin(r / 13.0) * cos(c / 17.0) + 150 * sin((r + 2 * c) / 7.0)
                line = line (c ? " " : "") sprintf("%.3f", v)
            }
            print line
        }
    }' > "$work/hills.asc"
    gdal_translate -q -ot Float32 -a_srs EPSG:32633 -a_nodata -9999 -r bilinear \
        -outsize "$size" "$size" -co TILED=YES "$work/hills.asc" "$work/dem.tif"
    rm -f "$work/hills.asc"
    touch "$work/.dem-complete"
fi

# Lines of 10 vertices anywhere on the DEM, each vertex at least a tenth of a cell from a
# cell border: there both tools take the same cell (merva's rule truncates the grid
# position in single precision, gdallocationinfo's in double precision). points.txt holds
# the same vertices, one per line, for gdallocationinfo.
if [ ! -f "$work/.lines-complete" ]; then
    awk -v lines="$lines" -v size="$size" -v points="$work/points.txt" 'BEGIN {
        srand(1)
        cell = 200000 / size
        print "id,WKT"
        for (l = 1; l <= lines; l++) {
            wkt = "LINESTRING ("
            for (k = 0; k < 10; k++) {
                x = 400000 + (int(rand() * size) + 0.1 + 0.8 * rand()) * cell
                y = 5000000 + (int(rand() * size) + 0.1 + 0.8 * rand()) * cell
                p = sprintf("%.3f %.3f", x, y)
                print p > points
                wkt = wkt (k ? "," : "") p
            }
            print l ",\"" wkt ")\""
        }
    }' > "$work/lines.csv"
    ogr2ogr -nlt LINESTRING -a_srs EPSG:32633 -nln lines -oo GEOM_POSSIBLE_NAMES=WKT \
        -oo KEEP_GEOM_COLUMNS=NO "$work/lines.gpkg" "$work/lines.csv"
    rm -f "$work/lines.csv"
    touch "$work/.lines-complete"
fi

# seconds CMD...: runs CMD (its output to $work/log) and prints its wall time.
seconds() {
    local t0 t1
    sync
    t0=$(date +%s%N)
    "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
# agree Z COLUMN VALUES WHAT: column COLUMN of file Z and gdallocationinfo's VALUES, line
# by line, within 1e-9 of each other; ends the run with status 1 where they are not.
agree() {
    awk -v c="$2" 'NR == FNR { z[FNR] = $c; next }
          { d = z[FNR] - $1; if (d < 0) d = -d; m = ($1 < 0 ? -$1 : $1)
            if (!(FNR in z) || d > 1e-9 * m) bad++ }
          END { if (FNR != length(z)) bad++; exit bad > 0 }' "$1" "$3" && return
    echo "$4 and gdallocationinfo disagree (see $1 and $3)" >&2
    exit 1
}
rate() { awk -v n="$vertices" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }

# The DEM and the lines are read once before the timed runs, so that every run finds
# them in the page cache.
cat "$work/dem.tif" "$work/lines.gpkg" > /dev/null

declare -a drape plain copy locate
for ((k = 1; k <= runs; k++)); do
    rm -f "$work/draped.gpkg" "$work/plain.gpkg" "$work/copy.gpkg"
    drape+=("$(seconds "$merva" -q drape "$work/lines.gpkg" --dem "$work/dem.tif" -o "$work/draped.gpkg")")
    plain+=("$(seconds "$merva" -q drape "$work/lines.gpkg" --dem "$work/dem.tif" -o "$work/plain.gpkg" \
        -lco SPATIAL_INDEX=NO)")
    copy+=("$(seconds ogr2ogr "$work/copy.gpkg" "$work/lines.gpkg")")
    locate+=("$(seconds sh -c 'gdallocationinfo -valonly -geoloc "$1" < "$2" > "$3"' sh \
        "$work/dem.tif" "$work/points.txt" "$work/values.txt")")
    echo "run $k: merva drape ${drape[-1]} s, without the R-tree ${plain[-1]} s;" \
         "ogr2ogr copy ${copy[-1]} s; gdallocationinfo ${locate[-1]} s"
done

# Every vertex's z in merva's output, in order, against gdallocationinfo's value.
ogr2ogr -f CSV /vsistdout/ "$work/draped.gpkg" -lco GEOMETRY=AS_WKT -select "" |
    awk -F'[(,)]' 'NR > 1 { for (i = 2; i < NF; i++) { n = split($i, p, " "); if (n == 3) print p[3] } }' \
    > "$work/z.txt"
agree "$work/z.txt" 1 "$work/values.txt" "merva drape"
echo "all $vertices values agree"

d=$(median "${drape[@]}") p=$(median "${plain[@]}") c=$(median "${copy[@]}") l=$(median "${locate[@]}")
times_faster() { ratio "$l" "$1"; }
echo "gdallocationinfo:                   median $l s, $(rate "$l") vertices/s"
echo "merva drape:                        median $d s, $(rate "$d") vertices/s, $(times_faster "$d") x"
echo "merva drape -lco SPATIAL_INDEX=NO:  median $p s, $(rate "$p") vertices/s, $(times_faster "$p") x"
echo "ogr2ogr copying the lines:          median $c s"
# The DEM three times, one above the other: 20000 x 60000 cells (at the default size)
# that no block cache could hold; the lines lie on the top third.
cell=$(awk -v s="$size" 'BEGIN { printf "%.10g", 200000 / s }')
{
    echo "<VRTDataset rasterXSize=\"$size\" rasterYSize=\"$((3 * size))\">"
    echo "  <SRS>EPSG:32633</SRS>"
    echo "  <GeoTransform>400000, $cell, 0, 5200000, 0, -$cell</GeoTransform>"
    echo "  <VRTRasterBand dataType=\"Float32\" band=\"1\"><NoDataValue>-9999</NoDataValue>"
    for k in 0 1 2; do
        echo "    <SimpleSource><SourceFilename relativeToVRT=\"1\">dem.tif</SourceFilename>"
        echo "      <SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"$size\" ySize=\"$size\"/>"
        echo "      <DstRect xOff=\"0\" yOff=\"$((k * size))\" xSize=\"$size\" ySize=\"$size\"/></SimpleSource>"
    done
    echo "  </VRTRasterBand>"
    echo "</VRTDataset>"
} > "$work/tall.vrt"
rm -f "$work/tall.gpkg"
/usr/bin/time -f %M -o "$work/rss" "$merva" -q drape "$work/lines.gpkg" --dem "$work/tall.vrt" \
    -o "$work/tall.gpkg" -lco SPATIAL_INDEX=NO > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
rss=$(awk 'END { printf "%.0f", $1 / 1024 }' "$work/rss")
echo "merva drape on a $size x $((3 * size)) VRT: peak resident set $rss MiB (target 256 MiB)"

# Lines of two vertices 5 km apart (to within a cell) anywhere on the DEM, in any
# direction. Their own vertices lie at least a tenth of a cell from a cell border, as
# above; the vertices densifying adds take gdallocationinfo's cell wherever they lie.
if [ ! -f "$work/.long-$long_lines-v2-complete" ]; then
    awk -v lines="$long_lines" -v size="$size" 'BEGIN {
        srand(2)
        cell = 200000 / size
        print "id,WKT"
        for (l = 1; l <= lines; l++) {
            x = 405000 + rand() * 190000; y = 5005000 + rand() * 190000; a = rand() * 6.283185307179586
            p = inside(x, 400000) " " inside(y, 5000000)
            q = inside(x + 5000 * cos(a), 400000) " " inside(y + 5000 * sin(a), 5000000)
            printf "%d,\"LINESTRING (%s, %s)\"\n", l, p, q
        }
    }
    function inside(v, origin) {
        return sprintf("%.3f", origin + (int((v - origin) / cell) + 0.1 + 0.8 * rand()) * cell)
    }' > "$work/long.csv"
    rm -f "$work/long.gpkg"
    ogr2ogr -nlt LINESTRING -a_srs EPSG:32633 -nln long -oo GEOM_POSSIBLE_NAMES=WKT \
        -oo KEEP_GEOM_COLUMNS=NO "$work/long.gpkg" "$work/long.csv"
    rm -f "$work/long.csv"
    touch "$work/.long-$long_lines-v2-complete"
fi
declare -a dense
for ((k = 1; k <= runs; k++)); do
    rm -f "$work/dense.gpkg"
    dense+=("$(seconds /usr/bin/time -f %M -o "$work/dense-rss" "$merva" drape "$work/long.gpkg" \
        --dem "$work/dem.tif" -o "$work/dense.gpkg" --densify -lco SPATIAL_INDEX=NO)")
    echo "run $k: merva drape --densify ${dense[-1]} s"
done
grep -o 'wrote .*' "$work/log" || true
# Every densified vertex in full precision, for gdallocationinfo and against its value.
ogr2ogr --config OGR_WKT_PRECISION 17 -f CSV /vsistdout/ "$work/dense.gpkg" -lco GEOMETRY=AS_WKT \
    -select "" |
    awk -F'[(,)]' 'NR > 1 { for (i = 2; i < NF; i++) { n = split($i, p, " "); if (n == 3) print p[1], p[2], p[3] } }' \
    > "$work/dense-xyz.txt"
awk '{ print $1, $2 }' "$work/dense-xyz.txt" > "$work/dense-points.txt"
dense_vertices=$(wc -l < "$work/dense-points.txt")
declare -a dense_locate
for ((k = 1; k <= runs; k++)); do
    dense_locate+=("$(seconds sh -c 'gdallocationinfo -valonly -geoloc "$1" < "$2" > "$3"' sh \
        "$work/dem.tif" "$work/dense-points.txt" "$work/dense-values.txt")")
    echo "run $k: gdallocationinfo on the densified vertices ${dense_locate[-1]} s"
done
agree "$work/dense-xyz.txt" 3 "$work/dense-values.txt" "merva drape --densify"
echo "all $dense_vertices densified values agree"
dd=$(median "${dense[@]}") dl=$(median "${dense_locate[@]}")
dense_rss=$(awk 'END { printf "%.0f", $1 / 1024 }' "$work/dense-rss")
echo "merva drape --densify:              median $dd s for $dense_vertices vertices, $(ratio "$dl" "$dd") x gdallocationinfo ($dl s)"
echo "merva drape --densify: peak resident set $dense_rss MiB (target 256 MiB)"

status=0
awk -v a="$l" -v b="$p" 'BEGIN { exit (a / b >= 10 ? 0 : 3) }' ||
    { echo "target missed: draping is not 10 times as fast as gdallocationinfo"; status=3; }
[ "$rss" -le 256 ] || { echo "target missed: drape's peak memory passes 256 MiB"; status=3; }
awk -v a="$dl" -v b="$dd" 'BEGIN { exit (a / b >= 5 ? 0 : 3) }' ||
    { echo "target missed: densified draping is not 5 times as fast as gdallocationinfo"; status=3; }
[ "$dense_rss" -le 256 ] || { echo "target missed: densified draping's peak memory passes 256 MiB"; status=3; }
exit $status
