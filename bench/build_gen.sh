#!/bin/sh
# Build the benchmark input generators (gen_dem, gen_segments, gen_raster) and the per-record
# copy (record_copy) into DIR.
# Rebuilds only when a source is newer than the binary.
# usage: bench/build_gen.sh DIR
set -eu
src=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build_gen.sh DIR}
mkdir -p "$out"
for prog in gen_dem gen_segments gen_raster record_copy; do
    if [ ! -x "$out/$prog" ] || [ "$src/$prog.cpp" -nt "$out/$prog" ] || [ "$src/fractal.h" -nt "$out/$prog" ]; then
        ${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -o "$out/$prog" "$src/$prog.cpp"
    fi
done
