#include "engine/stage/MatVec.h"
#include "engine/stage/MatVecKernels.h"

#include <Eigen/Core>
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <vector>

// The candidates for the stage's matrix-vector product on the products of one hop of the shipped
// network: the input projection (48 x 64, rows of 65 floats), five layers of 96 x 48 and 48 x 48,
// the head's 64 x 48 and the two expansions of 201 x 32. The engine times its own kernels at
// start and keeps the fastest (named by the "chosen" benchmark's label); OpenBLAS and Eigen are
// measured here only.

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

// One hop's products, as the network runs them.
void runHop(benchmark::State& state, MatVecKernel kernel) {
    constexpr int h = 48, bands = 64, bins = 201, rank = 32, layers = 5;
    Problem input(h, bands, bands + 1), head(2 * rank, h, h), expansion(bins, rank, rank);
    std::vector<Problem> point, out;
    for (int l = 0; l < layers; ++l) {
        point.emplace_back(2 * h, h, h);
        out.emplace_back(h, h, h);
    }
    const auto run = [kernel](Problem& p, float beta) {
        kernel(p.rows, p.cols, p.a.data(), static_cast<int>(p.a.size()) / p.rows, p.x.data(), beta,
               p.y.data());
    };
    for (auto _ : state) {
        run(input, 1.0f);
        for (int l = 0; l < layers; ++l) {
            run(point[static_cast<std::size_t>(l)], 1.0f);
            run(out[static_cast<std::size_t>(l)], 1.0f);
        }
        run(head, 1.0f);
        run(expansion, 0.0f);
        run(expansion, 0.0f);
        benchmark::DoNotOptimize(expansion.y.data());
        benchmark::ClobberMemory();
    }
}

void registerCandidates() {
    openblas_set_num_threads(1);
    int count = 0;
    const auto* kernels = vvx::engine::supportedMatVecKernels(count);
    for (int i = 0; i < count; ++i)
        benchmark::RegisterBenchmark(
            (std::string("BM_NetworkProducts/") + kernels[i].name).c_str(),
            [k = kernels[i].kernel](benchmark::State& s) { runHop(s, k); });
    benchmark::RegisterBenchmark("BM_NetworkProducts/chosen", [](benchmark::State& s) {
        s.SetLabel(vvx::engine::matVecKernelName());
        runHop(s, vvx::engine::matVec);
    });
    benchmark::RegisterBenchmark("BM_NetworkProducts/openblas",
                                 [](benchmark::State& s) { runHop(s, openBlas); });
    benchmark::RegisterBenchmark("BM_NetworkProducts/eigen",
                                 [](benchmark::State& s) { runHop(s, eigen); });
}

const bool registered = (registerCandidates(), true);

} // namespace
