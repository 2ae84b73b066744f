// Kernel choice on x86: SSE2, AVX2 and AVX-512F kernels, each offered only where the
// processor (and the operating system, which must save the wider registers) supports
// its instructions.
#include "terrain/row_kernel.h"

namespace terrain {

size_t sse2_row_kernel(const RowCells& cells, const SunLanes& sun, size_t count, RowResults out);
size_t avx2_row_kernel(const RowCells& cells, const SunLanes& sun, size_t count, RowResults out);
size_t avx512_row_kernel(const RowCells& cells, const SunLanes& sun, size_t count,
                         RowResults out);

RowKernels available_row_kernels() {
  __builtin_cpu_init();  // may run before the library's own constructors
  RowKernels k;
  auto add = [&k](const char* name, RowKernel kernel) {
    k.name[k.count] = name;
    k.kernel[k.count++] = kernel;
  };
  add("scalar", scalar_row_kernel);
  if (__builtin_cpu_supports("sse2")) add("sse2", sse2_row_kernel);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    add("avx2", avx2_row_kernel);
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma")) {
    add("avx512f", avx512_row_kernel);
  }
  return k;
}

}  // namespace terrain
