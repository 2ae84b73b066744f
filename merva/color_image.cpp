/*
 * Writes an 8-bit colour raster through GDAL, directly when the chosen driver can create datasets,
 * otherwise by way of a GeoTIFF that is copied to the target format at the end. The constructor
 * opens the dataset and sets its georeference and band roles, then write_pixels fills it strip by
 * strip. finish has to come last: it copies or closes the dataset, and only after that asks place_
 * to put the result in place.
 */
#include "color_image.h"

#include <unistd.h>

#include "failure.h"

namespace merva {

ColorImage::ColorImage(const std::string& path, int width, int height, int bands,
                       const Georeference& georeference, const OutputFormat& format,
                       const std::vector<std::string>& inputs)
    : place_(path, inputs), width_(width), bands_(bands) {
  driver_ = &output_driver(path, format.driver, DataKind::raster, "GTiff");
  options_ = creation_options(driver_->GetDescription(), format);
  GDALDriver* writer = driver_;
  CPLStringList writer_options = options_;
  std::string written = place_.written();
  // Such a driver can only copy a complete dataset, so the pixels are collected in a GeoTIFF with
  // default options, while options_ is kept for the copy made in finish.
  if (!can(driver_, GDAL_DCAP_CREATE)) {
    staging_ = place_.streaming() ? "/vsimem/merva-staging-" + std::to_string(getpid()) + ".tif"
                                  : place_.scratch(".staging.tif");
    writer = driver_named("GTiff");
    writer_options = creation_options("GTiff", {});
    written = *staging_;
  }
  dataset_.reset(writer->Create(written.c_str(), width, height, bands, GDT_Byte,
                                writer_options.List()));
  if (!dataset_) fail_with_gdal("cannot create " + path);
  auto transform = georeference.transform;
  dataset_->SetGeoTransform(transform.data());
  if (georeference.crs != nullptr && !georeference.crs->IsEmpty()) {
    dataset_->SetSpatialRef(georeference.crs);
  }
  // In band order, so bands must not exceed 4; with 3 the alpha role is left unused.
  const GDALColorInterp roles[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
  for (int b = 0; b < bands; ++b) dataset_->GetRasterBand(b + 1)->SetColorInterpretation(roles[b]);
}

int ColorImage::block_rows() const {
  int columns = 0, rows = 0;
  dataset_->GetRasterBand(1)->GetBlockSize(&columns, &rows);
  return rows;
}

void ColorImage::write_pixels(int row0, int rows, const uint8_t* cells) {
  auto* data = const_cast<uint8_t*>(cells);  // GF_Write only reads it
  // Cells are interleaved by pixel: at width 100 with 3 bands, the green value of row 1, column 2
  // is at 1 x 300 + 2 x 3 + 1 = 307.
  const GSpacing pixel = bands_, line = static_cast<GSpacing>(width_) * bands_;
  if (dataset_->RasterIO(GF_Write, 0, row0, width_, rows, data, width_, rows, GDT_Byte, bands_,
                         nullptr, pixel, line, 1, nullptr) != CE_None) {
    fail_with_gdal("cannot write " + place_.path());
  }
}

void ColorImage::finish(GDALProgressFunc progress, void* progress_data) {
  const std::string what = "cannot write " + place_.path();
  if (staging_) {
    GDALDatasetUniquePtr copy(driver_->CreateCopy(place_.written().c_str(), dataset_.get(), FALSE,
                                                  options_.List(), progress, progress_data));
    if (!copy) fail_with_gdal(what);
    // The copy is closed first, while its source is still open, because GDAL may report a write
    // failure only on closing.
    close_or_fail(copy, what);
    dataset_.reset();
    GDALDeleteDataset(nullptr, staging_->c_str());
    // An error left by removing the staging file must not be taken for a failure of the finished
    // output.
    CPLErrorReset();
  } else {
    close_or_fail(dataset_, what);
  }
  place_.place();
}

}  // namespace merva
