// Shaded relief: for each interior cell of the DEM, a unit normal from central
// differences, a sun elevation chosen by steepness, light from six azimuths and a grey
// level from 1 to 91.
#pragma once

#include <cstdint>

#include "textio/dem.h"
#include "textio/grid.h"

namespace relumin {

using DemGrid = textio::Grid<float, 3000, 3000, textio::Contiguous::second_index>;

// Grey levels are 1 to 91, or -2147483648 for a light sum that is not a number, so a
// byte holds each: 0 stands for -2147483648 and 255 for any other value, which
// stored_row then computes again.
using ShadeGrid = textio::Grid<uint8_t, 3000, 3000, textio::Contiguous::second_index>;

// A cell's unit normal, and the length of its normal (x, y, 1) before normalisation.
struct CellNormal {
  float nx, ny, nz;
  float normal_len;
};

// Central differences of the four neighbours of (i, j) over twice the spacings. Ends the
// run with the math-library domain failure when the length's square root meets a value
// that is not a number (a zero spacing between equal neighbours).
CellNormal cell_normal(DemGrid& dem, const textio::DemHeader& h, int64_t i, int64_t j);

// Sun elevation in degrees for a normal of this length: 25 below 10, 25 + trunc(len / 3)
// from 10 to 45, 40 above 45.
float sun_elevation(float normal_len);

// Grey level of a cell: the six light values summed in pass order, scaled by 15, raised
// by 0.5 and rounded; -2147483648 when the sum is not a number.
int32_t grey_level(const CellNormal& n);

// Checks every interior cell, in the order the light passes visit them, for the
// math-library domain failure, so that it is met before anything is written.
void check_domain(DemGrid& dem, const textio::DemHeader& h);

// Grey levels of interior row i, columns 2 .. dem_n2 - 1, into `shade`.
void shade_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i);

// The grey levels of interior row i as shade_row stored them, into out[0 .. dem_n2 - 3].
void stored_row(DemGrid& dem, ShadeGrid& shade, const textio::DemHeader& h, int64_t i,
                int32_t* out);

}  // namespace relumin
