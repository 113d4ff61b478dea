#pragma once

// The inner loops of RealFFT, one set per instruction set. Only RealFFT's own files use them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Processor {
namespace RealFFTKernels {

// One radix-8 or radix-4 pass of the self-sorting (Stockham) transform: length n, stride s;
// its twiddles W^(kp), k = 1 .. radix - 1, p < n / radix, are 2 (radix - 1) arrays (re, im of
// each k) from `twiddles` on.
struct Stage {
    uint32_t radix;
    uint32_t length;
    uint32_t stride;
    size_t twiddles;
    size_t grouped = 0;
};

struct Plan {
    uint32_t n = 0; // complex points
    std::vector<Stage> stages;
    bool finalRadix2 = false; // a last radix-2 pass when log2(n) is odd
    std::vector<double> twiddles;
    // The first pass's twiddles again, for four values of p at a time: for each group, re and
    // im of k = 1 .. radix - 1, four lanes each, so that the pass reads one stream.
    std::vector<double> firstTwiddles;
    // The later passes' twiddles by p: re and im of k = 1 .. radix - 1 side by side, from
    // Stage::grouped on.
    std::vector<double> laterTwiddles;
};

// Where the first pass reads complex element i. Two channels: real part channel 0 of frame i,
// imaginary part channel 1. One channel (pairs): frames 2i and 2i + 1. Samples are weighted in
// single precision and then widened.
struct Source {
    const float* frames;
    size_t stride; // floats from one frame to the next
    const float* weights;
    bool pairs;
};

// Power of bin k of one real channel from the h-point transform z of its sample pairs, through
// the real-input split with the twiddles e^(-2πik/2h). Internal to each file that includes it:
// the kernel files are built for other instruction sets, and one shared copy would carry theirs
// into the portable path.
static inline double monoPowerAt(const double* zr, const double* zi, const double* splitRe,
                                 const double* splitIm, uint32_t h, uint32_t k) {
    const uint32_t j = k == 0 ? 0 : h - k;
    const double ar = zr[k], ai = zi[k], br = zr[j], bi = zi[j];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
    const double xr = er + splitRe[k] * orr - splitIm[k] * oi;
    const double xi = ei + splitRe[k] * oi + splitIm[k] * orr;
    return xr * xr + xi * xi;
}

// Forward transform into one of two buffer pairs; returns true when the result is in B.
bool transformPortable(const Plan& plan, const Source& source, double* reA, double* imA,
                       double* reB, double* imB);
// Powers of bins 0 .. n/2 - 1 of the two real signals packed into one complex spectrum.
void separatePortable(const double* re, const double* im, uint32_t n, double* power0,
                      double* power1);

#if defined(__x86_64__) || defined(__i386__)
// Without lastPass the last pass is left to lastPassPowersAvx2.
bool transformAvx2(const Plan& plan, const Source& source, double* reA, double* imA, double* reB,
                   double* imB, bool lastPass = true);
// The last pass of a two-channel transform folded into the channel split: the powers of bins
// 0 .. n/2 - 1 straight from the data before that pass, for plans where lastPassFoldable.
void lastPassPowersAvx2(const Plan& plan, const double* re, const double* im, double* power0,
                        double* power1);
// Powers of bins 0 .. h - 1 of one real channel from the h-point transform of its sample pairs,
// through the real-input split with the twiddles e^(-2πik/2h).
void monoPowersAvx2(const double* zr, const double* zi, const double* splitRe,
                    const double* splitIm, uint32_t h, double* power0);
void separateAvx2(const double* re, const double* im, uint32_t n, double* power0, double* power1);
#endif

} // namespace RealFFTKernels
} // namespace Processor
