#pragma once
// All parameters and running state of the reshaping stage, and its per-frame work: 400-sample
// frames every 160 samples at 16 kHz, a real DFT of 400 samples into 201 bins, 64 log band
// features, a gated network of dilated layers with residual connections, a speech-presence gate,
// and a per-bin change of magnitude and phase resynthesised by the exact inverse transform with
// overlap-add. Single precision throughout; the transform's twiddles are computed once per
// kernel in double precision and stored as floats.

#include "engine/assets/ArrayFile.h"
#include "engine/stage/BoundGains.h"
#include "engine/stage/ProtectorStats.h"
#include "engine/stage/RealTransform.h"
#include "engine/stage/StageConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::engine {

struct FrameKernel {
    static constexpr int kFrame = 400;
    static constexpr int kHop = 160;
    static constexpr int kSpectrum = 2 * kBins; // real parts of bins 0-200, then imaginary parts
    static constexpr int kBands = 64;
    static constexpr std::int64_t kTrimSlack = 4096;

    struct Layer {
        int dilation = 1;
        std::vector<float> tap0, tap1, tap2; // depthwise taps: 2·dilation, dilation, 0 frames ago
        std::vector<float> depthBias;
        std::vector<float> pointW, pointB; // 2H x H, 2H
        std::vector<float> outW, outB;     // H x H, H
    };

    // Speech presence from frame energy: 6 dB above the quietest smoothed level of the last
    // 1.5 s it starts, 18 dB above it it is full, and it holds for 100 ms after speech falls
    // back; L frames of lookahead let it open before the speech it shapes.
    struct Gate {
        int lookahead = 0;
        int hold = 10;
        float offsetDB = 6.0f;
        float rangeDB = 12.0f;
        int floorFrames = 150;
        std::vector<float> energy;       // last 3 frame levels in dB
        std::vector<float> floorHistory; // last floorFrames smoothed levels
        std::vector<float> presence;     // last hold + L + 1 presence values
        std::vector<float> smoothing;    // last 3 held presence values
        std::int64_t frames = 0;

        // None until more than L frames have been seen.
        std::optional<float> update(float frameEnergy);
        void reset(int lookaheadFrames);
    };

    int lookahead = 0;
    ProtectorStats stats;
    int hidden = 0;              // H
    int basisRank = 0;           // K
    std::vector<float> inW, inB; // H rows of 65 (first 64 used), H
    std::vector<Layer> layers;
    std::vector<float> headW, headB; // 2K x H, 2K
    std::vector<float> basis;        // 201 x K
    // The 64 x 201 band matrix as each row's span from its first to its last non-zero weight:
    // bands are narrow (394 weights of 12,864 in the shipped matrix), and the whole matrix, 51 KB,
    // would be a fifth of the parameters each hop reads, fetched again whenever the caches went
    // cold between two passes.
    struct BandSpan {
        int first = 0;
        int count = 0;
        std::size_t at = 0; // of its first weight in bandWeights
    };
    std::array<BandSpan, kBands> bandSpans{};
    std::vector<float> bandWeights;
    std::array<float, kFrame> window{};
    RealTransform transform; // analysis and synthesis
    std::array<float, kFrame> windowSquared{};
    std::array<float, kBins> magDepth{};
    std::array<float, kBins> phaseDepth{};
    std::array<float, kBins> boundGains{};

    std::vector<float> buffer; // received samples still needed, from stream index origin on
    std::int64_t origin = 0;
    std::int64_t received = 0;
    std::int64_t frames = 0;
    std::vector<float> bandMean; // empty until the first frame
    // Analysed spectra waiting for resynthesis: a ring of L + 1 slots of 402 floats.
    std::vector<float> spectra;
    std::int64_t spectraFirst = 0;
    std::int64_t spectraCount = 0;
    std::vector<float> ola, olaWeight; // from stream index emitted on
    std::int64_t emitted = 0;
    std::vector<std::vector<float>> states; // per layer, 2·dilation·H remembered layer inputs
    std::vector<int> cursors;
    Gate gate;

    // Fails with "bad data" when the configuration or an array's size does not hold together,
    // or a parameter is not finite; with "missing <name>" when an array is absent.
    static FrameKernel build(const ArrayFile& parameters, const std::array<float, kBins>& gains,
                             float level);
    void applyLevel(float level);
    // Feeds a block and returns the samples that became ready; counts one round.
    std::vector<float> process(std::span<const float> block);
    // The same into out (cleared first), whose capacity is reused.
    void process(std::span<const float> block, std::vector<float>& out);
    void reset();

  private:
    bool frameReady() const;
    void frame(std::vector<float>& out);
    void network(const float* features);
    void synthesize(const float* spectrum, float gateValue, std::vector<float>& out);
    void trim();
    void setBands(const std::vector<float>& matrix);
    void record(std::int64_t nanos, std::size_t samples);

    // Scratch of one frame, sized once by build().
    struct Scratch {
        std::array<float, kFrame> samples{};
        std::array<float, kSpectrum> spectrum{};
        std::array<float, kBins> power{};
        std::array<float, kBands> bands{};
        std::array<float, kBands> features{};
        std::vector<float> x, q, z, u, o, head;
        std::array<float, kSpectrum> shape{}; // the network output v
        std::array<float, kBins> gains{}, angles{}, sines{}, cosines{};
        std::array<float, kSpectrum> changed{};
        std::array<float, kFrame> resynthesised{};
    } scratch;
};

} // namespace vvx::engine
