// Kernel choice for processors without a vector kernel here: the scalar one.
#include "terrain/row_kernel.h"

namespace terrain {

RowKernels available_row_kernels() {
  RowKernels k;
  k.name[0] = "scalar";
  k.kernel[0] = scalar_row_kernel;
  k.count = 1;
  return k;
}

}  // namespace terrain
