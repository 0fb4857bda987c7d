#pragma once
// The kernels behind matVec, one per instruction set, exposed so that tests can hold each one
// the CPU supports against the plain loop and the benchmark can time them side by side.

namespace vvx::engine {

using MatVecKernel = void (*)(int rows, int cols, const float* a, int stride, const float* x,
                              float beta, float* y);

struct MatVecKernelInfo {
    const char* name;
    MatVecKernel kernel;
};

// The kernels this CPU can run, widest vectors first; the last is always the plain loop.
const MatVecKernelInfo* supportedMatVecKernels(int& count);

} // namespace vvx::engine
