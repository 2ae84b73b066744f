// merva shade: the shaded relief of a raster of any size, by running relumin on windows
// it can hold, several at a time, and putting their shaded cells together in one
// georeferenced GeoTIFF.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "console.h"
#include "dem_raster.h"
#include "failure.h"
#include "grey_image.h"
#include "legacy_files.h"
#include "relumin_process.h"
#include "tile_plan.h"

namespace merva {

namespace {

namespace fs = std::filesystem;

// add_shade_command replaces the 0 in `jobs` with the number of hardware threads before the parse,
// and TileShading::run raises any value below 1 to 1.
struct ShadeOptions {
  std::string raster;
  std::string output;
  int band = 1;
  int jobs = 0;
  int tile_size = kReluminLimit;
  std::optional<double> fill;
  std::optional<double> latitude;
  std::string relumin;
  bool contrast = false;
};

// A private scratch directory, removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "merva-shade-XXXXXX").string();
    // mkdtemp overwrites the X's in `pattern` with the name it made, so the path is taken from it
    // only after the call.
    if (mkdtemp(pattern.data()) == nullptr)
      throw Failure("cannot create a scratch directory in " + fs::temp_directory_path().string());
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // With an error code, remove_all reports a failed removal without throwing, as a destructor
    // must not throw while another error is on its way out.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Tile positions count from 0 and the text counts from 1, both ends included: row0 = 98 with 100
// rows reads "rows 99 to 198".
std::string describe(const Tile& t, size_t tiles) {
  return "tile " + std::to_string(t.number) + " of " + std::to_string(tiles) + " (rows " +
         std::to_string(t.dem.row0 + 1) + " to " + std::to_string(t.dem.row0 + t.dem.rows) +
         ", columns " + std::to_string(t.dem.column0 + 1) + " to " +
         std::to_string(t.dem.column0 + t.dem.columns) + ")";
}

// The tiles, the workers that shade them and the band buffers they fill. The main thread
// writes each band to the image once all its tiles are in, in band order, so the file
// comes out the same whatever the number of workers.
class TileShading {
 public:
  TileShading(const ShadeOptions& o, const GridGeometry& g, Spacing spacing, std::string relumin,
              const fs::path& scratch)
      : o_(o),
        width_(g.width - 2),
        spacing_(spacing),
        relumin_(std::move(relumin)),
        scratch_(scratch),
        tiles_(plan_tiles(g.width, g.height, o.tile_size)) {
    const int bands = band_count(tiles_);
    waiting_.assign(bands, 0);
    pixels_.resize(bands);
    // Each band starts with its number of tiles, and place() counts it down. At 0 the band is
    // complete and may be written.
    for (const Tile& t : tiles_) ++waiting_[t.band];
  }

  void run(GreyImage& image) {
    // Never more workers than tiles, and at least one for a positive tile count: 8 jobs for 3
    // tiles start 3 threads.
    const size_t workers = std::min<size_t>(std::max(o_.jobs, 1), tiles_.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < workers; ++k) threads.emplace_back([this] { work(); });
    try {
      // An error here must not leave run() directly, because destroying threads that are not
      // joined ends the program. It becomes the shared failure, which also makes the workers stop.
      write_bands(image);
    } catch (const std::exception& e) {
      stop(e.what());
    }
    for (std::thread& t : threads) t.join();
    // With all the workers joined, failure_ can be read without the lock.
    if (failure_) throw Failure(*failure_);
  }

  size_t tile_count() const { return tiles_.size(); }

 private:
  void write_bands(GreyImage& image) {
    for (size_t band = 0; band < waiting_.size(); ++band) {
      std::vector<uint8_t> pixels;
      int row0 = 0;
      {
        std::unique_lock lock(mutex_);
        // A signal does not wake the condition variable, so the wait ends every 100 ms to look for
        // one.
        while (!changed_.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return failure_ || waiting_[band] == 0; })) {
          if (ending_signal() != 0) {
            // stop() takes the same mutex, which is not recursive, so calling it with the lock
            // held would deadlock.
            lock.unlock();
            stop("interrupted by signal " + std::to_string(ending_signal()));
            return;
          }
        }
        if (failure_) return;
        // Takes the buffer out so that the image is written without the lock while workers go on.
        // The memory is freed at the end of this pass.
        pixels.swap(pixels_[band]);
        row0 = band_row0_[band];
        progress()(static_cast<double>(done_) / tiles_.size(), nullptr, nullptr);
      }
      image.write_pixels(row0, static_cast<int>(pixels.size() / width_), pixels.data(), nullptr);
    }
  }

  void work() {
    try {
      // Each worker opens the raster for itself, as a GDAL dataset must not be used by several
      // threads at once.
      DemRaster dem = open_dem(o_.raster, o_.band);
      while (const Tile* tile = next_tile()) {
        try {
          shade(dem, *tile);
        } catch (const std::exception& e) {
          // Adds which tile failed. The loop then ends by itself, because next_tile() returns
          // nullptr once a failure is set.
          stop(describe(*tile, tiles_.size()) + ": " + e.what());
        }
      }
    } catch (const std::exception& e) {
      stop(e.what());
    }
  }

  // Hands out the tiles in plan order, each to one worker. The pointer stays valid because tiles_
  // never changes after construction.
  const Tile* next_tile() {
    std::lock_guard lock(mutex_);
    if (failure_ || next_ == tiles_.size()) return nullptr;
    const Tile& t = tiles_[next_++];
    if (pixels_[t.band].empty()) {
      // The first tile of a band sizes the buffer for the full image width, without the window's
      // top and bottom rows. This needs all tiles of a band to share row0 and the row count.
      pixels_[t.band].resize(static_cast<size_t>(t.dem.rows - 2) * width_);
      // The window's first shaded row is raster row row0 + 1, and the image leaves out raster row
      // 0, so the band starts at image row row0.
      band_row0_[t.band] = t.dem.row0;
    }
    return &t;
  }

  void shade(DemRaster& dem, const Tile& t) {
    const fs::path dir = scratch_ / ("tile-" + std::to_string(t.number));
    fs::create_directory(dir);
    {
      // The inner block frees the elevations before relumin starts, so they take no memory while
      // the worker waits.
      const std::vector<double> values = read_elevations(dem, t.dem, o_.fill, GDALDummyProgress);
      write_relumin_dem(dir / "DEM.asc", values, t.dem.columns, t.dem.rows, spacing_);
      write_shade_parameters(dir / "SHADE.para", t.dem.columns, t.dem.rows, spacing_, 45.0f);
    }
    ReluminRun run(relumin_, dir);
    {
      std::lock_guard lock(mutex_);
      // stop() may have run after this process started but before its pid was registered, and
      // would have missed it. Setting or testing failure_ under the same lock closes that gap.
      if (failure_) ::kill(run.pid(), SIGKILL);
      running_.insert(run.pid());
    }
    try {
      run.wait();
    } catch (...) {
      // The pid must leave running_ on this path too, so that a later stop() does not signal a
      // process that has already ended.
      forget(run.pid());
      throw;
    }
    forget(run.pid());
    const ShadeGrid grid = read_shade_grid(dir / "MERVA.sh");
    // place() copies by the grid's own size, so a grid of another size could write outside the
    // band's buffer.
    if (grid.width != t.dem.columns - 2 || grid.height != t.dem.rows - 2) {
      throw Failure("relumin wrote " + std::to_string(grid.width) + " x " +
                    std::to_string(grid.height) + " grey levels instead of " +
                    std::to_string(t.dem.columns - 2) + " x " + std::to_string(t.dem.rows - 2));
    }
    // Removed as soon as the result is in memory, so disk use follows the number of workers and
    // not of tiles. After an error the directory stays until ScratchDirectory removes it.
    fs::remove_all(dir);
    place(t, grid);
  }

  // Copies the tile's grey levels, as pixels, into its band.
  void place(const Tile& t, const ShadeGrid& grid) {
    // The conversion runs on a local buffer without the lock, so that workers hold each other up
    // only for the copy.
    std::vector<uint8_t> pixels(grid.levels.size());
    for (size_t k = 0; k < pixels.size(); ++k) {
      // k / width is the row in the grid and k % width the column: k = 205 in a grid 100 wide is
      // row 2, column 5.
      pixels[k] = grey_pixel(grid.levels[k], o_.contrast, t.dem.row0 + k / grid.width + 1,
                             t.dem.column0 + k % grid.width + 1);
    }
    std::lock_guard lock(mutex_);
    uint8_t* band = pixels_[t.band].data();
    for (int r = 0; r < grid.height; ++r) {
      // column0 is also the image column, since the window and the image each leave out their
      // first column. A window of 100 columns at 0 fills image columns 0 to 97, and the next, at
      // column 98, goes on from there.
      std::copy_n(pixels.data() + static_cast<size_t>(r) * grid.width, grid.width,
                  band + static_cast<size_t>(r) * width_ + t.dem.column0);
    }
    // Counted down under the same lock as the copy, so the main thread cannot take the band before
    // these pixels are in it.
    --waiting_[t.band];
    ++done_;
    changed_.notify_all();
  }

  void forget(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
  }

  // The first failure ends the run: the relumin runs still going are stopped (their
  // workers then find the failure and end) and the main thread gives up.
  void stop(const std::string& message) {
    std::lock_guard lock(mutex_);
    // Only the first message is kept. The killed runs make their own workers fail in turn, and
    // those later messages would hide the cause.
    if (failure_) return;
    failure_ = message;
    for (pid_t pid : running_) ::kill(pid, SIGKILL);
    changed_.notify_all();
  }

  // Held by reference, so the options must outlive this object.
  const ShadeOptions& o_;
  // The width of the image, two less than the raster's, as the border cells are not shaded.
  const int width_;
  const Spacing spacing_;
  const std::string relumin_;
  const fs::path scratch_;
  const std::vector<Tile> tiles_;

  // Guards all the members below that change while the workers run.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  size_t done_ = 0;
  std::vector<int> waiting_;                  // tiles not yet placed, per band
  std::vector<std::vector<uint8_t>> pixels_;  // per band, allocated when its first tile starts
  std::map<int, int> band_row0_;
  std::set<pid_t> running_;
  std::optional<std::string> failure_;
};

void run_shade(const ShadeOptions& o) {
  DemRaster dem = open_dem(o.raster, o.band);
  const GridGeometry& g = dem.geometry;
  // A raster of 3 x 3 cells has a single inner cell, and a smaller one has none.
  if (g.width < 3 || g.height < 3) {
    throw Failure(o.raster +
                  ": relumin shades only the cells inside the border; that needs at "
                  "least 3 x 3 cells");
  }
  const Spacing spacing = spacing_in_metres(g, o.latitude);
  const std::string relumin = find_relumin(o.relumin);
  // Every window is read once and every band written once: GDAL's block cache would only
  // hold on to memory.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(64 << 20);
  ScratchDirectory scratch;
  TileShading shading(o, g, spacing, relumin, scratch.path());
  // Opened only after the raster, the spacing and relumin have been found good, so an error in
  // those comes before any output.
  GreyImage image(o.output, g.width - 2, g.height - 2, &g, o.contrast);
  shading.run(image);
  progress()(1.0, nullptr, nullptr);
  // Reached only when every band has been written, since run() throws after any failure.
  image.finish(nullptr);
  note("wrote " + o.output + ": " + std::to_string(g.width - 2) + " x " +
       std::to_string(g.height - 2) + " grey levels from " + std::to_string(shading.tile_count()) +
       " relumin run(s)");
}

}  // namespace

void add_shade_command(CLI::App& app) {
  auto o = std::make_shared<ShadeOptions>();
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1.
  o->jobs = std::max(1u, std::thread::hardware_concurrency());
  CLI::App* sub = app.add_subcommand(
      "shade", "Shade a raster of any size with relumin, in tiles, into one GeoTIFF");
  sub->footer(
      "Shade a raster of any size with relumin: cut it into windows relumin can hold "
      "(overlapping by the one-cell border relumin leaves unshaded), run relumin on each in a "
      "directory of its own, several at a time, and put the shaded cells together in one "
      "GeoTIFF covering the raster's interior cells. The grey levels are those one relumin run "
      "on the whole raster would give. A failing window stops the run with its message and "
      "nothing is written.");
  sub->add_option("RASTER", o->raster, "Elevation raster (any format GDAL reads)")->required();
  sub->add_option("-o,--output", o->output, "GeoTIFF to write (.tif)")->required();
  sub->add_option("-j,--jobs", o->jobs, "relumin runs at a time")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  sub->add_option("-b,--band", o->band, "Band to read, from 1")->capture_default_str();
  sub->add_option("--fill", o->fill, "Elevation given to cells without data");
  sub->add_option("--latitude", o->latitude,
                  "Latitude (degrees) at which a geographic raster's spacing along a row is "
                  "converted; default: the raster's mean latitude");
  sub->add_option("--tile-size", o->tile_size, "Largest window, in cells each way")
      ->check(CLI::Range(3, kReluminLimit))
      ->capture_default_str();
  sub->add_option(
      "--relumin", o->relumin,
      "The relumin program (default: $MERVA_RELUMIN, else next to merva, else on PATH)");
  sub->add_flag("--contrast", o->contrast, "Stretch the grey levels over the whole byte range");
  // Copying the shared pointer keeps the options alive after this function returns, both for the
  // parser that fills them and for the run.
  sub->callback([o] { run_shade(*o); });
}

}  // namespace merva
