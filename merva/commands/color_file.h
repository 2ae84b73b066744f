// The colour files of merva color and merva shade --color: gdaldem color-relief's
// syntax, or a built-in ramp's name.
#pragma once

#include <optional>
#include <string>

#include "dem_raster.h"
#include "terrain/color_relief.h"

namespace merva {

// The band's no-data value, when it declares one.
std::optional<double> band_nodata(const DemRaster& dem);

// The table of `colors` (a colour file, or a built-in ramp when no such file exists)
// for `dem`'s band: N% entries of the band's least and greatest value, as gdaldem
// computes them; warnings as `subcommand`'s. Fails naming the file and line.
terrain::ColorTable read_color_file(const std::string& colors, const DemRaster& dem,
                                    const std::string& subcommand);

// The colour relief algorithm of `table`, a void coloured by the band's no-data value
// (NaN without one), as gdaldem colours a no-data cell.
terrain::ColorReliefAlgorithm color_relief_of(const terrain::ColorTable& table, const DemRaster& dem,
                                              terrain::ColorSelection mode, bool alpha);

}  // namespace merva
