/*
 * Turns the user's wishes, the settings and the device scans into Router requests and into the
 * status the popover shows. Scans run on the device queue and come back to the main thread through
 * publishDevices, which resolves the active input, submits a request and restarts the level tap;
 * most setters also end in syncRequest. Tasks posted elsewhere check alive_, so none of them
 * touches a destroyed model, and a level tap started on the tap queue is installed only if its
 * generation is still current. Measured round times and overloads choose the block length, stored
 * per power mode.
 */
#include "app/control/WidgetModel.h"

#include "app/control/DefaultInput.h"
#include "app/control/DeviceWatcher.h"
#include "engine/io/AudioDevice.h"
#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vvx::control {
namespace {

// Block lengths in ms, shortest first: hop picks the first one the round time loads to 75% or
// less, and overloads only raise the floor along this list.
constexpr std::array<std::int64_t, 3> kHops{50, 100, 150};
constexpr double kLoadThreshold = 0.75;
// Share of a rise in round time taken per measurement; falls are taken whole.
constexpr double kSmoothing = 0.3;

constexpr const char* kVeilvox = "Veilvox";

} // namespace

WidgetModel::WidgetModel(Environment environment) : env_(std::move(environment)) {
    const auto strength = env_.settings.intValue("protectionStrength");
    // A missing or unrecognised stored strength falls back to balanced.
    level_ = strength ? protectionLevel(*strength).value_or(ProtectionLevel::balanced)
                      : ProtectionLevel::balanced;
    appliedLevel_ = level_;
    echoCancellation_ = env_.settings.boolValue("echoCancellation").value_or(true);
    if (const auto source = env_.settings.stringValue("source")) choice_.name = *source;
    power_ = env_.powerState();
    // The round time remembered for the current power mode, if any, so the first hop uses it
    // instead of an estimate.
    roundMs_ = storedRoundMs(power_.lowPowerMode);
    appliedHop_ = hop();

    router_ = std::make_unique<Router>(env_.engine, env_.main, env_.clock, env_.background);
    Router::Callbacks callbacks;
    const auto alive = alive_;
    // The router posts these on main; alive_ is checked there, so a report arriving after
    // destruction does nothing.
    callbacks.onState = [this, alive](Router::State state) {
        if (*alive) routerStateChanged(state);
    };
    callbacks.onEngineError = [this, alive](const std::string& text) {
        if (*alive) engineErrorReported(text);
    };
    callbacks.onMeasured = [this, alive](double seconds) {
        if (*alive) measured(seconds);
    };
    callbacks.onOverload = [this, alive](std::int64_t hopMs) {
        if (*alive) overloaded(hopMs);
    };
    router_->setCallbacks(std::move(callbacks));
}

WidgetModel::~WidgetModel() {
    *alive_ = false;
}

std::function<void()> WidgetModel::guarded(std::function<void()> task) const {
    return [alive = alive_, task = std::move(task)] {
        if (*alive) task();
    };
}

bool WidgetModel::settingTrue(const char* key) const {
    return env_.settings.boolValue(key).value_or(false);
}

void WidgetModel::start() {
    env_.deviceQueue.post([this, alive = alive_] {
        // Only noted here: the first scan gives the default back, or keeps ours as default while
        // set up, so apps recording the default input see no flip.
        defaultLeftByEndedRun(env_.audio, env_.settings);
        // The watcher is made on the device queue and handed to main inside a shared_ptr, because
        // std::function needs a copyable lambda and a unique_ptr can't be copied; if the model is
        // gone it dies with the last copy.
        auto watcher =
            std::make_shared<std::unique_ptr<DeviceWatcher>>(std::make_unique<DeviceWatcher>(
                env_.audio, env_.main, guarded([this] { refreshDevices(); }),
                guarded([this] { soundServerLost(); })));
        env_.main.post([this, alive, watcher] {
            if (*alive) watcher_ = std::move(*watcher);
        });
    });
    refreshMicAccess();
}

// --- The wish to protect -------------------------------------------------------------------

void WidgetModel::toggleLock() {
    // A required update blocks only turning the lock on; turning it off still works.
    if (requiredUpdate_ && !wantsProtection_) {
        if (onShowRequiredUpdate) onShowRequiredUpdate();
        return;
    }
    // The same case the status names: access is granted and the server answers, so only the
    // virtual devices stand in the way, and set-up can add them back.
    const bool virtualMicMissing = devicesKnown_ && soundServerReachable_ &&
                                   micAccess_ == MicAccess::granted && (!sink_ || !virtualMic_);
    if (!wantsProtection_ && virtualMicMissing) {
        if (onVirtualMicMissing) onVirtualMicMissing();
        return;
    }
    const bool old = wantsProtection_;
    // Turning on asks canProtect, so with no input or no access the wish stays off and no lock
    // sound plays.
    setWantsProtection(wantsProtection_ ? false : canProtect());
    if (wantsProtection_ != old && env_.playLockSound) env_.playLockSound();
}

void WidgetModel::setWantsProtection(bool wants) {
    const bool previous = wantsProtection_;
    assign(wantsProtection_, wants);
    wishChanged(previous);
}

void WidgetModel::wishChanged(bool previous) {
    if (wantsProtection_ == previous) return;
    // An old engine error is cleared only when the wish turns on; turning off keeps it for the
    // status.
    if (wantsProtection_) assign(engineError_, std::optional<std::string>{});
    resolveActiveInput();
    syncRequest();
    restartLevelTap();
}

bool WidgetModel::canProtect() const {
    return sink_ && virtualMic_ && activeInput_ && micAccess_ == MicAccess::granted;
}

bool WidgetModel::setupReady() const {
    return sink_ && virtualMic_ && micAccess_ == MicAccess::granted && settingTrue("setupDone");
}

std::optional<std::string> WidgetModel::missingChoiceName() const {
    // Gives the chosen name only when no current input carries it; with no choice nothing is
    // missing.
    if (!choice_.name) return std::nullopt;
    for (const auto& input : inputs_)
        if (input.name == *choice_.name) return std::nullopt;
    return choice_.name;
}

void WidgetModel::resolveActiveInput() {
    const auto previous = activeInput_;
    // The held name lives only while protecting, so the next wish starts from the current choice.
    if (!wantsProtection_) heldSource_.reset();
    const auto named = choice_.name
                           ? std::find_if(inputs_.begin(), inputs_.end(),
                                          [&](const Source& s) { return s.name == *choice_.name; })
                           : inputs_.end();
    if (named != inputs_.end()) {
        assign(activeInput_, std::optional<Source>(*named));
        if (wantsProtection_) heldSource_ = named->name;
    } else if (wantsProtection_ && heldSource_ && missingChoiceName() == heldSource_) {
        assign(activeInput_, std::optional<Source>{});
    } else {
        assign(activeInput_, automaticInput_);
    }
    noteSourceMove(previous);
}

void WidgetModel::noteSourceMove(const std::optional<Source>& previous) {
    // A change the user made by picking is not reported as a move; picking_ is consumed here
    // either way.
    const bool wasPicking = picking_;
    picking_ = false;
    if (!wantsProtection_) {
        assign(switchedTo_, std::optional<std::string>{});
        switchSeen_ = false;
        return;
    }
    // Only an id change of an existing input while protecting is logged and shown; switchSeen_
    // notes whether the open panel showed it.
    if (wasPicking || !previous) return;
    if (activeInput_ && activeInput_->id != previous->id) {
        platform::logLine("Veilvox: source moved from " + previous->name + " to " +
                          activeInput_->name + " while protecting");
        assign(switchedTo_, std::optional<std::string>(activeInput_->name));
        switchSeen_ = panelVisible_;
    }
}

void WidgetModel::syncRequest() {
    // Nothing is submitted between shutdown and resume.
    if (!isShutDown_) router_->submit(request());
}

Router::Request WidgetModel::request() const {
    Router::Request request;
    // Without access the request has no input, so the router can neither protect nor pass through.
    if (micAccess_ == MicAccess::granted) request.input = activeInput_;
    request.sink = sink_;
    request.protect = wantsProtection_ && canProtect();
    request.level = appliedLevel_;
    request.hopMs = 50;
    request.echoCancellation = echoCancellation_;
    // The plain pass-through runs while an app records the virtual microphone, or during the
    // linger after it stopped, but only with setup ready and no wish to protect.
    request.listening = (micInUse_ || micLingering_) && setupReady() && !wantsProtection_;
    return request;
}

// --- Level, microphone, echo, update, permission ------------------------------------------

void WidgetModel::setLevel(ProtectionLevel level) {
    if (level == level_) return;
    assign(level_, level);
    // Stored at once and applied after kLevelApplyNanos; each new level cancels the pending apply,
    // so quick changes apply only the last.
    env_.settings.set("protectionStrength", rawValue(level));
    applyWork_.cancel();
    applyWork_ = env_.main.postAfter(kLevelApplyNanos, guarded([this] { applyLevel(); }));
}

void WidgetModel::applyLevel() {
    if (appliedLevel_ == level_) return;
    appliedLevel_ = level_;
    syncRequest();
    // The router gets the prepare hint only while the panel is open.
    if (panelVisible_) router_->prepare(level_, appliedHop_);
}

void WidgetModel::chooseSource(const Choice& choice) {
    assign(choice_, choice);
    heldSource_.reset();
    assign(switchedTo_, std::optional<std::string>{});
    // Marks the coming change as the user's own, so noteSourceMove doesn't report it as a move.
    picking_ = true;
    if (choice.name)
        env_.settings.set("source", *choice.name);
    else
        env_.settings.remove("source");
    // The active input is resolved when this rescan is published.
    refreshDevices();
}

bool WidgetModel::usesAutomaticInput() const {
    // True with no choice, or when the chosen name is not among the inputs.
    return !choice_.name || missingChoiceName();
}

void WidgetModel::setEchoCancellation(bool on) {
    const bool previous = echoCancellation_;
    assign(echoCancellation_, on);
    if (echoCancellation_ == previous) return;
    env_.settings.set("echoCancellation", on);
    syncRequest();
}

void WidgetModel::setRequiredUpdate(std::optional<std::string> version) {
    assign(requiredUpdate_, version);
    requiredUpdateChanged();
}

void WidgetModel::requiredUpdateChanged() {
    // Protection stops for a required update only once no app records the microphone;
    // micInUseChanged calls this again when that happens.
    if (requiredUpdate_ && wantsProtection_ && !micInUse_) {
        platform::logLine("Veilvox: protection stopped: an update is required");
        setWantsProtection(false);
    }
}

void WidgetModel::refreshMicAccess() {
    assign(micAccess_, env_.microphonePermission());
    refreshDevices();
}

bool WidgetModel::needsSetup() const {
    // Settings are checked first, then the devices, and access last.
    if (!settingTrue("setupDone")) return true;
    if (env_.settings.intValue("termsAcceptedVersion").value_or(0) < env_.termsVersion())
        return true;
    // Without a server the missing devices say nothing about what is installed.
    const bool devicesTell = devicesKnown_ && soundServerReachable_;
    if (devicesTell && !setupReady()) return true;
    if (devicesTell && driverNeedsUpdate_) return true;
    return micAccess_ != MicAccess::granted;
}

std::pair<std::string, WidgetModel::Tone> WidgetModel::statusTitle() const {
    const std::string q = kVeilvox;
    // The first matching case wins; e.g. denied access hides a missing virtual microphone, and an
    // engine error hides the protecting titles.
    if (requiredUpdate_ && !wantsProtection_)
        return {"Update to keep using Veilvox", Tone::warning};
    if (micAccess_ == MicAccess::denied) return {"Microphone access is off", Tone::warning};
    if (micAccess_ == MicAccess::unknown) return {"Finish setup to start", Tone::warning};
    if (!soundServerReachable_) return {"The sound server isn\u2019t running", Tone::warning};
    if (!sink_ || !virtualMic_)
        return {"The \u201c" + q + "\u201d microphone is missing", Tone::warning};
    if (!activeInput_ && wantsProtection_ && heldSource_)
        return {"\u201c" + *heldSource_ + "\u201d isn\u2019t connected", Tone::warning};
    if (!activeInput_) return {"No microphone found", Tone::warning};
    if (engineError_) return {"Protection couldn\u2019t start", Tone::warning};
    if (wantsProtection_ && phase_ == Phase::protecting && switchedTo_)
        return {"Now using " + *switchedTo_, Tone::active};
    if (wantsProtection_ && phase_ == Phase::protecting)
        return {"Processing on this device", Tone::active};
    if (wantsProtection_) return {"Starting protection\u2026", Tone::pending};
    if (phase_ == Phase::off) return {"Click the lock to go veilvox", Tone::idle};
    return {"Stopping protection\u2026", Tone::pending};
}

std::optional<std::string> WidgetModel::statusDetail() const {
    const std::string q = kVeilvox;
    if (requiredUpdate_ && wantsProtection_)
        return "Veilvox " + *requiredUpdate_ +
               " is a required update. Protection stops once no app is using the microphone; "
               "install the update to keep using Veilvox.";
    if (requiredUpdate_)
        return "To continue using Veilvox, install version " + *requiredUpdate_ +
               ". Click the lock to update.";
    if (micAccess_ == MicAccess::denied)
        return "Click to allow Veilvox to use the microphone in your desktop\u2019s sound "
               "settings.";
    if (!soundServerReachable_)
        return std::string("Your desktop\u2019s sound server is down or restarting. Veilvox "
                           "waits for it and protects again once it is back.");
    if (!sink_ || !virtualMic_)
        return "Apps hear your protected voice through the \u201c" + q +
               "\u201d microphone, and your sound server doesn\u2019t have it now. Click the "
               "lock to add it again.";
    if (!activeInput_ && wantsProtection_ && heldSource_)
        return "The \u201c" + q + "\u201d microphone stays silent until \u201c" + *heldSource_ +
               "\u201d is back (protection then resumes), or pick another microphone, or turn the "
               "lock off.";
    if (engineError_ && wantsProtection_)
        return *engineError_ + " The \u201c" + q +
               "\u201d microphone stays silent until protection starts or you turn the lock off.";
    if (engineError_) return *engineError_;
    if (switchedTo_ && wantsProtection_)
        return "The microphone you were using went away, so protection moved to " + *switchedTo_ +
               ". Click the microphone to pick another.";
    if (phase_ == Phase::starting)
        return std::string(
            "Loading and warming up the models. The first start takes a few seconds.");
    return std::nullopt;
}

void WidgetModel::shutdown() {
    isShutDown_ = true;
    // The tap and the router stop first; the default input is then given back on the device queue
    // and waited for, which is what lets the lambda capture locals by reference.
    if (tap_) tap_->stop();
    router_->shutdown();
    const auto fallback = firstRealInput(inputs_);
    const auto mic = virtualMic_;
    env_.onDeviceQueueAndWait(
        [&] { restoreDefaultInput(env_.audio, env_.settings, mic, fallback); });
    // A tap start queued before the shutdown must not open the microphone again.
    ++tapGeneration_;
}

void WidgetModel::resume() {
    isShutDown_ = false;
    refreshDevices();
}

// --- Devices ---------------------------------------------------------------------------------

void WidgetModel::refreshDevices() {
    const bool granted = micAccess_ == MicAccess::granted;
    const bool setupDone = settingTrue("setupDone");
    // The watched device id goes with the scan, so a new RecordingWatcher is made only when the
    // virtual microphone's id changed.
    const std::optional<std::uint32_t> watched =
        recording_ ? std::optional<std::uint32_t>(recording_->device()) : std::nullopt;
    // Values read on main are copied in, so the scan on the device queue reads no other model
    // state besides env_.
    env_.deviceQueue.post(guarded([this, shutDown = isShutDown_, granted, setupDone, watched] {
        scanDevices(shutDown, granted, setupDone, watched);
    }));
}

void WidgetModel::soundServerLost() {
    // Publishes an empty result at once, so the devices clear and the status names the server,
    // then rescans.
    ScanResult gone;
    gone.serverReachable = false;
    publishDevices(std::move(gone));
    refreshDevices();
}

void WidgetModel::scanDevices(bool shutDown, bool granted, bool setupDone,
                              std::optional<std::uint32_t> watched) {
    ScanResult result;
    result.feed = Source::feed(env_.audio);
    result.virtualMic = Source::virtualMic(env_.audio);
    result.inputs = Source::inputs(env_.audio, result.virtualMic);
    // While running, the default input points at the virtual microphone only when the feed exists,
    // access is granted and setup is done; otherwise the saved default is put back, with the first
    // real input as fallback.
    if (result.virtualMic && !shutDown) {
        if (result.feed && granted && setupDone) {
            routeDefaultInput(env_.audio, env_.settings, result.virtualMic->id);
        } else {
            restoreDefaultInput(env_.audio, env_.settings, result.virtualMic,
                                firstRealInput(result.inputs));
        }
    }
    result.serverReachable = env_.audio.serverReachable();
    result.automaticInput = pickAutomaticInput(result.inputs, result.virtualMic);
    if (result.virtualMic) {
        result.driverNeedsUpdate = env_.driverNeedsUpdate();
        if (!watched || *watched != result.virtualMic->id) {
            result.newRecording = std::make_shared<RecordingWatcher>(
                env_.audio, result.virtualMic->id, env_.main, [this, alive = alive_](bool inUse) {
                    if (*alive) micInUseChanged(inUse);
                });
        }
    }
    // The result crosses back to main, where the model's fields change.
    env_.main.post(guarded(
        [this, result = std::move(result)]() mutable { publishDevices(std::move(result)); }));
}

std::optional<Source>
WidgetModel::pickAutomaticInput(const std::vector<Source>& inputs,
                                const std::optional<Source>& virtualMic) const {
    const auto byId = [&](std::uint32_t id) -> std::optional<Source> {
        for (const auto& input : inputs)
            if (input.id == id) return input;
        return std::nullopt;
    };
    // When the system default is the virtual microphone, the default saved before routing stands
    // for the user's pick, if it is still listed.
    if (virtualMic) {
        const auto systemDefault = engine::AudioDevice::defaultDevice(env_.audio, true);
        if (systemDefault && systemDefault->id == virtualMic->id)
            if (const auto saved = savedDefaultInput(env_.audio, env_.settings))
                if (auto listed = byId(saved->id)) return listed;
    }
    if (const auto systemDefault = Source::defaultInput(env_.audio))
        if (auto listed = byId(systemDefault->id)) return listed;
    std::optional<Source> best;
    // Otherwise the lowest fallbackRank wins, the first in list order on a tie; an empty list
    // gives none.
    for (const auto& input : inputs)
        if (!best || input.fallbackRank < best->fallbackRank) best = input;
    return best;
}

void WidgetModel::publishDevices(ScanResult result) {
    assign(sink_, result.feed);
    assign(virtualMic_, result.virtualMic);
    assign(inputs_, result.inputs);
    assign(automaticInput_, result.automaticInput);
    assign(driverNeedsUpdate_, result.driverNeedsUpdate);
    assign(soundServerReachable_, result.serverReachable);
    // An existing watcher is kept when the scan made none.
    if (result.newRecording) recording_ = std::move(result.newRecording);
    // From the first publish on, the status and setup checks trust the device fields.
    assign(devicesKnown_, true);
    resolveActiveInput();
    syncRequest();
    restartLevelTap();
    if (onDevicesChanged) onDevicesChanged();
}

void WidgetModel::micInUseChanged(bool inUse) {
    // A repeated report of the same state changes nothing.
    if (inUse == micInUse_) return;
    assign(micInUse_, inUse);
    updateMicLinger(inUse);
    syncRequest();
    requiredUpdateChanged();
}

void WidgetModel::updateMicLinger(bool inUse) {
    lingerEnd_.cancel();
    lingerEnd_ = {};
    // When recording stops, listening goes on for kLingerNanos until endMicLinger ends it; a new
    // recording cancels the pending end.
    micLingering_ = !inUse;
    if (!inUse) lingerEnd_ = env_.main.postAfter(kLingerNanos, guarded([this] { endMicLinger(); }));
}

void WidgetModel::endMicLinger() {
    lingerEnd_.cancel();
    lingerEnd_ = {};
    if (micLingering_) {
        micLingering_ = false;
        syncRequest();
    }
}

// --- The router's reports ----------------------------------------------------------------

void WidgetModel::routerStateChanged(Router::State state) {
    // Passthrough maps to off with passingThrough_ set, so the phase speaks only of protection.
    const Phase phase = state == Router::State::starting     ? Phase::starting
                        : state == Router::State::protecting ? Phase::protecting
                                                             : Phase::off;
    assign(phase_, phase);
    assign(passingThrough_, state == Router::State::passthrough);
    if (phase_ == Phase::protecting) assign(engineError_, std::optional<std::string>{});
    const bool nowLocked = phase_ == Phase::protecting;
    if (nowLocked != locked_) {
        // Only a move into protecting counts a session; the lock time is stamped on each change.
        if (nowLocked && env_.statsEnabled()) env_.countSession();
        assign(locked_, nowLocked);
        assign(lockChangedAt_, env_.clock.nowNanos());
        if (onLockChange) onLockChange(nowLocked);
    }
}

void WidgetModel::engineErrorReported(const std::string& text) {
    if (env_.statsEnabled()) env_.countEngineError();
    assign(engineError_, std::optional<std::string>(text));
}

void WidgetModel::measured(double secondsPerBlock) {
    const double ms = secondsPerBlock * 1000;
    if (env_.statsEnabled()) env_.recordRoundTime(ms);
    // Rises are smoothed and falls taken at once; e.g. 20 ms stored and 30 measured gives 23,
    // while 15 measured gives 15. The first measurement is taken as it is.
    roundMs_ = roundMs_ && ms >= *roundMs_ ? *roundMs_ + (ms - *roundMs_) * kSmoothing : ms;
    if (onChange) onChange();
    // Saved under the current power mode's key, which the constructor and powerChanged read back.
    env_.settings.set(power_.lowPowerMode ? "roundMs.lowPower" : "roundMs", *roundMs_);
    applyHop();
}

void WidgetModel::overloaded(std::int64_t hopMs) {
    if (env_.statsEnabled()) env_.countSlowdown();
    // Raises the floor to the next hop above the one that overloaded, e.g. 50 gives 100; at 150
    // there is none and nothing changes. The floor is never lowered here.
    const auto next =
        std::find_if(kHops.begin(), kHops.end(), [&](std::int64_t h) { return h > hopMs; });
    if (next == kHops.end()) return;
    if (hopFloor_ < *next) assign(hopFloor_, *next);
    applyHop();
}

// --- Block length and power ----------------------------------------------------------------

std::int64_t WidgetModel::hop() const {
    // Without a measurement the round time is estimated from the CPU brand and power mode.
    const double ms = roundMs_ ? *roundMs_ : estimatedRoundMs(env_.cpuBrand, power_.lowPowerMode);
    std::int64_t length = kHops.back();
    for (const auto h : kHops)
        if (ms / static_cast<double>(h) <= kLoadThreshold) {
            length = h;
            break;
        }
    return std::max(length, hopFloor_);
}

void WidgetModel::applyHop() {
    const std::int64_t next = hop();
    // Logs and resubmits only on a change; -1 in the line means no measurement yet.
    if (appliedHop_ == next) return;
    char line[96];
    std::snprintf(line, sizeof line, "Veilvox: block size %lld -> %lld ms (%.0f ms per block)",
                  static_cast<long long>(appliedHop_), static_cast<long long>(next),
                  roundMs_.value_or(-1));
    platform::logLine(line);
    appliedHop_ = next;
    syncRequest();
    if (panelVisible_) router_->prepare(appliedLevel_, appliedHop_);
}

std::optional<double> WidgetModel::storedRoundMs(bool lowPowerMode) const {
    return env_.settings.doubleValue(lowPowerMode ? "roundMs.lowPower" : "roundMs");
}

void WidgetModel::powerChanged() {
    const platform::PowerState now = env_.powerState();
    if (now == power_) return;
    if (now.lowPowerMode != power_.lowPowerMode) {
        // A mode switch loads that mode's own round time and drops the overload floor back to 50.
        roundMs_ = storedRoundMs(now.lowPowerMode);
        if (hopFloor_ != 50) hopFloor_ = 50;
    }
    assign(power_, now);
    applyHop();
}

// --- Level tap and panel ---------------------------------------------------------------------

void WidgetModel::restartLevelTap() {
    if (isShutDown_) return;
    // The tap runs only while the panel is open with access granted, on the active input.
    const std::optional<Source> wanted =
        panelVisible_ && micAccess_ == MicAccess::granted ? activeInput_ : std::nullopt;
    if (wanted == tapSource_) return;
    auto old = std::move(tap_);
    tap_.reset();
    tapSource_ = wanted;
    wave_.reset();
    // The bump makes any start already queued install nothing.
    ++tapGeneration_;
    // The old meter is stopped on the tap queue, not on main.
    if (old) env_.tapQueue.post([old] { old->stop(); });
    if (wanted)
        env_.tapQueue.post([this, alive = alive_, source = *wanted, generation = tapGeneration_] {
            if (*alive) startLevelTap(source, generation);
        });
}

void WidgetModel::startLevelTap(const Source& source, std::int64_t generation) {
    try {
        // Runs on the tap queue: the meter is built there and handed to main; a failure is only
        // logged and leaves no tap.
        auto meter = env_.makeLevelMeter(source);
        // If the model is gone by then, the meter is stopped right there on main.
        env_.main.post([this, alive = alive_, generation, meter] {
            if (*alive)
                installLevelTap(generation, meter);
            else
                meter->stop();
        });
    } catch (const std::exception& error) {
        platform::logLine("Veilvox: level tap on " + source.name + " failed: " + error.what());
    }
}

void WidgetModel::installLevelTap(std::int64_t generation, std::shared_ptr<LevelMeter> meter) {
    // A meter from an older generation, or one arriving after shutdown, is stopped on the tap
    // queue instead of installed.
    if (generation != tapGeneration_ || isShutDown_) {
        env_.tapQueue.post([meter] { meter->stop(); });
        return;
    }
    tap_ = meter;
    std::weak_ptr<LevelMeter> weak = meter;
    // The wave holds the meter weakly; once tap_ lets it go, the provider reports no level.
    wave_.level = [weak]() -> std::optional<float> {
        if (auto live = weak.lock()) return live->level();
        return std::nullopt;
    };
}

void WidgetModel::setPanelVisible(bool visible) {
    assign(panelVisible_, visible);
    if (visible) refreshMicAccess();
    // A switch notice seen in the open panel is cleared when the panel closes.
    if (visible && switchedTo_) switchSeen_ = true;
    if (!visible && switchSeen_) {
        assign(switchedTo_, std::optional<std::string>{});
        switchSeen_ = false;
    }
    restartLevelTap();
    if (visible) {
        // Opening rereads power, which may change the hop, and asks the router to prepare after
        // kPrepareNanos.
        powerChanged();
        env_.main.postAfter(kPrepareNanos, guarded([this] { prepareAfterOpen(); }));
    } else {
        assign(showingLevels_, false);
    }
}

void WidgetModel::setShowingLevels(bool showing) {
    assign(showingLevels_, showing);
}

void WidgetModel::prepareAfterOpen() {
    // Skipped if the panel closed before the delay ran out.
    if (panelVisible_) router_->prepare(appliedLevel_, appliedHop_);
}

} // namespace vvx::control
