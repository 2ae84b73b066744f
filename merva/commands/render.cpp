// merva render: relumin's "MERVA.sh" as an image, georeferenced when the DEM is given.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "grey_image.h"
#include "program_files.h"
#include "raster_options.h"

namespace merva {

namespace {

// Reads relumin's grey levels and writes them as one image, with an optional DEM that supplies the
// position and the cell order. Without a DEM each step that depends on it is skipped, and the
// image gets a null georeference. With one, the sizes are compared first, because the reordering
// and the shifted transform both take the levels to be that DEM's interior cells.
struct RenderOptions {
  std::string shade = terrain::kShadeFile;
  std::string dem;
  std::string output;
  bool contrast = false;
  RasterOptions raster;
};

void run_render(const RenderOptions& o) {
  std::optional<DemRaster> dem;
  if (!o.dem.empty()) dem = open_dem(o.dem, 1);
  ShadeGrid grid = read_shade_grid(o.shade);
  // relumin gives no level to the outermost ring, so each side is two cells shorter: a DEM of 100
  // x 80 cells matches a grid of 98 x 78.
  if (dem && (dem->geometry.width != grid.width + 2 || dem->geometry.height != grid.height + 2)) {
    throw Failure(o.shade + " holds " + std::to_string(grid.width) + " x " +
                  std::to_string(grid.height) + " grey levels, but relumin shades " +
                  std::to_string(dem->geometry.width - 2) + " x " +
                  std::to_string(dem->geometry.height - 2) + " cells of " + o.dem +
                  " (all but its border): not the DEM it was shaded from");
  }
  // import gave relumin the grid north-up: the levels go back onto the DEM's own grid.
  if (dem) reorder_north_up(grid.levels, grid.width, grid.height, dem->geometry);
  std::optional<Georeference> georeference;
  // The coordinate system is passed by address and stays inside dem, which is declared earlier and
  // so outlives the georeference and the image.
  if (dem) georeference = Georeference{interior_transform(dem->geometry), &dem->geometry.crs};
  std::vector<std::string> inputs{o.shade};
  // The assignment replaces the whole list, the shade file included, which is why that path is
  // appended again after the comma.
  if (dem) inputs = dataset_files(*dem->dataset), inputs.push_back(o.shade);
  GreyImage image(o.output, grid.width, grid.height, georeference ? &*georeference : nullptr,
                  o.contrast, o.raster.output, inputs);
  // The format may come from the extension or from -of, so the test asks the image which driver it
  // settled on instead of looking at the file name.
  if (dem && std::string(image.driver().GetDescription()) == "PNG") {
    throw Failure(o.output + ": a PNG carries no georeferencing; write a .tif to overlay the DEM");
  }
  image.write_rows(0, grid.height, grid.levels.data(), progress());
  image.finish(progress());
  note("wrote " + o.output);
}

}  // namespace

void add_render_command(CLI::App& app) {
  // Held by the callback as well, since parsing fills the fields after this function has returned.
  auto o = std::make_shared<RenderOptions>();
  CLI::App* sub =
      app.add_subcommand("render", "Write relumin's MERVA.sh as a PNG or a georeferenced GeoTIFF");
  sub->footer(
      "Write relumin's grey levels as an image: one byte per cell, the grey level itself "
      "(1 to 91) or with --contrast stretched to 1 to 255; 0 (no data) where relumin wrote "
      "its not-a-number marker. With --dem, a GeoTIFF covers the DEM's interior cells (one "
      "cell in from each side), in the DEM's own storage order (import gave relumin a "
      "south-up or east-to-west raster north-up), and overlays the DEM in a GIS.");
  sub->add_option("SHADE", o->shade, "relumin's output")->capture_default_str();
  sub->add_option("--dem", o->dem, "The elevation raster that relumin shaded (its import source)");
  sub->add_option("-o,--output", o->output,
                  "Image to write, in the format of its extension (.tif, .png, ...) or -of")
      ->required();
  add_raster_options(*sub, o->raster, kOutputFormatOptions,
                     "from the extension, as gdal_translate picks it; GTiff without one");
  sub->add_flag("--contrast", o->contrast, "Stretch the grey levels over the whole byte range");
  sub->callback([o] { run_render(*o); });
}

}  // namespace merva
