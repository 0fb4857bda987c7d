/*
 * Watches one device's recorded-by-another-client property and posts each reading to the main
 * executor. Listener callbacks run on the shared queue and hold only a weak pointer to the shared
 * State. The alive flag lets the destructor stop reads and reports that already hold the State.
 */
#include "app/control/RecordingWatcher.h"

#include "platform/Log.h"

namespace vvx::control {

platform::SerialQueue& RecordingWatcher::queue() {
    // Never destroyed: a watcher may be released while the program ends.
    static auto* shared = new platform::SerialQueue("veilvox.recording-watch");
    return *shared;
}

RecordingWatcher::RecordingWatcher(platform::AudioSystem& system, std::uint32_t device,
                                   platform::Executor& main, std::function<void(bool)> onChange)
    : system_(system), device_(device),
      // State is an aggregate, which make_shared builds only with parenthesised aggregate
      // initialisation, a C++20 feature that Clang 14 lacks.
      state_(std::shared_ptr<State>(new State{system, device, main, std::move(onChange)})) {
    // The listener runs on the shared queue, not on main, so the read happens there.
    const auto result = system.addListener(platform::AudioEvent::recordedByAnotherClient, device,
                                           queue(), [weak = std::weak_ptr(state_)] {
                                               if (auto state = weak.lock()) readAndPost(state);
                                           });
    token_ = result.token;
    if (token_ == 0)
        platform::logLine("Veilvox: watching who records from device " + std::to_string(device) +
                          " failed: " + platform::audioStatusText(result.status) + " (" +
                          std::to_string(result.status) + ")");
    // The first reading is made on the constructing thread, so the first report doesn't wait for a
    // change.
    readAndPost(state_);
}

RecordingWatcher::~RecordingWatcher() {
    // Cleared first, so a read that already holds the State skips posting, and a report already
    // posted skips onChange.
    state_->alive.store(false);
    if (token_ != 0) system_.removeListener(token_);
    state_.reset();
    // Waits for a read in progress. This is skipped when running on the queue itself, where
    // waiting on it would never finish.
    if (!queue().isCurrent()) queue().sync([] {});
}

void RecordingWatcher::readAndPost(const std::shared_ptr<State>& state) {
    if (!state->alive.load()) return;
    const auto recorded = state->system.isRecordedByAnotherClient(state->device);
    if (!recorded)
        platform::logLine("Veilvox: reading whether device " + std::to_string(state->device) +
                          " is recorded failed; taking it as not recorded");
    // The post holds only a weak pointer, so once the watcher is gone and no read holds the State,
    // the report finds nothing.
    state->main.post([weak = std::weak_ptr(state), value = recorded.value_or(false)] {
        if (auto alive = weak.lock(); alive && alive->alive.load()) alive->onChange(value);
    });
}

} // namespace vvx::control
