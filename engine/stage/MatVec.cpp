#include "engine/stage/MatVec.h"
#include "engine/stage/MatVecKernels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

// The vector kernels are x86-64's; elsewhere (or with VVX_PLAIN_KERNELS, which checks that path
// on x86-64) the plain loops are the only kernels.
#if defined(__x86_64__) && !defined(VVX_PLAIN_KERNELS)
#define VVX_MATVEC_X86 1
#include <immintrin.h>
#endif

namespace vvx::engine {

namespace {

// One row's tail past the last full vector, then y <- dot + beta·y. beta = 0 overwrites y, so
// that y may hold anything beforehand, as with BLAS.
inline void finishRow(float dot, int from, int cols, const float* row, const float* x, float beta,
                      float* y) {
    for (int c = from; c < cols; ++c)
        dot += row[c] * x[c];
    *y = beta == 0.0f ? dot : dot + beta * *y;
}

#ifdef VVX_MATVEC_X86
__attribute__((target("avx2,fma"))) inline float sum8(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// Through memory: GCC 12's reduction and extract intrinsics trip -Wmaybe-uninitialized inside
// their own header. Once per row, so the store costs nothing that shows.
__attribute__((target("avx512f,avx2,fma"))) inline float sum16(__m512 v) {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, v);
    return sum8(_mm256_add_ps(_mm256_load_ps(lanes), _mm256_load_ps(lanes + 8)));
}

// Four rows at a time so that each load of x serves four rows; the network's weight matrices
// stream from cache, so the loop is bound by loads rather than by arithmetic.
__attribute__((target("avx2,fma"))) void matVecAvx2(int rows, int cols, const float* a, int stride,
                                                    const float* x, float beta, float* y) {
    const int full = cols & ~7;
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* a0 = a + static_cast<long>(r) * stride;
        const float* a1 = a0 + stride;
        const float* a2 = a1 + stride;
        const float* a3 = a2 + stride;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
        __m256 s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        for (int c = 0; c < full; c += 8) {
            const __m256 xv = _mm256_loadu_ps(x + c);
            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + c), xv, s0);
            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + c), xv, s1);
            s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + c), xv, s2);
            s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a3 + c), xv, s3);
        }
        finishRow(sum8(s0), full, cols, a0, x, beta, y + r);
        finishRow(sum8(s1), full, cols, a1, x, beta, y + r + 1);
        finishRow(sum8(s2), full, cols, a2, x, beta, y + r + 2);
        finishRow(sum8(s3), full, cols, a3, x, beta, y + r + 3);
    }
    for (; r < rows; ++r) {
        const float* row = a + static_cast<long>(r) * stride;
        __m256 s = _mm256_setzero_ps();
        for (int c = 0; c < full; c += 8)
            s = _mm256_fmadd_ps(_mm256_loadu_ps(row + c), _mm256_loadu_ps(x + c), s);
        finishRow(sum8(s), full, cols, row, x, beta, y + r);
    }
}

__attribute__((target("avx512f,avx2,fma"))) void
matVecAvx512(int rows, int cols, const float* a, int stride, const float* x, float beta, float* y) {
    const int full = cols & ~15;
    const __mmask16 tail = static_cast<__mmask16>((1u << (cols - full)) - 1u);
    const __m512 xt = _mm512_maskz_loadu_ps(tail, x + full);
    int r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* a0 = a + static_cast<long>(r) * stride;
        const float* a1 = a0 + stride;
        const float* a2 = a1 + stride;
        const float* a3 = a2 + stride;
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
        __m512 s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
        for (int c = 0; c < full; c += 16) {
            const __m512 xv = _mm512_loadu_ps(x + c);
            s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a0 + c), xv, s0);
            s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a1 + c), xv, s1);
            s2 = _mm512_fmadd_ps(_mm512_loadu_ps(a2 + c), xv, s2);
            s3 = _mm512_fmadd_ps(_mm512_loadu_ps(a3 + c), xv, s3);
        }
        s0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, a0 + full), xt, s0);
        s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, a1 + full), xt, s1);
        s2 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, a2 + full), xt, s2);
        s3 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, a3 + full), xt, s3);
        finishRow(sum16(s0), cols, cols, a0, x, beta, y + r);
        finishRow(sum16(s1), cols, cols, a1, x, beta, y + r + 1);
        finishRow(sum16(s2), cols, cols, a2, x, beta, y + r + 2);
        finishRow(sum16(s3), cols, cols, a3, x, beta, y + r + 3);
    }
    for (; r < rows; ++r) {
        const float* row = a + static_cast<long>(r) * stride;
        __m512 s = _mm512_setzero_ps();
        for (int c = 0; c < full; c += 16)
            s = _mm512_fmadd_ps(_mm512_loadu_ps(row + c), _mm512_loadu_ps(x + c), s);
        s = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, row + full), xt, s);
        finishRow(sum16(s), cols, cols, row, x, beta, y + r);
    }
}

#endif

// Best of a few rounds of the network's products on the shipped network's shapes (a layer's
// 2H x H and H x H for H = 48, an expansion's 201 x 32), so that a moment of contention on a busy
// machine does not decide.
double bestRoundNanos(MatVecKernel kernel) {
    constexpr int h = 48, bins = 201, rank = 32;
    std::vector<float> a(static_cast<std::size_t>(bins) * rank, 0.25f), x(2 * h, 0.5f), y(bins);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            kernel(2 * h, h, a.data(), h, x.data(), 1.0f, y.data());
            kernel(h, h, a.data(), h, x.data(), 1.0f, y.data());
            kernel(bins, rank, a.data(), rank, x.data(), 0.0f, y.data());
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct KernelTable {
    std::array<MatVecKernelInfo, 3> kernels{};
    int count = 0;
    MatVecKernelInfo fastest{};

    KernelTable() {
#ifdef VVX_MATVEC_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) kernels[count++] = {"avx512", matVecAvx512};
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            kernels[count++] = {"avx2-fma", matVecAvx2};
#endif
        kernels[count++] = {"plain", matVecPlain};
        double best = 1e300;
        for (int k = 0; k < count; ++k) {
            const double nanos = bestRoundNanos(kernels[k].kernel);
            if (nanos < best) {
                best = nanos;
                fastest = kernels[k];
            }
        }
    }
};

const KernelTable& kernelTable() {
    static const KernelTable table;
    return table;
}

} // namespace

void matVecPlain(int rows, int cols, const float* a, int stride, const float* x, float beta,
                 float* y) {
    for (int r = 0; r < rows; ++r)
        finishRow(0.0f, 0, cols, a + static_cast<long>(r) * stride, x, beta, y + r);
}

const MatVecKernelInfo* supportedMatVecKernels(int& count) {
    const KernelTable& table = kernelTable();
    count = table.count;
    return table.kernels.data();
}

const char* matVecKernelName() {
    return kernelTable().fastest.name;
}

void matVec(int rows, int cols, const float* a, int stride, const float* x, float beta, float* y) {
    static const MatVecKernel fastest = kernelTable().fastest.kernel;
    fastest(rows, cols, a, stride, x, beta, y);
}

} // namespace vvx::engine
