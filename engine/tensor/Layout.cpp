/*
 * Rearranges arrays without changing their values: transposes, slices, concatenation, zero
 * padding, repetition along an axis and a gather over the last axis. Each result goes into a
 * pooled buffer. Most operations view the input as outer × length × inner around one axis. Under
 * that view, any run along the axis is a contiguous block of floats for each outer index and can
 * be copied whole. Only transpose walks element by element with strides.
 */
#include "engine/tensor/Layout.h"

#include "engine/EngineError.h"
#include "engine/tensor/BufferPool.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vvx::engine::tensor {

namespace {

// Sizes before, along and after an axis.
struct Split {
    // outer counts the positions before the axis and inner the floats after it; each is 1 when
    // there are no such axes.
    std::int64_t outer = 1;
    std::int64_t length = 1;
    std::int64_t inner = 1;
};

// Expects an axis already resolved to a non-negative value by Array::axis.
Split split(const Array& a, int axis) {
    Split s;
    for (int d = 0; d < axis; ++d)
        s.outer *= a.dim(d);
    s.length = a.dim(axis);
    for (int d = axis + 1; d < a.ndim(); ++d)
        s.inner *= a.dim(d);
    return s;
}

void copyFloats(float* to, const float* from, std::int64_t count) {
    // memcpy needs valid pointers even for zero bytes, and an empty vector's data may be null, so
    // empty copies are skipped.
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
}

} // namespace

Array transpose(const Array& a, const std::vector<int>& perm) {
    const int n = a.ndim();
    if (static_cast<int>(perm.size()) != n)
        throw EngineError("transpose needs one axis per dimension");
    std::vector<std::int64_t> inStrides(static_cast<std::size_t>(n), 1);
    // Row-major strides of the input: shape {2, 3} gives {3, 1}.
    for (int d = n - 2; d >= 0; --d)
        inStrides[static_cast<std::size_t>(d)] =
            inStrides[static_cast<std::size_t>(d + 1)] * a.dim(d + 1);
    Shape shape(static_cast<std::size_t>(n));
    std::vector<std::int64_t> strides(static_cast<std::size_t>(n));
    std::vector<bool> used(static_cast<std::size_t>(n), false);
    for (std::size_t i = 0; i < perm.size(); ++i) {
        // Output dimension i is input axis perm[i], and negative entries count from the end. With
        // one entry per dimension and no repeats, perm is a permutation.
        const int p = a.axis(perm[i]);
        if (used[static_cast<std::size_t>(p)]) throw EngineError("transpose repeats an axis");
        used[static_cast<std::size_t>(p)] = true;
        shape[i] = a.dim(p);
        strides[i] = inStrides[static_cast<std::size_t>(p)];
    }
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(a.size()));
    // Keeps the walk below from reading a first input value that does not exist.
    if (out.empty()) return Array(shape, std::move(out));
    std::vector<std::int64_t> index(static_cast<std::size_t>(n), 0);
    std::int64_t offset = 0;
    // An odometer over the output, last dimension fastest, that carries the input offset along.
    // Shape {2, 3} with perm {1, 0} gives output shape {3, 2} and strides {1, 3}, and reads
    // offsets 0, 3, 1, 4, 2, 5.
    for (float& v : out) {
        v = a.data()[offset];
        for (std::size_t d = static_cast<std::size_t>(n); d-- > 0;) {
            ++index[d];
            offset += strides[d];
            if (index[d] < shape[d]) break;
            offset -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
    return Array(shape, std::move(out));
}

Array swapLast(const Array& a) {
    std::vector<int> perm(static_cast<std::size_t>(a.ndim()));
    for (int d = 0; d < a.ndim(); ++d)
        perm[static_cast<std::size_t>(d)] = d;
    // Needs at least two dimensions.
    std::swap(perm[perm.size() - 1], perm[perm.size() - 2]);
    return transpose(a, perm);
}

Array slice(const Array& a, int axis, std::int64_t begin, std::int64_t end) {
    const int ax = a.axis(axis);
    const Split s = split(a, ax);
    // The range is half-open and takes no negative ends. A begin equal to end gives an empty axis.
    if (begin < 0 || end < begin || end > s.length)
        throw EngineError(std::string("slice ") + std::to_string(begin) + std::string("..<") +
                          std::to_string(end) + std::string(" outside ") +
                          std::to_string(s.length));
    Shape shape = a.shape();
    shape[static_cast<std::size_t>(ax)] = end - begin;
    std::vector<float> out =
        takeBuffer(static_cast<std::size_t>(s.outer * (end - begin) * s.inner));
    // Shape {2, 5, 3}, axis 1, range 1..<4: two copies of 9 floats, from offsets 3 and 18.
    for (std::int64_t o = 0; o < s.outer; ++o)
        copyFloats(out.data() + o * (end - begin) * s.inner,
                   a.data() + (o * s.length + begin) * s.inner, (end - begin) * s.inner);
    return Array(std::move(shape), std::move(out));
}

Array concatenate(const std::vector<Array>& parts, int axis) {
    if (parts.empty()) throw EngineError("nothing to concatenate");
    const int ax = parts[0].axis(axis);
    Shape shape = parts[0].shape();
    std::int64_t total = 0;
    for (const Array& p : parts) {
        Shape other = p.shape();
        if (other.size() != shape.size()) throw EngineError("concatenated arrays differ in rank");
        total += other[static_cast<std::size_t>(ax)];
        // Every part must match the first except along the axis, so the first part's outer and
        // inner sizes hold for all of them.
        other[static_cast<std::size_t>(ax)] = shape[static_cast<std::size_t>(ax)];
        if (other != shape) throw EngineError("concatenated arrays differ in shape");
    }
    shape[static_cast<std::size_t>(ax)] = total;
    const Split s = split(parts[0], ax);
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(elementCount(shape)));
    // Within each outer index the parts' blocks follow one another in order. {2, 3} and {2, 1}
    // along axis 1 give rows of three values from the first, then one from the second.
    for (std::int64_t o = 0; o < s.outer; ++o) {
        float* to = out.data() + o * total * s.inner;
        for (const Array& p : parts) {
            const std::int64_t block = p.dim(ax) * s.inner;
            copyFloats(to, p.data() + o * block, block);
            to += block;
        }
    }
    return Array(std::move(shape), std::move(out));
}

Array pad(const Array& a, int axis, std::int64_t before, std::int64_t after) {
    const int ax = a.axis(axis);
    if (before < 0 || after < 0) throw EngineError("negative padding");
    const Split s = split(a, ax);
    const std::int64_t length = s.length + before + after;
    Shape shape = a.shape();
    shape[static_cast<std::size_t>(ax)] = length;
    // Zero-filled because the padding is never written. A length of 5 padded by 2 before and 1
    // after becomes 8, with the input at positions 2 to 6.
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(s.outer * length * s.inner), 0.0f);
    for (std::int64_t o = 0; o < s.outer; ++o)
        copyFloats(out.data() + (o * length + before) * s.inner, a.data() + o * s.length * s.inner,
                   s.length * s.inner);
    return Array(std::move(shape), std::move(out));
}

Array repeat(const Array& a, int axis, std::int64_t count) {
    const int ax = a.axis(axis);
    if (count < 0) throw EngineError("negative repeat count");
    const Split s = split(a, ax);
    Shape shape = a.shape();
    shape[static_cast<std::size_t>(ax)] = s.length * count;
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(elementCount(shape)));
    float* to = out.data();
    // Each slice along the axis is written count times in a row, so {a, b} repeated twice is {a,
    // a, b, b}. A count of 0 empties the axis.
    for (std::int64_t o = 0; o < s.outer; ++o)
        for (std::int64_t t = 0; t < s.length; ++t)
            for (std::int64_t c = 0; c < count; ++c, to += s.inner)
                copyFloats(to, a.data() + (o * s.length + t) * s.inner, s.inner);
    return Array(std::move(shape), std::move(out));
}

Array take(const Array& a, const IndexArray& indices) {
    if (a.ndim() < 1 || indices.shape.size() != 2)
        throw EngineError("gather needs an array and a two-dimensional index");
    const std::int64_t n = a.dim(-1);
    // All indices are checked before any read, so a bad one throws before anything is gathered.
    for (std::int32_t i : indices.values)
        if (i < 0 || i >= n) throw EngineError("gather index outside the array");
    // The maximum guards the division for an empty last axis; only an empty index gets this far
    // then.
    const std::int64_t outer = a.size() / std::max<std::int64_t>(n, 1);
    const auto per = static_cast<std::int64_t>(indices.values.size());
    // The last axis is replaced by the index's two dimensions. An array of shape {2, 5} with a {3,
    // 2} index gives {2, 3, 2}, each row picking its own six values.
    Shape shape(a.shape().begin(), a.shape().end() - 1);
    shape.push_back(indices.shape[0]);
    shape.push_back(indices.shape[1]);
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(outer * per));
    for (std::int64_t o = 0; o < outer; ++o) {
        const float* row = a.data() + o * n;
        float* to = out.data() + o * per;
        for (std::int64_t k = 0; k < per; ++k)
            to[k] = row[indices.values[static_cast<std::size_t>(k)]];
    }
    return Array(std::move(shape), std::move(out));
}

} // namespace vvx::engine::tensor
