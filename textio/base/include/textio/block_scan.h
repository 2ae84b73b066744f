// Text scanned in blocks: the bytes of a block classified all at once, each class a mask
// whose bit i stands for byte i, and lines counted many bytes at a time. The scanners of
// records read ahead (plain_reals, and segdrape's look-ahead at a segment's cells) find
// their tokens in these masks instead of looking at one byte after another.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textio {

struct ByteClasses {
  uint64_t digit = 0;      // '0' to '9'
  uint64_t period = 0;     // '.'
  uint64_t blank = 0;      // blank or tab
  uint64_t separator = 0;  // blank, tab or comma: what separates free-format values
  uint64_t line_end = 0;   // line feed or carriage return
};

// The classes a scan asks classify_32 for, or-ed together; the others stay as they were
// and cost nothing.
enum ByteClass : unsigned {
  kDigits = 1,
  kPeriods = 2,
  kBlanks = 4,
  kSeparators = 8,
  kLineEnds = 16,
};

// Adds the `Wanted` classes of the 32 bytes at p to `c`, as bits `shift` to `shift` + 31.
template <unsigned Wanted>
inline void classify_32(const char* p, int shift, ByteClasses& c) noexcept {
#if defined(__SSE2__)
  for (int h = 0; h < 2; ++h) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h));
    auto bits = [&](__m128i m) {
      return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))} << (shift + 16 * h);
    };
    auto is = [&](char b) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(b)); };
    if constexpr ((Wanted & kDigits) != 0) {
      // A digit's distance from '0', as an unsigned byte, is at most 9.
      __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
      c.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
    }
    if constexpr ((Wanted & kPeriods) != 0) c.period |= bits(is('.'));
    if constexpr ((Wanted & kBlanks) != 0) c.blank |= bits(_mm_or_si128(is(' '), is('\t')));
    if constexpr ((Wanted & kSeparators) != 0) {
      c.separator |= bits(_mm_or_si128(_mm_or_si128(is(' '), is('\t')), is(',')));
    }
    if constexpr ((Wanted & kLineEnds) != 0) {
      c.line_end |= bits(_mm_or_si128(is('\n'), is('\r')));
    }
  }
#else
  for (int i = 0; i < 32; ++i) {
    uint64_t bit = uint64_t{1} << (shift + i);
    char b = p[i];
    bool blank = b == ' ' || b == '\t';
    if ((Wanted & kDigits) != 0 && b >= '0' && b <= '9') c.digit |= bit;
    if ((Wanted & kPeriods) != 0 && b == '.') c.period |= bit;
    if ((Wanted & kBlanks) != 0 && blank) c.blank |= bit;
    if ((Wanted & kSeparators) != 0 && (blank || b == ',')) c.separator |= bit;
    if ((Wanted & kLineEnds) != 0 && (b == '\n' || b == '\r')) c.line_end |= bit;
  }
#endif
}

// The index of the lowest bit set in m, which is not 0.
inline int lowest_bit(uint64_t m) noexcept { return __builtin_ctzll(m); }

// Past as many of the next `lines` lines from p as end before `end`; sets `lines` to
// how many that was.
const char* skip_lines(const char* p, const char* end, size_t& lines) noexcept;

}  // namespace textio
