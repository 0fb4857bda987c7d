/*
 * Frame-axis shifts and a 3-by-3 box filter over [T, F] arrays.
 */
#include "engine/model/FrameOps.h"

#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Layout.h"

#include <algorithm>

namespace vvx::engine::model {

using namespace tensor;

Array previousFrame(const Array& x) {
    return pad(slice(x, 0, 0, std::max<std::int64_t>(x.dim(0) - 1, 0)), 0, 1, 0);
}

Array advance(const Array& x, std::int64_t s) {
    const std::int64_t t = x.dim(0);
    if (s <= 0 || t == 0) return x;
    const std::int64_t kept = std::min(s, t);
    const Array last = slice(x, 0, t - 1, t);
    // With T = 5 and s = 2 the rows become 2, 3, 4, 4, 4.
    return concatenate({slice(x, 0, kept, t), repeat(last, 0, kept)}, 0);
}

Array smooth(const Array& x) {
    const std::int64_t t = x.dim(0), f = x.dim(1);
    // Two zero rows go before and none after, so time stays causal; bins get one zero column on
    // each side, and the sum is always divided by 9.
    const Array p = pad(pad(x, 0, 2, 0), 1, 1, 1);
    Array sum = Array::zeros({t, f});
    for (std::int64_t i = 0; i < 3; ++i)
        for (std::int64_t j = 0; j < 3; ++j)
            sum = add(sum, slice(slice(p, 0, i, i + t), 1, j, j + f));
    return divide(sum, 9.0f);
}

} // namespace vvx::engine::model
