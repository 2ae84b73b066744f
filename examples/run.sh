#!/usr/bin/env bash
# Builds both programs and runs them on the bundled sample in a scratch copy under
# run/, so the sample itself is never overwritten.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j2 >/dev/null
mkdir -p "$top/run"
cp "$top/examples/SHADE.para" "$top/examples/DEM.asc" "$top/examples/MERVA.seg" "$top/run/"
cd "$top/run"
"$top/build/relumin/relumin"
"$top/build/segdrape/segdrape"
echo "relumin wrote run/MERVA.sh ($(wc -l < MERVA.sh) lines); its header and first row start:"
head -n 3 MERVA.sh
echo "segdrape wrote run/segdrape.dat; first records:"
head -n 4 segdrape.dat
# merva is built where GDAL and CLI11 are installed: then the relief becomes a picture,
# shaded at the DEM's full extent. GDAL reads the sample as an ESRI ASCII grid in metres
# once its header names the columns, rows and spacings (along a row, between rows).
if [ -x "$top/build/merva/merva" ]; then
  awk 'NR == 1 { printf "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ndx %s\ndy %s\n", $2, $1, $4, $3; next }
       { print }' DEM.asc > dem_grid.asc
  "$top/build/merva/merva" -q shade dem_grid.asc --contrast -of PNG -o relief.png
  echo "merva shaded the relief to run/relief.png"
fi
