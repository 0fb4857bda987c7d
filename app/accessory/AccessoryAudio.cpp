/*
 * Bridges call audio between the local virtual microphone and the stick. start builds the object,
 * opens capture into inRing_, tries to open playback from outRing_, and arms a pacer on the link's
 * executor. Each tick drains the capture ring through the up-resampler into pending_ as int16
 * samples, then sends one or two 20 ms packets through the link. Downlink packets arrive through
 * receive: they are decoded, doubled when narrowband, resampled to the output device's rate and
 * written to outRing_. The pacer's lambda holds a raw this, so stop must run before destruction;
 * the destructor calls it.
 */
#include "app/accessory/AccessoryAudio.h"

#include "app/accessory/AudioPacket.h"
#include "app/control/Source.h"
#include "engine/EngineError.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace vvx::accessory {

namespace {

// Scales a float in [-1, 1] to 16 bits with rounding, and saturates anything outside that range:
// 1.2 gives 39320, which clamps to 32767, and -1.0 gives -32767, not -32768.
std::int16_t toInt16(float x) noexcept {
    const float scaled = std::round(x * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// The device to play the call on: the named output when one has output channels, else the
// default output.
std::optional<engine::AudioDevice> playbackDevice(platform::AudioSystem& audio,
                                                  const std::optional<std::string>& name) {
    // Only a device with at least one output channel can match the name. An absent name, or a name
    // that matches nothing, falls through to defaultDevice, which may itself return none.
    if (name) {
        for (auto& device : engine::AudioDevice::all(audio))
            if (device.outputChannels > 0 && device.name == *name) return device;
    }
    return engine::AudioDevice::defaultDevice(audio, false);
}

// Narrowband call audio doubled to 16 kHz by linear interpolation.
std::vector<float> doubled(const std::vector<float>& x) {
    std::vector<float> out;
    out.reserve(x.size() * 2);
    // Each sample is followed by the midpoint to the next one, so the output is exactly twice as
    // long. The last sample is repeated because it has no successor: {0, 1} becomes {0, 0.5, 1,
    // 1}.
    for (std::size_t i = 0; i < x.size(); ++i) {
        out.push_back(x[i]);
        out.push_back(i + 1 < x.size() ? (x[i] + x[i + 1]) / 2 : x[i]);
    }
    return out;
}

} // namespace

AccessoryAudio::AccessoryAudio(const Environment& env, std::weak_ptr<AccessoryLink> link, int rate)
    : env_(env), link_(std::move(link)), rate_(rate),
      inRing_(std::make_shared<engine::SPSCRing>(kRingCapacity)), scratch_(kScratch, 0.0f),
      outRing_(std::make_shared<engine::SPSCRing>(kRingCapacity)) {}

AccessoryAudio::~AccessoryAudio() {
    stop();
}

std::unique_ptr<AccessoryAudio>
AccessoryAudio::start(const Environment& env, std::weak_ptr<AccessoryLink> link, int rate,
                      const std::optional<std::string>& outputName) {
    // Built with new because the constructor is private.
    std::unique_ptr<AccessoryAudio> bridge(new AccessoryAudio(env, std::move(link), rate));
    const auto mic = control::Source::virtualMic(env.audio);
    // Without the virtual microphone nothing is returned. The bridge's destructor still runs stop,
    // which finds nothing started.
    if (!mic) {
        platform::logLine("Veilvox: accessory: no \"Veilvox\" microphone");
        return nullptr;
    }
    try {
        bridge->input_ = std::make_unique<engine::InputUnit>(
            env.audio, control::audioDevice(env.audio, mic->id), bridge->inRing_);
        // The up-resampler converts from the capture device's rate to the call rate. It needs
        // input_ to exist, and it must be in place before capture starts, because drainCapture
        // uses it without checking.
        bridge->upResampler_.emplace(bridge->input_->sampleRate(), static_cast<double>(rate));
        bridge->input_->start();
    } catch (const std::exception& error) {
        platform::logLine(std::string("Veilvox: accessory: capture failed: ") + error.what());
        return nullptr;
    }
    // A playback failure is only logged and the uplink carries on; playing() then reports false.
    bridge->startPlayback(outputName);
    // Seeding with now makes the first tick due 20 ms after start.
    bridge->nextDue_ = env.clock.nowNanos();
    bridge->schedulePacer();
    return bridge;
}

void AccessoryAudio::startPlayback(const std::optional<std::string>& outputName) {
    const auto device = playbackDevice(env_.audio, outputName);
    // With no playback device, output_ and downResampler_ stay empty and receive drops every
    // packet.
    if (!device) return;
    try {
        auto output = std::make_unique<engine::OutputUnit>(env_.audio, *device, outRing_);
        // Prefill is 60 ms and high water is 250 ms at the output's own rate; at 48000 Hz that is
        // 2880 and 12000 samples.
        output->setPrefill(static_cast<std::int64_t>(output->sampleRate() * 0.06));
        output->setHighWater(static_cast<std::int64_t>(output->sampleRate() * 0.25));
        downResampler_.emplace(static_cast<double>(kDownlinkRate), output->sampleRate());
        output->start();
        // output_ is set only after start succeeds, so a throw leaves it null. The handler also
        // resets downResampler_, which leaves receive with neither.
        output_ = std::move(output);
    } catch (const std::exception& error) {
        downResampler_.reset();
        platform::logLine(std::string("Veilvox: accessory: playback failed: ") + error.what());
    }
}

// Each deadline follows the previous one by exactly 20 ms, so a late tick does not shift the
// packets that follow it.
void AccessoryAudio::schedulePacer() {
    nextDue_ += kPacerNanos;
    // A late tick clamps the delay to zero, so the next tick runs at once to catch up. For
    // example, with the next deadline at 40 ms and the clock at 45 ms, the delay is 0.
    const std::int64_t delay = std::max<std::int64_t>(0, nextDue_ - env_.clock.nowNanos());
    pacer_ = env_.queue.postAfter(delay, [this] {
        tick();
        schedulePacer();
    });
}

void AccessoryAudio::stop() {
    // The pacer is cancelled first so that no tick runs against units being torn down. The null
    // checks make a second call do nothing.
    pacer_.cancel();
    if (input_) input_->stop();
    if (output_) output_->stop();
    input_.reset();
    output_.reset();
}

void AccessoryAudio::drainCapture() {
    for (;;) {
        // Reads up to kScratch samples per pass and loops until the ring is empty, so one tick
        // takes everything captured since the last one.
        const auto got = inRing_->read(scratch_.data(), static_cast<std::int64_t>(kScratch));
        if (got <= 0) return;
        const auto chunk = upResampler_->process(
            std::span<const float>(scratch_.data(), static_cast<std::size_t>(got)));
        float peak = 0;
        for (float x : chunk)
            peak = std::max(peak, std::fabs(x));
        // The level jumps to a new peak at once and otherwise decays by 0.8 per chunk: a level of
        // 0.5 followed by a chunk peaking at 0.1 becomes 0.4.
        level_ = chunk.empty() ? level_ * 0.8f : std::max(level_ * 0.8f, peak);
        for (float x : chunk)
            pending_.push_back(toInt16(x));
    }
}

void AccessoryAudio::tick() {
    const auto link = link_.lock();
    // Without a live, ready link, nothing is drained and pending_ is left as it is.
    if (!link || !link->ready()) return;
    drainCapture();
    // pending_ keeps only the newest 300 ms, which is 4800 samples at 16000 Hz; older samples are
    // dropped so latency cannot grow without bound.
    const auto keep = static_cast<std::size_t>(rate_ * 300 / 1000);
    if (pending_.size() > keep)
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
    // Two packets while more than 120 ms wait: a backlog drains without a burst.
    const int packets = pending_.size() > static_cast<std::size_t>(rate_ * 120 / 1000) ? 2 : 1;
    for (int i = 0; i < packets; ++i) {
        auto packet = nextPacket(link->kind());
        if (packet.empty()) break;
        link->sendAudio(packet);
    }
}

std::vector<std::uint8_t> AccessoryAudio::nextPacket(AccessoryTransport kind) {
    // One frame is 20 ms: 320 samples at 16000 Hz, 160 at 8000. With fewer samples waiting, an
    // empty packet ends the tick's loop.
    const auto frame = static_cast<std::size_t>(rate_ / 50);
    if (pending_.size() < frame) return {};
    // Any rate other than 16000 is marked as narrowband in the format byte.
    const bool wide = rate_ == 16000;
    const std::span<const std::int16_t> samples(pending_.data(), frame);
    std::vector<std::uint8_t> packet;
    // A USB packet is seq, the format byte, then each sample little-endian, for 2 + 2×frame bytes;
    // that is 642 bytes at 16000 Hz.
    if (kind == AccessoryTransport::usb) {
        packet = {seq_, audioFormatByte(AudioCodec::pcm16, wide)};
        for (std::int16_t s : samples) {
            const auto u = static_cast<std::uint16_t>(s);
            packet.push_back(static_cast<std::uint8_t>(u & 0xFF));
            packet.push_back(static_cast<std::uint8_t>(u >> 8));
        }
    } else {
        // The encoder is made on the first Bluetooth packet. If make fails, it is tried again on
        // every later packet. IMA ADPCM is used meanwhile, and whenever encode returns nothing.
        if (!opus_) opus_ = AccessoryOpus::make(rate_, kBitRate);
        auto coded = opus_ ? opus_->encode(samples) : std::vector<std::uint8_t>{};
        if (!coded.empty()) {
            packet = {seq_, audioFormatByte(AudioCodec::opus, wide)};
            packet.insert(packet.end(), coded.begin(), coded.end());
        } else {
            packet = adpcmPacket(seq_, wide, adpcm_, samples);
        }
    }
    // A frame leaves pending_ only once it has been packed. seq_ is a uint8_t, so after 255 it
    // wraps to 0.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame));
    ++seq_;
    return packet;
}

std::vector<float> AccessoryAudio::decode(std::span<const std::uint8_t> bytes) {
    const auto packet = readAudioPacket(bytes);
    if (!packet) return {};
    std::vector<std::int16_t> samples;
    if (packet->codec == AudioCodec::opus) {
        // The downlink decoder is rebuilt whenever a packet's rate differs from the decoder's, so
        // a change of rate mid-call gets a matching decoder.
        if (!downOpus_ || downOpus_->rate() != packet->sampleRate)
            downOpus_ = AccessoryOpus::make(packet->sampleRate, kBitRate);
        if (downOpus_) samples = downOpus_->decode(packet->body);
    } else {
        samples.resize(packet->sampleCount());
        packet->decode(samples);
    }
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = outputGain_ * (static_cast<float>(samples[i]) / 32768.0f);
    // 8 kHz packets are doubled to 16 kHz, the kDownlinkRate that downResampler_ was built to
    // take.
    return packet->sampleRate == 8000 ? doubled(out) : out;
}

void AccessoryAudio::receive(std::span<const std::uint8_t> packet) {
    // Packets under 3 bytes are dropped before parsing, and so is everything while no playback
    // device is open.
    if (packet.size() < 3 || !output_ || !downResampler_) return;
    const auto samples = decode(packet);
    if (samples.empty()) return;
    const auto resampled = downResampler_->process(samples);
    output_->stampFirstArrival();
    outRing_->write(resampled);
}

} // namespace vvx::accessory
