// The AVX2 pixel mapping; this file alone is compiled for that instruction set and runs only
// after the processor was seen to support it.
#include "processor/SpectrumPixels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace Processor {
namespace SpectrumPixelsKernels {

namespace {

// ln(p) for p > 1 in double precision, close enough that rounding it to single precision almost
// always gives the same float as the library logarithm: p = 2^e · m with m in [√½, √2), then
// ln m = 2 atanh((m - 1) / (m + 1)) by its series. Lanes with p <= 1 give 0.
inline __m256d logAbove1(__m256d p) {
    // p = 2^e · m with m in [√½, √2): offsetting the bits by those of √½ before splitting them
    // folds the mantissa into that range without a compare.
    const __m256i offset = _mm256_set1_epi64x(0x3FE6A09E667F3BCDll);
    const __m256i shifted = _mm256_sub_epi64(_mm256_castpd_si256(p), offset);
    // Arbitrary for p below √½, whose lanes are cleared at the end.
    const __m256i exponent = _mm256_srli_epi64(shifted, 52);
    const __m256d m = _mm256_castsi256_pd(
        _mm256_sub_epi64(_mm256_castpd_si256(p), _mm256_slli_epi64(exponent, 52)));
    // The exponent as a double, through the 2^52 trick.
    const __m256d magic = _mm256_set1_pd(4503599627370496.0); // 2^52
    const __m256d e = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(exponent, _mm256_castpd_si256(magic))), magic);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    // 1 + x/3 + x²/5 + ... + x⁷/15 with x = s², in pairs (Estrin) to keep the chain short.
    const __m256d x = _mm256_mul_pd(s, s);
    const __m256d x2 = _mm256_mul_pd(x, x);
    const __m256d x4 = _mm256_mul_pd(x2, x2);
    const __m256d q01 = _mm256_fmadd_pd(x, _mm256_set1_pd(1.0 / 3.0), one);
    const __m256d q23 = _mm256_fmadd_pd(x, _mm256_set1_pd(1.0 / 7.0), _mm256_set1_pd(1.0 / 5.0));
    const __m256d q45 = _mm256_fmadd_pd(x, _mm256_set1_pd(1.0 / 11.0), _mm256_set1_pd(1.0 / 9.0));
    const __m256d q67 = _mm256_fmadd_pd(x, _mm256_set1_pd(1.0 / 15.0), _mm256_set1_pd(1.0 / 13.0));
    const __m256d poly =
        _mm256_fmadd_pd(_mm256_fmadd_pd(q67, x2, q45), x4, _mm256_fmadd_pd(q23, x2, q01));
    const __m256d result = _mm256_fmadd_pd(_mm256_add_pd(s, s), poly,
                                           _mm256_mul_pd(e, _mm256_set1_pd(0.6931471805599453)));
    const __m256d above = _mm256_cmp_pd(p, one, _CMP_GT_OQ);
    return _mm256_and_pd(result, above);
}

// x / 3 without a division: the product by the rounded reciprocal, corrected once by its exact
// remainder, is the correctly rounded quotient for every normal float (checked over all
// significands).
inline __m256 third(__m256 x) {
    const __m256 reciprocal = _mm256_set1_ps(1.0f / 3.0f);
    const __m256 q = _mm256_mul_ps(x, reciprocal);
    const __m256 remainder = _mm256_fnmadd_ps(q, _mm256_set1_ps(3.0f), x);
    return _mm256_fmadd_ps(remainder, reciprocal, q);
}

// Level of eight logarithms rounded to single precision: squared, divided by 3 and clamped, as
// the reference does it.
inline __m256 levels(const float* logarithms) {
    const __m256 v = _mm256_load_ps(logarithms);
    return _mm256_min_ps(third(_mm256_mul_ps(v, v)), _mm256_set1_ps(255.0f));
}

// The logarithms of a stretch of powers, four at a time. A loop of its own: the iterations are
// independent, so the processor overlaps their long chains.
void logarithms(const double* p, uint32_t count, float* out) {
    for (uint32_t j = 0; j < count; j += 4) {
        _mm_store_ps(out + j, _mm256_cvtpd_ps(logAbove1(_mm256_loadu_pd(p + j))));
    }
}

// The pixels of eight bins from their levels.
inline __m256i pixels8(__m256 l0, __m256 l1) {
    const __m256i red = _mm256_cvttps_epi32(l1);
    const __m256i green = _mm256_cvttps_epi32(l0);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i blue =
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(half, l1), _mm256_mul_ps(half, l0)));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(red, 16)),
                           _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
}

inline __m256 levelsOf(__m256d low, __m256d high) {
    const __m256 v =
        _mm256_set_m128(_mm256_cvtpd_ps(logAbove1(high)), _mm256_cvtpd_ps(logAbove1(low)));
    return _mm256_min_ps(third(_mm256_mul_ps(v, v)), _mm256_set1_ps(255.0f));
}

// Powers of bins k .. k + 3 of both channels from the packed spectrum (see stereoPixelsAvx2).
inline void powers4(const double* re, const double* im, uint32_t n, uint32_t k, __m256d& p0,
                    __m256d& p1) {
    const __m256d quarter = _mm256_set1_pd(0.25);
    const __m256d rk = _mm256_loadu_pd(re + k), ik = _mm256_loadu_pd(im + k);
    // Elements n - k - 3 .. n - k, reversed to line up with k .. k + 3.
    const __m256d rj = _mm256_permute4x64_pd(_mm256_loadu_pd(re + n - k - 3), 0x1B);
    const __m256d ij = _mm256_permute4x64_pd(_mm256_loadu_pd(im + n - k - 3), 0x1B);
    const __m256d sr = _mm256_add_pd(rk, rj), di = _mm256_sub_pd(ik, ij);
    const __m256d si = _mm256_add_pd(ik, ij), dr = _mm256_sub_pd(rk, rj);
    p0 = _mm256_mul_pd(_mm256_fmadd_pd(sr, sr, _mm256_mul_pd(di, di)), quarter);
    p1 = _mm256_mul_pd(_mm256_fmadd_pd(si, si, _mm256_mul_pd(dr, dr)), quarter);
}

} // namespace

void stereoPixelsAvx2(const double* re, const double* im, uint32_t n, uint32_t* pixels) {
    const uint32_t h = n / 2;
    uint32_t k = 1;
    // Bin 0 and the bins after the last full group of eight one at a time.
    const auto single = [&](uint32_t bin) {
        if (bin == 0) {
            pixels[0] = spectrumPixelReference(re[0] * re[0], im[0] * im[0], true);
            return;
        }
        const uint32_t j = n - bin;
        const double sr = re[bin] + re[j], di = im[bin] - im[j];
        const double si = im[bin] + im[j], dr = re[bin] - re[j];
        pixels[bin] = spectrumPixelReference(std::fma(sr, sr, di * di) * 0.25,
                                             std::fma(si, si, dr * dr) * 0.25, true);
    };
    single(0);
    // In stretches: the powers first, then their logarithms in a loop of their own, whose
    // independent iterations the processor overlaps.
    const uint32_t chunk = 256;
    alignas(32) double p0[chunk];
    alignas(32) double p1[chunk];
    while (k + 8 <= h) {
        const uint32_t length = std::min(chunk, (h - k) / 8 * 8);
        for (uint32_t i = 0; i < length; i += 4) {
            __m256d a, b;
            powers4(re, im, n, k + i, a, b);
            _mm256_store_pd(p0 + i, a);
            _mm256_store_pd(p1 + i, b);
        }
        pixelsAvx2(p0, p1, length, true, pixels + k);
        k += length;
    }
    for (; k < h; ++k) {
        single(k);
    }
}

void pixelsAvx2(const double* p0, const double* p1, uint32_t count, bool stereo, uint32_t* pixels) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256 half = _mm256_set1_ps(0.5f);
    const uint32_t chunk = 256;
    alignas(32) float left[chunk];
    alignas(32) float right[chunk];
    const uint32_t whole = count / 8 * 8;
    for (uint32_t start = 0; start < whole; start += chunk) {
        const uint32_t length = std::min(chunk, whole - start);
        logarithms(p0 + start, length, left);
        if (stereo) {
            logarithms(p1 + start, length, right);
        }
        uint32_t* out = pixels + start;
        for (uint32_t j = 0; j < length; j += 8) {
            const __m256 l0 = levels(left + j);
            const __m256i green = _mm256_cvttps_epi32(l0);
            __m256i pixel;
            if (stereo) {
                const __m256 l1 = levels(right + j);
                const __m256i red = _mm256_cvttps_epi32(l1);
                const __m256i blue = _mm256_cvttps_epi32(
                    _mm256_add_ps(_mm256_mul_ps(half, l1), _mm256_mul_ps(half, l0)));
                pixel = _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(red, 16)),
                                        _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
            } else {
                pixel = _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(green, 16)),
                                        _mm256_or_si256(_mm256_slli_epi32(green, 8), green));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), pixel);
        }
    }
    for (uint32_t j = whole; j < count; ++j) {
        pixels[j] = spectrumPixelReference(p0[j], stereo ? p1[j] : 0.0, stereo);
    }
}

} // namespace SpectrumPixelsKernels
} // namespace Processor

#endif
