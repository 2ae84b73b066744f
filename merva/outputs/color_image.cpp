/*
 * Writes colour pixels into a dataset in a hidden place while adding up a digest of them, then
 * completes the image, reads it back and commits it under its final name. Each row must be written
 * exactly once, in blocks of any height, before a single call to finish. The digest of what was
 * read must equal the digest of what was written, unless the format is lossy.
 */
#include "color_image.h"

#include <algorithm>
#include <vector>

#include "console.h"
#include "failure.h"

namespace merva {

ColorImage::ColorImage(const std::string& path, int width, int height, int bands,
                       const Georeference& georeference, const OutputFormat& format,
                       const std::vector<std::string>& inputs)
    : place_(path, inputs), width_(width), height_(height), bands_(bands) {
  driver_ = &output_driver(path, format.driver, DataKind::raster, "GTiff");
  // The driver is chosen first because the options added by default depend on its name.
  options_ = creation_options(driver_->GetDescription(), format);
  dataset_ = create_image(*driver_, options_, place_, width, height, bands, staging_);
  georeference_image(*dataset_, georeference,
                     "cannot write " + path + " with GDAL's " + driver_->GetDescription() + " driver");
  const GDALColorInterp roles[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
  // There are four roles, so bands may not exceed 4; 3 gives RGB and 4 adds alpha.
  for (int b = 0; b < bands; ++b) dataset_->GetRasterBand(b + 1)->SetColorInterpretation(roles[b]);
}

// With a staging file this is the scratch GeoTIFF's block height, not that of the final format.
int ColorImage::block_rows() const {
  int columns = 0, rows = 0;
  dataset_->GetRasterBand(1)->GetBlockSize(&columns, &rows);
  return rows;
}

void ColorImage::write_pixels(int row0, int rows, const uint8_t* cells) {
  auto* data = const_cast<uint8_t*>(cells);  // GF_Write only reads it
  // Bands are interleaved: for RGB 100 pixels wide, a pixel starts every 3 bytes, a line every
  // 300, and the next band 1 byte on.
  const GSpacing pixel = bands_, line = static_cast<GSpacing>(width_) * bands_;
  if (dataset_->RasterIO(GF_Write, 0, row0, width_, rows, data, width_, rows, GDT_Byte, bands_,
                         nullptr, pixel, line, 1, nullptr) != CE_None) {
    fail_with_gdal("cannot write " + place_.path());
  }
  digest_ += row_digest(row0, rows, width_ * bands_, cells);
}

void ColorImage::write_all(const DemRaster& dem, const StripReading& reading,
                           const terrain::WindowAlgorithm& algorithm, const terrain::Spacings& spacing) {
  // A cache size the user configured is left alone.
  if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) {
    GDALSetCacheMax64(strip_cache_bytes(dem, reading, block_rows()) +
                      int64_t{width_} * block_rows() * bands_);
  }
  const RowSink write_rows = [&](int64_t row0, int64_t rows, const uint8_t* cells) {
    write_pixels(static_cast<int>(row0), static_cast<int>(rows), cells);
  };
  run_by_strips(dem, reading, algorithm, spacing, write_rows, progress(), nullptr);
  finish(nullptr);
  progress()(1.0, nullptr, nullptr);
}

void ColorImage::finish(GDALProgressFunc progress, void* progress_data) {
  // Completing comes first, so that the read-back sees a closed file; a failed check throws before
  // the commit.
  complete_image(*driver_, options_, place_, staging_, dataset_, progress, progress_data);
  check_written();
  place_.commit();
}

// Reads the image back as GDAL opens it, a megabyte of rows at a time, and fails unless
// it has the size and bands written and, where the format keeps values, every pixel.
void ColorImage::check_written() const {
  if (place_.streaming()) return;
  const std::string what = "cannot write " + place_.path();
  GDALDatasetUniquePtr back = reopen_written(*driver_, place_, width_, height_, bands_, what);
  const int64_t line = int64_t{width_} * bands_;
  // About a megabyte, but at least one row: at 1000 RGB pixels a line is 3000 bytes and a step 349
  // rows.
  const int step = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(height_, (int64_t{1} << 20) / line)));
  std::vector<uint8_t> cells(static_cast<size_t>(line) * step);
  uint64_t digest = 0;
  for (int r = 0; r < height_; r += step) {
    const int n = std::min(step, height_ - r);
    if (back->RasterIO(GF_Read, 0, r, width_, n, cells.data(), width_, n, GDT_Byte, bands_,
                       nullptr, bands_, line, 1, nullptr) != CE_None) {
      fail_with_gdal(what + ": GDAL cannot read it back");
    }
    // Row digests add up modulo 2^64, so these steps need not match the blocks written.
    digest += row_digest(r, n, static_cast<int>(line), cells.data());
  }
  if (digest != digest_ && !lossy(*driver_, options_)) {
    throw Failure(values_lost(what, *driver_, options_, "colours"));
  }
  close_or_fail(back, what);
}

}  // namespace merva
