/*
 * Converts between the engine's float arrays and the byte-level MultiArray form of accelerated
 * models. fromArray packs an Array as contiguous 32-bit floats behind a leading axis of size 1.
 * readOutput finds a named result and checks its rank, its element type and that every offset its
 * strides reach lies inside its bytes. It then decodes batch element 0, transposed.
 */
#include "engine/model/MultiArray.h"

#include "engine/EngineError.h"
#include "engine/tensor/BufferPool.h"
#include "engine/tensor/Half.h"

#include <cstring>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// The smallest and largest element offset of r·s1 + k·s2 over the index ranges, or false when
// the arithmetic would overflow.
bool offsetRange(std::int64_t rows, std::int64_t s1, std::int64_t cols, std::int64_t s2,
                 std::int64_t& low, std::int64_t& high) {
    // The offset is linear in r and in k, so its extremes lie at the first or last index of each
    // axis. Example: rows 3, s1 −4, cols 2, s2 1 gives a −8 and b 1, so low −8 and high 1.
    std::int64_t a = 0, b = 0;
    if (__builtin_mul_overflow(rows - 1, s1, &a) || __builtin_mul_overflow(cols - 1, s2, &b))
        return false;
    low = (a < 0 ? a : 0) + (b < 0 ? b : 0);
    return !__builtin_add_overflow(a > 0 ? a : 0, b > 0 ? b : 0, &high);
}

} // namespace

MultiArray MultiArray::fromArray(const Array& a) {
    MultiArray m;
    m.shape.push_back(1);
    m.shape.insert(m.shape.end(), a.shape().begin(), a.shape().end());
    m.strides.assign(m.shape.size(), 1);
    // Row-major strides are filled from the last axis back: shape [2, 3] becomes [1, 2, 3] with
    // strides [6, 3, 1].
    for (std::size_t d = m.shape.size() - 1; d-- > 0;)
        m.strides[d] = m.strides[d + 1] * m.shape[d + 1];
    m.dataType = float32;
    m.bytes.resize(static_cast<std::size_t>(a.size()) * sizeof(float));
    if (!m.bytes.empty()) std::memcpy(m.bytes.data(), a.data(), m.bytes.size());
    return m;
}

Array readOutput(std::string_view name, const FeatureMap& results) {
    const auto found = results.find(name);
    if (found == results.end() || found->second.shape.size() != 3)
        throw EngineError("no " + std::string(name));
    const MultiArray& m = found->second;
    std::size_t size = 0;
    if (m.dataType == MultiArray::float32)
        size = 4;
    else if (m.dataType == MultiArray::float16)
        size = 2;
    else
        throw EngineError(std::string(name) + std::string(": unexpected ") +
                          std::to_string(m.dataType));
    const std::int64_t rows = m.shape[1], cols = m.shape[2];
    const auto count = static_cast<std::int64_t>(m.bytes.size() / size);
    std::int64_t low = 0, high = 0;
    // With rows or cols 0 nothing is read, so the range check is skipped; otherwise every offset
    // must lie in [0, count).
    if (m.strides.size() != 3 || rows < 0 || cols < 0 || m.shape[0] < 1 ||
        (rows > 0 && cols > 0 &&
         (!offsetRange(rows, m.strides[1], cols, m.strides[2], low, high) || low < 0 ||
          high >= count)))
        throw EngineError(std::string(name) + ": strides outside its data");
    std::vector<float> out = takeBuffer(static_cast<std::size_t>(rows * cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t k = 0; k < cols; ++k) {
            const auto at = static_cast<std::size_t>(r * m.strides[1] + k * m.strides[2]) * size;
            float value;
            if (size == 4) {
                std::memcpy(&value, m.bytes.data() + at, 4);
            } else {
                std::uint16_t bits;
                std::memcpy(&bits, m.bytes.data() + at, 2);
                value = floatFromHalf(bits);
            }
            // Element (r, k) lands at row k, column r of the [cols, rows] result; rows 2, cols 3,
            // r 1, k 2 gives index 5.
            out[static_cast<std::size_t>(k * rows + r)] = value;
        }
    return Array({cols, rows}, std::move(out));
}

} // namespace vvx::engine::model
