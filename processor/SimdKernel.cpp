/*
 * Asks the processor at run time which kernel it can execute; resolving and listing both rest on
 * that single check.
 */
#include "processor/SimdKernel.h"

#include <stdexcept>

namespace Processor {

bool simdKernelAvailable(SimdKernel kernel) {
    switch (kernel) {
    case SimdKernel::Automatic:
    case SimdKernel::Portable:
        return true;
    case SimdKernel::Avx2:
#if defined(__x86_64__) || defined(__i386__)
        // FMA is a separate feature bit, and the AVX2 kernels also use fused multiply-adds.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
        return false;
#endif
    }
    // Only a value outside the enumerators gets here, and it counts as unavailable.
    return false;
}

SimdKernel resolveSimdKernel(SimdKernel kernel) {
    if (kernel == SimdKernel::Automatic) {
        return simdKernelAvailable(SimdKernel::Avx2) ? SimdKernel::Avx2 : SimdKernel::Portable;
    }
    if (!simdKernelAvailable(kernel)) {
        throw std::runtime_error("This processor cannot run the requested analysis kernel");
    }
    return kernel;
}

std::vector<SimdKernel> availableSimdKernels() {
    std::vector<SimdKernel> kernels{SimdKernel::Portable};
    if (simdKernelAvailable(SimdKernel::Avx2)) {
        kernels.push_back(SimdKernel::Avx2);
    }
    return kernels;
}

} // namespace Processor
