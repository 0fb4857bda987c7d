/*
 * Applies sine and cosine, SiLU, tanh and a gated unit to float arrays. Each public function runs
 * eight lanes at a time when an x86-64 CPU has AVX2 and FMA, using polynomial approximations, and
 * finishes any leftover elements with the scalar helpers. Otherwise it loops over those helpers.
 * The vector sigmoid, SiLU and tanh all go through the clamped exp8.
 */
#include "engine/stage/VectorMath.h"

#include <cmath>

// The vector paths are x86-64's; elsewhere (or with VVX_PLAIN_KERNELS, which checks that path on
// x86-64) the library's functions do all the work.
#if defined(__x86_64__) && !defined(VVX_PLAIN_KERNELS)
#define VVX_VECTOR_X86 1
#include <immintrin.h>
#endif

namespace vvx::engine {
namespace {

// Scalar sigmoid, used by the plain paths and for leftover elements.
float sigmoid(float t) {
    return 1.0f / (1.0f + std::exp(-t));
}

// SiLU, t·sigmoid(t), with the product folded into one division.
float silu(float t) {
    return t / (1.0f + std::exp(-t));
}

float tanhOf(float t) {
    return std::tanh(t);
}

#ifdef VVX_VECTOR_X86
// A function-local static, so the CPU is queried once and later calls only read the flag. FMA is
// required as well because every kernel uses fused multiply-adds.
bool haveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return have;
}

// e^x: x = n·ln 2 + r with |r| <= ln 2 / 2, e^r by a degree-7 polynomial, 2^n put straight into
// the exponent bits. Arguments are held to where 2^n stays a normal float, so the result is
// finite and at least the smallest normal: 1 / (1 + e^x) then stays exact at both ends.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
    // The bounds keep n between -126 and 127. For example, -87.3·log2 e + 0.5 floors to -126, and
    // 88·log2 e + 0.5 floors to 127, both valid exponents for a normal float.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.0f));
    // n is x / ln 2 rounded to the nearest integer, so the remainder r stays within ln 2 / 2.
    __m256 n = _mm256_floor_ps(
        _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f)));
    // ln 2 in two parts, so that n·ln 2 comes off without rounding.
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, x, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // (n + 127) shifted into bits 23 to 30 is the bit pattern of the float 2^n.
    const __m256i exponent =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

// SiLU as t / (1 + e^-t), matching the scalar form.
__attribute__((target("avx2,fma"))) inline __m256 silu8(__m256 t) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(t, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), t))));
}

// Whole groups of eight go through the vector path, and the last n mod 8 values are computed one
// by one.
__attribute__((target("avx2,fma"))) void siluAvx2(float* v, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(v + i, silu8(_mm256_loadu_ps(v + i)));
    for (; i < n; ++i)
        v[i] = silu(v[i]);
}

// z holds 2h values: the gates first, then the values the gates multiply. u receives h results.
__attribute__((target("avx2,fma"))) void gatedUnitAvx2(const float* z, int h, float* u) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int c = 0;
    for (; c + 8 <= h; c += 8) {
        const __m256 gate = _mm256_loadu_ps(z + c);
        // Sigmoid of the gate, written as 1 / (1 + e^-gate) so that it uses the same exp8.
        const __m256 sigma =
            _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), gate))));
        _mm256_storeu_ps(u + c, _mm256_mul_ps(sigma, silu8(_mm256_loadu_ps(z + h + c))));
    }
    for (; c < h; ++c)
        u[c] = sigmoid(z[c]) * silu(z[h + c]);
}

// tanh t = 1 - 2 / (e^(2t) + 1), exact at both ends; below |t| = 0.625, where that difference
// would cancel, an odd polynomial instead.
__attribute__((target("avx2,fma"))) void tanhAvx2(float* v, int n) {
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
    const __m256 signBit = _mm256_set1_ps(-0.0f), small = _mm256_set1_ps(0.625f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 t = _mm256_loadu_ps(v + i);
        // exp8 clamps 2t, so for large t, e is a large finite value and 2 / (e + 1) goes to 0,
        // leaving exactly 1.
        const __m256 e = exp8(_mm256_mul_ps(two, t));
        const __m256 large = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
        const __m256 z = _mm256_mul_ps(t, t);
        __m256 p = _mm256_set1_ps(-5.70498872745e-3f);
        p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(2.06390887954e-2f));
        p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-5.37397155531e-2f));
        p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(1.33314422036e-1f));
        p = _mm256_fmadd_ps(p, z, _mm256_set1_ps(-3.33332819422e-1f));
        // near = t + t·z·P(z), an odd polynomial in t.
        const __m256 near = _mm256_fmadd_ps(_mm256_mul_ps(p, z), t, t);
        // Clearing the sign bit gives |t|. Lanes below 0.625 take the polynomial, and all others
        // take the exponential form.
        const __m256 isSmall = _mm256_cmp_ps(_mm256_andnot_ps(signBit, t), small, _CMP_LT_OQ);
        _mm256_storeu_ps(v + i, _mm256_blendv_ps(large, near, isSmall));
    }
    for (; i < n; ++i)
        v[i] = tanhOf(v[i]);
}

// Angles are reduced to within π/4 of a multiple of π/2 (π/4 in three parts, so that the
// reduction loses nothing for |t| below 8192), then a sine and a cosine polynomial, swapped and
// signed by the octant.
__attribute__((target("avx2,fma"))) void sinCos8(__m256 t, float* s, float* c) {
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    __m256 sinSign = _mm256_and_ps(t, signMask);
    __m256 x = _mm256_andnot_ps(signMask, t);
    // j = trunc(|t|·4/π). The next line rounds it up to an even number, so y·π/4 is the nearest
    // multiple of π/2.
    __m256i octant = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(1.27323954473516f)));
    octant =
        _mm256_and_si256(_mm256_add_epi32(octant, _mm256_set1_epi32(1)), _mm256_set1_epi32(~1));
    // For example, t = 1 gives j = 1, which becomes 2, so x = 1 - π/2 ≈ -0.571. Octant bit 2 is
    // set, so the cosine polynomial gives sin 1 ≈ 0.841. The sine polynomial gives -0.540, which
    // the cosine sign flips to cos 1.
    const __m256 y = _mm256_cvtepi32_ps(octant);
    const __m256 swapSin =
        _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(octant, _mm256_set1_epi32(4)), 29));
    const __m256 sinPoly = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(octant, _mm256_set1_epi32(2)), _mm256_setzero_si256()));
    const __m256 cosSign = _mm256_castsi256_ps(_mm256_slli_epi32(
        _mm256_andnot_si256(_mm256_sub_epi32(octant, _mm256_set1_epi32(2)), _mm256_set1_epi32(4)),
        29));
    sinSign = _mm256_xor_ps(sinSign, swapSin);
    x = _mm256_fnmadd_ps(y, _mm256_set1_ps(0.78515625f), x);
    x = _mm256_fnmadd_ps(y, _mm256_set1_ps(2.4187564849853515625e-4f), x);
    x = _mm256_fnmadd_ps(y, _mm256_set1_ps(3.77489497744594108e-8f), x);
    const __m256 z = _mm256_mul_ps(x, x);
    // Cosine as 1 - z/2 + z²·Q(z), with z = x².
    __m256 cosine = _mm256_set1_ps(2.443315711809948e-5f);
    cosine = _mm256_fmadd_ps(cosine, z, _mm256_set1_ps(-1.388731625493765e-3f));
    cosine = _mm256_fmadd_ps(cosine, z, _mm256_set1_ps(4.166664568298827e-2f));
    cosine = _mm256_mul_ps(_mm256_mul_ps(cosine, z), z);
    cosine = _mm256_fnmadd_ps(_mm256_set1_ps(0.5f), z, cosine);
    cosine = _mm256_add_ps(cosine, _mm256_set1_ps(1.0f));
    // Sine as x + x·z·P(z).
    __m256 sine = _mm256_set1_ps(-1.9515295891e-4f);
    sine = _mm256_fmadd_ps(sine, z, _mm256_set1_ps(8.3321608736e-3f));
    sine = _mm256_fmadd_ps(sine, z, _mm256_set1_ps(-1.6666654611e-1f));
    sine = _mm256_fmadd_ps(_mm256_mul_ps(sine, z), x, x);
    const __m256 sinResult = _mm256_blendv_ps(cosine, sine, sinPoly);
    const __m256 cosResult = _mm256_blendv_ps(sine, cosine, sinPoly);
    _mm256_storeu_ps(s, _mm256_xor_ps(sinResult, sinSign));
    _mm256_storeu_ps(c, _mm256_xor_ps(cosResult, cosSign));
}

__attribute__((target("avx2,fma"))) void sinCosAvx2(const float* t, int n, float* s, float* c) {
    const __m256 limit = _mm256_set1_ps(8192.0f);
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 angles = _mm256_loadu_ps(t + i);
        // Beyond the reduction's range, or NaN: the library, lane by lane.
        const __m256 inRange = _mm256_cmp_ps(_mm256_andnot_ps(signMask, angles), limit, _CMP_LT_OQ);
        // The whole group of eight uses the polynomials only when every lane is in range. One
        // out-of-range or NaN lane sends all eight to the library.
        if (_mm256_movemask_ps(inRange) == 0xff) {
            sinCos8(angles, s + i, c + i);
            continue;
        }
        for (int k = i; k < i + 8; ++k) {
            s[k] = std::sin(t[k]);
            c[k] = std::cos(t[k]);
        }
    }
    // The last n mod 8 angles always go through the library.
    for (; i < n; ++i) {
        s[i] = std::sin(t[i]);
        c[i] = std::cos(t[i]);
    }
}
#endif

} // namespace

void sinCos(const float* angles, int n, float* sines, float* cosines) {
#ifdef VVX_VECTOR_X86
    // Returns the void call directly, so the scalar loop runs only without AVX2.
    if (haveAvx2()) return sinCosAvx2(angles, n, sines, cosines);
#endif
    for (int i = 0; i < n; ++i) {
        sines[i] = std::sin(angles[i]);
        cosines[i] = std::cos(angles[i]);
    }
}

void siluInPlace(std::span<float> v) {
#ifdef VVX_VECTOR_X86
    // The span's size is narrowed to int for the vector kernel.
    if (haveAvx2()) return siluAvx2(v.data(), static_cast<int>(v.size()));
#endif
    for (float& t : v)
        t = silu(t);
}

void gatedUnit(const float* z, int h, float* u) {
#ifdef VVX_VECTOR_X86
    // z must hold 2h floats, and u must hold h floats.
    if (haveAvx2()) return gatedUnitAvx2(z, h, u);
#endif
    for (int c = 0; c < h; ++c)
        u[c] = sigmoid(z[c]) * silu(z[h + c]);
}

void tanhInPlace(std::span<float> v) {
#ifdef VVX_VECTOR_X86
    // Values with |t| under 0.625 are computed by the polynomial, and all others by the
    // exponential form.
    if (haveAvx2()) return tanhAvx2(v.data(), static_cast<int>(v.size()));
#endif
    for (float& t : v)
        t = tanhOf(t);
}

} // namespace vvx::engine
