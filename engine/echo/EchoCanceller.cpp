/*
 * feedReference queues played samples and processCapture queues microphone samples, then pairs
 * them oldest first in 160-sample frames. Each reference frame goes to the bridge just before the
 * capture frame it belongs with. Whatever a call does not consume stays queued for the next one.
 * The bridge handle lives from construction to destruction.
 */
#include "engine/echo/EchoCanceller.h"

#include "engine/EngineError.h"

#include <algorithm>

namespace vvx::engine {

const Aec3Functions& Aec3Functions::library() noexcept {
    static const Aec3Functions functions{aec3_create, aec3_destroy, aec3_render, aec3_capture};
    return functions;
}

EchoCanceller::EchoCanceller(const Aec3Functions& functions)
    : functions_(functions), aec_(functions.create(16000)) {
    if (!aec_) throw EngineError("AEC3 unavailable");
}

EchoCanceller::~EchoCanceller() {
    functions_.destroy(aec_);
}

void EchoCanceller::feedReference(std::span<const float> samples) {
    render_.insert(render_.end(), samples.begin(), samples.end());
    const auto size = static_cast<std::int64_t>(render_.size());
    if (size > referenceLimit) {
        // Keeps only the newest 160 samples: a queue of 16100 drops 15940.
        const std::int64_t cut = size - frameSamples;
        render_.erase(render_.begin(), render_.begin() + cut);
        referenceDropped_ += cut;
    }
}

std::vector<float> EchoCanceller::processCapture(std::span<const float> samples) {
    capture_.insert(capture_.end(), samples.begin(), samples.end());
    const auto frames = static_cast<std::int64_t>(capture_.size()) / frameSamples;
    const auto referenceSize = static_cast<std::int64_t>(render_.size());

    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(frames * frameSamples));
    std::int64_t used = 0;
    std::int64_t processed = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        if (referenceSize - used >= frameSamples) {
            if (functions_.render(aec_, render_.data() + used) != 0) ++failedCalls_;
            used += frameSamples;
        } else if (i >= frames - holdFrames) {
            break; // this frame and the ones after it wait for their reference
        }
        const auto* frame = capture_.data() + i * frameSamples;
        // The bridge cleans the frame in place in this buffer, and the result is appended.
        std::copy(frame, frame + frameSamples, frameBuffer_.begin());
        if (functions_.capture(aec_, frameBuffer_.data()) != 0) ++failedCalls_;
        out.insert(out.end(), frameBuffer_.begin(), frameBuffer_.end());
        ++processed;
    }
    render_.erase(render_.begin(), render_.begin() + used);
    capture_.erase(capture_.begin(), capture_.begin() + processed * frameSamples);
    return out;
}

} // namespace vvx::engine
