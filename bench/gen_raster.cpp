// Benchmark input for merva shade: a WIDTH x HEIGHT grid of single-precision
// elevations as a raw raster GDAL reads (OUT.bil with its OUT.hdr header, 30 m
// cells, no coordinate system: gdal_translate -a_srs gives it one). The terrain
// is a 4097 x 4097 fractal (fractal.h) mirrored at its edges as far as needed, on
// a gentle tilt so that no two mirrored copies are alike; rows are made one at a
// time, so any size fits in memory.
//
// usage: gen_raster OUT WIDTH HEIGHT [SEED=1]
#include "fractal.h"

namespace {

// Position k of an endless run of copies of 0 .. n - 1, every other copy reversed.
int mirror(long long k, int n) {
    const long long period = 2LL * (n - 1);
    k %= period;
    return static_cast<int>(k < n ? k : period - k);
}

void write_header(const std::string& out, int width, int height) {
    std::FILE* hdr = std::fopen((out + ".hdr").c_str(), "wb");
    if (!hdr) { std::perror(out.c_str()); std::exit(1); }
    std::fprintf(hdr,
                 "BYTEORDER I\nLAYOUT BIL\nNROWS %d\nNCOLS %d\nNBANDS 1\nNBITS 32\n"
                 "PIXELTYPE FLOAT\nULXMAP 500015\nULYMAP 4999985\nXDIM 30\nYDIM 30\n",
                 height, width);
    close_out(hdr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s OUT WIDTH HEIGHT [SEED=1]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const int width = static_cast<int>(arg_or(argc, argv, 2, 0));
    const int height = static_cast<int>(arg_or(argc, argv, 3, 0));
    const auto seed = static_cast<std::uint64_t>(arg_or(argc, argv, 4, 1));
    if (width < 1 || height < 1) { std::fprintf(stderr, "bad size\n"); return 2; }
    constexpr int kTile = 4097;
    const auto z = fractal_terrain(kTile, seed, 120000, 100000);
    write_header(out, width, height);
    std::FILE* bil = std::fopen((out + ".bil").c_str(), "wb");
    if (!bil) { std::perror(out.c_str()); return 1; }
    std::vector<float> row(width);
    for (int r = 0; r < height; ++r) {
        const std::int64_t* tile_row = &z[static_cast<std::size_t>(mirror(r, kTile)) * kTile];
        for (int c = 0; c < width; ++c) {
            // Hundredths of a metre, then a tilt of 1.3 cm per row and 0.7 cm per column.
            const std::int64_t centi = tile_row[mirror(c, kTile)] + (13LL * r + 7LL * c) / 10;
            row[c] = static_cast<float>(static_cast<double>(centi) / 100.0);
        }
        if (std::fwrite(row.data(), sizeof(float), row.size(), bil) != row.size()) {
            std::perror("write");
            return 1;
        }
    }
    close_out(bil);
    return 0;
}
