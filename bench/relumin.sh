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
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

bench_options s 3000 "$@"
bin=$(find_binary "${BINARY_ARG:-$(dirname "$BENCH_HERE")/build/relumin/relumin}") || exit 2

bench_start
cached_input "relumin-$SIZE" "${SIZE}x${SIZE} DEM" gen_dem "$SIZE" 1
enter_run_dir DEM.asc SHADE.para

echo "relumin: $bin"
show_inputs "$RUNS runs" DEM.asc
walls='' rsses='' floors='' cats='' copies=''
for i in $(seq 1 "$RUNS"); do
    timed_run "run $i: relumin" MERVA.sh "$bin"
    bulk_floor MERVA.sh DEM.asc
    echo "run $i: wall $M_WALL s, peak RSS $M_RSS kB, floor $FLOOR s (cat $FLOOR_CAT + copy $FLOOR_COPY), ratio $(ratio "$M_WALL" "$FLOOR")"
    walls="$walls $M_WALL" rsses="$rsses $M_RSS" floors="$floors $FLOOR"
    cats="$cats $FLOOR_CAT" copies="$copies $FLOOR_COPY"
done
show_output MERVA.sh

summary_run relumin "$walls" "$rsses" 48
# shellcheck disable=SC2086
summary_floor "I/O floor" "$floors" 2.5 "cat $(median $cats) s + copy $(median $copies) s"
bench_exit
