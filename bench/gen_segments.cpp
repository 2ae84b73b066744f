// Benchmark input for segdrape: a 2000 x 2000 fractal DEM of whole-metre
// elevations (DEM.asc) and COUNT random segments (MERVA.seg) whose end
// points lie in [1.00, 2000.99], two decimals.
//
// usage: gen_segments OUTDIR [COUNT=10000000] [SEED=1]
#include "fractal.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUTDIR [COUNT=10000000] [SEED=1]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const long long count = arg_or(argc, argv, 2, 10000000);
    const auto seed = static_cast<std::uint64_t>(arg_or(argc, argv, 3, 1));
    const int n = 2000;

    // Heights in hundredths from the fractal, written rounded to whole metres.
    const auto z = fractal_terrain(n, seed, 60000, 15000);
    std::string buf;
    std::FILE* dem = open_out(dir, "DEM.asc");
    buf = std::to_string(n) + " " + std::to_string(n) + " 30.00 30.00\n";
    for (int r = 0; r < n; ++r) {
        const std::int64_t* row = &z[static_cast<std::size_t>(r) * n];
        for (int c = 0; c < n; ++c) {
            if (c) buf.push_back(' ');
            put_int(buf, (row[c] + 50) / 100);
        }
        buf.push_back('\n');
        if (buf.size() > (1u << 20)) flush_buf(buf, dem);
    }
    flush_buf(buf, dem);
    close_out(dem);

    // A separate stream for the segments, so the DEM does not shift them.
    SplitMix64 rng(seed ^ 0x5E6D5E6D5E6D5E6DULL);
    std::FILE* seg = open_out(dir, "MERVA.seg");
    buf = std::to_string(count) + "\n";
    for (long long i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k) {
            if (k) buf.push_back(' ');
            put_centi(buf, rng.range(100, 200099));
        }
        buf.push_back('\n');
        if (buf.size() > (1u << 20)) flush_buf(buf, seg);
    }
    flush_buf(buf, seg);
    close_out(seg);
    return 0;
}
