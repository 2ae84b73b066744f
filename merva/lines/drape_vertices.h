// The vertices merva drape gives elevations: the parts of the geometries it takes, the
// vertices it adds where a segment crosses a cell edge of the DEM, and the look-up of
// their elevations, by the cell that holds each or bilinearly between four cells.
#pragma once

#include <ogrsf_frmts.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dem_cells.h"
#include "grid_geometry.h"
#include "line_layer.h"

namespace merva {

// Whether drape takes a geometry type: a line string, a point, or many of either, of any
// dimension.
bool drape_takes(OGRwkbGeometryType type);

// The parts of a geometry of a type drape takes, in order: its line strings or its points.
struct GeometryParts {
  std::vector<OGRLineString*> lines;
  std::vector<OGRPoint*> points;
};
GeometryParts parts_of(OGRGeometry& geometry);

// The vertices of `parts` in order, appended to x and y.
void append_vertices(const GeometryParts& parts, std::vector<double>& x, std::vector<double>& y);

// Sets the z of the vertices of `parts` in order from z (a NaN becomes `missing`);
// returns how many it took.
size_t set_z(GeometryParts& parts, const double* z, double missing);

// What densifying adds to a line: a vertex wherever a segment crosses a cell edge of
// the DEM (`cells`), and enough that no two vertices are farther apart than `distance`
// in the layer's units.
struct Densify {
  bool cells = false;
  std::optional<double> distance;
  bool any() const { return cells || distance.has_value(); }
};

// Adds the vertices `d` asks for to `line`, each on its segment (at the segment's
// parameter found in the DEM's grid, applied to the segment in the layer's coordinates);
// the line's own vertices stay as they are. Appends for each vertex of the new line 1
// when it was added, 0 when it is the line's own, to `added`.
void densify_line(OGRLineString& line, const Densify& d, const LineLayer& lines,
                  const GridGeometry& grid, std::vector<uint8_t>& added);

enum class Interpolation { nearest, bilinear };

// Vertices without an elevation, counted as the run tells them.
struct Missing {
  size_t outside = 0, voids = 0;
};

// The elevation of each vertex (x[k], y[k]) of the layer `lines`, NaN where it has none.
// Nearest: the value of the cell that holds it; a vertex of the line's own by segdrape's
// rule (the single-precision grid position truncated), an added one (added[k] 1) by
// gdallocationinfo's (its double-precision pixel position floored). Bilinear: between
// the centres of the four cells around it, as gdallocationinfo -r bilinear weighs them;
// none where one of the four is a void, or within the outer half-cell of the DEM, where
// there are no four. Transforms x and y to the DEM's coordinates in place.
std::vector<double> vertex_elevations(std::vector<double>& x, std::vector<double>& y,
                                      const std::vector<uint8_t>& added, const LineLayer& lines,
                                      const GridGeometry& grid, CellReader& cells,
                                      Interpolation interpolation, Missing& missing);

}  // namespace merva
