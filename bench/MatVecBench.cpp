#include "engine/stage/MatVec.h"
#include "engine/stage/MatVecKernels.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <vector>

// The candidates for the stage's matrix-vector product on its largest shapes, the two
// transforms of a hop: eight products of about 100 x 100 with rows of 104 floats (two of them
// transposed in the stage, which this leaves out). The engine times its own kernels at start and
// keeps the fastest (named by the "chosen" benchmark's label); OpenBLAS and Eigen are measured
// here only.

namespace {

using vvx::engine::MatVecKernel;

struct Problem {
    int rows, cols;
    std::vector<float> a, x, y;

    Problem(int r, int c, int stride)
        : rows(r), cols(c), a(static_cast<size_t>(r) * static_cast<size_t>(stride)), x(c), y(r) {
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = std::cos(0.013f * static_cast<float>(i));
        for (int i = 0; i < c; ++i)
            x[static_cast<size_t>(i)] = std::sin(0.7f * static_cast<float>(i));
    }
};

void openBlas(int rows, int cols, const float* a, int stride, const float* x, float beta,
              float* y) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, a, stride, x, 1, beta, y, 1);
}

void eigen(int rows, int cols, const float* a, int stride, const float* x, float beta, float* y) {
    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    Eigen::Map<const Matrix, 0, Eigen::OuterStride<>> m(a, rows, cols,
                                                        Eigen::OuterStride<>(stride));
    Eigen::Map<const Eigen::VectorXf> xv(x, cols);
    Eigen::Map<Eigen::VectorXf> yv(y, rows);
    if (beta == 0.0f)
        yv.noalias() = m * xv;
    else
        yv.noalias() += m * xv;
}

// Both transforms of one hop, as the stage runs them: each a product with the cosines and one
// with the sines.
void runHop(benchmark::State& state, MatVecKernel kernel) {
    constexpr int n = 201, stride = 208;
    Problem cosines(n, n, stride), sines(n, n, stride);
    for (auto _ : state) {
        for (int transform = 0; transform < 2; ++transform) {
            kernel(n, n, cosines.a.data(), stride, cosines.x.data(), 0.0f, cosines.y.data());
            kernel(n, n, sines.a.data(), stride, sines.x.data(), 0.0f, sines.y.data());
        }
        benchmark::DoNotOptimize(cosines.y.data());
        benchmark::DoNotOptimize(sines.y.data());
        benchmark::ClobberMemory();
    }
}

void registerCandidates() {
    openblas_set_num_threads(1);
    int count = 0;
    const auto* kernels = vvx::engine::supportedMatVecKernels(count);
    for (int i = 0; i < count; ++i)
        benchmark::RegisterBenchmark(
            (std::string("BM_TransformPair/") + kernels[i].name).c_str(),
            [k = kernels[i].kernel](benchmark::State& s) { runHop(s, k); });
    benchmark::RegisterBenchmark("BM_TransformPair/chosen", [](benchmark::State& s) {
        s.SetLabel(vvx::engine::matVecKernelName());
        runHop(s, vvx::engine::matVec);
    });
    benchmark::RegisterBenchmark("BM_TransformPair/openblas",
                                 [](benchmark::State& s) { runHop(s, openBlas); });
    benchmark::RegisterBenchmark("BM_TransformPair/eigen",
                                 [](benchmark::State& s) { runHop(s, eigen); });
}

const bool registered = (registerCandidates(), true);

} // namespace
