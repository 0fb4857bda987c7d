/*
 * Drives the setup page: keeps its picture of driver, permissions, terms and settings current and
 * acts on its messages. While a page is open a timer polls; each poll runs the blocking driver and
 * system-audio checks on stateQueue, and pushState on main builds the state, sends it only when
 * its text changed, and adds the start screen on an opening's first send. The alive_ flag, cleared
 * in the destructor and read through weak pointers, keeps late callbacks off a destroyed object; a
 * null page_ marks a closed page.
 */
#include "app/setup/Onboarding.h"

namespace vvx::setup {

using State = DriverInstaller::State;
using nlohmann::json;

Onboarding::Onboarding(Environment environment, std::function<void()> onFinish)
    : env_(std::move(environment)), onFinish_(std::move(onFinish)) {}

Onboarding::~Onboarding() {
    *alive_ = false;
    poll_.cancel();
}

std::function<void()> Onboarding::guarded(std::function<void()> task) const {
    // A weak pointer, so queued work doesn't keep the flag alive; an expired or false flag both
    // skip the task.
    return [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (auto a = alive.lock(); a && *a) task();
    };
}

void Onboarding::opened(Page& page) {
    page_ = &page;
    // Reset so a reopened page again gets a full first state with its start screen.
    lastSent_.reset();
    sentStart_ = false;
    schedulePoll();
    // When the terms refresh ends, state is pushed again, since pushState holds back an opening's
    // first state until terms are loaded.
    env_.terms.refresh(kTermsMaxAgeSeconds, guarded([this] { refreshState(); }));
}

void Onboarding::schedulePoll() {
    poll_ = env_.main.postAfter(kPollNanos, guarded([this] {
                                    if (!page_) return;
                                    refreshState();
                                    schedulePoll();
                                }));
}

void Onboarding::closed() {
    if (!page_) return;
    poll_.cancel();
    page_ = nullptr;
    lastSent_.reset();
    sentStart_ = false;
    env_.refreshMicAccess();
}

void Onboarding::refreshState() {
    if (!page_) return;
    // The checks read the sound server and may block, so never on main; the queue touches no
    // field, only copies of the two checks.
    env_.stateQueue.post([this, alive = std::weak_ptr<bool>(alive_),
                          driverStatus = env_.driverStatus, driverNote = env_.driverNote,
                          systemAudio = env_.systemAudioPermission, main = &env_.main] {
        const State status = driverStatus();
        // The note reads the server too, and belongs to an installed microphone only.
        auto note = status == State::installed ? driverNote() : std::nullopt;
        const Permission system = systemAudio();
        main->post([this, alive, status, note = std::move(note), system] {
            if (auto a = alive.lock(); a && *a) pushState(status, note, system);
        });
    });
}

std::string_view Onboarding::startScreen(const StartFacts& facts) {
    // The first unmet step wins: setup done, terms accepted at version 2 with version 3 current,
    // gives "terms" whatever the driver or microphone.
    if (!facts.setupDone) return "welcome";
    if (facts.acceptedTermsVersion < facts.currentTermsVersion) return "terms";
    if (facts.driver != State::installed) return "install";
    if (facts.microphone != Permission::granted) return "mic";
    return "done";
}

json Onboarding::stateObject() const {
    const std::int64_t accepted = env_.settings.intValue("termsAcceptedVersion").value_or(0);
    const auto realMic = env_.realMic();
    const auto& saveFailure = env_.terms.saveFailure();
    const json termsSaveError =
        saveFailure ? json("Your agreement couldn’t be saved: " + *saveFailure +
                           ". Make room in your home folder or make it writable, then click "
                           "Agree again.")
                    : json(nullptr);
    return json{
        {"driver", DriverInstaller::rawValue(driver_)},
        {"driverError", driverError_ ? json(*driverError_) : json(nullptr)},
        {"driverNote", driverNote_ ? json(*driverNote_) : json(nullptr)},
        {"mic", rawValue(env_.microphonePermission())},
        {"systemAudio", nullptr}, // filled by pushState
        {"launchAtLogin", env_.launchAtLogin()},
        {"device", env_.isLaptop ? "laptop" : "desktop"},
        {"realMic", realMic ? json(*realMic) : json(nullptr)},
        {"start", nullptr},
        {"terms", env_.terms.pageDictionary()},
        {"termsAccepted", accepted >= env_.terms.current().version},
        {"termsSaveError", termsSaveError},
        {"setupDone", env_.settings.boolValue("setupDone").value_or(false)},
        {"skippedEcho", env_.settings.boolValue("setupSkippedSystemAudio").value_or(false)},
    };
}

void Onboarding::pushState(State status, std::optional<std::string> note, Permission systemAudio) {
    if (!page_) return;
    // The poll tracks what the server reports; the states an installation leaves behind hold
    // until the next installation.
    if (driver_ != State::installing && driver_ != State::failed && driver_ != State::cancelled)
        driver_ = status;
    driverNote_ = driver_ == State::installed ? std::move(note) : std::nullopt;
    // The first state of an opening waits for the terms: the page must show the ones in force.
    if (!sentStart_ && !env_.terms.loaded()) return;
    json state = stateObject();
    state["systemAudio"] = rawValue(systemAudio);
    std::string text;
    try {
        // dump throws on strings that aren't valid UTF-8.
        text = state.dump();
    } catch (const json::exception&) {
        return; // text that is not UTF-8; the next poll tries again
    }
    // An unchanged state is skipped only once the start screen has gone out.
    if (lastSent_ && *lastSent_ == text && sentStart_) return;
    lastSent_ = text;
    // lastSent_ keeps the text without "start", so later states compare like with like; only this
    // first send is dumped again with it.
    if (!sentStart_) {
        sentStart_ = true;
        state["start"] =
            startScreen({env_.settings.boolValue("setupDone").value_or(false),
                         env_.settings.intValue("termsAcceptedVersion").value_or(0),
                         env_.terms.current().version, driver_, env_.microphonePermission()});
        try {
            text = state.dump();
        } catch (const json::exception&) {
            return;
        }
    }
    page_->evaluate("window.vvxUpdate && window.vvxUpdate(" + text + ")");
}

void Onboarding::handleMessage(std::string_view text) {
    // What the page queued before its window closed acts on nothing: a second "finish" would
    // run the finish step again.
    if (!page_) return;
    const json message = json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const auto action = message.find("action");
    if (action == message.end() || !action->is_string()) return;
    act(message);
}

namespace {

std::optional<bool> boolArgument(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

} // namespace

void Onboarding::act(const json& message) {
    const std::string action = message["action"].get<std::string>();
    if (action == "ready") {
        // A loaded or reloaded page gets the state even when it hasn't changed.
        lastSent_.reset();
        refreshState();
    } else if (action == "install") {
        install();
    } else if (action == "requestMic") {
        // Linux learns of access only from a capture: a refusal is tried again on request,
        // or the user who allowed the microphone meanwhile could never go on.
        if (env_.microphonePermission() != Permission::granted) {
            env_.requestMicrophoneAccess([this, alive = std::weak_ptr<bool>(alive_)](Permission) {
                if (auto a = alive.lock(); !a || !*a) return;
                env_.refreshMicAccess();
                refreshState();
            });
        } else {
            refreshState();
        }
    } else if (action == "requestSystemAudio") {
        // Choosing system audio clears an earlier skip and turns echo cancellation on before
        // access is asked.
        env_.settings.set("setupSkippedSystemAudio", false);
        env_.setEchoCancellation(true);
        env_.requestSystemAudioAccess([this, alive = std::weak_ptr<bool>(alive_)](Permission) {
            if (auto a = alive.lock(); a && *a) refreshState();
        });
    } else if (action == "acceptTerms") {
        const auto version = message.find("version");
        // Only the version the page showed is accepted: newer terms that arrived meanwhile
        // are pushed again for the user to read.
        if (version != message.end() && version->is_number_integer() &&
            !env_.terms.accept(version->get<std::int64_t>()))
            lastSent_.reset();
        refreshState();
    } else if (action == "declineTerms") {
        page_->showDeclineSheet();
    } else if (action == "skipSystemAudio") {
        env_.settings.set("setupSkippedSystemAudio", true);
        env_.setEchoCancellation(false);
    } else if (action == "openSettings") {
        const auto pane = message.find("pane");
        // Any pane other than "systemAudio" opens the microphone pane.
        const bool system = pane != message.end() && pane->is_string() && *pane == "systemAudio";
        env_.openPrivacySettings(system ? PrivacyPane::systemAudio : PrivacyPane::microphone);
    } else if (action == "setLaunchAtLogin") {
        // A missing or non-boolean "on" means on for launch at login, off for sharing stats.
        env_.applyLaunchAtLogin(boolArgument(message, "on").value_or(true));
        refreshState();
    } else if (action == "setShareStats") {
        env_.setShareStats(boolArgument(message, "on").value_or(false));
    } else if (action == "finish") {
        // Saved before the window closes and onFinish_ runs, so a later opening starts past the
        // welcome screen.
        env_.settings.set("setupDone", true);
        page_->closeWindow();
        if (onFinish_) onFinish_();
    } else if (action == "close") {
        page_->closeWindow();
    }
}

void Onboarding::install() {
    // A second request while one runs is ignored.
    if (driver_ == State::installing) return;
    driver_ = State::installing;
    driverError_.reset();
    refreshState();
    env_.installDriver([this, alive = std::weak_ptr<bool>(alive_)](
                           std::optional<DriverInstaller::Failure> failure) {
        if (auto a = alive.lock(); a && *a) installFinished(std::move(failure));
    });
}

void Onboarding::installFinished(std::optional<DriverInstaller::Failure> failure) {
    if (!failure) {
        // installed is one of the states pushState lets the poll overwrite again.
        driver_ = State::installed;
    } else if (failure->cancelled) {
        driver_ = State::cancelled;
    } else {
        driver_ = State::failed;
        driverError_ = failure->message;
    }
    env_.refreshDevices();
    refreshState();
}

} // namespace vvx::setup
