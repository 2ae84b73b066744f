// relumin's grids shaded by the terrain core: each interior row of the DEM becomes a row
// of grey levels, and a cell whose normal length the core finds undefined ends the run
// with the math-library domain failure.
#pragma once

#include <cstdint>

#include "terrain/legacy_files.h"
#include "terrain/shade.h"
#include "textio/dem.h"
#include "textio/grid.h"

namespace relumin {

using DemGrid = textio::Grid<float, terrain::kReluminLimit, terrain::kReluminLimit,
                             textio::Contiguous::second_index>;

// Grey levels are 1 to 91, or -2147483648 for a light sum that is not a number, so a
// byte holds each: 0 stands for -2147483648 and 255 for any other value, which
// stored_row then computes again.
using ShadeGrid = textio::Grid<uint8_t, terrain::kReluminLimit, terrain::kReluminLimit,
                               textio::Contiguous::second_index>;

// Central differences of the four neighbours of (i, j) over twice the spacings. Ends the
// run with the math-library domain failure when the length's square root meets a value
// that is not a number (a zero spacing between equal neighbours).
terrain::CellNormal cell_normal(DemGrid& dem, const textio::DemHeader& h, int64_t i, int64_t j);

// Checks every interior cell, in the order the light passes visit them, for the
// math-library domain failure, so that it is met before anything is written.
void check_domain(DemGrid& dem, const textio::DemHeader& h);

// Grey levels of interior row i, columns 2 .. dem_n2 - 1, into `shade`.
void shade_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i);

// The grey levels of interior row i as shade_row stored them, into out[0 .. dem_n2 - 3].
void stored_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i,
                int32_t* out);

}  // namespace relumin
