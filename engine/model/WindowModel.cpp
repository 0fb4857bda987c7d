/*
 * Implements an accelerated model that runs the voice network itself, built from a JSON
 * description and an array file. The constructor parses the declared input shapes, output types
 * and layouts, the window length and the embedded model description. It checks all of these
 * against the AcceleratedNames names and the network's input width, so predict can look up its
 * maps with at without further checks. predict validates each input buffer, undoes the
 * bins-before-frames order and computes with the description's look-ahead. It then writes both
 * outputs back in their declared type and layout.
 */
#include "engine/model/WindowModel.h"

#include "engine/EngineError.h"
#include "engine/model/DSP.h"
#include "engine/tensor/Half.h"
#include "engine/tensor/Layout.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Gives every failure the same prefix, so the errors VoiceModel catches are recognisable as coming
// from the accelerated model.
[[noreturn]] void fail(const std::string& what) {
    throw EngineError("accelerated model: " + what);
}

// A contiguous row-major array of 32-bit floats of exactly the declared shape, as an Array
// without the leading axis.
Array input(const FeatureMap& inputs, const std::string& name,
            const std::vector<std::int64_t>& declared) {
    const auto found = inputs.find(name);
    if (found == inputs.end()) fail("no input " + name);
    const MultiArray& m = found->second;
    // The strides are compared with those that fromArray gives a zero array of the declared shape
    // minus its leading axis, so only that exact layout is accepted; the byte count then confirms
    // that the buffer holds every element.
    if (m.dataType != MultiArray::float32 || m.shape != declared ||
        m.strides !=
            MultiArray::fromArray(Array::zeros(Shape(declared.begin() + 1, declared.end())))
                .strides ||
        m.bytes.size() != static_cast<std::size_t>(elementCount(declared)) * sizeof(float))
        fail("input " + name + " is not a float array of its declared shape");
    std::vector<float> values(m.bytes.size() / sizeof(float));
    // The copy is skipped for an empty vector, whose data() may be null.
    if (!values.empty()) std::memcpy(values.data(), m.bytes.data(), m.bytes.size());
    // The leading axis is dropped; the constructor has checked that it is 1 for the spectrum, the
    // mel and the voice inputs.
    return Array(Shape(declared.begin() + 1, declared.end()), std::move(values));
}

// [T, 201] values laid out as [batch, 201, T] in the declared type and layout.
MultiArray output(const Array& values, const WindowModel::Output& spec) {
    const std::int64_t t = values.dim(0), bins = values.dim(1);
    MultiArray m;
    m.shape = {spec.batch, bins, t};
    // The "bins" layout places frame f of bin b at b·T + f, and the other layout places it at
    // f·bins + b; for example, with T = 100, b = 3 and f = 2, that gives 302 or 405.
    m.strides = spec.binsContiguous ? std::vector<std::int64_t>{bins * t, t, 1}
                                    : std::vector<std::int64_t>{bins * t, 1, bins};
    m.dataType = spec.type;
    const std::size_t size = spec.type == MultiArray::float16 ? 2 : 4;
    // Only the first batch entry is filled by the loop, so the remaining entries stay zero.
    m.bytes.assign(static_cast<std::size_t>(spec.batch * bins * t) * size, 0);
    for (std::int64_t f = 0; f < t; ++f)
        for (std::int64_t b = 0; b < bins; ++b) {
            const float v = values.data()[f * bins + b];
            const auto at = static_cast<std::size_t>(b * m.strides[1] + f * m.strides[2]) * size;
            if (size == 2) {
                // float16 values are converted one at a time, and the two bytes are stored in the
                // host's byte order.
                const std::uint16_t bits = halfFromFloat(v);
                std::memcpy(m.bytes.data() + at, &bits, 2);
            } else {
                std::memcpy(m.bytes.data() + at, &v, 4);
            }
        }
    return m;
}

} // namespace

WindowModel::WindowModel(std::span<const std::uint8_t> description,
                         std::span<const std::uint8_t> weights) {
    const AcceleratedNames& names = AcceleratedNames::get();
    VoiceInfo info;
    std::string badLayout;
    try {
        // Parse and key errors from nlohmann, and any EngineError from fromJson, all become one
        // "accelerated model:" failure that carries the underlying message.
        const auto j = nlohmann::json::parse(description.begin(), description.end());
        frames_ = j.at("frames").get<std::int64_t>();
        for (const auto& [name, shape] : j.at("inputs").items())
            inputs_[name] = shape.get<std::vector<std::int64_t>>();
        for (const auto& [name, o] : j.at("outputs").items()) {
            const std::string layout = o.at("layout").get<std::string>();
            // Only the last unknown layout is remembered, and it is reported after parsing
            // finishes, so a JSON error anywhere in the description takes precedence.
            if (layout != "bins" && layout != "frames") badLayout = layout;
            // batch defaults to 1 when the description leaves it out.
            outputs_[name] = Output{o.at("type").get<int>(), layout == "bins",
                                    o.value("batch", std::int64_t{1})};
        }
        info = VoiceInfo::fromJson(j.at("model").dump());
    } catch (const nlohmann::json::exception& error) {
        fail(error.what());
    } catch (const EngineError& error) {
        fail(error.message());
    }
    if (!badLayout.empty()) fail("output layout " + badLayout);
    if (frames_ < 1) fail("no frames");
    // Both outputs must be float32 or float16 with a batch of at least 1, since output() writes
    // only 2- or 4-byte values.
    for (const std::string* name : {&names.first, &names.second}) {
        const auto found = outputs_.find(*name);
        if (found == outputs_.end()) fail("no output " + *name);
        const Output& o = found->second;
        if ((o.type != MultiArray::float32 && o.type != MultiArray::float16) || o.batch < 1)
            fail("output " + *name + " of unsupported type or batch");
    }
    const auto expect = [&](const std::string& name, std::vector<std::int64_t> shape) {
        const auto found = inputs_.find(name);
        if (found == inputs_.end() || found->second != shape)
            fail("input " + name + " is not declared as expected");
    };
    // The spectrum and mel inputs must be exactly [1, bins, frames], the order that predict undoes
    // with swapLast; the voice input only needs to be [1, n], with n checked against the weights
    // below.
    expect(names.spectrum, {1, DSPConst::bins, frames_});
    expect(names.mel, {1, DSPConst::nMels, frames_});
    const auto voice = inputs_.find(names.voice);
    if (voice == inputs_.end() || voice->second.size() != 2 || voice->second[0] != 1)
        fail("input " + names.voice + " is not declared as expected");
    network_ = std::make_unique<VoiceNetwork>(ArrayFile::parse(weights), info);
    // For example, an encoder width of 128 with a [1, 16] voice input requires an input projection
    // of 201 + 128 + 16 = 345 columns.
    if (network_->inputWidth() != DSPConst::bins + network_->encoder().width() + voice->second[1])
        fail("weights do not fit the declared inputs");
}

// Returns the declared shape, or nullopt for an undeclared name, which adoptAccelerated rejects as
// unexpected inputs.
std::optional<std::vector<std::int64_t>> WindowModel::inputShape(std::string_view name) const {
    const auto found = inputs_.find(name);
    if (found == inputs_.end()) return std::nullopt;
    return found->second;
}

FeatureMap WindowModel::predict(const FeatureMap& inputs) const {
    const AcceleratedNames& names = AcceleratedNames::get();
    const Array spectrum = swapLast(input(inputs, names.spectrum, inputs_.at(names.spectrum)));
    const Array mel = swapLast(input(inputs, names.mel, inputs_.at(names.mel)));
    const Array voice = input(inputs, names.voice, inputs_.at(names.voice));
    // Always uses the description's look-ahead and never VoiceModel's shift override, so the two
    // paths differ whenever an override is set.
    const auto [first, second] =
        network_->compute(spectrum, mel, voice.reshape({voice.size()}), network_->info().l);
    FeatureMap results;
    results.emplace(names.first, output(first, outputs_.at(names.first)));
    results.emplace(names.second, output(second, outputs_.at(names.second)));
    return results;
}

} // namespace vvx::engine::model
