/*
 * Drives the background model worker on a ManualExecutor, so loading and each run happen only when
 * a test calls runPending, and time moves only through advance. The Fixture writes model bytes to
 * a temporary file and builds workers whose unseal step just copies the bytes and counts its
 * calls. Results are checked against AudioProfileNetwork run directly on the same model, compared
 * through meanSquare of the output.
 */
#include "engine/profile/AudioProfileWorker.h"
#include "engine/profile/AudioProfile.h"

#include "platform/BundleResource.h"
#include "platform/ManualExecutor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

using vvx::engine::AudioProfileNetwork;
using vvx::engine::AudioProfileWorker;
using vvx::platform::ManualExecutor;

namespace {

// One second in nanoseconds, the amount passed to ManualExecutor::advance.
constexpr std::int64_t second = 1'000'000'000;

// A valid model whose output depends on its input, so runs of different blocks differ.
std::vector<std::uint8_t> model() {
    std::vector<std::uint8_t> b(AudioProfileNetwork::modelBytes, 0);
    // The header words are copied in native byte order.
    const std::uint32_t header[4] = {AudioProfileNetwork::magic, 16, 64, 2};
    std::memcpy(b.data(), header, sizeof header);
    // Weights cycle through seven values from -0.15 to 0.15 in steps of 0.05 by float index:
    // offset 16 is index 4, giving 0.05 × 4 − 0.15 = 0.05. All stay well inside the ±100 the
    // loader accepts.
    for (std::size_t off = 16; off < b.size(); off += 4) {
        const float v = 0.05f * static_cast<float>((off / 4) % 7) - 0.15f;
        std::memcpy(b.data() + off, &v, 4);
    }
    return b;
}

struct Fixture {
    vvx::testing::TempDir dir;
    std::filesystem::path file = dir / "model";
    // The same executor is passed for both executor arguments, so every task the worker posts
    // waits for runPending.
    ManualExecutor queue;
    // Shows the model is unsealed once, however often start is called.
    int unsealCalls = 0;

    // The temporary ofstream is destroyed at the end of the statement, so the file is complete
    // before any worker reads it.
    explicit Fixture(const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // The callback captures this, so a worker must not outlive its Fixture. It returns the sealed
    // bytes unchanged, which makes the file's contents the model itself.
    AudioProfileWorker worker(std::optional<std::filesystem::path> path) {
        return AudioProfileWorker(
            std::move(path),
            [this](std::span<const std::uint8_t> sealed) {
                ++unsealCalls;
                return std::optional(std::vector<std::uint8_t>(sealed.begin(), sealed.end()));
            },
            queue, queue);
    }
};

// Mean of the squared samples, computed in double; an empty v gives 0/0, which is NaN.
double meanSquare(const std::vector<float>& v) {
    double s = 0;
    for (float x : v)
        s += double{x} * double{x};
    return s / static_cast<double>(v.size());
}

} // namespace

TEST(AudioProfileWorker, LoadsOnceAndRunsOnZerosFirst) {
    Fixture f(model());
    auto worker = f.worker(f.file);
    worker.submit(std::vector<float>(64, 0.5f));
    // Before start there is no model, so submit posts no task.
    EXPECT_EQ(f.queue.pendingCount(), 0u) << "submissions before loading are ignored";
    worker.start();
    // The second start does not load again; unsealCalls stays at 1 once the queue has run.
    worker.start();
    f.queue.runPending();
    EXPECT_EQ(f.unsealCalls, 1);
    EXPECT_TRUE(worker.enabled());
    // The single run is the one on 512 zero samples, which the next line reproduces directly.
    EXPECT_EQ(worker.runs(), 1);
    AudioProfileNetwork net(model());
    EXPECT_DOUBLE_EQ(worker.summary(), meanSquare(net.forward(std::vector<float>(512, 0.0f))));
}

TEST(AudioProfileWorker, MissingOrInvalidModelLeavesItDisabled) {
    auto bad = model();
    bad.pop_back();
    Fixture f(bad);
    // Three ways to fail: no path, a file one byte short of modelBytes, and a path with no file.
    for (auto path : {std::optional<std::filesystem::path>{}, std::optional(f.file),
                      std::optional(std::filesystem::path(f.file.string() + ".absent"))}) {
        auto worker = f.worker(path);
        worker.start();
        f.queue.runPending();
        EXPECT_FALSE(worker.enabled());
        worker.submit(std::vector<float>(64, 0.5f));
        // A disabled worker posts nothing for a submitted block.
        EXPECT_EQ(f.queue.pendingCount(), 0u);
    }
}

TEST(AudioProfileWorker, AcceptsAtMostOneBlockASecondAndNoneWhileBusy) {
    Fixture f(model());
    auto worker = f.worker(f.file);
    worker.start();
    f.queue.runPending();
    // Moves the clock five seconds past the load and the first run.
    f.queue.advance(5 * second);

    std::vector<float> longBlock(600);
    for (std::size_t i = 0; i < longBlock.size(); ++i)
        longBlock[i] = 0.001f * static_cast<float>(i);
    worker.submit(longBlock);
    // Refused because the first block's run is still queued; pendingCount shows just that one
    // task.
    worker.submit(std::vector<float>(64, 0.9f)); // a run is pending
    EXPECT_EQ(f.queue.pendingCount(), 1u);
    f.queue.runPending();
    EXPECT_EQ(worker.runs(), 2);
    AudioProfileNetwork net(model());
    // Only the first 512 of the 600 samples are run.
    EXPECT_DOUBLE_EQ(worker.summary(), meanSquare(net.forward(std::span(longBlock).first(512))));

    f.queue.advance(second / 2);
    // Half a second after the accepted block this one is refused, and the empty block that follows
    // adds no task either.
    worker.submit(std::vector<float>(64, 0.9f)); // too soon
    worker.submit({});
    EXPECT_EQ(f.queue.pendingCount(), 0u);
    f.queue.advance(second / 2);
    // A full second after the accepted submission, a short block is taken and run at its own
    // length of 20.
    worker.submit(std::vector<float>(20, 0.9f));
    f.queue.runPending();
    EXPECT_EQ(worker.runs(), 3);
    EXPECT_DOUBLE_EQ(worker.summary(), meanSquare(net.forward(std::vector<float>(20, 0.9f))));
}

TEST(AudioProfile, ShippedModelUnsealsIntoAValidNetworkAndATamperedOneDoesNot) {
    const auto file = vvx::platform::bundleResource("audio-model", "dat");
    // The resource file comes from the build; without it nothing below can run.
    ASSERT_TRUE(file) << "the build makes resources/audio-model.dat";
    std::ifstream in(*file, std::ios::binary);
    std::vector<std::uint8_t> sealed{std::istreambuf_iterator<char>(in), {}};
    auto plain = vvx::engine::AudioProfile::unsealModel(sealed);
    ASSERT_TRUE(plain);
    EXPECT_NO_THROW(AudioProfileNetwork{*plain});
    // Flipping one bit in the middle makes unsealModel fail, so it rejects altered sealed bytes
    // rather than only decoding them.
    sealed[sealed.size() / 2] ^= 0x01;
    EXPECT_FALSE(vvx::engine::AudioProfile::unsealModel(sealed));
}
