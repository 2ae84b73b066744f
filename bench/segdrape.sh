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
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

bench_options m 10000000 "$@"
bin=$(find_binary "${BINARY_ARG:-$(dirname "$BENCH_HERE")/build/segdrape/segdrape}") || exit 2

bench_start
tools  # record_copy too, built before anything is timed
cached_input "segdrape-$SIZE" "2000x2000 DEM and $SIZE segments" gen_segments "$SIZE" 1
enter_run_dir DEM.asc MERVA.seg

echo "segdrape: $bin"
show_inputs "$RUNS runs of each kind" DEM.asc MERVA.seg
walls='' rsses='' records='' bulks='' cats='' copies='' gwalls='' grsses=''
for i in $(seq 1 "$RUNS"); do
    timed_run "run $i: segdrape" segdrape.dat env -u MERVA_GROUP_RECORDS "$bin"
    bulk_floor segdrape.dat DEM.asc MERVA.seg
    record_floor segdrape.dat
    echo "run $i: wall $M_WALL s, peak RSS $M_RSS kB, per-record floor $FLOOR_RECORD s, bulk floor $FLOOR s (cat $FLOOR_CAT + copy $FLOOR_COPY)"
    walls="$walls $M_WALL" rsses="$rsses $M_RSS" records="$records $FLOOR_RECORD"
    bulks="$bulks $FLOOR" cats="$cats $FLOOR_CAT" copies="$copies $FLOOR_COPY"

    # The same bytes as the run as is: its bulk floor, measured with the file
    # system in the same state, is this run's too.
    timed_run "run $i, MERVA_GROUP_RECORDS=1: segdrape" segdrape.dat env MERVA_GROUP_RECORDS=1 "$bin"
    echo "run $i, MERVA_GROUP_RECORDS=1: wall $M_WALL s, peak RSS $M_RSS kB, bulk floor $FLOOR s (as above)"
    gwalls="$gwalls $M_WALL" grsses="$grsses $M_RSS"
done
show_output segdrape.dat

# shellcheck disable=SC2086
bulk_detail="cat $(median $cats) s + copy $(median $copies) s"
summary_run segdrape "$walls" "$rsses" 24
summary_floor "per-record floor" "$records" 1.1
summary_floor "bulk floor" "$bulks" "" "$bulk_detail"
summary_run "segdrape MERVA_GROUP_RECORDS=1" "$gwalls" "$grsses" 24
summary_floor "bulk floor" "$bulks" 3 "$bulk_detail"
bench_exit
