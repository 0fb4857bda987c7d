/*
 * Reports microphone access to an observer. Input requests that are not monitors get watched;
 * other requests pass through unchanged, as does any request with an empty observer. A refused
 * open is reported at once. An opened stream is wrapped in WatchedCapture, which reports each
 * start and forwards every other call to the inner stream.
 */
#include "platform/CaptureAccess.h"

namespace vvx::platform {
namespace {

class WatchedCapture final : public AudioStream {
  public:
    WatchedCapture(std::unique_ptr<AudioStream> inner,
                   std::shared_ptr<const CaptureAccessObserver> observer)
        : inner_(std::move(inner)), observer_(std::move(observer)) {}

    AudioFailure start() override {
        // A successful start reports false, which clears an earlier refusal. Only kAccessDenied
        // reports true, and other failures report nothing.
        AudioFailure failure = inner_->start();
        if (!failure)
            (*observer_)(false);
        else if (failure.status == kAccessDenied)
            (*observer_)(true);
        return failure;
    }
    void stop() override { inner_->stop(); }
    AudioStatus failure() const override { return inner_->failure(); }
    std::uint32_t currentDevice() const override { return inner_->currentDevice(); }

  private:
    std::unique_ptr<AudioStream> inner_;
    std::shared_ptr<const CaptureAccessObserver> observer_;
};

} // namespace

bool refusesMicrophone(const AudioFailure& failure) {
    // An access error at the connect stage means the whole connection was turned away, not the
    // microphone.
    return failure.status == kAccessDenied && failure.stage != StreamStage::connect;
}

OpenedStream watchCaptureAccess(OpenedStream opened, const StreamRequest& request,
                                std::shared_ptr<const CaptureAccessObserver> observer) {
    if (!observer || !*observer || request.direction != Direction::input || request.monitor)
        return opened;
    if (!opened.stream) {
        if (refusesMicrophone(opened.failure)) (*observer)(true);
        return opened;
    }
    opened.stream = std::make_unique<WatchedCapture>(std::move(opened.stream), std::move(observer));
    return opened;
}

} // namespace vvx::platform
