#include "engine/stage/MatVec.h"
#include "engine/stage/MatVecKernels.h"
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace vvx::engine;

// Every kernel this CPU runs, on the network's shapes (input projection, a layer's two products,
// the head, an expansion), on large ones and on awkward ones (row counts that are not a multiple
// of the kernels' four rows, tails shorter than a vector, a row stride wider than the row),
// within 1e-5 of the plain loop relative to the size of the terms summed.
TEST(MatVec, EveryKernelAgreesWithThePlainLoop) {
    const struct {
        int rows, cols, stride;
    } shapes[] = {{48, 64, 65}, {96, 48, 48},    {48, 48, 48},    {64, 48, 48},   {201, 32, 32},
                  {32, 64, 65}, {402, 400, 400}, {400, 402, 402}, {64, 201, 201}, {201, 8, 8},
                  {3, 5, 5},    {7, 17, 20},     {1, 1, 1},       {5, 0, 0}};
    int count = 0;
    const MatVecKernelInfo* kernels = supportedMatVecKernels(count);
    ASSERT_GE(count, 1);
    EXPECT_STREQ(kernels[count - 1].name, "plain");
    std::uint64_t state = 11;
    for (const auto& shape : shapes) {
        const auto a = gaussianNoise(static_cast<std::int64_t>(shape.rows) * shape.stride, state);
        const auto x = gaussianNoise(shape.cols, state);
        const auto bias = gaussianNoise(shape.rows, state);
        for (float beta : {0.0f, 1.0f}) {
            std::vector<float> expected = bias;
            matVecPlain(shape.rows, shape.cols, a.data(), shape.stride, x.data(), beta,
                        expected.data());
            for (int k = 0; k < count; ++k) {
                // With beta 0 whatever y held must not matter, NaN included.
                std::vector<float> y =
                    beta == 0.0f ? std::vector<float>(static_cast<std::size_t>(shape.rows),
                                                      std::numeric_limits<float>::quiet_NaN())
                                 : bias;
                kernels[k].kernel(shape.rows, shape.cols, a.data(), shape.stride, x.data(), beta,
                                  y.data());
                for (int r = 0; r < shape.rows; ++r) {
                    float scale = std::abs(bias[static_cast<std::size_t>(r)]);
                    for (int c = 0; c < shape.cols; ++c)
                        scale += std::abs(a[static_cast<std::size_t>(r * shape.stride + c)] *
                                          x[static_cast<std::size_t>(c)]);
                    ASSERT_NEAR(y[static_cast<std::size_t>(r)],
                                expected[static_cast<std::size_t>(r)], 1e-5f * (scale + 1e-3f))
                        << kernels[k].name << ' ' << shape.rows << 'x' << shape.cols << " row " << r
                        << " beta " << beta;
                }
            }
        }
    }
    std::vector<float> y(2, 0.0f);
    const std::vector<float> a{1, 2, 3, 4}, x{1, 1};
    matVec(2, 2, a.data(), 2, x.data(), 0.0f, y.data());
    EXPECT_EQ(y, (std::vector<float>{3, 7}));
}
