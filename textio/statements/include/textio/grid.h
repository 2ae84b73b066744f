// Fixed-size grids indexed from 1, with every index checked before use, and what a
// program can ask of the memory behind its large grids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/failure.h"

namespace textio {

// Inlined into the caller, so that the traceback of a failing check starts at the
// program's own statement.
__attribute__((always_inline)) inline void check_index(int64_t index, int64_t low, int64_t high) {
  if (index < low || index > high) [[unlikely]]
    report_out_of_bounds();
}

// Asks for large memory pages behind [start, start + size), where the platform has them:
// a big grid then costs a few hundred page faults instead of thousands.
void prefer_large_pages(void* start, size_t size) noexcept;

// Makes the memory [start, start + size) present and writable ahead of use, without
// changing what it holds, so that a thread about to fill it is not held up by page
// faults. Does nothing where the platform cannot.
void populate_pages(void* start, size_t size) noexcept;

// Which index runs along consecutive memory: the one that follows the values within a
// row of the file, so that loading and scanning walk memory in order and a small grid
// touches only a few pages of its storage.
enum class Contiguous { first_index, second_index };

template <typename T, int N1, int N2, Contiguous C>
class Grid {
 public:
  static constexpr int extent1 = N1;
  static constexpr int extent2 = N2;

  // Checks the second index, then the first.
  __attribute__((always_inline)) T& operator()(int64_t i, int64_t j) {
    check_index(j, 1, N2);
    check_index(i, 1, N1);
    return cells_[offset(i, j)];
  }

  // Row i for columns j_first .. j_last, checked once for the whole range (second index
  // at both ends, then the first): p[j - 1] is cell (i, j) for j in that range.
  T* row(int64_t i, int64_t j_first, int64_t j_last) requires(C == Contiguous::second_index) {
    check_index(j_first, 1, N2);
    check_index(j_last, 1, N2);
    check_index(i, 1, N1);
    return cells_ + offset(i, 1);
  }

  // Column j for rows i_first .. i_last, checked once for the whole range (second index,
  // then the first at both ends): p[i - 1] is cell (i, j) for i in that range.
  T* column(int64_t j, int64_t i_first, int64_t i_last) requires(C == Contiguous::first_index) {
    check_index(j, 1, N2);
    check_index(i_first, 1, N1);
    check_index(i_last, 1, N1);
    return cells_ + offset(1, j);
  }

 private:
  static size_t offset(int64_t i, int64_t j) {
    if constexpr (C == Contiguous::second_index) {
      return static_cast<size_t>((i - 1) * N2 + (j - 1));
    } else {
      return static_cast<size_t>((j - 1) * N1 + (i - 1));
    }
  }
  T cells_[static_cast<size_t>(N1) * N2];
};

}  // namespace textio
