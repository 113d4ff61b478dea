// The AVX2/FMA inner loops of RealFFT; this file alone is compiled for that instruction set and
// runs only after the processor was seen to support it.
#include "processor/RealFFTKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

namespace Processor {
namespace RealFFTKernels {

namespace {

struct Complex4 {
    __m256d re;
    __m256d im;
};

inline Complex4 multiply(Complex4 a, __m256d wr, __m256d wi) {
    return {_mm256_fmsub_pd(a.re, wr, _mm256_mul_pd(a.im, wi)),
            _mm256_fmadd_pd(a.re, wi, _mm256_mul_pd(a.im, wr))};
}

// Four complex elements i .. i + 3 of the source, weighted in single precision.
inline Complex4 loadSource(const Source& source, size_t i) {
    if (source.pairs && source.stride == 1) {
        // x[2i], x[2i+1], ... : even floats are real parts, odd ones imaginary parts.
        const __m256 x = _mm256_loadu_ps(source.frames + 2 * i);
        const __m256 w = _mm256_loadu_ps(source.weights + 2 * i);
        const __m256 weighted = _mm256_permutevar8x32_ps(_mm256_mul_ps(x, w),
                                                         _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(weighted)),
                _mm256_cvtps_pd(_mm256_extractf128_ps(weighted, 1))};
    }
    if (!source.pairs && source.stride == 2) {
        const __m256 x = _mm256_loadu_ps(source.frames + 2 * i);
        const __m256 split = _mm256_permutevar8x32_ps(x, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m256 w = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(source.weights + i));
        const __m256 weighted = _mm256_mul_ps(split, w);
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(weighted)),
                _mm256_cvtps_pd(_mm256_extractf128_ps(weighted, 1))};
    }
    alignas(32) float re[4];
    alignas(32) float im[4];
    for (size_t k = 0; k < 4; ++k) {
        if (source.pairs) {
            const size_t even = 2 * (i + k);
            re[k] = source.frames[even * source.stride] * source.weights[even];
            im[k] = source.frames[(even + 1) * source.stride] * source.weights[even + 1];
        } else {
            const float* frame = source.frames + (i + k) * source.stride;
            re[k] = frame[0] * source.weights[i + k];
            im[k] = frame[1] * source.weights[i + k];
        }
    }
    return {_mm256_cvtps_pd(_mm_load_ps(re)), _mm256_cvtps_pd(_mm_load_ps(im))};
}

inline Complex4 load(const double* re, const double* im, size_t i) {
    return {_mm256_loadu_pd(re + i), _mm256_loadu_pd(im + i)};
}

// The radix-4 butterfly on four lanes: outputs 0 .. 3 before their twiddles, y0 needs none.
inline void butterfly(Complex4 a, Complex4 b, Complex4 c, Complex4 d, Complex4 y[4]) {
    const __m256d apcr = _mm256_add_pd(a.re, c.re), apci = _mm256_add_pd(a.im, c.im);
    const __m256d amcr = _mm256_sub_pd(a.re, c.re), amci = _mm256_sub_pd(a.im, c.im);
    const __m256d bpdr = _mm256_add_pd(b.re, d.re), bpdi = _mm256_add_pd(b.im, d.im);
    const __m256d bmdr = _mm256_sub_pd(b.re, d.re), bmdi = _mm256_sub_pd(b.im, d.im);
    y[0] = {_mm256_add_pd(apcr, bpdr), _mm256_add_pd(apci, bpdi)};
    y[1] = {_mm256_add_pd(amcr, bmdi), _mm256_sub_pd(amci, bmdr)};
    y[2] = {_mm256_sub_pd(apcr, bpdr), _mm256_sub_pd(apci, bpdi)};
    y[3] = {_mm256_sub_pd(amcr, bmdi), _mm256_add_pd(amci, bmdr)};
}

inline void transpose(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The first pass (stride 1), reading the frames: four values of p at a time, the outputs of each
// p interleaved by a transpose.
void firstStage(const Plan& plan, const Stage& stage, const Source& source, double* yr,
                double* yi) {
    const size_t m = stage.length / 4;
    const double* w = plan.twiddles.data() + stage.twiddles;
    for (size_t p = 0; p < m; p += 4) {
        Complex4 y[4];
        butterfly(loadSource(source, p), loadSource(source, p + m), loadSource(source, p + 2 * m),
                  loadSource(source, p + 3 * m), y);
        y[1] = multiply(y[1], _mm256_loadu_pd(w + p), _mm256_loadu_pd(w + m + p));
        y[2] = multiply(y[2], _mm256_loadu_pd(w + 2 * m + p), _mm256_loadu_pd(w + 3 * m + p));
        y[3] = multiply(y[3], _mm256_loadu_pd(w + 4 * m + p), _mm256_loadu_pd(w + 5 * m + p));
        transpose(y[0].re, y[1].re, y[2].re, y[3].re);
        transpose(y[0].im, y[1].im, y[2].im, y[3].im);
        double* outR = yr + 4 * p;
        double* outI = yi + 4 * p;
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(outR + 4 * k, y[k].re);
            _mm256_storeu_pd(outI + 4 * k, y[k].im);
        }
    }
}

// A later pass (stride a multiple of 4): four values of q at a time, twiddles broadcast.
void laterStage(const Plan& plan, const Stage& stage, const double* xr, const double* xi,
                double* yr, double* yi) {
    const size_t s = stage.stride;
    const size_t m = stage.length / 4;
    const size_t sm = s * m;
    const double* w = plan.twiddles.data() + stage.twiddles;
    for (size_t p = 0; p < m; ++p) {
        const __m256d w1r = _mm256_broadcast_sd(w + p), w1i = _mm256_broadcast_sd(w + m + p);
        const __m256d w2r = _mm256_broadcast_sd(w + 2 * m + p);
        const __m256d w2i = _mm256_broadcast_sd(w + 3 * m + p);
        const __m256d w3r = _mm256_broadcast_sd(w + 4 * m + p);
        const __m256d w3i = _mm256_broadcast_sd(w + 5 * m + p);
        const bool unit = p == 0;
        for (size_t q = 0; q < s; q += 4) {
            const size_t i = q + s * p;
            Complex4 y[4];
            butterfly(load(xr, xi, i), load(xr, xi, i + sm), load(xr, xi, i + 2 * sm),
                      load(xr, xi, i + 3 * sm), y);
            if (!unit) {
                y[1] = multiply(y[1], w1r, w1i);
                y[2] = multiply(y[2], w2r, w2i);
                y[3] = multiply(y[3], w3r, w3i);
            }
            const size_t o = q + s * 4 * p;
            for (size_t k = 0; k < 4; ++k) {
                _mm256_storeu_pd(yr + o + k * s, y[k].re);
                _mm256_storeu_pd(yi + o + k * s, y[k].im);
            }
        }
    }
}

} // namespace

bool transformAvx2(const Plan& plan, const Source& source, double* reA, double* imA, double* reB,
                   double* imB) {
    // Too short for four lanes in the first pass: the portable loops do it all.
    if (plan.stages.empty() || plan.stages.front().length < 16) {
        return transformPortable(plan, source, reA, imA, reB, imB);
    }
    double* xr = reA;
    double* xi = imA;
    double* yr = reB;
    double* yi = imB;
    firstStage(plan, plan.stages.front(), source, xr, xi);
    for (size_t k = 1; k < plan.stages.size(); ++k) {
        laterStage(plan, plan.stages[k], xr, xi, yr, yi);
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    if (plan.finalRadix2) {
        const size_t s = plan.n / 2;
        for (size_t q = 0; q < s; q += 4) {
            const Complex4 a = load(xr, xi, q);
            const Complex4 b = load(xr, xi, q + s);
            _mm256_storeu_pd(yr + q, _mm256_add_pd(a.re, b.re));
            _mm256_storeu_pd(yi + q, _mm256_add_pd(a.im, b.im));
            _mm256_storeu_pd(yr + q + s, _mm256_sub_pd(a.re, b.re));
            _mm256_storeu_pd(yi + q + s, _mm256_sub_pd(a.im, b.im));
        }
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return xr == reB;
}

void separateAvx2(const double* re, const double* im, uint32_t n, double* power0, double* power1) {
    power0[0] = re[0] * re[0];
    power1[0] = im[0] * im[0];
    const uint32_t h = n / 2;
    const __m256d quarter = _mm256_set1_pd(0.25);
    uint32_t k = 1;
    for (; k + 4 <= h; k += 4) {
        // Elements n - k - 3 .. n - k, reversed to line up with k .. k + 3.
        const __m256d rk = _mm256_loadu_pd(re + k), ik = _mm256_loadu_pd(im + k);
        const __m256d rj = _mm256_permute4x64_pd(_mm256_loadu_pd(re + n - k - 3), 0x1B);
        const __m256d ij = _mm256_permute4x64_pd(_mm256_loadu_pd(im + n - k - 3), 0x1B);
        const __m256d sr = _mm256_add_pd(rk, rj), di = _mm256_sub_pd(ik, ij);
        const __m256d si = _mm256_add_pd(ik, ij), dr = _mm256_sub_pd(rk, rj);
        _mm256_storeu_pd(power0 + k,
                         _mm256_mul_pd(_mm256_fmadd_pd(sr, sr, _mm256_mul_pd(di, di)), quarter));
        _mm256_storeu_pd(power1 + k,
                         _mm256_mul_pd(_mm256_fmadd_pd(si, si, _mm256_mul_pd(dr, dr)), quarter));
    }
    for (; k < h; ++k) {
        const uint32_t j = n - k;
        const double sr = re[k] + re[j], di = im[k] - im[j];
        const double si = im[k] + im[j], dr = re[k] - re[j];
        power0[k] = (sr * sr + di * di) * 0.25;
        power1[k] = (si * si + dr * dr) * 0.25;
    }
}

} // namespace RealFFTKernels
} // namespace Processor

#endif
