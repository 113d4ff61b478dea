#pragma once

#include "processor/SimdKernel.h"

#include <cstdint>

namespace Processor {

// A channel's level before it is truncated to a colour: ln(P)² / 3 clamped to 255, or 0 when P
// is at most 1 or not a number.
float spectrumLevel(double power);

// The colour of one sonogram pixel (0xFFRRGGBB) from the powers of one bin, each channel's level
// (spectrumLevel) truncated. Mono: grey of the level of p0. Stereo:
// red from p1, green from p0, blue their mean. Plain scalar arithmetic: the definition the fast
// mapping is measured against.
uint32_t spectrumPixelReference(double p0, double p1, bool stereo);

// One row of pixels from the powers of count bins (p1 unused, and may be null, in mono). The
// fast paths may differ from spectrumPixelReference by one in a channel in rare pixels.
void spectrumPixels(const double* p0, const double* p1, uint32_t count, bool stereo,
                    uint32_t* pixels, SimdKernel kernel = SimdKernel::Automatic);

namespace SonogramPixelsKernels {
#if defined(__x86_64__) || defined(__i386__)
void pixelsAvx2(const double* p0, const double* p1, uint32_t count, bool stereo, uint32_t* pixels);
// Stereo pixels of bins 0 .. n/2 - 1 straight from the complex n-point spectrum of two real
// channels packed as real and imaginary parts, without storing their powers.
void stereoPixelsAvx2(const double* re, const double* im, uint32_t n, uint32_t* pixels);
#endif
} // namespace SonogramPixelsKernels

} // namespace Processor
