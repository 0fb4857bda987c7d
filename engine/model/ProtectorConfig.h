#pragma once
// The configuration of the model-based stage and the per-round settings built from it.

#include "engine/tensor/Array.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vvx::engine::model {

struct ProtectorConfig {
    std::int64_t roundMs = 200;     // one round; also the stage's latency
    std::int64_t contextMs = 2000;  // audio before a round inside its window
    std::int64_t lookaheadMs = 200; // audio after a round that must have arrived
    std::int64_t steps = 4;         // construction accepts only 0
    float auxA = 0.5f;
    float auxB = 0.3f;
    float auxC = 30.0f;
    float loudness = 1.0f;
    float gainLimitScale = 1.0f;
    float phaseLimitScale = 1.0f;
    std::optional<std::string> gainBounds;        // bound list shaping the gain limit per bin
    std::optional<std::string> phaseBounds;       // the same for the phase limit
    std::int64_t views = 4;                       // random views drawn per round
    float shiftMs = 10.0f;                        // largest time shift of a view
    float jitterDb = 2.0f;                        // largest level change of a view
    float initNoise = 0.01f;                      // scale of a round's random initial parameters
    float modelWeight = 0.8f;                     // factor on the model's prediction
    std::int64_t variant = 0;                     // voice variant and generator seed; not negative
    bool useModel = true;                         // construction accepts only true
    std::string weights = "b";                    // entry name of the voice model's array file
    float modelContextMs = 5000.0f;               // audio before a round that the model sees
    std::optional<std::int64_t> shiftOverride;    // model look-ahead instead of its own
    std::string alignMode = "lag";                // "lag", "reflect", or zero padding
    std::optional<std::string> acceleratedSource; // "bundled" or a folder with "c" and "d"
    bool adaptiveBudget = false;
    bool auxFlagA = false; // construction accepts only false
    std::int64_t auxD = 2;
    std::optional<float> auxLimit;
    bool auxFlagD = true; // construction accepts only false
    bool auxFlagG = false;
    bool compileModel = false;
    bool bypass = false; // the input delayed by 400 samples, no model
    std::int64_t cacheLimitMB = 1024;

    std::int64_t roundFrames() const noexcept { return roundMs / 10; }
    std::int64_t contextFrames() const noexcept { return contextMs / 10; }
    std::int64_t lookaheadFrames() const noexcept { return lookaheadMs / 10; }
    std::int64_t spanFrames() const noexcept { return roundFrames() + lookaheadFrames(); }
    bool isSupported() const noexcept { return steps == 0 && useModel && !auxFlagA && !auxFlagD; }
};

struct RoundSettings {
    std::int64_t steps = 4;
    float auxA = 0.5f;
    float auxB = 0.3f;
    float auxC = 30.0f;
    float gainLimit = 0.3f;
    float phaseLimit = 0.1f;
    std::optional<std::vector<float>> gainBins;  // 201 multipliers
    std::optional<std::vector<float>> phaseBins; // 201 multipliers
    std::int64_t views = 4;
    std::int64_t maxShift = 160; // samples
    float jitterDb = 2.0f;
    std::int64_t auxD = 2;
    std::optional<float> auxLimit;
    bool auxFlagH = true;
    bool auxFlagG = false;

    // gainLimit × gainBins ([201]) or gainLimit alone (a scalar array).
    tensor::Array gainScale() const;
    tensor::Array phaseScale() const;
};

} // namespace vvx::engine::model
