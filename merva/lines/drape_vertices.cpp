#include "drape_vertices.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "terrain/drape.h"

namespace merva {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parameters closer than this along a segment give one vertex: a segment through a
// cell corner crosses both edges there, at parameters that may differ in the last bits.
constexpr double kSameParameter = 1e-12;

// The pixel positions (GDAL's, in double precision) of the vertices of `line` in the
// DEM's grid; NaN for a vertex whose coordinates cannot be transformed.
std::vector<MapPoint> pixel_positions(const OGRLineString& line, const LineLayer& lines,
                                      const GridGeometry& grid) {
  const int n = line.getNumPoints();
  std::vector<double> x(n), y(n);
  for (int k = 0; k < n; ++k) x[k] = line.getX(k), y[k] = line.getY(k);
  std::vector<int> ok(n, TRUE);
  if (lines.to_dem && n > 0) lines.to_dem->Transform(n, x.data(), y.data(), nullptr, ok.data());
  std::vector<MapPoint> p(n, {kNaN, kNaN});
  for (int k = 0; k < n; ++k) {
    if (ok[k]) p[k] = gdal_pixel(grid, {x[k], y[k]});
  }
  return p;
}

// Appends the parameters in (0, 1) where the segment from a to b crosses a whole
// position from 0 to `extent`: the edges of the cells along one axis of the grid.
void crossings(double a, double b, int extent, std::vector<double>& t) {
  if (!(a != b) || !std::isfinite(a) || !std::isfinite(b)) return;
  const double low = std::max(std::ceil(std::min(a, b)), 0.0);
  const double high = std::min(std::floor(std::max(a, b)), double(extent));
  for (double edge = low; edge <= high; ++edge) {
    const double at = (edge - a) / (b - a);
    if (at > 0 && at < 1) t.push_back(at);
  }
}

// The sorted parameters in (0, 1) of the vertices `d` adds to the segment from vertex k
// to k + 1 of `line`, whose pixel positions are p[k] and p[k + 1].
std::vector<double> added_parameters(const OGRLineString& line, int k, const std::vector<MapPoint>& p,
                                     const Densify& d, const GridGeometry& grid) {
  std::vector<double> t;
  if (d.cells) {
    crossings(p[k].x, p[k + 1].x, grid.width, t);
    crossings(p[k].y, p[k + 1].y, grid.height, t);
  }
  const double length =
      std::hypot(line.getX(k + 1) - line.getX(k), line.getY(k + 1) - line.getY(k));
  if (d.distance && length > *d.distance) {
    const double pieces = std::ceil(length / *d.distance);
    for (double j = 1; j < pieces; ++j) t.push_back(j / pieces);
  }
  std::sort(t.begin(), t.end());
  std::vector<double> kept;
  for (double at : t) {
    if (kept.empty() || at - kept.back() > kSameParameter) kept.push_back(at);
  }
  return kept;
}

// The point at parameter `t` of the segment from a to b.
double along(double a, double b, double t) { return a + t * (b - a); }

}  // namespace

bool drape_takes(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbLineString || flat == wkbMultiLineString || flat == wkbPoint ||
         flat == wkbMultiPoint;
}

GeometryParts parts_of(OGRGeometry& geometry) {
  GeometryParts parts;
  switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbLineString:
      parts.lines.push_back(geometry.toLineString());
      break;
    case wkbMultiLineString:
      for (OGRLineString* line : *geometry.toMultiLineString()) parts.lines.push_back(line);
      break;
    case wkbPoint:
      if (!geometry.IsEmpty()) parts.points.push_back(geometry.toPoint());
      break;
    default:
      for (OGRPoint* point : *geometry.toMultiPoint()) {
        if (!point->IsEmpty()) parts.points.push_back(point);
      }
  }
  return parts;
}

void append_vertices(const GeometryParts& parts, std::vector<double>& x, std::vector<double>& y) {
  for (const OGRLineString* line : parts.lines) {
    for (int k = 0; k < line->getNumPoints(); ++k) {
      x.push_back(line->getX(k));
      y.push_back(line->getY(k));
    }
  }
  for (const OGRPoint* point : parts.points) {
    x.push_back(point->getX());
    y.push_back(point->getY());
  }
}

size_t set_z(GeometryParts& parts, const double* z, double missing) {
  size_t k = 0;
  for (OGRLineString* line : parts.lines) {
    for (int i = 0; i < line->getNumPoints(); ++i, ++k) {
      line->setZ(i, std::isnan(z[k]) ? missing : z[k]);
    }
  }
  for (OGRPoint* point : parts.points) {
    point->setZ(std::isnan(z[k]) ? missing : z[k]);
    ++k;
  }
  return k;
}

void densify_line(OGRLineString& line, const Densify& d, const LineLayer& lines,
                  const GridGeometry& grid, std::vector<uint8_t>& added) {
  const int n = line.getNumPoints();
  const std::vector<MapPoint> p = pixel_positions(line, lines, grid);
  const bool measured = line.IsMeasured();
  std::vector<double> x, y, m;
  for (int k = 0; k < n; ++k) {
    x.push_back(line.getX(k)), y.push_back(line.getY(k));
    if (measured) m.push_back(line.getM(k));
    added.push_back(0);
    if (k + 1 == n) break;
    for (double t : added_parameters(line, k, p, d, grid)) {
      x.push_back(along(line.getX(k), line.getX(k + 1), t));
      y.push_back(along(line.getY(k), line.getY(k + 1), t));
      if (measured) m.push_back(along(line.getM(k), line.getM(k + 1), t));
      added.push_back(1);
    }
  }
  const int dense = static_cast<int>(x.size());
  if (dense == n) return;
  if (measured) {
    line.setPointsM(dense, x.data(), y.data(), m.data());
  } else {
    line.setPoints(dense, x.data(), y.data());
  }
}

namespace {

// The 0-based cell (column, row) that holds vertex k by its rule (see vertex_elevations),
// or false when none does.
bool holding_cell(const GridGeometry& grid, double x, double y, bool added, int32_t& column,
                  int32_t& row) {
  if (added) {
    const MapPoint p = gdal_pixel(grid, {x, y});
    if (!(p.x >= 0 && p.x < grid.width && p.y >= 0 && p.y < grid.height)) return false;
    column = static_cast<int32_t>(std::floor(p.x));
    row = static_cast<int32_t>(std::floor(p.y));
    return true;
  }
  // segdrape's rule: the single-precision grid position truncated to its cell.
  const GridPoint p = grid_point(grid, {x, y});
  column = terrain::cell_index(p.x) - 1;
  row = terrain::cell_index(p.y) - 1;
  return terrain::cell_in_extent(column + 1, grid.width) &&
         terrain::cell_in_extent(row + 1, grid.height);
}

// Where bilinear weighing reads: the top-left of the four cells (0-based) and the
// weights of the cells to its right and below, or false within the outer half-cell.
// gdallocationinfo's arithmetic: the pixel position less half a cell, floored.
bool bilinear_cells(const GridGeometry& grid, double x, double y, int32_t& column, int32_t& row,
                    double& dx, double& dy) {
  const MapPoint p = gdal_pixel(grid, {x, y});
  const double cx = p.x - 0.5, cy = p.y - 0.5;
  if (!(cx >= 0 && cx <= grid.width - 1 && cy >= 0 && cy <= grid.height - 1)) return false;
  if (grid.width < 2 || grid.height < 2) return false;
  // On the centres of the last column or row, the four cells are those before it, the
  // far pair weighing all: the value is that of the centre, as gdallocationinfo gives it.
  column = std::min(static_cast<int32_t>(std::floor(cx)), grid.width - 2);
  row = std::min(static_cast<int32_t>(std::floor(cy)), grid.height - 2);
  dx = cx - column;
  dy = cy - row;
  return true;
}

std::vector<double> nearest_elevations(const std::vector<double>& x, const std::vector<double>& y,
                                       const std::vector<uint8_t>& added,
                                       const std::vector<int>& transformed,
                                       const GridGeometry& grid, CellReader& cells,
                                       Missing& missing) {
  const size_t n = x.size();
  std::vector<double> z(n, kNaN);
  std::vector<CellRequest> requests;
  requests.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    int32_t column = 0, row = 0;
    if (!transformed[k] || !holding_cell(grid, x[k], y[k], added[k] != 0, column, row)) {
      ++missing.outside;
      continue;
    }
    requests.push_back(cells.request(column, row, k));
  }
  cells.read(requests, z);
  for (const CellRequest& r : requests) missing.voids += std::isnan(z[r.slot]);
  return z;
}

std::vector<double> bilinear_elevations(const std::vector<double>& x, const std::vector<double>& y,
                                        const std::vector<int>& transformed,
                                        const GridGeometry& grid, CellReader& cells,
                                        Missing& missing) {
  const size_t n = x.size();
  std::vector<double> z(n, kNaN), values(4 * n, kNaN), dx(n), dy(n);
  std::vector<uint8_t> inside(n, 0);
  std::vector<CellRequest> requests;
  requests.reserve(4 * n);
  for (size_t k = 0; k < n; ++k) {
    int32_t column = 0, row = 0;
    if (!transformed[k] || !bilinear_cells(grid, x[k], y[k], column, row, dx[k], dy[k])) {
      ++missing.outside;
      continue;
    }
    inside[k] = 1;
    for (int j = 0; j < 4; ++j) {
      requests.push_back(cells.request(column + j % 2, row + j / 2, 4 * k + j));
    }
  }
  cells.read(requests, values);
  for (size_t k = 0; k < n; ++k) {
    if (!inside[k]) continue;
    const double* v = &values[4 * k];
    // In gdallocationinfo's order of operations, so that both round alike; a void (NaN)
    // makes the result NaN whatever its weight.
    const double top = v[0] * (1.0 - dx[k]) + v[1] * dx[k];
    const double bottom = v[2] * (1.0 - dx[k]) + v[3] * dx[k];
    z[k] = top * (1.0 - dy[k]) + bottom * dy[k];
    missing.voids += std::isnan(z[k]);
  }
  return z;
}

}  // namespace

std::vector<double> vertex_elevations(std::vector<double>& x, std::vector<double>& y,
                                      const std::vector<uint8_t>& added, const LineLayer& lines,
                                      const GridGeometry& grid, CellReader& cells,
                                      Interpolation interpolation, Missing& missing) {
  const size_t n = x.size();
  std::vector<int> transformed(n, TRUE);
  if (lines.to_dem && n > 0) {
    lines.to_dem->Transform(static_cast<int>(n), x.data(), y.data(), nullptr, transformed.data());
  }
  if (interpolation == Interpolation::bilinear) {
    return bilinear_elevations(x, y, transformed, grid, cells, missing);
  }
  return nearest_elevations(x, y, added, transformed, grid, cells, missing);
}

}  // namespace merva
