#pragma once
// Operations that move values without arithmetic: transpose, slice, concatenate, pad, repeat
// and gather.

#include "engine/tensor/Array.h"

#include <vector>

namespace vvx::engine::tensor {

// Axes reordered: output axis i is input axis perm[i].
Array transpose(const Array& a, const std::vector<int>& perm);
// The last two axes swapped.
Array swapLast(const Array& a);
// Elements begin ..< end along an axis.
Array slice(const Array& a, int axis, std::int64_t begin, std::int64_t end);
Array concatenate(const std::vector<Array>& parts, int axis);
// Zeros put before and after along an axis.
Array pad(const Array& a, int axis, std::int64_t before, std::int64_t after);
// Each element repeated `count` times in place along an axis (a b → a a b b).
Array repeat(const Array& a, int axis, std::int64_t count);
// Gather along the last axis: a (…, n) and indices [R, K] → (…, R, K).
Array take(const Array& a, const IndexArray& indices);

} // namespace vvx::engine::tensor
