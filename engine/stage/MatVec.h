#pragma once
// The one single-precision matrix-vector product of the reshaping stage: y <- A·x + beta·y, A
// row-major with rows of `stride` floats of which the first `cols` are used. `matVec` is the
// fastest kernel this CPU runs, chosen once by timing each on the stage's own shapes (wider
// vectors are not faster on every CPU that has them); `matVecPlain` is the plain loop it is
// checked against.

namespace vvx::engine {

void matVec(int rows, int cols, const float* a, int stride, const float* x, float beta, float* y);

// The name of the kernel matVec uses; the first call times the kernels.
const char* matVecKernelName();

void matVecPlain(int rows, int cols, const float* a, int stride, const float* x, float beta,
                 float* y);

} // namespace vvx::engine
