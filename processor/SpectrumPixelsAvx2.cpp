// The AVX2 pixel mapping; this file alone is compiled for that instruction set and runs only
// after the processor was seen to support it.
#include "processor/SpectrumPixels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>

namespace Processor {
namespace SpectrumPixelsKernels {

namespace {

// ln(p) for p > 1 in double precision, close enough that rounding it to single precision almost
// always gives the same float as the library logarithm: p = 2^e · m with m in [√½, √2), then
// ln m = 2 atanh((m - 1) / (m + 1)) by its series. Lanes with p <= 1 give 0.
inline __m256d logAbove1(__m256d p) {
    const __m256i bits = _mm256_castpd_si256(p);
    // The biased exponent as a double, through the 2^52 trick.
    const __m256i exponentBits = _mm256_srli_epi64(bits, 52);
    const __m256d magic = _mm256_set1_pd(4503599627370496.0); // 2^52
    __m256d e = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(exponentBits, _mm256_castpd_si256(magic))),
        _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256i mantissaBits =
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                        _mm256_set1_epi64x(0x3FF0000000000000ll));
    __m256d m = _mm256_castsi256_pd(mantissaBits);
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(1.4142135623730951), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
    e = _mm256_add_pd(e, _mm256_and_pd(big, _mm256_set1_pd(1.0)));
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

} // namespace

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
