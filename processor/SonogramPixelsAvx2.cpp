// The AVX2 pixel mapping; this file alone is compiled for that instruction set and runs only
// after the processor was seen to support it.
#include "processor/SonogramPixels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace Processor {
namespace SonogramPixelsKernels {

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

// (float)ln(p) for eight powers, to a few units in the last place, in single precision: the
// same folding as logAbove1 and a polynomial. Lanes with p <= 1 give 0. Powers past the float
// range become infinity, whose bits fold to 2^128 · 1: still far past the brightest level.
inline __m256 roughLogAbove1(__m256d low, __m256d high) {
    const __m256 p = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
    const __m256i bits = _mm256_castps_si256(p);
    const __m256i exponent =
        _mm256_srai_epi32(_mm256_sub_epi32(bits, _mm256_set1_epi32(0x3F3504F3)), 23);
    const __m256 m = _mm256_castsi256_ps(_mm256_sub_epi32(bits, _mm256_slli_epi32(exponent, 23)));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 f = _mm256_sub_ps(m, one);
    // ln(1 + f) = f + f² Q(f) on [√½ - 1, √2 - 1], Q fitted to within 1.5e-7 of the logarithm:
    // no division, and pairs (Estrin) keep the chain short.
    const __m256 f2 = _mm256_mul_ps(f, f);
    const __m256 q01 =
        _mm256_fmadd_ps(f, _mm256_set1_ps(0.333343546f), _mm256_set1_ps(-0.500000856f));
    const __m256 q23 =
        _mm256_fmadd_ps(f, _mm256_set1_ps(0.199182116f), _mm256_set1_ps(-0.249834482f));
    const __m256 q45 =
        _mm256_fmadd_ps(f, _mm256_set1_ps(0.16080349f), _mm256_set1_ps(-0.171021069f));
    const __m256 q6 = _mm256_set1_ps(-0.104344198f);
    const __m256 f4 = _mm256_mul_ps(f2, f2);
    const __m256 q =
        _mm256_fmadd_ps(_mm256_fmadd_ps(q6, f2, q45), f4, _mm256_fmadd_ps(q23, f2, q01));
    const __m256 lnM = _mm256_fmadd_ps(f2, q, f);
    const __m256 result =
        _mm256_fmadd_ps(_mm256_cvtepi32_ps(exponent), _mm256_set1_ps(0.693147180559945f), lnM);
    return _mm256_and_ps(result, _mm256_cmp_ps(p, one, _CMP_GT_OQ));
}

// Levels before the clamp: ln² / 3.
inline __m256 unclamped(__m256 logarithm) {
    return third(_mm256_mul_ps(logarithm, logarithm));
}

// The same for rough logarithms, whose error dwarfs that of the product by a rounded 1/3.
inline __m256 roughUnclamped(__m256 logarithm) {
    return _mm256_mul_ps(logarithm, _mm256_mul_ps(logarithm, _mm256_set1_ps(1.0f / 3.0f)));
}

inline __m256 clamped(__m256 level) {
    return _mm256_min_ps(level, _mm256_set1_ps(255.0f));
}

// The exact levels of eight powers, through the double-precision logarithm.
inline __m256 exactLevels(__m256d low, __m256d high) {
    const __m256 v =
        _mm256_set_m128(_mm256_cvtpd_ps(logAbove1(high)), _mm256_cvtpd_ps(logAbove1(low)));
    return clamped(unclamped(v));
}

inline __m256i stereoColour(__m256i red, __m256i green, __m256i blue) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(red, 16)),
                           _mm256_or_si256(_mm256_slli_epi32(green, 8), blue));
}

// Blue from the two levels: (l1 + l0) / 2 rounds exactly as 0.5 l1 + 0.5 l0 does, halving
// being exact.
inline __m256i blueOf(__m256 l0, __m256 l1) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(l1, l0), _mm256_set1_ps(0.5f)));
}

inline __m256i stereoPixels(__m256 l0, __m256 l1) {
    return stereoColour(_mm256_cvttps_epi32(l1), _mm256_cvttps_epi32(l0), blueOf(l0, l1));
}

inline __m256i greyPixels(__m256 l0) {
    const __m256i grey = _mm256_cvttps_epi32(l0);
    return stereoColour(grey, grey, grey);
}

// How far the rough levels may be from the exact ones: a wide margin over the largest error
// seen (about 6e-5 at the top levels).
const float roughMargin = 1.0f / 4096.0f;

// The pixels are read off the rough levels when every channel comes out the same at both ends
// of the margin around them; the exact levels are the truth, so otherwise the group is mapped
// again through the exact logarithm. Channels are monotonic in each level, so agreement at the
// ends means agreement everywhere between. Each returns whether the pixels are decided.
inline __attribute__((always_inline)) bool roughStereo(__m256 l0, __m256 l1, __m256i& pixels) {
    const __m256 margin = _mm256_set1_ps(roughMargin);
    const __m256 lo0 = clamped(_mm256_sub_ps(l0, margin)), hi0 = clamped(_mm256_add_ps(l0, margin));
    const __m256 lo1 = clamped(_mm256_sub_ps(l1, margin)), hi1 = clamped(_mm256_add_ps(l1, margin));
    const __m256i green = _mm256_cvttps_epi32(lo0), red = _mm256_cvttps_epi32(lo1);
    const __m256i blue = blueOf(lo0, lo1);
    const __m256i differ =
        _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(green, _mm256_cvttps_epi32(hi0)),
                                        _mm256_xor_si256(red, _mm256_cvttps_epi32(hi1))),
                        _mm256_xor_si256(blue, blueOf(hi0, hi1)));
    pixels = stereoColour(red, green, blue);
    return _mm256_testz_si256(differ, differ) != 0;
}

inline __attribute__((always_inline)) bool roughGrey(__m256 l0, __m256i& pixels) {
    const __m256 margin = _mm256_set1_ps(roughMargin);
    const __m256i grey = _mm256_cvttps_epi32(clamped(_mm256_sub_ps(l0, margin)));
    const __m256i differ =
        _mm256_xor_si256(grey, _mm256_cvttps_epi32(clamped(_mm256_add_ps(l0, margin))));
    pixels = stereoColour(grey, grey, grey);
    return _mm256_testz_si256(differ, differ) != 0;
}

// The exact mappings, kept out of line: they are the rare path.
__attribute__((noinline)) __m256i exactStereo8(__m256d a0, __m256d b0, __m256d a1, __m256d b1) {
    return stereoPixels(exactLevels(a0, b0), exactLevels(a1, b1));
}

__attribute__((noinline)) __m256i exactGrey8(__m256d a0, __m256d b0) {
    return greyPixels(exactLevels(a0, b0));
}

inline __attribute__((always_inline)) __m256i stereo8(__m256d a0, __m256d b0, __m256d a1,
                                                      __m256d b1) {
    __m256i pixels;
    if (__builtin_expect(roughStereo(roughUnclamped(roughLogAbove1(a0, b0)),
                                     roughUnclamped(roughLogAbove1(a1, b1)), pixels),
                         1)) {
        return pixels;
    }
    return exactStereo8(a0, b0, a1, b1);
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
    uint32_t k = 1;
    for (; k + 8 <= h; k += 8) {
        __m256d a0, a1, b0, b1;
        powers4(re, im, n, k, a0, a1);
        powers4(re, im, n, k + 4, b0, b1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + k), stereo8(a0, b0, a1, b1));
    }
    for (; k < h; ++k) {
        single(k);
    }
}

void pixelsAvx2(const double* p0, const double* p1, uint32_t count, bool stereo, uint32_t* pixels) {
    const uint32_t whole = count / 8 * 8;
    // In stretches: the rough levels in a loop of their own, whose independent iterations the
    // processor overlaps, then the pixels.
    const uint32_t chunk = 256;
    alignas(32) float left[chunk];
    alignas(32) float right[chunk];
    for (uint32_t start = 0; start < whole; start += chunk) {
        const uint32_t length = std::min(chunk, whole - start);
        const double* a = p0 + start;
        const double* b = p1 + start;
        for (uint32_t j = 0; j < length; j += 8) {
            _mm256_store_ps(left + j, roughUnclamped(roughLogAbove1(_mm256_loadu_pd(a + j),
                                                                    _mm256_loadu_pd(a + j + 4))));
        }
        if (stereo) {
            for (uint32_t j = 0; j < length; j += 8) {
                _mm256_store_ps(right + j,
                                roughUnclamped(roughLogAbove1(_mm256_loadu_pd(b + j),
                                                              _mm256_loadu_pd(b + j + 4))));
            }
        }
        uint32_t* out = pixels + start;
        for (uint32_t j = 0; j < length; j += 8) {
            const __m256 l0 = _mm256_load_ps(left + j);
            __m256i lower;
            const bool decided =
                stereo ? roughStereo(l0, _mm256_load_ps(right + j), lower) : roughGrey(l0, lower);
            if (__builtin_expect(!decided, 0)) {
                const __m256d a0 = _mm256_loadu_pd(a + j), b0 = _mm256_loadu_pd(a + j + 4);
                lower = stereo ? exactStereo8(a0, b0, _mm256_loadu_pd(b + j),
                                              _mm256_loadu_pd(b + j + 4))
                               : exactGrey8(a0, b0);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), lower);
        }
    }
    for (uint32_t j = whole; j < count; ++j) {
        pixels[j] = spectrumPixelReference(p0[j], stereo ? p1[j] : 0.0, stereo);
    }
}

} // namespace SonogramPixelsKernels
} // namespace Processor

#endif
