#include "dem_cells.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "failure.h"

namespace merva {

namespace {

// A window holds at most this many cells (8 MiB of doubles): a band stored as one block,
// or in very large ones, is read in bands of rows of its blocks.
constexpr int64_t kWindowCells = int64_t{1} << 20;

constexpr double kVoid = std::numeric_limits<double>::quiet_NaN();

// A block of a band, locked in GDAL's cache while it is held and then dropped from it: it
// is not needed again in this pass. A block the driver could read only in part (it
// raised an error) fails like one it could not read.
class HeldBlock {
 public:
  HeldBlock(GDALRasterBand& band, int x, int y, const std::string& what)
      : band_(band), x_(x), y_(y), block_((CPLErrorReset(), band.GetLockedBlockRef(x, y))) {
    if (block_ != nullptr && CPLGetLastErrorType() < CE_Failure) return;
    if (block_ != nullptr) block_->DropLock();
    fail_with_gdal("cannot read " + what);
  }
  ~HeldBlock() {
    block_->DropLock();
    band_.FlushBlock(x_, y_, FALSE);
  }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;
  const GByte* data() const { return static_cast<const GByte*>(block_->GetDataRef()); }

 private:
  GDALRasterBand& band_;
  int x_, y_;
  GDALRasterBlock* block_;
};

}  // namespace

CellReader::CellReader(DemRaster& dem)
    : dem_(dem), reading_(reading_of(*dem.band)) {
  int block_columns = 0, block_rows = 0;
  dem.band->GetBlockSize(&block_columns, &block_rows);
  // A block wider than a window (a strip of a raster millions of cells wide) is read a
  // window at a time, never whole.
  window_columns_ = static_cast<int>(
      std::clamp<int64_t>(block_columns, 1, std::min<int64_t>(dem.geometry.width, kWindowCells)));
  const int64_t rows_that_fit = std::max<int64_t>(1, kWindowCells / window_columns_);
  window_rows_ = static_cast<int>(std::clamp<int64_t>(block_rows, 1, rows_that_fit));
  // In 64 bits: a width near 2^31 overflows int.
  windows_per_row_ = (int64_t{dem.geometry.width} + window_columns_ - 1) / window_columns_;
  int mask_columns = block_columns, mask_rows = block_rows;
  if (reading_.mask) dem.band->GetMaskBand()->GetBlockSize(&mask_columns, &mask_rows);
  windows_are_blocks_ = window_columns_ == block_columns && window_rows_ == block_rows &&
                        mask_columns == block_columns && mask_rows == block_rows;
}

CellRequest CellReader::request(int32_t column, int32_t row, size_t slot) const {
  const uint64_t index = static_cast<uint64_t>(row / window_rows_) * windows_per_row_ +
                         static_cast<uint64_t>(column / window_columns_);
  return {index, column, row, slot};
}

Window CellReader::window(uint64_t index) const {
  Window w;
  w.column0 = static_cast<int>(index % windows_per_row_ * window_columns_);
  w.row0 = static_cast<int>(index / windows_per_row_ * window_rows_);
  w.columns = std::min(window_columns_, dem_.geometry.width - w.column0);
  w.rows = std::min(window_rows_, dem_.geometry.height - w.row0);
  return w;
}

void CellReader::read_block(const Window& w, const CellRequest* first, const CellRequest* last,
                            std::vector<double>& values) {
  const int x = w.column0 / window_columns_, y = w.row0 / window_rows_;
  const HeldBlock cells(*dem_.band, x, y, dem_.name);
  std::optional<HeldBlock> mask;
  if (reading_.mask) mask.emplace(*dem_.band->GetMaskBand(), x, y, "the mask of " + dem_.name);
  const GDALDataType type = dem_.band->GetRasterDataType();
  const size_t size = GDALGetDataTypeSizeBytes(type);
  for (const CellRequest* r = first; r != last; ++r) {
    // A block is laid out at its full size, also where it reaches past the raster.
    const size_t at =
        static_cast<size_t>(r->row - w.row0) * window_columns_ + (r->column - w.column0);
    double stored = 0;
    GDALCopyWords(cells.data() + at * size, type, 0, &stored, GDT_Float64, 0, 1);
    values[r->slot] = reading_.rule.elevation_or_void(stored, mask && mask->data()[at] == 0);
  }
}

void CellReader::read_window(const Window& w, const CellRequest* first, const CellRequest* last,
                             std::vector<double>& values) {
  merva::read_window(*dem_.band, dem_.name, w, cells_, valid_);
  for (const CellRequest* r = first; r != last; ++r) {
    const size_t at = static_cast<size_t>(r->row - w.row0) * w.columns + (r->column - w.column0);
    values[r->slot] = valid_[at] ? cells_[at] : kVoid;
  }
}

void CellReader::read(std::vector<CellRequest>& requests, std::vector<double>& values) {
  std::sort(requests.begin(), requests.end(),
            [](const CellRequest& a, const CellRequest& b) { return a.window < b.window; });
  for (size_t first = 0; first < requests.size();) {
    size_t last = first + 1;
    while (last < requests.size() && requests[last].window == requests[first].window) ++last;
    const Window w = window(requests[first].window);
    if (windows_are_blocks_) {
      read_block(w, &requests[first], requests.data() + last, values);
    } else {
      read_window(w, &requests[first], requests.data() + last, values);
    }
    first = last;
  }
}

std::vector<uint8_t> void_cells(DemRaster& dem) {
  const Window whole{0, 0, dem.geometry.width, dem.geometry.height};
  std::vector<double> cells;
  std::vector<uint8_t> voids;
  read_window(*dem.band, dem.name, whole, cells, voids);
  for (uint8_t& v : voids) v = !v;
  return voids;
}

}  // namespace merva
