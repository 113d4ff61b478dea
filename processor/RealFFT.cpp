#include "processor/RealFFT.h"

#include "processor/RealFFTKernels.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Processor {

namespace RealFFTKernels {

namespace {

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

// One radix-4 pass; with a source the inputs come straight from the frames (first pass only).
void radix4(const Plan& plan, const Stage& stage, const Source* source, const double* xr,
            const double* xi, double* yr, double* yi) {
    const size_t s = stage.stride;
    const size_t m = stage.length / 4;
    const double* w = plan.twiddles.data() + stage.twiddles;
    for (size_t p = 0; p < m; ++p) {
        const double w1r = w[p], w1i = w[m + p];
        const double w2r = w[2 * m + p], w2i = w[3 * m + p];
        const double w3r = w[4 * m + p], w3i = w[5 * m + p];
        for (size_t q = 0; q < s; ++q) {
            double ar, ai, br, bi, cr, ci, dr, di;
            if (source != nullptr) {
                loadSource(*source, p, ar, ai);
                loadSource(*source, p + m, br, bi);
                loadSource(*source, p + 2 * m, cr, ci);
                loadSource(*source, p + 3 * m, dr, di);
            } else {
                const size_t i = q + s * p;
                ar = xr[i], ai = xi[i];
                br = xr[i + s * m], bi = xi[i + s * m];
                cr = xr[i + 2 * s * m], ci = xi[i + 2 * s * m];
                dr = xr[i + 3 * s * m], di = xi[i + 3 * s * m];
            }
            const double apcr = ar + cr, apci = ai + ci;
            const double amcr = ar - cr, amci = ai - ci;
            const double bpdr = br + dr, bpdi = bi + di;
            const double bmdr = br - dr, bmdi = bi - di;
            const size_t o = q + s * 4 * p;
            yr[o] = apcr + bpdr;
            yi[o] = apci + bpdi;
            // (a - c) - i(b - d), (a + c) - (b + d), (a - c) + i(b - d), each times its twiddle.
            const double t1r = amcr + bmdi, t1i = amci - bmdr;
            const double t2r = apcr - bpdr, t2i = apci - bpdi;
            const double t3r = amcr - bmdi, t3i = amci + bmdr;
            yr[o + s] = t1r * w1r - t1i * w1i;
            yi[o + s] = t1r * w1i + t1i * w1r;
            yr[o + 2 * s] = t2r * w2r - t2i * w2i;
            yi[o + 2 * s] = t2r * w2i + t2i * w2r;
            yr[o + 3 * s] = t3r * w3r - t3i * w3i;
            yi[o + 3 * s] = t3r * w3i + t3i * w3r;
        }
    }
}

} // namespace

bool transformPortable(const Plan& plan, const Source& source, double* reA, double* imA,
                       double* reB, double* imB) {
    double* xr = reA;
    double* xi = imA;
    double* yr = reB;
    double* yi = imB;
    bool first = true;
    for (const Stage& stage : plan.stages) {
        radix4(plan, stage, first ? &source : nullptr, xr, xi, first ? xr : yr, first ? xi : yi);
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

void separatePortable(const double* re, const double* im, uint32_t n, double* power0,
                      double* power1) {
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

std::unique_ptr<Plan> makePlan(uint32_t n) {
    auto plan = std::make_unique<Plan>();
    plan->n = n;
    const double twoPi = 6.283185307179586476925286766559;
    uint32_t stride = 1;
    uint32_t length = n;
    for (; length >= 4; length /= 4, stride *= 4) {
        const uint32_t m = length / 4;
        plan->stages.push_back({length, stride, plan->twiddles.size()});
        const size_t base = plan->twiddles.size();
        plan->twiddles.resize(base + 6 * static_cast<size_t>(m));
        double* w = plan->twiddles.data() + base;
        for (uint32_t p = 0; p < m; ++p) {
            for (uint32_t r = 1; r <= 3; ++r) {
                const double angle = -twoPi * static_cast<double>(r * p) / length;
                w[(2 * r - 2) * m + p] = std::cos(angle);
                w[(2 * r - 1) * m + p] = std::sin(angle);
            }
        }
    }
    plan->finalRadix2 = length == 2;
    return plan;
}

} // namespace

RealFFT::RealFFT(uint32_t size, SimdKernel kernel) : n(size), path(resolveSimdKernel(kernel)) {
    if (size < minimumSize || size > maximumSize || (size & (size - 1)) != 0) {
        throw std::runtime_error("Unsupported transform size " + std::to_string(size) +
                                 ": a power of two from " + std::to_string(minimumSize) + " to " +
                                 std::to_string(maximumSize) + " is needed");
    }
    full = makePlan(n);
    half = makePlan(n / 2);
    const uint32_t h = n / 2;
    splitRe.resize(h);
    splitIm.resize(h);
    const double twoPi = 6.283185307179586476925286766559;
    for (uint32_t k = 0; k < h; ++k) {
        const double angle = -twoPi * static_cast<double>(k) / n;
        splitRe[k] = std::cos(angle);
        splitIm[k] = std::sin(angle);
    }
    work.resize(4 * static_cast<size_t>(n));
}

RealFFT::~RealFFT() = default;

void RealFFT::powerSpectra(const float* frames, uint32_t channels, size_t stride,
                           const float* weights, double* power0, double* power1) {
    if (frames == nullptr || weights == nullptr || power0 == nullptr || channels == 0 ||
        stride < channels || (channels > 1 && power1 == nullptr)) {
        throw std::runtime_error("Invalid arguments for the power spectra");
    }
    const bool stereo = channels > 1;
    const Plan& plan = stereo ? *full : *half;
    const RealFFTKernels::Source source{frames, stride, weights, !stereo};
    double* reA = work.data();
    double* imA = reA + n;
    double* reB = imA + n;
    double* imB = reB + n;
    bool inB = false;
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = path == SimdKernel::Avx2;
#else
    const bool avx2 = false;
#endif
    if (avx2) {
#if defined(__x86_64__) || defined(__i386__)
        inB = RealFFTKernels::transformAvx2(plan, source, reA, imA, reB, imB);
#endif
    } else {
        inB = RealFFTKernels::transformPortable(plan, source, reA, imA, reB, imB);
    }
    const double* zr = inB ? reB : reA;
    const double* zi = inB ? imB : imA;
    if (stereo) {
        if (avx2) {
#if defined(__x86_64__) || defined(__i386__)
            RealFFTKernels::separateAvx2(zr, zi, n, power0, power1);
#endif
        } else {
            RealFFTKernels::separatePortable(zr, zi, n, power0, power1);
        }
        return;
    }
    // One channel: even samples were the real parts, odd ones the imaginary parts.
    const uint32_t h = n / 2;
    for (uint32_t k = 0; k < h; ++k) {
        const uint32_t j = k == 0 ? 0 : h - k;
        const double ar = zr[k], ai = zi[k], br = zr[j], bi = zi[j];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
        const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
        const double xr = er + splitRe[k] * orr - splitIm[k] * oi;
        const double xi = ei + splitRe[k] * oi + splitIm[k] * orr;
        power0[k] = xr * xr + xi * xi;
    }
}

} // namespace Processor
