#include "line_layer.h"

#include "failure.h"
#include "raster_options.h"
#include "terrain/drape.h"

namespace merva {

namespace {

// The layer `name` of `source` (the first when empty). A missing one is a mistake in the
// command, as a missing band is.
OGRLayer* choose_layer(GDALDataset& source, const std::string& path, const std::string& name) {
  OGRLayer* layer = name.empty() ? source.GetLayer(0) : source.GetLayerByName(name.c_str());
  if (layer == nullptr)
    throw UsageFailure(path + (name.empty() ? ": has no layer" : ": has no layer " + name));
  return layer;
}

// Appends the line strings of `geometry` to `lines`, curves made into line strings.
void collect_lines(const OGRGeometry& geometry, GIntBig fid,
                   std::vector<std::unique_ptr<OGRLineString>>& lines) {
  switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbLineString:
      lines.push_back(std::make_unique<OGRLineString>(*geometry.toLineString()));
      return;
    case wkbMultiLineString:
      for (const OGRLineString* part : *geometry.toMultiLineString()) {
        lines.push_back(std::make_unique<OGRLineString>(*part));
      }
      return;
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve: {
      std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
      collect_lines(*linear, fid, lines);
      return;
    }
    default:
      throw Failure("feature " + std::to_string(fid) + " is a " + geometry.getGeometryName() +
                    ", not a line");
  }
}

}  // namespace

LineLayer open_line_layer(const std::string& path, const std::string& layer_name,
                          const GridGeometry& dem, const std::string& dem_name) {
  LineLayer lines;
  lines.name = path;
  CPLErrorReset();
  lines.dataset.reset(
      GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                        nullptr, input_open_option_list().List()));
  if (!lines.dataset) fail_with_gdal("cannot open vector " + path);
  use_layer(lines, *choose_layer(*lines.dataset, path, layer_name), dem, dem_name);
  // A driver that reads the whole file on opening (GeoJSON) reports what it could not
  // read there, and opens the rest: features without their geometry.
  if (CPLGetLastErrorType() >= CE_Failure) fail_with_gdal("cannot read " + path);
  return lines;
}

void use_layer(LineLayer& lines, OGRLayer& layer, const GridGeometry& dem,
               const std::string& dem_name) {
  lines.layer = &layer;
  lines.to_dem.reset();
  const OGRSpatialReference* from = layer.GetSpatialRef();
  if (from == nullptr || dem.crs.IsEmpty() || from->IsSame(&dem.crs)) return;
  OGRSpatialReference source = *from, target = dem.crs;
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  lines.to_dem.reset(OGRCreateCoordinateTransformation(&source, &target));
  if (!lines.to_dem)
    fail_with_gdal(lines.name + ": cannot transform its coordinates to those of " + dem_name);
}

std::unique_ptr<OGRFeature> next_feature(const LineLayer& lines) {
  // OGR ends a layer and fails a read alike, with no feature, and a driver may give a
  // feature whose geometry it could not read (a cut Shapefile): only the error state
  // tells them apart.
  CPLErrorReset();
  std::unique_ptr<OGRFeature> feature(lines.layer->GetNextFeature());
  if (CPLGetLastErrorType() >= CE_Failure) {
    fail_with_gdal("cannot read " + lines.name);
  }
  return feature;
}

GridPoint grid_point(const GridGeometry& grid, MapPoint map) {
  const MapPoint p = grid_position(grid, map);
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

MapPoint gdal_pixel(const GridGeometry& grid, MapPoint map) {
  // GDAL's tools invert the geotransform once and apply the inverse, which rounds
  // otherwise than dividing by the cell size: the same arithmetic gives the same cell.
  // geometry_of refuses a geotransform without an inverse.
  double inverse[6] = {0, 1, 0, 0, 0, 1};
  if (!GDALInvGeoTransform(const_cast<double*>(grid.transform.data()), inverse)) return {};
  MapPoint p;
  GDALApplyGeoTransform(inverse, map.x, map.y, &p.x, &p.y);
  return p;
}

bool on_grid(const GridGeometry& grid, GridPoint p) {
  return terrain::cell_in_extent(terrain::cell_index(p.x), grid.width) &&
         terrain::cell_in_extent(terrain::cell_index(p.y), grid.height);
}

bool is_line_type(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbLineString || flat == wkbMultiLineString;
}

FeatureLines feature_lines(const OGRFeature& feature, const LineLayer& source,
                           const GridGeometry& grid) {
  FeatureLines result;
  collect_lines(*feature.GetGeometryRef(), feature.GetFID(), result.lines);
  for (const auto& line : result.lines) {
    const int n = line->getNumPoints();
    std::vector<double> x(n), y(n);
    for (int k = 0; k < n; ++k) {
      x[k] = line->getX(k);
      y[k] = line->getY(k);
    }
    if (source.to_dem && n > 0 && !source.to_dem->Transform(n, x.data(), y.data())) {
      fail_with_gdal("cannot transform feature " + std::to_string(feature.GetFID()));
    }
    std::vector<GridPoint>& positions = result.positions.emplace_back(n);
    for (int k = 0; k < n; ++k) {
      positions[k] = grid_point(grid, {x[k], y[k]});
      // A lone vertex makes no segment, so segdrape never looks it up.
      result.outside = result.outside || (n > 1 && !on_grid(grid, positions[k]));
    }
  }
  return result;
}

}  // namespace merva
