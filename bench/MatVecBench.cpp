#include "engine/stage/MatVec.h"
#include "engine/stage/MatVecKernels.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <vector>

// The candidates for the stage's matrix-vector product on its largest shapes, the two
// transforms: 402 x 400 (analysis) and 400 x 402 (synthesis). The engine keeps the fastest that
// agrees with the plain loop within 1e-5; OpenBLAS and Eigen are measured here only.

namespace {

using vvx::engine::MatVecKernel;

struct Problem {
    int rows, cols;
    std::vector<float> a, x, y;

    Problem(int r, int c) : rows(r), cols(c), a(static_cast<size_t>(r) * c), x(c), y(r) {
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

// Both transforms of one hop, one after the other, as the stage runs them.
void runHop(benchmark::State& state, MatVecKernel kernel) {
    Problem analysis(402, 400), synthesis(400, 402);
    for (auto _ : state) {
        kernel(402, 400, analysis.a.data(), 400, analysis.x.data(), 0.0f, analysis.y.data());
        kernel(400, 402, synthesis.a.data(), 402, synthesis.x.data(), 0.0f, synthesis.y.data());
        benchmark::DoNotOptimize(analysis.y.data());
        benchmark::DoNotOptimize(synthesis.y.data());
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
    benchmark::RegisterBenchmark("BM_TransformPair/openblas",
                                 [](benchmark::State& s) { runHop(s, openBlas); });
    benchmark::RegisterBenchmark("BM_TransformPair/eigen",
                                 [](benchmark::State& s) { runHop(s, eigen); });
}

const bool registered = (registerCandidates(), true);

} // namespace
