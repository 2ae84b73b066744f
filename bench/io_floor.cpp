// The I/O floor of merva shade: reads band 1 of a raster once, in strips of rows as
// Float32, and writes a Byte GeoTIFF of the same size, with the creation options given,
// whose pixels take next to no work (the difference of a cell's two neighbours along
// its row, so that a compressed output compresses about as a relief does).
//
// usage: io_floor INPUT OUTPUT [NAME=VALUE ...]
// Built by bench/merva_shade.sh with g++ and gdal-config.
#include <gdal_priv.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    GDALAllRegister();
    // As merva shade does: every block is read and written once.
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) == nullptr) GDALSetCacheMax64(64 << 20);
    GDALDatasetUniquePtr in(GDALDataset::Open(argv[1], GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR));
    if (!in) return 1;
    const int width = in->GetRasterXSize(), height = in->GetRasterYSize();
    CPLStringList options;
    for (int k = 3; k < argc; ++k) options.AddString(argv[k]);
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDatasetUniquePtr out(gtiff->Create(argv[2], width, height, 1, GDT_Byte, options.List()));
    if (!out) return 1;
    const int rows = std::max(1, (1 << 21) / width);
    std::vector<float> values(static_cast<size_t>(rows) * width);
    std::vector<unsigned char> bytes(values.size());
    for (int row0 = 0; row0 < height; row0 += rows) {
        const int n = std::min(rows, height - row0);
        if (in->GetRasterBand(1)->RasterIO(GF_Read, 0, row0, width, n, values.data(), width, n,
                                           GDT_Float32, 0, 0) != CE_None) {
            return 1;
        }
        for (size_t k = 1; k + 1 < static_cast<size_t>(n) * width; ++k) {
            bytes[k] = static_cast<unsigned char>(static_cast<int>(values[k + 1] - values[k - 1]));
        }
        if (out->GetRasterBand(1)->RasterIO(GF_Write, 0, row0, width, n, bytes.data(), width, n,
                                            GDT_Byte, 0, 0) != CE_None) {
            return 1;
        }
    }
    out.reset();
    return CPLGetLastErrorType() == CE_Failure ? 1 : 0;
}
