// A resampler is ready for an audio thread once built: its first conversion there, like every
// later one, allocates nothing (the choice of matrix-vector kernel, which times the kernels on
// scratch buffers, was made where the resampler was built). Its own executable runs each test
// in a fresh process, where no kernel was chosen before.

#include "engine/io/StreamResampler.h"
#include "tests/engine/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vvx::engine {
namespace {

TEST(ResamplerRealTime, TheFirstConversionOnAnotherThreadAllocatesNothing) {
    // The pass-through's conversion from a 16 kHz microphone to the 48 kHz virtual feed.
    StreamResampler resampler(16000.0, 48000.0, StreamResampler::Phase::minimum);
    const std::vector<float> input(160, 0.25f);
    std::vector<float> output(resampler.maxOutput(input.size()));
    long counted = -1;
    std::thread([&] {
        testing::resetAllocationCount();
        {
            testing::CountAllocations scope;
            for (int block = 0; block < 5; ++block)
                resampler.process(input, output);
        }
        counted = testing::allocationsCounted();
    }).join();
    EXPECT_EQ(counted, 0);
}

} // namespace
} // namespace vvx::engine
