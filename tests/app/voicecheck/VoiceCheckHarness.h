/*
 * Builds a VoiceCheck whose ticks and deliveries run on a ManualExecutor, with fakes for every
 * service it asks for. Scripted chunks stand in for audio unless the tap is wanted, a FakeTap
 * replays queued reads, and loadModel hands over a FakeModel while keeping a pointer to it. Tests
 * script inputs through the public queues and flags, advance the loop with tick(), and read back
 * the recorded readings, levels and call counters.
 */
#pragma once
// A classifier on a manual loop, with a scripted test source or tap and a scripted model, that
// records everything it delivers.

#include "app/voicecheck/VoiceCheck.h"
#include "engine/EngineError.h"
#include "platform/ManualExecutor.h"

#include <cmath>
#include <deque>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace vvx::voicecheck::test {

// A 440 Hz sine sampled at 16 kHz, starting at phase zero on each call; 48000 samples make three
// seconds and 8000 make half a second.
inline std::vector<float> tone(std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                         static_cast<double>(i) / 16000.0));
    return out;
}

inline std::vector<float> zeros(std::size_t count) {
    return std::vector<float>(count, 0.0f);
}

// Returns output for every window as a span over its own vector, which stays valid until a test
// assigns a new output; the default puts the whole score on human.
struct FakeModel final : VoiceModel {
    std::vector<float> output{1.0f, 0.0f, 0.0f};
    std::vector<float> lastWindow;
    int calls = 0;

    std::span<const float> predict(std::span<const float> window) override {
        lastWindow.assign(window.begin(), window.end());
        ++calls;
        return output;
    }
};

// The counters and the read queue are references into the Harness, so counts survive the tap's
// destruction, which is itself counted as a release.
struct FakeTap final : VoiceCheck::Tap {
    FakeTap(double rateIn, int& paused, int& released, std::deque<std::vector<float>>& readsIn)
        : rate(rateIn), pauses(paused), releases(released), reads(readsIn) {}
    ~FakeTap() override { ++releases; }
    // Each call consumes one queued block and copies at most the destination's size; anything
    // beyond that is dropped with the block, and an empty queue reads 0 frames.
    std::int64_t read(std::span<float> destination) override {
        if (reads.empty()) return 0;
        const auto& next = reads.front();
        const auto n = std::min(next.size(), destination.size());
        std::copy_n(next.begin(), n, destination.begin());
        reads.pop_front();
        return static_cast<std::int64_t>(n);
    }
    double sampleRate() const override { return rate; }
    void pause() override { ++pauses; }

    double rate;
    int& pauses;
    int& releases;
    std::deque<std::vector<float>>& reads;
};

class Harness {
  public:
    // Delegates with the harness's own loop as the main loop, so ticks and deliveries both run on
    // loop; the member is only bound by reference here.
    explicit Harness(bool withTestSource = true) : Harness(loop, withTestSource) {}
    Harness(platform::Executor& mainLoop, bool withTestSource) : check(loop, mainLoop, services()) {
        check.setOnReading([this](const Reading& r) { readings.push_back(r); });
        check.setOnLevels([this](const std::vector<float>& l) { levels.push_back(l); });
        if (withTestSource)
            check.setTestSource([this] {
                ++sourceCalls;
                if (chunks.empty()) return std::vector<float>{};
                auto next = std::move(chunks.front());
                chunks.pop_front();
                return next;
            });
    }

    // Runs what start queued on the loop, so its setup has happened before the test advances time.
    void start() {
        check.start();
        loop.runPending();
    }
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            loop.advance(VoiceCheck::tickNanos);
    }
    Reading last() const { return readings.empty() ? Reading{} : readings.back(); }

    // Each factory counts its calls. A set tapError or modelError makes it throw EngineError with
    // that text, and modelPresent false makes the model lookup come back empty.
    VoiceCheck::Services services() {
        return {
            .openTap = [this]() -> std::unique_ptr<VoiceCheck::Tap> {
                ++tapsOpened;
                if (tapError) throw engine::EngineError(*tapError);
                return std::make_unique<FakeTap>(tapRate, tapPauses, tapReleases, tapReads);
            },
            .locateModel = [this]() -> std::optional<std::filesystem::path> {
                ++modelLookups;
                if (!modelPresent) return std::nullopt;
                return std::filesystem::path("VoiceCheck.safetensors");
            },
            .loadModel = [this](const std::filesystem::path&) -> std::unique_ptr<VoiceModel> {
                ++modelLoads;
                if (modelError) throw engine::EngineError(*modelError);
                auto fake = std::make_unique<FakeModel>();
                // Keeps a raw pointer to the model that check now owns, so tests can script its
                // output and inspect its calls; it stays null until a load happens.
                model = fake.get();
                return fake;
            },
        };
    }

    platform::ManualExecutor loop;
    std::deque<std::vector<float>> chunks;
    std::deque<std::vector<float>> tapReads;
    double tapRate = 16000.0;
    std::optional<std::string> tapError;
    std::optional<std::string> modelError;
    bool modelPresent = true;
    int sourceCalls = 0, tapsOpened = 0, tapPauses = 0, tapReleases = 0;
    int modelLookups = 0, modelLoads = 0;
    FakeModel* model = nullptr;
    std::vector<Reading> readings;
    std::vector<std::vector<float>> levels;
    // Declared last, so the loop, queues and counters used by its services and callbacks already
    // exist when it is constructed, and it is destroyed before them.
    VoiceCheck check;
};

} // namespace vvx::voicecheck::test
