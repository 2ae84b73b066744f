// Shared pieces of the benchmark input generators: a small seeded PRNG,
// an integer diamond-square terrain and fast fixed-point text output.
// Everything is integer arithmetic, so the output is the same on every
// machine and compiler.
#pragma once
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct SplitMix64 {
    std::uint64_t s;
    explicit SplitMix64(std::uint64_t seed) : s(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform integer in [lo, hi] (the modulo bias is irrelevant here).
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
};

// Fractal terrain of n x n heights in hundredths of a metre, row-major,
// all >= base.  Diamond-square on the smallest 2^k+1 grid that holds n,
// cropped to n x n.  amp0 is the first displacement amplitude; each level
// keeps 5/8 of the previous one (rougher than halving).
inline std::vector<std::int64_t> fractal_terrain(int n, std::uint64_t seed,
                                                 std::int64_t amp0, std::int64_t base) {
    int m = 1;
    while (m + 1 < n) m *= 2;
    const int size = m + 1;
    std::vector<std::int64_t> g(static_cast<std::size_t>(size) * size, 0);
    auto at = [&](int r, int c) -> std::int64_t& { return g[static_cast<std::size_t>(r) * size + c]; };
    SplitMix64 rng(seed);

    at(0, 0) = rng.range(-amp0, amp0);
    at(0, m) = rng.range(-amp0, amp0);
    at(m, 0) = rng.range(-amp0, amp0);
    at(m, m) = rng.range(-amp0, amp0);

    std::int64_t amp = amp0;
    for (int step = m; step > 1; step /= 2) {
        const int h = step / 2;
        // Diamond step: centres of squares.
        for (int r = h; r < size; r += step)
            for (int c = h; c < size; c += step)
                at(r, c) = (at(r - h, c - h) + at(r - h, c + h) + at(r + h, c - h) + at(r + h, c + h)) / 4
                           + rng.range(-amp, amp);
        // Square step: edge midpoints, averaging the neighbours that exist.
        for (int r = 0; r < size; r += h)
            for (int c = (r / h) % 2 == 0 ? h : 0; c < size; c += step) {
                std::int64_t sum = 0;
                int cnt = 0;
                if (r >= h) { sum += at(r - h, c); ++cnt; }
                if (r + h < size) { sum += at(r + h, c); ++cnt; }
                if (c >= h) { sum += at(r, c - h); ++cnt; }
                if (c + h < size) { sum += at(r, c + h); ++cnt; }
                at(r, c) = sum / cnt + rng.range(-amp, amp);
            }
        amp = amp * 5 / 8;
    }

    std::vector<std::int64_t> out(static_cast<std::size_t>(n) * n);
    std::int64_t lo = INT64_MAX;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            std::int64_t v = at(r, c);
            out[static_cast<std::size_t>(r) * n + c] = v;
            if (v < lo) lo = v;
        }
    for (auto& v : out) v = v - lo + base;
    return out;
}

// Append v (>= 0, in hundredths) as "I.FF".
inline void put_centi(std::string& buf, std::int64_t v) {
    char tmp[32];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, v / 100);
    buf.append(tmp, res.ptr);
    const int f = static_cast<int>(v % 100);
    buf.push_back('.');
    buf.push_back(static_cast<char>('0' + f / 10));
    buf.push_back(static_cast<char>('0' + f % 10));
}

inline void put_int(std::string& buf, std::int64_t v) {
    char tmp[32];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf.append(tmp, res.ptr);
}

inline std::FILE* open_out(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return f;
}

inline void flush_buf(std::string& buf, std::FILE* f) {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
        std::perror("write");
        std::exit(1);
    }
    buf.clear();
}

inline void close_out(std::FILE* f) {
    if (std::fclose(f) != 0) {
        std::perror("close");
        std::exit(1);
    }
}

inline long long arg_or(int argc, char** argv, int i, long long dflt) {
    if (argc <= i) return dflt;
    char* end = nullptr;
    long long v = std::strtoll(argv[i], &end, 10);
    if (!end || *end || v <= 0) {
        std::fprintf(stderr, "bad number: %s\n", argv[i]);
        std::exit(2);
    }
    return v;
}
