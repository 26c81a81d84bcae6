#include "core/common/vector_state.h"

namespace velarn {

void ClearUpperVectorState() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool hasAvx = __builtin_cpu_supports("avx");
    // The low halves (where this code keeps its values) are left as they are.
    if (hasAvx) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace velarn
