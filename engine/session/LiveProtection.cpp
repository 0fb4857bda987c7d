#include "engine/session/LiveProtection.h"

#include "engine/EngineError.h"
#include "engine/echo/OutputRoute.h"
#include "engine/io/SampleRate.h"
#include "engine/io/Snapshot.h"
#include "engine/session/EchoStage.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ThreadPriority.h"
#include "platform/Wakeup.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vvx::engine {
namespace {

constexpr std::size_t protectorStack = 16 * 1024 * 1024;
// What a stage may hold back beyond one pass's input: its window and lookahead, with room.
constexpr std::size_t kStageBacklog = 4096;
// The worker sleeps until input arrives; this bound only covers a producer that never
// notifies, and the moment stop clears running.
constexpr std::int64_t kIdleWaitNanos = 50'000'000;
// How much input wakes the worker.
constexpr double kWakeEveryMs = 20;
// How often the tap queue looks whether the protector let go of a replaced echo tap.
constexpr std::int64_t kSweepNanos = 20'000'000;
// The session's own streams are the live path: their threads ask for real time.
constexpr auto kLivePath = platform::StreamPriority::realtime;

bool echoForced() {
    static const bool forced = [] {
        const char* value = std::getenv("VVX_ECHO_FORCE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return forced;
}

std::unique_ptr<EchoDump> openEchoDump() {
    const char* prefix = std::getenv("VVX_ECHO_DUMP");
    return prefix ? EchoDump::open(prefix) : nullptr;
}

} // namespace

// Everything the protector thread and the echo tap queue touch. Shared with the thread, so a
// worker that has to be let go never outlives what it uses.
struct LiveProtection::Core {
    platform::AudioSystem& system;
    std::shared_ptr<ProtectionStage> protector;
    std::shared_ptr<ProtectionStage> chained;
    double inputRate = 16000;
    std::shared_ptr<SPSCRing> ringIn;
    std::shared_ptr<SPSCRing> ringOut;
    std::unique_ptr<OutputUnit> output;
    std::unique_ptr<InputUnit> input;
    std::optional<StreamResampler> toEngine;
    std::optional<StreamResampler> fromEngine;
    float gain = 1;
    std::optional<AutoGain> autoGain;
    std::atomic<bool> autoGainOn{true};
    bool echoCancellation = false;
    mutable std::mutex tapMutex;
    std::shared_ptr<SystemAudioTap> tap;
    // Taps replaced while the protector may still hold them: they end on the tap queue, once
    // the protector has taken on the current one, since closing one joins a libpulse loop.
    std::vector<std::shared_ptr<SystemAudioTap>> retired; // tapMutex
    std::atomic<const SystemAudioTap*> takenOn{nullptr};  // the protector's tap
    // Whether the sound comes out of loudspeakers, as last asked of the server on the tap
    // queue: asking takes a round trip that the protector thread must never wait on. Asked
    // before the worker starts and again whenever the default output or its port changes.
    std::atomic<bool> speakerRoute{false};
    std::uint32_t routeSink = 0;                // tap queue only
    std::optional<std::uint64_t> routeListener; // tap queue only: properties of routeSink
    std::atomic<bool> running{false};
    std::atomic<bool> ready{false};
    platform::Wakeup inputArrived; // rung by whoever writes ringIn, and by a new echo tap
    std::atomic<std::int64_t> outputDropped{0};
    // The protector's counts as of its last block; the stage itself belongs to the protector
    // thread.
    Snapshot<ProtectorStatus> status;
    // What the protector thread was granted of the scheduler; normal until it has asked.
    Snapshot<platform::ThreadPriority> priority;
    BlockCallback onInput;
    BlockCallback onProtected;

    explicit Core(platform::AudioSystem& s) : system(s) {}

    std::shared_ptr<SystemAudioTap> currentTap() const {
        std::lock_guard lock(tapMutex);
        return tap;
    }
    void work(bool warmUp);
    void takeOnCurrentTap(EchoStage& echo);
    void noteDrop();
    void openTap();
    void releaseRetired();
    // On the tap queue: closes the replaced taps once the protector has let go of them, and
    // looks again a little later until it has (it takes the new tap on at its next pass or
    // idle wake-up).
    static void sweepRetired(const std::shared_ptr<Core>& self, platform::SerialQueue& queue);
    void refreshRoute(const std::shared_ptr<Core>& self, platform::SerialQueue& queue);
    void forgetRoute();
    // A listener's task for the tap queue that does nothing once the session is gone.
    static std::function<void()> onRouteChange(const std::shared_ptr<Core>& self,
                                               platform::SerialQueue& queue, bool reopenTap);
};

void LiveProtection::Core::work(bool warmUp) {
    // Asked before the warm-up, which the session's start waits for anyway: the bus round trip
    // costs the first block nothing.
    priority.publish(platform::raiseCurrentThread());
    if (warmUp) {
        protector->warmUp(std::nullopt);
        if (chained) chained->warmUp(std::nullopt);
    }
    status.publish(protector->status());
    ready.store(true, std::memory_order_release);

    // Sized once for the largest pass (one second of input), so that a pass allocates nothing
    // unless echo cancellation or automatic gain is on.
    std::vector<float> buffer(static_cast<std::size_t>(std::floor(inputRate)));
    std::vector<float> engineIn(toEngine->maxOutput(buffer.size()));
    std::vector<float> out, chainedOut;
    out.reserve(engineIn.size() + kStageBacklog);
    chainedOut.reserve(out.capacity());
    std::vector<float> y(fromEngine->maxOutput(out.capacity()));

    EchoStage echo([this] { return speakerRoute.load(std::memory_order_relaxed); }, echoForced(),
                   echoCancellation ? openEchoDump() : nullptr);
    std::vector<float> echoed, levelled;
    std::int64_t framesRead = 0;
    while (running.load(std::memory_order_acquire)) {
        noteDrop();
        const platform::Wakeup::Ticket ticket = inputArrived.ticket();
        const auto n =
            std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), ringIn->available());
        if (n == 0) {
            // A replaced tap is closed only once the protector took on the new one: without
            // input it would otherwise stay open until the session stops.
            if (echoCancellation) takeOnCurrentTap(echo);
            inputArrived.wait(ticket, kIdleWaitNanos);
            continue;
        }
        const auto k = ringIn->read(buffer.data(), n);
        framesRead += k;
        std::span<const float> block(
            engineIn.data(),
            toEngine->process(std::span(buffer).first(static_cast<std::size_t>(k)), engineIn));

        if (echoCancellation) {
            takeOnCurrentTap(echo);
            std::optional<double> micTime;
            if (input) micTime = input->clock().timeOfSample(framesRead);
            echoed = echo.process(block, micTime);
            if (echoed.empty()) continue;
            block = echoed;
        }

        const bool gainOn = autoGainOn.load(std::memory_order_relaxed);
        if (autoGain) {
            auto result = autoGain->process(block);
            if (gainOn) {
                levelled = std::move(result);
                block = levelled;
            }
        }
        if (onInput) onInput(block);

        protector->processInto(block, out);
        status.publish(protector->status());
        if (chained && !out.empty()) {
            chained->processInto(out, chainedOut);
            std::swap(out, chainedOut);
        }
        if (out.empty()) continue;
        if (autoGain && autoGain->settings().easePauses) {
            auto eased = autoGain->easeBlock(out);
            if (gainOn) out = std::move(eased);
        }
        if (onProtected) onProtected(out);

        // A stage that returned more than its usual backlog makes the one buffer grow once.
        if (y.size() < fromEngine->maxOutput(out.size()))
            y.resize(fromEngine->maxOutput(out.size()));
        const std::span<float> converted(y.data(), fromEngine->process(out, y));
        if (autoGain || gain != 1.0f)
            for (auto& s : converted)
                s = softClip(gain * s);
        output->stampFirstArrival();
        const auto written =
            ringOut->write(converted.data(), static_cast<std::int64_t>(converted.size()));
        if (written < static_cast<std::int64_t>(converted.size()))
            outputDropped.fetch_add(static_cast<std::int64_t>(converted.size()) - written,
                                    std::memory_order_relaxed);
    }
}

// On the protector thread, which never waits on the tap queue: that holds the lock only to swap
// taps, and a look that finds it held is made again at the next pass or wake-up.
void LiveProtection::Core::takeOnCurrentTap(EchoStage& echo) {
    std::unique_lock lock(tapMutex, std::try_to_lock);
    if (!lock.owns_lock() || tap == echo.tap()) return;
    auto current = tap;
    lock.unlock();
    echo.takeOn(std::move(current));
    takenOn.store(echo.tap().get(), std::memory_order_release);
}

// The protector thread ran so long without waiting that the real-time limit dropped it to
// normal scheduling: said once, and shown in the status line. No longer real-time, it may log.
void LiveProtection::Core::noteDrop() {
    if (!platform::takeRealtimeDrop()) return;
    priority.publish(platform::ThreadPriority{});
    platform::logLine("LiveProtection: the protector ran past its real-time CPU limit; it goes "
                      "on at normal priority");
}

void LiveProtection::Core::releaseRetired() {
    std::vector<std::shared_ptr<SystemAudioTap>> done;
    {
        std::lock_guard lock(tapMutex);
        if (takenOn.load(std::memory_order_acquire) == tap.get()) done.swap(retired);
    }
}

void LiveProtection::Core::sweepRetired(const std::shared_ptr<Core>& self,
                                        platform::SerialQueue& queue) {
    self->releaseRetired();
    {
        std::lock_guard lock(self->tapMutex);
        if (self->retired.empty()) return;
    }
    queue.after(kSweepNanos, [weak = std::weak_ptr<Core>(self), &queue] {
        if (auto core = weak.lock()) sweepRetired(core, queue);
    });
}

void LiveProtection::Core::openTap() {
    releaseRetired();
    if (!running.load(std::memory_order_acquire)) return;
    try {
        auto fresh = std::make_shared<SystemAudioTap>(
            system, AudioDevice::defaultDevice(system, false), "Veilvox echo reference", true);
        fresh->start();
        std::shared_ptr<SystemAudioTap> old;
        {
            std::lock_guard lock(tapMutex);
            old = std::exchange(tap, fresh);
            if (old) retired.push_back(old);
        }
        inputArrived.notify(); // an idle protector takes it on now
        if (old) old->pause();
        char line[96];
        std::snprintf(line, sizeof line, "LiveProtection: echo reference tap started at %.0f Hz",
                      fresh->sampleRate());
        platform::logLine(line);
    } catch (const std::exception& error) {
        platform::logLine(std::string("LiveProtection: echo cancellation off: ") + error.what());
    }
}

// On the tap queue. Plugging headphones into the default sink changes its active port, so the
// sink's own changes are followed too.
void LiveProtection::Core::refreshRoute(const std::shared_ptr<Core>& self,
                                        platform::SerialQueue& queue) {
    if (!running.load(std::memory_order_acquire)) return;
    const auto sink = system.defaultDevice(platform::Direction::output);
    if (sink.value_or(0) != routeSink) {
        forgetRoute();
        if (sink) {
            routeSink = *sink;
            const auto registration =
                system.addListener(platform::AudioEvent::deviceProperties, *sink, queue,
                                   onRouteChange(self, queue, false));
            if (registration.status == 0) routeListener = registration.token;
        }
    }
    speakerRoute.store(OutputRoute::isSpeaker(system), std::memory_order_relaxed);
}

std::function<void()> LiveProtection::Core::onRouteChange(const std::shared_ptr<Core>& self,
                                                          platform::SerialQueue& queue,
                                                          bool reopenTap) {
    return [weak = std::weak_ptr<Core>(self), &queue, reopenTap] {
        auto core = weak.lock();
        if (!core) return;
        core->refreshRoute(core, queue);
        if (!reopenTap) return;
        core->openTap();
        sweepRetired(core, queue);
    };
}

void LiveProtection::Core::forgetRoute() {
    if (routeListener) system.removeListener(*routeListener);
    routeListener.reset();
    routeSink = 0;
}

LiveProtection::LiveProtection(platform::AudioSystem& system, Options options)
    : system_(system), core_(std::make_shared<Core>(system)),
      tapQueue_(std::make_unique<platform::SerialQueue>("echo.tap")),
      warmUpTimeoutNanos_(options.warmUpTimeoutNanos), stopTimeoutNanos_(options.stopTimeoutNanos) {
    auto& c = *core_;
    c.protector = std::move(options.protector);
    c.chained = std::move(options.chained);
    c.echoCancellation = options.echoCancellation;
    c.inputRate = checkedSampleRate(options.inputDevice ? options.inputDevice->sampleRate
                                                        : options.inputRate.value_or(16000.0));
    const double outputRate = checkedSampleRate(options.outputDevice.sampleRate);
    c.ringIn = std::make_shared<SPSCRing>(static_cast<std::int64_t>(c.inputRate * 10));
    c.ringOut = std::make_shared<SPSCRing>(static_cast<std::int64_t>(outputRate * 10));
    c.output = std::make_unique<OutputUnit>(system, options.outputDevice, c.ringOut, 0,
                                            platform::SystemClock::instance(), kLivePath);
    if (options.outputDevice.isVirtual()) {
        options.outputDevice.setVolume(system, 1.0f, false);
        options.outputDevice.setVolume(system, 1.0f, true);
    }
    if (options.inputDevice) {
        c.input = std::make_unique<InputUnit>(system, *options.inputDevice, c.ringIn, 0, kLivePath);
        // The worker is woken once two of the stage's 10 ms hops have gathered, not for every
        // piece the server delivers: a wake-up (two context switches, and caches that other
        // work has cooled) costs more than a hop's processing, and the second hop of a pass
        // runs on warm caches. It holds a click back 5 ms on average.
        const auto pass =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(c.inputRate * kWakeEveryMs / 1000));
        c.input->setOnWrite([&ring = *c.ringIn, &wakeup = c.inputArrived, pass] {
            if (ring.available() >= pass) wakeup.notify();
        });
    }
    c.toEngine.emplace(c.inputRate, 16000.0, StreamResampler::Phase::minimum);
    c.fromEngine.emplace(16000.0, outputRate, StreamResampler::Phase::minimum);
    c.gain = std::pow(10.0f, options.gainDB / 20.0f);
    if (options.autoGain) c.autoGain.emplace(16000);
    c.output->setPrefill(framesForMs(options.prefillMs, outputRate));
    c.output->setStartDelayNanos(static_cast<std::uint64_t>(options.startDelayMs * 1'000'000.0));
    const double highWaterMs =
        options.autoHighWater
            ? std::max(options.prefillMs, options.startDelayMs) + c.protector->latencyMs() + 50
            : options.highWaterMs;
    c.output->setHighWater(highWaterMs > 0 ? framesForMs(highWaterMs, outputRate) : 0);
    // The automatic mark is a ceiling for stalls; below it the output holds what the device's
    // timing needs.
    c.output->setFollowJitter(options.autoHighWater);
}

LiveProtection::~LiveProtection() {
    stop();
    tapQueue_.reset(); // drains: no tap opens after this
}

void LiveProtection::setOnInput(BlockCallback callback) {
    core_->onInput = std::move(callback);
}
void LiveProtection::setOnProtected(BlockCallback callback) {
    core_->onProtected = std::move(callback);
}
void LiveProtection::setAutoGainOn(bool on) noexcept {
    core_->autoGainOn.store(on, std::memory_order_relaxed);
}

void LiveProtection::start(bool warmUp) {
    auto& c = *core_;
    c.running.store(true, std::memory_order_release);
    if (c.echoCancellation) {
        // The route is known before the worker's first block; from here on every change of
        // the default output renews it and the echo reference.
        auto registration = system_.addListener(platform::AudioEvent::defaultOutput, 0, *tapQueue_,
                                                Core::onRouteChange(core_, *tapQueue_, true));
        if (registration.status == 0) outputListener_ = registration.token;
        tapQueue_->sync(
            [core = core_, queue = tapQueue_.get()] { core->refreshRoute(core, *queue); });
    }
    worker_ = std::make_unique<platform::NamedThread>(
        "protector", protectorStack, [core = core_, warmUp] { core->work(warmUp); });
    const auto deadline = platform::monotonicNanos() + warmUpTimeoutNanos_;
    while (!c.ready.load(std::memory_order_acquire) && c.running.load(std::memory_order_acquire)) {
        if (platform::monotonicNanos() > deadline) throw EngineError("protector warm-up timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    c.output->start();
    if (c.input) c.input->start();
    if (c.echoCancellation) tapQueue_->sync([core = core_] { core->openTap(); });
}

void LiveProtection::stop() {
    auto& c = *core_;
    if (c.input) c.input->stop();
    if (outputListener_) {
        system_.removeListener(*outputListener_);
        outputListener_.reset();
    }
    if (tapQueue_)
        tapQueue_->sync([core = core_] {
            core->forgetRoute();
            if (auto tap = core->currentTap()) tap->pause();
        });
    c.running.store(false, std::memory_order_release);
    c.inputArrived.notify();
    const bool ended = !worker_ || worker_->waitFor(stopTimeoutNanos_);
    if (!ended)
        platform::logLine(
            "LiveProtection: the protector thread did not end in time; letting it go");
    worker_.reset();
    // The protector holds no tap any more: the replaced ones close here, not on its thread.
    if (ended && tapQueue_)
        tapQueue_->sync([core = core_] {
            core->takenOn.store(core->currentTap().get(), std::memory_order_release);
            core->releaseRetired();
        });
    c.output->stop();
}

void LiveProtection::silence() noexcept {
    auto& c = *core_;
    c.output->silence();
    // Nothing the protector makes is heard any more: it ends now, leaving the processor to the
    // session that follows. The capture stays connected until stop, so the microphone never falls
    // idle (a suspended source or a headset's profile change) before the successor's is open.
    c.running.store(false, std::memory_order_release);
    c.inputArrived.notify();
}

std::int64_t LiveProtection::feed(const float* samples, std::int64_t count) noexcept {
    const std::int64_t written = core_->ringIn->write(samples, count);
    core_->inputArrived.notify();
    return written;
}

double LiveProtection::inputRate() const noexcept {
    return core_->inputRate;
}
OutputUnit& LiveProtection::output() const noexcept {
    return *core_->output;
}
InputUnit* LiveProtection::input() const noexcept {
    return core_->input.get();
}
bool LiveProtection::echoCancellation() const noexcept {
    return core_->echoCancellation;
}
std::shared_ptr<SystemAudioTap> LiveProtection::echoTap() const {
    return core_->currentTap();
}
bool LiveProtection::ready() const noexcept {
    return core_->ready.load(std::memory_order_acquire);
}
std::int64_t LiveProtection::outputDropped() const noexcept {
    return core_->outputDropped.load(std::memory_order_relaxed);
}

double LiveProtection::inputBacklogMs() const noexcept {
    return static_cast<double>(core_->ringIn->available()) / core_->inputRate * 1000.0;
}

double LiveProtection::outputBufferMs() const noexcept {
    return static_cast<double>(core_->ringOut->available()) / core_->output->sampleRate() * 1000.0;
}

std::string LiveProtection::statusLine(bool final, double elapsedSeconds) const {
    const ProtectorStatus stats = core_->status.read();
    // A count the stage does not keep reads "-", not a zero it never measured.
    const auto count = [](std::optional<std::int64_t> value) {
        return value ? std::to_string(*value) : std::string("-");
    };
    char line[352];
    std::snprintf(line, sizeof line,
                  "%s %6.1fs  rounds=%4lld  steps=%s  rtf=%.2f  overruns=%s  ane=%s  "
                  "silent=%s  skipped=%s  backlog=%4.0fms  buffer=%4.0fms  underruns=%lld  "
                  "trimmed=%lld  in_overflows=%lld  sched=%s",
                  final ? "final" : "     ", elapsedSeconds, static_cast<long long>(stats.rounds),
                  count(stats.steps).c_str(), stats.rtf, count(stats.overruns).c_str(),
                  count(stats.ane).c_str(), count(stats.silent).c_str(),
                  count(stats.skipped).c_str(), inputBacklogMs(), outputBufferMs(),
                  static_cast<long long>(core_->output->underruns()),
                  static_cast<long long>(core_->output->trimmed()),
                  static_cast<long long>(core_->input ? core_->input->overflows() : 0),
                  core_->priority.read().text().c_str());
    return line;
}

} // namespace vvx::engine
