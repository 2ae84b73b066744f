// Benchmark input for relumin: an N x N fractal DEM with two-decimal
// elevations (DEM.asc, about 70 MB of text at N = 3000) and a matching
// SHADE.para.
//
// usage: gen_dem OUTDIR [N=3000] [SEED=1]
#include "fractal.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUTDIR [N=3000] [SEED=1]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int n = static_cast<int>(arg_or(argc, argv, 2, 3000));
    const auto seed = static_cast<std::uint64_t>(arg_or(argc, argv, 3, 1));

    // A 30 m grid with the lowest point at 1000 m and a few thousand metres of
    // relief, so every value has the form dddd.dd.
    const auto z = fractal_terrain(n, seed, 120000, 100000);

    std::string buf;
    std::FILE* para = open_out(dir, "SHADE.para");
    buf = std::to_string(n) + " " + std::to_string(n) + " 30.00 30.00 45.00\n";
    flush_buf(buf, para);
    close_out(para);

    std::FILE* dem = open_out(dir, "DEM.asc");
    buf = std::to_string(n) + " " + std::to_string(n) + " 30.00 30.00\n";
    for (int r = 0; r < n; ++r) {
        const std::int64_t* row = &z[static_cast<std::size_t>(r) * n];
        for (int c = 0; c < n; ++c) {
            if (c) buf.push_back(' ');
            put_centi(buf, row[c]);
        }
        buf.push_back('\n');
        if (buf.size() > (1u << 20)) flush_buf(buf, dem);
    }
    flush_buf(buf, dem);
    close_out(dem);
    return 0;
}
