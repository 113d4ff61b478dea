/*
 * Maps bin powers to pixels, a row at a time, through the AVX2 kernel or else the scalar
 * reference.
 */
#include "processor/SonogramPixels.h"

#include <algorithm>
#include <cmath>

namespace Processor {

float spectrumLevel(double power) {
    // Not a number counts as dark; its conversion to a colour would be undefined.
    if (!(power > 1.0)) {
        return 0.0f;
    }
    float value = static_cast<float>(std::log(power));
    value = value * value / 3.0f;
    // Infinity also ends up at 255 here, so the callers' integer casts stay in range.
    return std::min(value, 255.0f);
}

uint32_t spectrumPixelReference(double p0, double p1, bool stereo) {
    const float left = spectrumLevel(p0);
    const auto green = static_cast<uint32_t>(left);
    if (!stereo) {
        return 0xFF000000u | (green << 16) | (green << 8) | green;
    }
    const float right = spectrumLevel(p1);
    const auto red = static_cast<uint32_t>(right);
    // Blue averages the untruncated levels: 10.9 and 11.9 give 11, where the truncated 10 and 11
    // would give 10.
    const auto blue = static_cast<uint32_t>(0.5f * right + 0.5f * left);
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

void spectrumPixels(const double* p0, const double* p1, uint32_t count, bool stereo,
                    uint32_t* pixels, SimdKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
    if (resolveSimdKernel(kernel) == SimdKernel::Avx2) {
        SonogramPixelsKernels::pixelsAvx2(p0, p1, count, stereo, pixels);
        return;
    }
#else
    // Called only for its exception when AVX2 is forced on another architecture.
    resolveSimdKernel(kernel);
#endif
    for (uint32_t j = 0; j < count; ++j) {
        pixels[j] = spectrumPixelReference(p0[j], stereo ? p1[j] : 0.0, stereo);
    }
}

} // namespace Processor
