// The AVX2/FMA inner loops of RealFFT; this file alone is compiled for that instruction set and
// runs only after the processor was seen to support it.
#include "processor/RealFFTKernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

namespace Processor {
namespace RealFFTKernels {

namespace {

#define TEMBRIX_INLINE inline __attribute__((always_inline))

// The transform size of new sonogram views. Its two-channel plan (8, 8 8, 4) gets the paired
// radix-8 passes with their strides fixed at compile time: the strided addresses then need no
// registers of their own, which spares a fifth of their instructions.
constexpr size_t defaultSize = 2048;

struct Complex4 {
    __m256d re;
    __m256d im;
};

// Between the halves of a radix-8 butterfly: the second half loads its inputs again. Without
// this the compiler keeps the first loads and spills them to the stack, which costs a store
// for every input.
TEMBRIX_INLINE void reloadBarrier() {
    asm volatile("" ::: "memory");
}

TEMBRIX_INLINE Complex4 multiply(Complex4 a, __m256d wr, __m256d wi) {
    return {_mm256_fmsub_pd(a.re, wr, _mm256_mul_pd(a.im, wi)),
            _mm256_fmadd_pd(a.re, wi, _mm256_mul_pd(a.im, wr))};
}

// How the first pass finds its inputs: two channels two floats apart, one channel of
// consecutive floats, or anything else element by element.
enum class Layout { Stereo, Mono, Other };

// Four complex elements i .. i + 3 of the source, weighted in single precision.
template <Layout layout> TEMBRIX_INLINE Complex4 loadSource(const Source& source, size_t i) {
    const __m256i evensThenOdds = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    if (layout == Layout::Mono) {
        // x[2i], x[2i+1], ... : even floats are real parts, odd ones imaginary parts.
        const __m256 x = _mm256_loadu_ps(source.frames + 2 * i);
        const __m256 w = _mm256_loadu_ps(source.weights + 2 * i);
        const __m256 weighted = _mm256_permutevar8x32_ps(_mm256_mul_ps(x, w), evensThenOdds);
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(weighted)),
                _mm256_cvtps_pd(_mm256_extractf128_ps(weighted, 1))};
    }
    if (layout == Layout::Stereo) {
        const __m256 x = _mm256_loadu_ps(source.frames + 2 * i);
        const __m256 split = _mm256_permutevar8x32_ps(x, evensThenOdds);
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

TEMBRIX_INLINE Complex4 load(const double* re, const double* im, size_t i) {
    return {_mm256_loadu_pd(re + i), _mm256_loadu_pd(im + i)};
}

TEMBRIX_INLINE Complex4 add(Complex4 a, Complex4 b) {
    return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)};
}
TEMBRIX_INLINE Complex4 sub(Complex4 a, Complex4 b) {
    return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)};
}
TEMBRIX_INLINE Complex4 timesMinusI(Complex4 a) {
    return {a.im, _mm256_sub_pd(_mm256_setzero_pd(), a.re)};
}

// Forward 4-point DFT on four lanes, in place.
TEMBRIX_INLINE void dft4(Complex4& x0, Complex4& x1, Complex4& x2, Complex4& x3) {
    const Complex4 apc = add(x0, x2), amc = sub(x0, x2);
    const Complex4 bpd = add(x1, x3), bmd = sub(x1, x3);
    x0 = add(apc, bpd);
    x2 = sub(apc, bpd);
    // (a - c) -+ i(b - d) without forming the product by -i.
    x1 = {_mm256_add_pd(amc.re, bmd.im), _mm256_sub_pd(amc.im, bmd.re)};
    x3 = {_mm256_sub_pd(amc.re, bmd.im), _mm256_add_pd(amc.im, bmd.re)};
}

// Forward 8-point DFT on four lanes: the even and odd halves, then W8^k.
TEMBRIX_INLINE void dft8(Complex4* x) {
    Complex4 e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
    Complex4 o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
    dft4(e0, e1, e2, e3);
    dft4(o0, o1, o2, o3);
    const __m256d h = _mm256_set1_pd(0.70710678118654752440);
    const Complex4 t1 = {_mm256_mul_pd(_mm256_add_pd(o1.re, o1.im), h),
                         _mm256_mul_pd(_mm256_sub_pd(o1.im, o1.re), h)};
    const Complex4 t3 = {
        _mm256_mul_pd(_mm256_sub_pd(o3.im, o3.re), h),
        _mm256_mul_pd(_mm256_add_pd(o3.re, o3.im), _mm256_sub_pd(_mm256_setzero_pd(), h))};
    x[0] = add(e0, o0), x[4] = sub(e0, o0);
    x[1] = add(e1, t1), x[5] = sub(e1, t1);
    // W8^2 = -i: e2 -+ i·o2.
    x[2] = {_mm256_add_pd(e2.re, o2.im), _mm256_sub_pd(e2.im, o2.re)};
    x[6] = {_mm256_sub_pd(e2.re, o2.im), _mm256_add_pd(e2.im, o2.re)};
    x[3] = add(e3, t3), x[7] = sub(e3, t3);
}

TEMBRIX_INLINE void dft(uint32_t radix, Complex4* x) {
    if (radix == 8) {
        dft8(x);
    } else {
        dft4(x[0], x[1], x[2], x[3]);
    }
}

// Stores the transpose of the rows r0 .. r3: lane i of them goes to out + i * step.
TEMBRIX_INLINE void transposeStore(__m256d r0, __m256d r1, __m256d r2, __m256d r3, double* out,
                                   size_t step) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    _mm_storeu_pd(out, _mm256_castpd256_pd128(t0));
    _mm_storeu_pd(out + 2, _mm256_castpd256_pd128(t2));
    _mm_storeu_pd(out + step, _mm256_castpd256_pd128(t1));
    _mm_storeu_pd(out + step + 2, _mm256_castpd256_pd128(t3));
    _mm_storeu_pd(out + 2 * step, _mm256_extractf128_pd(t0, 1));
    _mm_storeu_pd(out + 2 * step + 2, _mm256_extractf128_pd(t2, 1));
    _mm_storeu_pd(out + 3 * step, _mm256_extractf128_pd(t1, 1));
    _mm_storeu_pd(out + 3 * step + 2, _mm256_extractf128_pd(t3, 1));
}

// The first pass (stride 1), reading the frames: four values of p at a time, the outputs of each
// p interleaved by transposes.
template <uint32_t radix, Layout layout>
void firstStage(const Plan& plan, const Stage& stage, const Source& source, double* yr,
                double* yi) {
    const size_t m = stage.length / radix;
    const double* w = plan.firstTwiddles.data();
    for (size_t p = 0; p < m; p += 4, w += 8 * (radix - 1)) {
        Complex4 y[radix];
        for (size_t j = 0; j < radix; ++j) {
            y[j] = loadSource<layout>(source, p + j * m);
        }
        dft(radix, y);
        for (size_t k = 1; k < radix; ++k) {
            y[k] = multiply(y[k], _mm256_loadu_pd(w + (2 * k - 2) * 4),
                            _mm256_loadu_pd(w + (2 * k - 1) * 4));
        }
        // Transposed on the way out: output g + c of p + i is lane i of y[g + c]. The 4x4
        // transposes store 128-bit halves, which saves the lane-crossing permutes.
        for (size_t g = 0; g < radix; g += 4) {
            transposeStore(y[g].re, y[g + 1].re, y[g + 2].re, y[g + 3].re, yr + radix * p + g,
                           radix);
            transposeStore(y[g].im, y[g + 1].im, y[g + 2].im, y[g + 3].im, yi + radix * p + g,
                           radix);
        }
    }
}

// The twiddles of a later pass for p, or null for p = 0, where they are all 1.
template <uint32_t radix>
TEMBRIX_INLINE const double* laterTwiddles(const Plan& plan, const Stage& stage, size_t p) {
    return p == 0 ? nullptr : plan.laterTwiddles.data() + stage.grouped + 2 * (radix - 1) * p;
}

// A radix-8 butterfly in two halves: the even outputs from the sums x[j] + x[j + 4], then the odd
// ones from the differences, each half reloading its inputs (eight values live at a time fit the
// registers, where the whole butterfly would spill to the stack). load(j) gives input j,
// store(k, y) takes output k already multiplied by its twiddle (none when w is null).
template <class Load, class Store>
TEMBRIX_INLINE void butterfly8(const Load& load, const Store& store, const double* w) {
    const __m256d h = _mm256_set1_pd(0.70710678118654752440);
    const auto twiddle = [&](Complex4 y, size_t k) {
        return w == nullptr ? y
                            : multiply(y, _mm256_broadcast_sd(w + 2 * k - 2),
                                       _mm256_broadcast_sd(w + 2 * k - 1));
    };
    Complex4 a0 = add(load(0), load(4));
    Complex4 a1 = add(load(1), load(5));
    Complex4 a2 = add(load(2), load(6));
    Complex4 a3 = add(load(3), load(7));
    dft4(a0, a1, a2, a3);
    store(0, a0);
    store(2, twiddle(a1, 2));
    store(4, twiddle(a2, 4));
    store(6, twiddle(a3, 6));
    reloadBarrier();
    Complex4 b0 = sub(load(0), load(4));
    Complex4 b1 = sub(load(1), load(5));
    Complex4 b2 = sub(load(2), load(6));
    Complex4 b3 = sub(load(3), load(7));
    b1 = {_mm256_mul_pd(_mm256_add_pd(b1.re, b1.im), h),
          _mm256_mul_pd(_mm256_sub_pd(b1.im, b1.re), h)};
    b2 = timesMinusI(b2);
    b3 = {_mm256_mul_pd(_mm256_sub_pd(b3.im, b3.re), h),
          _mm256_mul_pd(_mm256_add_pd(b3.re, b3.im), _mm256_sub_pd(_mm256_setzero_pd(), h))};
    dft4(b0, b1, b2, b3);
    store(1, twiddle(b0, 1));
    store(3, twiddle(b1, 3));
    store(5, twiddle(b2, 5));
    store(7, twiddle(b3, 7));
}

// Two radix-8 later passes in one sweep: for one value p' of the second and four of q, the 64
// values the pair of passes mixes go through a block on the stack, so that the data crosses the
// second-level cache once instead of twice. Nonzero fixed values are the stride and the two
// passes' counts of p, known at compile time.
template <size_t fixedStride, size_t fixedM, size_t fixedMb>
void fusedStages88Sized(const Plan& plan, const Stage& a, const Stage& b, const double* xr,
                        const double* xi, double* zr, double* zi) {
    const size_t s = fixedStride != 0 ? fixedStride : a.stride;
    const size_t m = fixedM != 0 ? fixedM : a.length / 8;
    const size_t mb = fixedMb != 0 ? fixedMb : b.length / 8;
    const size_t sm = s * m;
    alignas(32) double blockRe[64 * 4];
    alignas(32) double blockIm[64 * 4];
    for (size_t pb = 0; pb < mb; ++pb) {
        const double* wb = laterTwiddles<8>(plan, b, pb);
        for (size_t q = 0; q < s; q += 4) {
            for (size_t jb = 0; jb < 8; ++jb) {
                const size_t p = pb + jb * mb;
                const double* wa = laterTwiddles<8>(plan, a, p);
                const size_t i = q + s * p;
                butterfly8([&](size_t j) { return load(xr, xi, i + j * sm); },
                           [&](size_t k, Complex4 y) {
                               _mm256_store_pd(blockRe + 4 * (8 * k + jb), y.re);
                               _mm256_store_pd(blockIm + 4 * (8 * k + jb), y.im);
                           },
                           wa);
            }
            for (size_t k = 0; k < 8; ++k) {
                const size_t o = q + s * k + 64 * s * pb;
                butterfly8([&](size_t jb) { return load(blockRe, blockIm, 4 * (8 * k + jb)); },
                           [&](size_t kb, Complex4 y) {
                               _mm256_storeu_pd(zr + o + 8 * s * kb, y.re);
                               _mm256_storeu_pd(zi + o + 8 * s * kb, y.im);
                           },
                           wb);
            }
        }
    }
}

void fusedStages88(const Plan& plan, const Stage& a, const Stage& b, const double* xr,
                   const double* xi, double* zr, double* zi) {
    if (a.stride == 8 && a.length == defaultSize / 8 && b.length == defaultSize / 64) {
        fusedStages88Sized<8, defaultSize / 64, defaultSize / 512>(plan, a, b, xr, xi, zr, zi);
    } else {
        fusedStages88Sized<0, 0, 0>(plan, a, b, xr, xi, zr, zi);
    }
}

// A radix-4 butterfly: all four inputs are loaded before any output is stored, so that it may
// work in place.
template <class Load, class Store>
TEMBRIX_INLINE void butterfly4(const Load& load, const Store& store, const double* w) {
    Complex4 y[4] = {load(0), load(1), load(2), load(3)};
    dft4(y[0], y[1], y[2], y[3]);
    store(0, y[0]);
    for (size_t k = 1; k < 4; ++k) {
        store(k, w == nullptr ? y[k]
                              : multiply(y[k], _mm256_broadcast_sd(w + 2 * k - 2),
                                         _mm256_broadcast_sd(w + 2 * k - 1)));
    }
}

template <uint32_t radix, class Load, class Store>
TEMBRIX_INLINE void butterfly(const Load& load, const Store& store, const double* w) {
    if (radix == 8) {
        butterfly8(load, store, w);
    } else {
        butterfly4(load, store, w);
    }
}

// A later pass (stride a multiple of 4): four values of q at a time, twiddles broadcast.
template <uint32_t radix>
void laterStage(const Plan& plan, const Stage& stage, const double* xr, const double* xi,
                double* yr, double* yi) {
    const size_t s = stage.stride;
    const size_t m = stage.length / radix;
    const size_t sm = s * m;
    for (size_t p = 0; p < m; ++p) {
        const double* w = laterTwiddles<radix>(plan, stage, p);
        for (size_t q = 0; q < s; q += 4) {
            const size_t i = q + s * p;
            const size_t o = q + s * radix * p;
            butterfly<radix>([&](size_t j) { return load(xr, xi, i + j * sm); },
                             [&](size_t k, Complex4 y) {
                                 _mm256_storeu_pd(yr + o + k * s, y.re);
                                 _mm256_storeu_pd(yi + o + k * s, y.im);
                             },
                             w);
        }
    }
}

// Two or three later passes in one sweep (rc = 1 for two): for one value p of the last of them
// and four of q, the values those passes mix go through a block on the stack, so that the data
// crosses the second-level cache once instead of two or three times. Block slot
// dA + ra (dB + rb dC) holds, between the passes, the value whose digits are those of each
// pass's input (j) or output (k); the middle pass of three is a radix-4 one and works in place.
// (Two radix-8 passes have a kernel of their own, fusedStages88, a little faster.)
template <uint32_t ra, uint32_t rb, uint32_t rc>
void fusedStages(const Plan& plan, const Stage* stages, const double* xr, const double* xi,
                 double* zr, double* zi) {
    static_assert(rc == 1 || rb == 4, "the middle pass of three must work in place");
    const Stage& a = stages[0];
    const Stage& b = stages[1];
    const Stage& c = stages[rc == 1 ? 1 : 2];
    const size_t s = a.stride;
    const size_t ma = a.length / ra;
    const size_t mb = b.length / rb;
    const size_t mc = rc == 1 ? 1 : c.length / rc;
    const size_t sma = s * ma;
    constexpr size_t slots = ra * rb * rc;
    alignas(32) double blockRe[slots * 4];
    alignas(32) double blockIm[slots * 4];
    const auto slot = [](size_t da, size_t db, size_t dc) {
        return 4 * (da + ra * (db + rb * dc));
    };
    const auto toBlock = [&](size_t at, Complex4 y) {
        _mm256_store_pd(blockRe + at, y.re);
        _mm256_store_pd(blockIm + at, y.im);
    };
    // The last pass's p: with two passes that of the second, with three that of the third.
    const size_t lastCount = rc == 1 ? mb : mc;
    for (size_t pl = 0; pl < lastCount; ++pl) {
        for (size_t q = 0; q < s; q += 4) {
            for (size_t jc = 0; jc < rc; ++jc) {
                const size_t pb = rc == 1 ? pl : pl + jc * mc;
                for (size_t jb = 0; jb < rb; ++jb) {
                    const size_t pa = pb + jb * mb;
                    const size_t i = q + s * pa;
                    butterfly<ra>([&](size_t j) { return load(xr, xi, i + j * sma); },
                                  [&](size_t k, Complex4 y) { toBlock(slot(k, jb, jc), y); },
                                  laterTwiddles<ra>(plan, a, pa));
                }
            }
            if (rc == 1) {
                for (size_t ka = 0; ka < ra; ++ka) {
                    const size_t o = q + s * ka + s * ra * rb * pl;
                    butterfly<rb>(
                        [&](size_t jb) { return load(blockRe, blockIm, slot(ka, jb, 0)); },
                        [&](size_t kb, Complex4 y) {
                            _mm256_storeu_pd(zr + o + s * ra * kb, y.re);
                            _mm256_storeu_pd(zi + o + s * ra * kb, y.im);
                        },
                        laterTwiddles<rb>(plan, b, pl));
                }
                continue;
            }
            for (size_t jc = 0; jc < rc; ++jc) {
                const size_t pb = pl + jc * mc;
                for (size_t ka = 0; ka < ra; ++ka) {
                    butterfly<rb>(
                        [&](size_t jb) { return load(blockRe, blockIm, slot(ka, jb, jc)); },
                        [&](size_t kb, Complex4 y) { toBlock(slot(ka, kb, jc), y); },
                        laterTwiddles<rb>(plan, b, pb));
                }
            }
            for (size_t kb = 0; kb < rb; ++kb) {
                for (size_t ka = 0; ka < ra; ++ka) {
                    const size_t o = q + s * ka + s * ra * kb + s * ra * rb * rc * pl;
                    butterfly<rc>(
                        [&](size_t jc) { return load(blockRe, blockIm, slot(ka, kb, jc)); },
                        [&](size_t kc, Complex4 y) {
                            _mm256_storeu_pd(zr + o + s * ra * rb * kc, y.re);
                            _mm256_storeu_pd(zi + o + s * ra * rb * kc, y.im);
                        },
                        laterTwiddles<rc>(plan, c, pl));
                }
            }
        }
    }
}

// How many later passes from stages[k] on one sweep takes, and does them: three for radices
// 8, 4, 8 or 8, 4, 4, two for 8, 8 or 8, 4, else one.
size_t laterPasses(const Plan& plan, size_t k, size_t passes, const double* xr, const double* xi,
                   double* yr, double* yi) {
    const Stage* st = plan.stages.data() + k;
    const auto radixAt = [&](size_t i) { return k + i < passes ? st[i].radix : 0u; };
    if (radixAt(0) == 8 && radixAt(1) == 4 && radixAt(2) == 8) {
        fusedStages<8, 4, 8>(plan, st, xr, xi, yr, yi);
        return 3;
    }
    if (radixAt(0) == 8 && radixAt(1) == 4 && radixAt(2) == 4) {
        fusedStages<8, 4, 4>(plan, st, xr, xi, yr, yi);
        return 3;
    }
    if (radixAt(0) == 8 && radixAt(1) == 8) {
        fusedStages88(plan, st[0], st[1], xr, xi, yr, yi);
        return 2;
    }
    if (radixAt(0) == 8 && radixAt(1) == 4) {
        fusedStages<8, 4, 1>(plan, st, xr, xi, yr, yi);
        return 2;
    }
    if (st[0].radix == 8) {
        laterStage<8>(plan, st[0], xr, xi, yr, yi);
    } else {
        laterStage<4>(plan, st[0], xr, xi, yr, yi);
    }
    return 1;
}

template <uint32_t radix>
void firstStageFor(Layout layout, const Plan& plan, const Stage& stage, const Source& source,
                   double* yr, double* yi) {
    switch (layout) {
    case Layout::Stereo:
        firstStage<radix, Layout::Stereo>(plan, stage, source, yr, yi);
        break;
    case Layout::Mono:
        firstStage<radix, Layout::Mono>(plan, stage, source, yr, yi);
        break;
    case Layout::Other:
        firstStage<radix, Layout::Other>(plan, stage, source, yr, yi);
        break;
    }
}

} // namespace

bool transformAvx2(const Plan& plan, const Source& source, double* reA, double* imA, double* reB,
                   double* imB, bool lastPass) {
    // Too short for four lanes in the first pass: the portable loops do it all.
    if (plan.stages.empty() || plan.stages.front().length < 4 * plan.stages.front().radix) {
        return transformPortable(plan, source, reA, imA, reB, imB);
    }
    double* xr = reA;
    double* xi = imA;
    double* yr = reB;
    double* yi = imB;
    const Stage& first = plan.stages.front();
    const Layout layout = source.pairs && source.stride == 1    ? Layout::Mono
                          : !source.pairs && source.stride == 2 ? Layout::Stereo
                                                                : Layout::Other;
    if (first.radix == 8) {
        firstStageFor<8>(layout, plan, first, source, xr, xi);
    } else {
        firstStageFor<4>(layout, plan, first, source, xr, xi);
    }
    const size_t passes = plan.stages.size() - (lastPass ? 0 : 1);
    for (size_t k = 1; k < passes;) {
        k += laterPasses(plan, k, passes, xr, xi, yr, yi);
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    if (plan.finalRadix2 && lastPass) {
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

namespace {

// Powers of bin b and of its mirror n - b from the last pass's DFTs X (column of b) and Y (column
// of the mirror, digit radix - 1 - k).
TEMBRIX_INLINE void binPowers(Complex4 x, Complex4 y, __m256d& p0, __m256d& p1) {
    const __m256d quarter = _mm256_set1_pd(0.25);
    const __m256d sr = _mm256_add_pd(x.re, y.re), di = _mm256_sub_pd(x.im, y.im);
    const __m256d si = _mm256_add_pd(x.im, y.im), dr = _mm256_sub_pd(x.re, y.re);
    p0 = _mm256_mul_pd(_mm256_fmadd_pd(sr, sr, _mm256_mul_pd(di, di)), quarter);
    p1 = _mm256_mul_pd(_mm256_fmadd_pd(si, si, _mm256_mul_pd(dr, dr)), quarter);
}

TEMBRIX_INLINE Complex4 reversed(Complex4 a) {
    return {_mm256_permute4x64_pd(a.re, 0x1B), _mm256_permute4x64_pd(a.im, 0x1B)};
}

// W8^e = e^(-2πie/8).
const double eighthRe[8] = {1.0,  0.70710678118654752440,  0.0, -0.70710678118654752440,
                            -1.0, -0.70710678118654752440, 0.0, 0.70710678118654752440};
const double eighthIm[8] = {0.0, -0.70710678118654752440, -1.0, -0.70710678118654752440,
                            0.0, 0.70710678118654752440,  1.0,  0.70710678118654752440};

template <uint32_t radix>
void lastPassPowers(const double* xr, const double* xi, uint32_t n, double* power0,
                    double* power1) {
    const size_t s = n / radix;
    // Bin c + s k, k < radix, is the k-th output of the radix-point DFT of column c: the inputs
    // c + s j. Bins below n / 2 have k < radix / 2, and the mirror of bin c + s k is bin
    // (s - c) + s (radix - 1 - k), in column s - c.
    const auto columnOne = [&](size_t c) {
        const size_t mirror = c == 0 ? 0 : s - c;
        for (uint32_t k = 0; k < radix / 2; ++k) {
            const uint32_t kk = c == 0 ? (radix - k) % radix : radix - 1 - k;
            double ar = 0.0, ai = 0.0, br = 0.0, bi = 0.0;
            for (uint32_t j = 0; j < radix; ++j) {
                const uint32_t e = (j * k) % radix * (8 / radix);
                const uint32_t em = (j * kk) % radix * (8 / radix);
                const double cr = eighthRe[e], ci = eighthIm[e];
                const double mr = eighthRe[em], mi = eighthIm[em];
                const double xr0 = xr[c + s * j], xi0 = xi[c + s * j];
                const double yr0 = xr[mirror + s * j], yi0 = xi[mirror + s * j];
                ar += xr0 * cr - xi0 * ci;
                ai += xr0 * ci + xi0 * cr;
                br += yr0 * mr - yi0 * mi;
                bi += yr0 * mi + yi0 * mr;
            }
            const double sr = ar + br, di = ai - bi, si = ai + bi, dr = ar - br;
            power0[c + s * k] = (sr * sr + di * di) * 0.25;
            power1[c + s * k] = (si * si + dr * dr) * 0.25;
        }
    };
    // A group: four columns from q on and their mirrors, the four columns ending at s - q.
    // Indices in size_t: 32-bit ones cost the loop an extension per address.
    const auto group = [&](size_t q) {
        const size_t qm = s - q - 3;
        Complex4 x[radix], y[radix];
        for (size_t j = 0; j < radix; ++j) {
            x[j] = load(xr, xi, q + s * j);
            y[j] = load(xr, xi, qm + s * j);
        }
        dft(radix, x);
        dft(radix, y);
        for (size_t k = 0; k < radix / 2; ++k) {
            __m256d p0, p1;
            binPowers(x[k], reversed(y[radix - 1 - k]), p0, p1);
            _mm256_storeu_pd(power0 + q + s * k, p0);
            _mm256_storeu_pd(power1 + q + s * k, p1);
            binPowers(y[k], reversed(x[radix - 1 - k]), p0, p1);
            _mm256_storeu_pd(power0 + qm + s * k, p0);
            _mm256_storeu_pd(power1 + qm + s * k, p1);
        }
    };
    for (size_t q = 1; 2 * q + 6 < s; q += 4) {
        group(q);
    }
    // The columns around s / 2 in one group whose halves meet at s / 2 (written twice, the same
    // both times); column 0, its own mirror, alone.
    group(s / 2 - 3);
    columnOne(0);
}

} // namespace

void lastPassPowersAvx2(const Plan& plan, const double* re, const double* im, double* power0,
                        double* power1) {
    lastPassPowers<4>(re, im, plan.n, power0, power1);
}

void monoPowersAvx2(const double* zr, const double* zi, const double* splitRe,
                    const double* splitIm, uint32_t h, double* power0) {
    const auto one = [&](uint32_t k) { power0[k] = monoPowerAt(zr, zi, splitRe, splitIm, h, k); };
    one(0);
    const __m256d half = _mm256_set1_pd(0.5);
    uint32_t k = 1;
    for (; k + 4 <= h; k += 4) {
        // Elements h - k - 3 .. h - k, reversed to line up with k .. k + 3.
        const Complex4 a = load(zr, zi, k), b = reversed(load(zr, zi, h - k - 3));
        const __m256d ar = a.re, ai = a.im, br = b.re, bi = b.im;
        const __m256d wr = _mm256_loadu_pd(splitRe + k), wi = _mm256_loadu_pd(splitIm + k);
        // The even samples' spectrum E and the odd ones' O, then X = E + W^k O.
        const __m256d er = _mm256_mul_pd(half, _mm256_add_pd(ar, br));
        const __m256d ei = _mm256_mul_pd(half, _mm256_sub_pd(ai, bi));
        const __m256d orr = _mm256_mul_pd(half, _mm256_add_pd(ai, bi));
        const __m256d oi = _mm256_mul_pd(half, _mm256_sub_pd(br, ar));
        const __m256d xr = _mm256_fnmadd_pd(wi, oi, _mm256_fmadd_pd(wr, orr, er));
        const __m256d xi = _mm256_fmadd_pd(wi, orr, _mm256_fmadd_pd(wr, oi, ei));
        _mm256_storeu_pd(power0 + k, _mm256_fmadd_pd(xr, xr, _mm256_mul_pd(xi, xi)));
    }
    for (; k < h; ++k) {
        one(k);
    }
}

void separateAvx2(const double* re, const double* im, uint32_t n, double* power0, double* power1) {
    power0[0] = re[0] * re[0];
    power1[0] = im[0] * im[0];
    const uint32_t h = n / 2;
    uint32_t k = 1;
    for (; k + 4 <= h; k += 4) {
        // Elements n - k - 3 .. n - k, reversed to line up with k .. k + 3.
        __m256d p0, p1;
        binPowers(load(re, im, k), reversed(load(re, im, n - k - 3)), p0, p1);
        _mm256_storeu_pd(power0 + k, p0);
        _mm256_storeu_pd(power1 + k, p1);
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
