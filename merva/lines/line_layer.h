// The line layer that segments, export and drape read: one layer of a vector dataset, the
// transformation of its coordinates into a DEM's, and where its vertices fall on the grid.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>
#include <vector>

#include "grid_geometry.h"

namespace merva {

struct LineLayer {
  std::string name;  // as the user gave it, for messages
  GDALDatasetUniquePtr dataset;
  OGRLayer* layer = nullptr;
  // From the layer's coordinates to the DEM's; nullptr when they are the same, or when
  // either names no coordinate system (the two are then taken to agree).
  std::unique_ptr<OGRCoordinateTransformation> to_dem;
};

// Opens layer `layer_name` of `path` (the first layer when empty) and the transformation
// of its coordinates into those of `dem`, named `dem_name`. Both coordinate systems use
// the traditional GIS axis order (x easting or longitude). Fails when the dataset or the
// layer cannot be opened, GDAL raises an error while opening it (a coordinate it cannot
// parse), or the transformation cannot be made; a missing layer as a UsageFailure.
LineLayer open_line_layer(const std::string& path, const std::string& layer_name,
                          const GridGeometry& dem, const std::string& dem_name);

// Makes `layer` (of lines.dataset, or a result set of it) the one read, with the
// transformation of its coordinates into those of `dem`, named `dem_name`. Fails when
// the transformation cannot be made.
void use_layer(LineLayer& lines, OGRLayer& layer, const GridGeometry& dem,
               const std::string& dem_name);

// The next feature of the layer, or null at its end. Any error GDAL raises while reading
// it (a corrupt or cut file), with or without a feature, fails, naming the file and
// GDAL's reason.
std::unique_ptr<OGRFeature> next_feature(const LineLayer& lines);

// A grid position in single precision, as segdrape reads it from MERVA.seg.
struct GridPoint {
  float x = 0, y = 0;
};

// The grid position of a point given in the DEM's coordinates, rounded to single
// precision once.
GridPoint grid_point(const GridGeometry& grid, MapPoint map);

// The position of a point given in the DEM's coordinates in GDAL's pixel and line
// coordinates (from 0 at the raster's top-left corner), in double precision and
// computed as gdallocationinfo computes it.
MapPoint gdal_pixel(const GridGeometry& grid, MapPoint map);

// Whether segdrape finds a cell under `p`: each position truncated to its cell lies in
// the grid.
bool on_grid(const GridGeometry& grid, GridPoint p);

// Whether a geometry type is one of the lines segments, export and drape take: a line
// string or a multi line string, of any dimension.
bool is_line_type(OGRwkbGeometryType type);

// A feature's lines as segdrape drapes them: each line string in the layer's own
// coordinates, and the grid position of each of its vertices.
struct FeatureLines {
  std::vector<std::unique_ptr<OGRLineString>> lines;
  std::vector<std::vector<GridPoint>> positions;  // one per line, one per vertex
  bool outside = false;                           // a vertex lies off the grid
};

// The lines of `feature` (which has a geometry that is not empty). Curves (circular
// strings, compound curves, multi curves) are made into line strings first, in the
// layer's coordinates. Fails, naming the feature, for a geometry that is not made of
// lines or whose coordinates cannot be transformed.
FeatureLines feature_lines(const OGRFeature& feature, const LineLayer& source,
                           const GridGeometry& grid);

}  // namespace merva
