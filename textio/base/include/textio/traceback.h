// The table of active calls that follows a severe message, and its verbose form.
#pragma once

#include <cstddef>

namespace textio {

// Appends to area[used..capacity-1) the traceback for the calls pcs[0..count), innermost
// first, as the switches ask: nothing (FOR_DISABLE_STACK_TRACE), the verbose dump with
// `registers` first when given (FOR_ENABLE_VERBOSE_STACK_TRACE), or the table. Returns
// the new length; the area is never overrun.
size_t append_traceback(char* area, size_t used, size_t capacity, void* const* pcs, int count,
                        const char* registers);

}  // namespace textio
