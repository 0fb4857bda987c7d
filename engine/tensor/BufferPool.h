#pragma once
// Recycled float buffers for the tensor layer. Every operation makes a new array, and the
// large ones (a window of spectra is ~1 MB) would otherwise each cost fresh pages from the
// system: released buffers of 64 KB and more wait in a per-thread pool, up to 64 MB, for the
// next array of about their size.

#include <cstddef>
#include <vector>

namespace vvx::engine::tensor {

// A buffer of `count` floats; its contents are unspecified.
std::vector<float> takeBuffer(std::size_t count);
// The same, every value set to `value`.
std::vector<float> takeBuffer(std::size_t count, float value);
// Hands a buffer back to this thread's pool (or frees it when it is small or the pool full).
void returnBuffer(std::vector<float>&& buffer) noexcept;

} // namespace vvx::engine::tensor
