/*
 * Asks the processor once, at the first call; builds for other targets or compilers get false
 * without asking.
 */
#include "host/Cpu.h"

namespace Cpu {

bool hasVectorScan() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                                __builtin_cpu_supports("popcnt");
    return present;
#else
    return false;
#endif
}

} // namespace Cpu
