#include "textio/block_scan.h"

#include <cstring>

namespace textio {

const char* skip_lines(const char* p, const char* end, size_t& lines) noexcept {
  size_t left = lines;
#if defined(__SSE2__)
  // 64 bytes at a time while fewer line feeds than wanted lie in them: each lane counts
  // its line feeds down from 0, and the sums of absolute differences add up the lanes.
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 64) {
    __m128i down = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      down = _mm_add_epi8(down, _mm_cmpeq_epi8(c, line_feed));
    }
    __m128i sums = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), down), _mm_setzero_si128());
    size_t found = static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    if (found >= left) break;
    left -= found;
    p += 64;
  }
#endif
  for (; left > 0; --left) {
    const void* line_feed = memchr(p, '\n', static_cast<size_t>(end - p));
    if (line_feed == nullptr) break;
    p = static_cast<const char*>(line_feed) + 1;
  }
  lines -= left;
  return p;
}

}  // namespace textio
