// The spacing along each row of a geographic grid at that row's own latitude: a degree
// of longitude is 111200 m times the cosine of the latitude, so one spacing for every row
// (at the mean latitude) is too wide towards the pole and too narrow towards the equator
// (at 60 N in a raster from 0 to 60 N, 1.73 times too wide).
#pragma once

#include <vector>

#include "terrain/geometry.h"

namespace terrain {

// The latitude of the centres of row r's cells (from 0) of a grid with transform t.
double row_latitude(const GeoTransform& t, long long r);

// The signed spacing in metres from one cell to the next along each of the `height` rows
// of a geographic grid with transform t (checked by grid_spacing): 111200 m per degree
// times the cosine of the row's latitude, rounded to the centimetre as grid_spacing
// rounds, signed as grid_spacing signs it. A row so near a pole that its spacing rounds
// to 0 keeps it unrounded; one that single precision cannot hold at all takes
// `fallback`, the spacing every row would otherwise have.
std::vector<float> along_row_spacings(const GeoTransform& t, long long height, float fallback);

// How much the spacing along a row differs over a geographic grid's rows: the widest
// row's over the narrowest's, less 1 (0.01 for 1 %).
double along_row_variation(const GeoTransform& t, long long height);

}  // namespace terrain
