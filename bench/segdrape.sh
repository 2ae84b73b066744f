#!/bin/bash
# Time segdrape on a 2000 x 2000 integer DEM with 10 million random segments
# and compare with two floors.
#
# usage: bench/segdrape.sh [-n RUNS] [-d CACHE_DIR] [-m SEGMENTS] [BINARY]
#   BINARY       segdrape executable (default: build/segdrape/segdrape)
#   -n RUNS      number of timed runs of each kind (default 5)
#   -d DIR       keep the generated input under DIR and reuse it next time
#                (default: a temp dir removed at the end)
#   -m SEGMENTS  segment count (default 10000000; fewer only to try the script)
#
# Each run is made of both kinds, as is and with MERVA_GROUP_RECORDS=1; the first is
# followed by the floors, timed on the output it just wrote (the second writes the same
# bytes):
#   per-record floor  copying segdrape.dat with one write() per record (record_copy),
#                     what handing each record over as it completes costs by itself;
#   bulk floor        `cat DEM.asc MERVA.seg > /dev/null` + a plain copy of segdrape.dat.
# Every timed command that writes the 490 MB, segdrape's runs, record_copy and the copy,
# is run twice and the faster counts (see best_time in lib.sh).
# Prints medians; exit status 0 if segdrape as is stays within 1.1 x the per-record
# floor, with MERVA_GROUP_RECORDS=1 within 3 x the bulk floor, and under 24 MiB of
# peak RSS both ways; 3 if a target is missed, 1 if segdrape fails, 2 on a usage error.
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
"$here/build_gen.sh" "$tmp/bin"
data=$(input_dir "${cache:-$tmp}" "segdrape-$count")
if [ ! -f "$data/.complete" ]; then
    echo "generating 2000x2000 DEM and $count segments in $data ..."
    "$tmp/bin/gen_segments" "$data" "$count" 1
    touch "$data/.complete"
fi

mkdir "$tmp/run" && cd "$tmp/run"
ln -s "$data/DEM.asc" "$data/MERVA.seg" .
echo "segdrape: $bin"
echo "input:   DEM.asc $(($(stat -L -c %s DEM.asc) / 1000000)) MB  MERVA.seg $(($(stat -L -c %s MERVA.seg) / 1000000)) MB  ($runs runs of each kind)"

walls= rsses= records= bulks= gwalls= grsses= gbulks=
for i in $(seq 1 "$runs"); do
    for kind in plain grouped; do
        rm -f copy.dat
        if [ $kind = grouped ]; then
            measure_twice segdrape.dat segdrape.log env MERVA_GROUP_RECORDS=1 "$bin"
        else
            measure_twice segdrape.dat segdrape.log env -u MERVA_GROUP_RECORDS "$bin"
        fi
        if [ "$M_RC" -ne 0 ] || [ ! -f segdrape.dat ]; then
            echo "run $i ($kind): segdrape failed (exit $M_RC); last output:" >&2
            tail -n 20 segdrape.log >&2
            exit 1
        fi
        if [ $kind = grouped ]; then
            # The same bytes as the run as is: its bulk floor, measured with the
            # file system in the same state, is this run's too.
            echo "run $i, MERVA_GROUP_RECORDS=1: wall $M_WALL s, peak RSS $M_RSS kB, bulk floor $b s (as above)"
            gwalls="$gwalls $M_WALL" grsses="$grsses $M_RSS" gbulks="$gbulks $b"
        else
            c=$(time_cmd cat DEM.asc MERVA.seg)
            p=$(copy_time segdrape.dat copy.dat)
            b=$(awk -v a="$c" -v b="$p" 'BEGIN { printf "%.3f", a + b }')
            r=$(best_time copy.dat "$tmp/bin/record_copy" segdrape.dat copy.dat)
            echo "run $i: wall $M_WALL s, peak RSS $M_RSS kB, per-record floor $r s, bulk floor $b s (cat $c + copy $p)"
            walls="$walls $M_WALL" rsses="$rsses $M_RSS" records="$records $r" bulks="$bulks $b"
        fi
    done
done
echo "output:  segdrape.dat $(($(stat -c %s segdrape.dat) / 1000000)) MB"

# shellcheck disable=SC2086
awk -v w="$(median $walls)" -v m="$(median $rsses)" -v r="$(median $records)" \
    -v b="$(median $bulks)" -v gw="$(median $gwalls)" -v gm="$(median $grsses)" \
    -v gb="$(median $gbulks)" 'BEGIN {
    okr = (r > 0 && w / r <= 1.1); okg = (gb > 0 && gw / gb <= 3)
    okm = (m / 1024 <= 24 && gm / 1024 <= 24)
    printf "segdrape                       wall median %7.3f s   peak RSS %5.1f MiB\n", w, m / 1024
    printf "  per-record floor             median %7.3f s   wall/floor %5.2f   target <= 1.1   %s\n", r, (r > 0 ? w / r : 0), okr ? "OK" : "MISSED"
    printf "  bulk floor                   median %7.3f s   wall/floor %5.2f   (for scale)\n", b, (b > 0 ? w / b : 0)
    printf "segdrape MERVA_GROUP_RECORDS=1 wall median %7.3f s   peak RSS %5.1f MiB\n", gw, gm / 1024
    printf "  bulk floor                   median %7.3f s   wall/floor %5.2f   target <= 3     %s\n", gb, (gb > 0 ? gw / gb : 0), okg ? "OK" : "MISSED"
    printf "peak RSS target <= 24 MiB both ways: %s\n", okm ? "OK" : "MISSED"
    exit (okr && okg && okm) ? 0 : 3
}'
