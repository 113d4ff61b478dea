#pragma once

#include <vector>

namespace Processor {

// Which instruction set the analysis kernels use. Automatic picks the fastest one the processor
// running the program supports; the others force a path, so that tests can compare them.
enum class SimdKernel { Automatic, Portable, Avx2 };

// Whether this build and this processor can run the kernel (Automatic and Portable always can).
bool simdKernelAvailable(SimdKernel kernel);

// The concrete path Automatic stands for; an unavailable forced kernel throws.
SimdKernel resolveSimdKernel(SimdKernel kernel);

// The concrete paths this machine can run, Portable first.
std::vector<SimdKernel> availableSimdKernels();

} // namespace Processor
