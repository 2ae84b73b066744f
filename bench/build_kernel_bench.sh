#!/bin/sh
# Build bench/row_kernel_bench.cpp against the terrain core of a build tree.
# usage: bench/build_kernel_bench.sh BUILD_DIR OUT
#   BUILD_DIR  a configured and built tree holding terrain/libterrain.a (default build)
#   OUT        the executable to write (default BUILD_DIR/row_kernel_bench)
set -eu
src=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-$build/row_kernel_bench}
cmake --build "$build" --target terrain >/dev/null
${CXX:-g++} -std=c++20 -O2 -g -Wall -Wextra -I "$src/../terrain/include" -o "$out" \
    "$src/row_kernel_bench.cpp" "$build/terrain/libterrain.a"
