// The tensor layer against plain loops written out here: products, convolution, attention,
// normalisation, broadcasting and the layout operations the model path relies on.

#include "engine/EngineError.h"
#include "engine/tensor/BufferPool.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Half.h"
#include "engine/tensor/Layout.h"
#include "engine/tensor/LinearAlgebra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace vvx::engine;
using namespace vvx::engine::tensor;

namespace {

// A fixed mt19937 seed with a standard normal gives the same inputs on every run. The element
// count comes from the shape, so {2,3,4} gives 24 values.
Array random(Shape shape, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::vector<float> values(static_cast<std::size_t>(elementCount(shape)));
    for (float& v : values)
        v = normal(rng);
    return Array(std::move(shape), std::move(values));
}

void expectNear(const Array& a, const std::vector<double>& expected, double tolerance) {
    // The size is asserted first, so the loop never reads past the array. Elements are compared in
    // flat row-major order with an absolute tolerance.
    ASSERT_EQ(static_cast<std::size_t>(a.size()), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(static_cast<double>(a.values()[i]), expected[i], tolerance) << "at " << i;
}

} // namespace

TEST(Tensor, MatmulBroadcastsAMatrixAndBatchesPairs) {
    // a is a batch of two 3×4 matrices. b is 4×5 and is applied to both. bb supplies one 4×5
    // matrix per batch entry.
    const Array a = random({2, 3, 4}, 1);
    const Array b = random({4, 5}, 2);
    const Array bb = random({2, 4, 5}, 3);
    std::vector<double> shared, batched;
    for (int i = 0; i < 2; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c) {
                double s = 0, t = 0;
                for (int k = 0; k < 4; ++k) {
                    // The products are formed in float, as the kernel does, and only the sum is
                    // kept in double.
                    s += static_cast<double>(a.at({i, r, k}) * b.at({k, c}));
                    t += static_cast<double>(a.at({i, r, k}) * bb.at({i, k, c}));
                }
                shared.push_back(s);
                batched.push_back(t);
            }
    EXPECT_EQ(matmul(a, b).shape(), (Shape{2, 3, 5}));
    expectNear(matmul(a, b), shared, 1e-5);
    expectNear(matmul(a, bb), batched, 1e-5);
    // An inner dimension of 4 against 5 must throw.
    EXPECT_THROW(matmul(a, random({5, 4}, 4)), EngineError);
}

TEST(Tensor, Conv1dMatchesDirectSumForStridesAndPadding) {
    const Array x = random({2, 9, 3}, 5);
    const Array w = random({4, 3, 3}, 6); // (out, width, in)
    for (auto [stride, padding] : {std::pair{1, 0}, {1, 1}, {2, 0}, {2, 1}}) {
        SCOPED_TRACE(stride * 10 + padding);
        const Array y = conv1d(x, w, stride, padding);
        // Frames = (9 + 2·padding − 3)/stride + 1. With stride 2 and padding 1 that is 8/2 + 1 =
        // 5, and with stride 1 and padding 0 it is 7.
        const std::int64_t frames = (9 + 2 * padding - 3) / stride + 1;
        ASSERT_EQ(y.shape(), (Shape{2, frames, 4}));
        std::vector<double> expected;
        for (int b = 0; b < 2; ++b)
            for (std::int64_t t = 0; t < frames; ++t)
                for (int o = 0; o < 4; ++o) {
                    double s = 0;
                    for (int j = 0; j < 3; ++j) {
                        const std::int64_t src = t * stride + j - padding;
                        // Taps that fall in the padding contribute nothing, as if the padding held
                        // zeros.
                        if (src < 0 || src >= 9) continue;
                        for (int c = 0; c < 3; ++c)
                            s += static_cast<double>(x.at({b, src, c}) * w.at({o, j, c}));
                    }
                    expected.push_back(s);
                }
        expectNear(y, expected, 1e-5);
    }
}

TEST(Tensor, AttentionMatchesNaiveSoftmaxWithAndWithoutCausalMask) {
    const Array q = random({2, 3, 5, 4}, 7), k = random({2, 3, 5, 4}, 8),
                v = random({2, 3, 5, 4}, 9);
    // The causal mask puts −∞ above the diagonal, so row r sees only columns 0 to r. It is shaped
    // 5×5 and shared by every batch entry and head.
    std::vector<float> causal(25, 0.0f);
    for (int r = 0; r < 5; ++r)
        for (int c = r + 1; c < 5; ++c)
            causal[static_cast<std::size_t>(r * 5 + c)] = -std::numeric_limits<float>::infinity();
    const float scale = 0.5f;
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked);
        const std::optional<Array> mask =
            masked ? std::optional<Array>(Array({5, 5}, causal)) : std::nullopt;
        std::vector<double> expected;
        for (int b = 0; b < 2; ++b)
            for (int h = 0; h < 3; ++h)
                for (int r = 0; r < 5; ++r) {
                    std::vector<double> p(5);
                    // The reference marks masked scores with −1e300 and gives them zero weight, so
                    // exp(−∞) never has to be evaluated. Subtracting the row maximum keeps the
                    // exponentials in range.
                    double top = -1e300, sum = 0;
                    for (int c = 0; c < 5; ++c) {
                        double s = 0;
                        for (int i = 0; i < 4; ++i)
                            s += static_cast<double>(q.at({b, h, r, i}) * k.at({b, h, c, i}));
                        // In the masked case row 0 keeps only column 0, so its weight is 1 and its
                        // output equals v's first row.
                        p[static_cast<std::size_t>(c)] =
                            masked && c > r ? -1e300 : s * static_cast<double>(scale);
                        top = std::max(top, p[static_cast<std::size_t>(c)]);
                    }
                    for (double& x : p)
                        sum += (x = x == -1e300 ? 0 : std::exp(x - top));
                    for (int i = 0; i < 4; ++i) {
                        double o = 0;
                        for (int c = 0; c < 5; ++c)
                            o += p[static_cast<std::size_t>(c)] / sum *
                                 static_cast<double>(v.at({b, h, c, i}));
                        expected.push_back(o);
                    }
                }
        expectNear(attention(q, k, v, scale, mask), expected, 1e-5);
    }
}

TEST(Tensor, LayerNormNormalisesEachRow) {
    const Array x = random({3, 6}, 10);
    const Array w = random({6}, 11), b = random({6}, 12);
    std::vector<double> expected;
    for (int r = 0; r < 3; ++r) {
        double mean = 0, var = 0;
        for (int i = 0; i < 6; ++i)
            mean += static_cast<double>(x.at({r, i})) / 6;
        for (int i = 0; i < 6; ++i)
            var += std::pow(static_cast<double>(x.at({r, i})) - mean, 2) / 6;
        for (int i = 0; i < 6; ++i)
            expected.push_back((static_cast<double>(x.at({r, i})) - mean) / std::sqrt(var + 1e-5) *
                                   static_cast<double>(w.at({i})) +
                               static_cast<double>(b.at({i})));
    }
    expectNear(layerNorm(x, w, b, 1e-5f), expected, 1e-5);
}

TEST(Tensor, BroadcastingFollowsNumpyRules) {
    const Array a({2, 1, 3}, {1, 2, 3, 4, 5, 6});
    const Array b({2, 1}, {10, 20});
    // The shapes align from the right: (2,1) acts as (1,2,1) against (2,1,3), giving (2,2,3). For
    // example, a[0][0][0] = 1 plus b[1] = 20 gives the fourth value, 21.
    const Array sum = add(a, b);
    ASSERT_EQ(sum.shape(), (Shape{2, 2, 3}));
    EXPECT_EQ(std::vector<float>(sum.values().begin(), sum.values().end()),
              (std::vector<float>{11, 12, 13, 21, 22, 23, 14, 15, 16, 24, 25, 26}));
    EXPECT_EQ(multiply(Array::scalar(2), Array({2}, {3, 4})).values()[1], 8.0f);
    // Trailing sizes 3 and 2 differ and neither is 1, so broadcasting must fail.
    EXPECT_THROW(add(Array::zeros({2, 3}), Array::zeros({2})), EngineError);
}

TEST(Tensor, LayoutOperations) {
    const Array a({2, 3}, {0, 1, 2, 3, 4, 5});
    const auto values = [](const Array& x) {
        return std::vector<float>(x.values().begin(), x.values().end());
    };
    // swapLast transposes the 2×3 array into 3×2, reading down the columns.
    EXPECT_EQ(values(swapLast(a)), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    // Columns 1 up to 3, with the end excluded, from each row.
    EXPECT_EQ(values(slice(a, 1, 1, 3)), (std::vector<float>{1, 2, 4, 5}));
    EXPECT_EQ(values(concatenate({a, slice(a, 1, 0, 1)}, 1)),
              (std::vector<float>{0, 1, 2, 0, 3, 4, 5, 3}));
    // One zero row is inserted before row 0 along axis 0, and none after.
    EXPECT_EQ(values(pad(a, 0, 1, 0)), (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5}));
    // Each row is repeated twice in a row, not the whole array tiled.
    EXPECT_EQ(values(repeat(a, 0, 2)), (std::vector<float>{0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5}));
    // Each row of a is gathered at indices 2, 0, 1, 1 along the last axis: row 0 gives 2,0,1,1 and
    // row 1 gives 5,3,4,4.
    EXPECT_EQ(values(take(a, IndexArray{{2, 2}, {2, 0, 1, 1}})),
              (std::vector<float>{2, 0, 1, 1, 5, 3, 4, 4}));
    const Array t = transpose(random({2, 3, 4}, 13), {2, 0, 1});
    // Permutation {2,0,1} makes the old axis 2 the new axis 0, so (2,3,4) becomes (4,2,3).
    EXPECT_EQ(t.shape(), (Shape{4, 2, 3}));
    // End 4 runs past the 3 columns.
    EXPECT_THROW(slice(a, 1, 2, 4), EngineError);
    // Index 3 is out of range for an axis of size 3.
    EXPECT_THROW(take(a, IndexArray{{1, 1}, {3}}), EngineError);
}

TEST(Tensor, CummaxAndMaxOverLastAxes) {
    const Array a({2, 4}, {1, 3, 2, 5, 4, 0, 6, 1});
    // A running maximum along each row, restarting per row: row 1 is 4,0,6,1 → 4,4,6,6.
    const Array c = cummax(a, 1);
    EXPECT_EQ(std::vector<float>(c.values().begin(), c.values().end()),
              (std::vector<float>{1, 3, 3, 5, 4, 4, 6, 6}));
    const Array m = maxOverLast(a, 1);
    // Reducing one trailing axis keeps it with size 1.
    EXPECT_EQ(m.shape(), (Shape{2, 1}));
    EXPECT_EQ(m.values()[0], 5.0f);
    // Reducing two trailing axes covers the whole 2×4 array, so the result is its overall maximum,
    // 6.
    EXPECT_EQ(maxOverLast(a, 2).values()[0], 6.0f);
}

TEST(Tensor, HalfConversionRoundsToNearestEven) {
    struct Case {
        float in;
        std::uint16_t bits;
        bool exact; // the float is itself a half, so it comes back unchanged
    };
    // 65504 is the largest finite half, and 65520 rounds up to infinity (0x7C00). 5.96e-8 is the
    // smallest subnormal and 6.1035156e-5 the smallest normal. 1 + 3·2^-11 lies halfway between
    // 0x3C01 and 0x3C02 and goes to the even 0x3C02.
    const Case cases[] = {
        {0.0f, 0x0000, true},
        {-0.0f, 0x8000, true},
        {1.0f, 0x3C00, true},
        {65504.0f, 0x7BFF, true},
        {65520.0f, 0x7C00, false},
        {5.9604645e-8f, 0x0001, true},
        {1.00048828125f, 0x3C00, false}, // halfway between two halves: to the even one
        {1.00146484375f, 0x3C02, false},
        {-2.0f, 0xC000, true},
        {6.1035156e-5f, 0x0400, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(halfFromFloat(c.in), c.bits) << c.in;
        if (c.exact) {
            EXPECT_EQ(floatFromHalf(c.bits), c.in) << c.in;
        }
    }
    // NaN must survive the round trip as some NaN, whatever its payload.
    EXPECT_TRUE(std::isnan(floatFromHalf(halfFromFloat(NAN))));
    // The all-ones exponent with a zero mantissa is positive infinity.
    EXPECT_EQ(floatFromHalf(0x7C00), INFINITY);
}

TEST(Tensor, LargeBuffersAreRecycledAndFilledOnRequest) {
    // On a thread of its own, whose pool starts empty.
    std::thread([] {
        const float* first = nullptr;
        {
            // 300·300 = 90000 floats. Once released, this buffer is expected back at the same
            // address for the next request of that size.
            const Array big = Array::full({300, 300}, 1.0f);
            first = big.data();
        } // released: back to this thread's pool
        {
            const Array again = Array::full({300, 300}, 2.0f);
            EXPECT_EQ(again.data(), first);
            // A recycled buffer still holds 1s, so the fill with 2 must overwrite every element.
            for (float v : again.values())
                ASSERT_EQ(v, 2.0f);
        }
        // A pooled buffer much larger than asked for is not handed out for a small array.
        const std::vector<float> small = takeBuffer(20000);
        EXPECT_NE(small.data(), first);
        // A request for the pooled buffer's own size does get it back.
        EXPECT_EQ(takeBuffer(90000).data(), first);
    }).join();
}
