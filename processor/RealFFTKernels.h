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

// Whether the last pass can be folded into the channel split: a plain radix-4 pass, not the
// first, with columns enough for groups of four and their mirrors. (A radix-8 one spills both
// groups' registers and loses more than it saves.)
inline bool lastPassFoldable(const Plan& plan) {
    return !plan.finalRadix2 && plan.stages.size() >= 2 && plan.stages.back().radix == 4 &&
           plan.stages.back().length == 4 && plan.n / 4 >= 32;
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
