/*
 * Turns one windowed frame of one or two real channels into power spectra or a row of sonogram
 * pixels. The constructor builds two plans, lists of radix-8 and radix-4 passes with their twiddle
 * tables, and the portable loops and the AVX2 kernels both run from them. For each frame,
 * transform picks a plan and sends the data back and forth between two pairs of work buffers. A
 * split step then separates the packed real signals into powers, and pixelRow goes on to pixels.
 * The work and power buffers belong to the object and are overwritten by the next frame.
 */
#include "processor/RealFFT.h"

#include "processor/RealFFTKernels.h"
#include "processor/SonogramPixels.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Processor {

namespace RealFFTKernels {

namespace {

// Gives complex input i of the first pass. With pairs set, samples 2i and 2i + 1 of one channel
// become the real and imaginary parts, so i = 3 reads frames 6 and 7; otherwise the parts are
// channels 0 and 1 of frame i. The weight is multiplied in single precision before widening, as
// the AVX2 loader does it.
void loadSource(const Source& source, size_t i, double& re, double& im) {
    if (source.pairs) {
        const size_t even = 2 * i;
        re = static_cast<double>(source.frames[even * source.stride] * source.weights[even]);
        im = static_cast<double>(source.frames[(even + 1) * source.stride] *
                                 source.weights[even + 1]);
    } else {
        const float* frame = source.frames + i * source.stride;
        re = static_cast<double>(frame[0] * source.weights[i]);
        im = static_cast<double>(frame[1] * source.weights[i]);
    }
}

struct Cx {
    double r, i;
};

inline Cx add(Cx a, Cx b) {
    return {a.r + b.r, a.i + b.i};
}
inline Cx sub(Cx a, Cx b) {
    return {a.r - b.r, a.i - b.i};
}
// (r + i·im)·(-i) = im - i·r, so a swap and a sign change replace a full multiplication.
inline Cx timesMinusI(Cx a) {
    return {a.i, -a.r};
}
inline Cx times(Cx a, double wr, double wi) {
    return {a.r * wr - a.i * wi, a.r * wi + a.i * wr};
}

// Forward 4-point DFT in place.
inline void dft4(Cx& x0, Cx& x1, Cx& x2, Cx& x3) {
    // The results come out in natural order: x1 is (a - c) - i(b - d) and x3 is (a - c) + i(b -
    // d).
    const Cx apc = add(x0, x2), amc = sub(x0, x2);
    const Cx bpd = add(x1, x3), jbmd = timesMinusI(sub(x1, x3));
    x0 = add(apc, bpd);
    x1 = add(amc, jbmd);
    x2 = sub(apc, bpd);
    x3 = sub(amc, jbmd);
}

// Forward 8-point DFT in place: two 4-point DFTs of the even and odd inputs, then W8^k.
inline void dft8(Cx* x) {
    // The inputs are copied out first because the results overwrite x in another order.
    Cx e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
    Cx o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
    dft4(e0, e1, e2, e3);
    dft4(o0, o1, o2, o3);
    const double h = 0.70710678118654752440;
    // The factors are W8^1 = h(1 - i), W8^2 = -i and W8^3 = -h(1 + i), with h the square root of
    // one half. Written out, each needs at most two multiplications.
    const Cx t1 = {(o1.r + o1.i) * h, (o1.i - o1.r) * h};
    const Cx t2 = timesMinusI(o2);
    const Cx t3 = {(o3.i - o3.r) * h, -(o3.r + o3.i) * h};
    x[0] = add(e0, o0), x[4] = sub(e0, o0);
    x[1] = add(e1, t1), x[5] = sub(e1, t1);
    x[2] = add(e2, t2), x[6] = sub(e2, t2);
    x[3] = add(e3, t3), x[7] = sub(e3, t3);
}

// One pass; with a source the inputs come straight from the frames (first pass only).
void pass(const Plan& plan, const Stage& stage, const Source* source, const double* xr,
          const double* xi, double* yr, double* yi) {
    // A self-sorting pass: input j sits at q + s(p + jm), output k goes to q + s(rp + k). Results
    // therefore land in other places than their inputs, and x and y must be different buffers
    // unless the inputs come from the source. No bit reversal is needed at the end.
    const size_t r = stage.radix;
    const size_t s = stage.stride;
    const size_t m = stage.length / r;
    const double* w = plan.twiddles.data() + stage.twiddles;
    Cx x[8];
    for (size_t p = 0; p < m; ++p) {
        for (size_t q = 0; q < s; ++q) {
            for (size_t j = 0; j < r; ++j) {
                if (source != nullptr) {
                    // The first pass has stride 1, so q is 0 and the general index shrinks to p +
                    // jm.
                    loadSource(*source, p + j * m, x[j].r, x[j].i);
                } else {
                    const size_t i = q + s * (p + j * m);
                    x[j] = {xr[i], xi[i]};
                }
            }
            if (r == 8) {
                dft8(x);
            } else {
                dft4(x[0], x[1], x[2], x[3]);
            }
            const size_t o = q + s * r * p;
            yr[o] = x[0].r;
            yi[o] = x[0].i;
            for (size_t k = 1; k < r; ++k) {
                // Output 0 has a twiddle of 1 and is not in the table, hence the offsets 2k - 2
                // and 2k - 1 for the real and imaginary parts of output k.
                const Cx y = times(x[k], w[(2 * k - 2) * m + p], w[(2 * k - 1) * m + p]);
                yr[o + k * s] = y.r;
                yi[o + k * s] = y.i;
            }
        }
    }
}

} // namespace

// Returns true when the result lies in the B buffers, false for A.
bool transformPortable(const Plan& plan, const Source& source, double* reA, double* imA,
                       double* reB, double* imB) {
    double* xr = reA;
    double* xi = imA;
    double* yr = reB;
    double* yi = imB;
    bool first = true;
    for (const Stage& stage : plan.stages) {
        // The first pass reads the frames and writes into A, so it needs no swap. Each later one
        // reads x, writes y and swaps, leaving the newest data in x.
        pass(plan, stage, first ? &source : nullptr, xr, xi, first ? xr : yr, first ? xi : yi);
        if (!first) {
            std::swap(xr, yr);
            std::swap(xi, yi);
        }
        first = false;
    }
    if (plan.finalRadix2) {
        const size_t s = plan.n / 2;
        for (size_t q = 0; q < s; ++q) {
            yr[q] = xr[q] + xr[q + s];
            yi[q] = xi[q] + xi[q + s];
            yr[q + s] = xr[q] - xr[q + s];
            yi[q + s] = xi[q] - xi[q + s];
        }
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return xr == reB;
}

// With Z = A + iB for two real signals, A is (Z[k] + conj Z[n-k]) / 2 and B is (Z[k] - conj
// Z[n-k]) / 2i. For Z[k] = 3 + i and Z[n-k] = 1 - i, sr = 4, di = 2, si = 0 and dr = 2, which
// gives powers 5 and 1.
void separatePortable(const double* re, const double* im, uint32_t n, double* power0,
                      double* power1) {
    // Bin 0 is its own mirror, so its real and imaginary parts already are the two channels' sums.
    power0[0] = re[0] * re[0];
    power1[0] = im[0] * im[0];
    for (uint32_t k = 1; k < n / 2; ++k) {
        const uint32_t j = n - k;
        const double sr = re[k] + re[j], di = im[k] - im[j];
        const double si = im[k] + im[j], dr = re[k] - re[j];
        power0[k] = (sr * sr + di * di) * 0.25;
        power1[k] = (si * si + dr * dr) * 0.25;
    }
}

} // namespace RealFFTKernels

namespace {

using RealFFTKernels::Plan;

// Doubles between the four work buffers: with sizes a power of two apart, the same element of
// each would fall into the same cache set.
const size_t bufferGap = 136;

// Whether the last pass can be folded into the channel split: a plain radix-4 pass, not the
// first, with columns enough for groups of four and their mirrors. (A radix-8 one spills both
// groups' registers and loses more than it saves.)
bool lastPassFoldable(const Plan& plan) {
    return !plan.finalRadix2 && plan.stages.size() >= 2 && plan.stages.back().radix == 4 &&
           plan.stages.back().length == 4 && plan.n / 4 >= 32;
}

std::unique_ptr<Plan> makePlan(uint32_t n, bool endInRadix4) {
    auto plan = std::make_unique<Plan>();
    plan->n = n;
    // As many radix-8 passes as fit, the rest radix-4 (two of them rather than one radix-2);
    // with endInRadix4 the last pass is a radix-4 one from 128 points on.
    uint32_t bits = 0;
    while ((1u << bits) < n) {
        ++bits;
    }
    std::vector<uint32_t> radices;
    uint32_t eights = bits / 3;
    uint32_t rest = bits % 3;
    // A left-over factor of 2 is joined with one 8 to make 4 · 4. For 1024 points, bits = 10 gives
    // three eights and rest 1, which become two eights and two fours.
    if (rest == 1 && eights > 0) {
        --eights;
        rest = 4;
    } else if (endInRadix4 && rest == 0 && eights > 2) {
        // 8 · 8 becomes 4 · 4 · 4, so that the last pass can fold into the channel split.
        eights -= 2;
        rest = 6;
    }
    uint32_t fours = rest / 2;
    // The first pass, then the middle ones in the runs the vector kernels take in one sweep
    // (8 4 8, 8 4 4, 8 8, 8 4), and a radix-4 pass last where there is one.
    if (eights > 0) {
        radices.push_back(8);
        --eights;
    } else if (fours > 0) {
        radices.push_back(4);
        --fours;
    }
    // One radix-4 pass is held back here so that the grouping below cannot use it up. A full plan
    // of 4096 points comes out as 8, then 8 4 4, then 4; one of 2048 as 8, 8 8, 4.
    const bool lastFour = fours > 0;
    fours -= lastFour ? 1 : 0;
    for (; eights >= 2 && fours >= 1; eights -= 2, fours -= 1) {
        radices.insert(radices.end(), {8, 4, 8});
    }
    for (; eights >= 1 && fours >= 2; eights -= 1, fours -= 2) {
        radices.insert(radices.end(), {8, 4, 4});
    }
    for (; eights >= 2; eights -= 2) {
        radices.insert(radices.end(), {8, 8});
    }
    radices.insert(radices.end(), eights, 8);
    radices.insert(radices.end(), fours, 4);
    if (lastFour) {
        radices.push_back(4);
    }
    rest %= 2;
    plan->finalRadix2 = rest == 1;
    const double twoPi = 6.283185307179586476925286766559;
    uint32_t stride = 1;
    uint32_t length = n;
    for (uint32_t radix : radices) {
        const uint32_t m = length / radix;
        const size_t base = plan->twiddles.size();
        // base is the offset of this pass's twiddles. An offset stays valid when the table grows
        // for the next pass, which a pointer would not.
        plan->stages.push_back({radix, length, stride, base});
        plan->twiddles.resize(base + 2 * static_cast<size_t>(radix - 1) * m);
        double* w = plan->twiddles.data() + base;
        for (uint32_t p = 0; p < m; ++p) {
            for (uint32_t k = 1; k < radix; ++k) {
                const double angle = -twoPi * static_cast<double>(k * p) / length;
                w[(2 * k - 2) * m + p] = std::cos(angle);
                w[(2 * k - 1) * m + p] = std::sin(angle);
            }
        }
        // The same twiddles again, ordered by p: the 2(radix - 1) numbers of one p lie together,
        // so a vector kernel can broadcast them from one place. The offset must be noted before
        // the values are appended.
        if (stride > 1) {
            plan->stages.back().grouped = plan->laterTwiddles.size();
            for (uint32_t p = 0; p < m; ++p) {
                for (uint32_t k = 1; k < 2 * radix - 1; ++k) {
                    plan->laterTwiddles.push_back(w[(k - 1) * m + p]);
                }
            }
        }
        // For the first pass the vector kernel takes four values of p at once, so each factor is
        // stored as four neighbouring lanes. With radix 8 a group has 56 doubles, and p = 5 goes
        // to lane 1 of the second group. When m is below 4 the table stays empty, and
        // transformAvx2 hands such plans to the portable loops.
        if (stride == 1 && m % 4 == 0) {
            const size_t group = 8 * static_cast<size_t>(radix - 1);
            plan->firstTwiddles.resize(group * (m / 4));
            for (uint32_t p = 0; p < m; ++p) {
                for (uint32_t k = 1; k < radix; ++k) {
                    double* lane = plan->firstTwiddles.data() + group * (p / 4) + p % 4;
                    lane[(2 * k - 2) * 4] = w[(2 * k - 2) * m + p];
                    lane[(2 * k - 1) * 4] = w[(2 * k - 1) * m + p];
                }
            }
        }
        // length times stride stays equal to n from pass to pass.
        length /= radix;
        stride *= radix;
    }
    return plan;
}

} // namespace

RealFFT::RealFFT(uint32_t size, SimdKernel kernel) : n(size), path(resolveSimdKernel(kernel)) {
    if (size < minimumSize || size > maximumSize || (size & (size - 1)) != 0) {
        throw std::runtime_error("Unsupported transform size " + std::to_string(size) +
                                 ": a power of two from " + std::to_string(minimumSize) + " to " +
                                 std::to_string(maximumSize) + " is needed");
    }
    full = makePlan(n, true);
    // One channel has its own split after the transform and no folded last pass, so this plan need
    // not end in radix 4.
    half = makePlan(n / 2, false);
    const uint32_t h = n / 2;
    splitRe.resize(h);
    splitIm.resize(h);
    const double twoPi = 6.283185307179586476925286766559;
    for (uint32_t k = 0; k < h; ++k) {
        const double angle = -twoPi * static_cast<double>(k) / n;
        splitRe[k] = std::cos(angle);
        splitIm[k] = std::sin(angle);
    }
    work.resize(4 * (static_cast<size_t>(n) + bufferGap));
    powers.resize(n);
}

// Defined here because the header only declares Plan, and unique_ptr needs the complete type to
// delete it.
RealFFT::~RealFFT() = default;

// The returned pointers lead into work and hold only until the next transform.
const double* RealFFT::transform(const float* frames, bool stereo, size_t stride,
                                 const float* weights, const double*& imaginary) {
    const Plan& plan = stereo ? *full : *half;
    const RealFFTKernels::Source source{frames, stride, weights, !stereo};
    double* reA = work.data();
    double* imA = reA + n + bufferGap;
    double* reB = imA + n + bufferGap;
    double* imB = reB + n + bufferGap;
    bool inB = false;
    if (avx2()) {
#if defined(__x86_64__) || defined(__i386__)
        inB = RealFFTKernels::transformAvx2(plan, source, reA, imA, reB, imB);
#endif
    } else {
        inB = RealFFTKernels::transformPortable(plan, source, reA, imA, reB, imB);
    }
    // The kernel's answer has to be used here, not the number of passes: a vector sweep may do two
    // or three passes with a single swap, so the two paths can end in different buffers for the
    // same plan.
    imaginary = inB ? imB : imA;
    return inB ? reB : reA;
}

// One channel: even samples were the real parts, odd ones the imaginary parts.
void RealFFT::monoPowers(const double* zr, const double* zi, double* power0) const {
    const uint32_t h = n / 2;
#if defined(__x86_64__) || defined(__i386__)
    if (avx2()) {
        RealFFTKernels::monoPowersAvx2(zr, zi, splitRe.data(), splitIm.data(), h, power0);
        return;
    }
#endif
    for (uint32_t k = 0; k < h; ++k) {
        power0[k] = RealFFTKernels::monoPowerAt(zr, zi, splitRe.data(), splitIm.data(), h, k);
    }
}

void RealFFT::powerSpectra(const float* frames, uint32_t channels, size_t stride,
                           const float* weights, double* power0, double* power1) {
    if (frames == nullptr || weights == nullptr || power0 == nullptr || channels == 0 ||
        stride < channels || (channels > 1 && power1 == nullptr)) {
        throw std::runtime_error("Invalid arguments for the power spectra");
    }
    const bool stereo = channels > 1;
    const double* zi = nullptr;
    const double* zr = transform(frames, stereo, stride, weights, zi);
    if (!stereo) {
        monoPowers(zr, zi, power0);
    } else if (avx2()) {
#if defined(__x86_64__) || defined(__i386__)
        RealFFTKernels::separateAvx2(zr, zi, n, power0, power1);
#endif
    } else {
        RealFFTKernels::separatePortable(zr, zi, n, power0, power1);
    }
}

void RealFFT::pixelRow(const float* frames, uint32_t channels, size_t stride, const float* weights,
                       uint32_t* pixels, bool stereo) {
    // stereo is independent of channels here: a frame of several channels may be drawn from
    // channel 0 alone, and the stride then skips the others.
    if (frames == nullptr || weights == nullptr || pixels == nullptr || channels == 0 ||
        stride < channels || (stereo && channels < 2)) {
        throw std::runtime_error("Invalid arguments for the sonogram row");
    }
    double* power0 = powers.data();
    double* power1 = power0 + n / 2;
#if defined(__x86_64__) || defined(__i386__)
    if (stereo && avx2() && lastPassFoldable(*full)) {
        // The last pass goes straight into the powers, which stay in the first-level cache.
        double* reA = work.data();
        double* imA = reA + n + bufferGap;
        double* reB = imA + n + bufferGap;
        double* imB = reB + n + bufferGap;
        const RealFFTKernels::Source source{frames, stride, weights, false};
        // The false stops the transform before its last pass, which lastPassPowersAvx2 does
        // together with the channel split. Folding needs at least 128 points, so the first pass is
        // long enough for the vector loops; the portable fallback would run the last pass as well,
        // and it would then be done twice.
        const bool inB = RealFFTKernels::transformAvx2(*full, source, reA, imA, reB, imB, false);
        RealFFTKernels::lastPassPowersAvx2(*full, inB ? reB : reA, inB ? imB : imA, power0, power1);
        SonogramPixelsKernels::pixelsAvx2(power0, power1, n / 2, true, pixels);
        return;
    }
#endif
    const double* zi = nullptr;
    const double* zr = transform(frames, stereo, stride, weights, zi);
    // Stereo sizes below 128 points come here, since their plans cannot be folded.
    if (stereo && avx2()) {
#if defined(__x86_64__) || defined(__i386__)
        SonogramPixelsKernels::stereoPixelsAvx2(zr, zi, n, pixels);
#endif
        return;
    }
    if (stereo) {
        RealFFTKernels::separatePortable(zr, zi, n, power0, power1);
    } else {
        monoPowers(zr, zi, power0);
    }
    // power1 is filled only for stereo rows, so the flag must match the branch taken above.
    spectrumPixels(power0, power1, n / 2, stereo, pixels, path);
}

} // namespace Processor
